;; Script-Fu helpers for the GIMP plug-in's test and screenshot, loaded into
;; one batch command (each batch command has an environment of its own).
;;
;; (velune-args PROC OVERRIDES) is the list of every control's value for
;; PROC, in its order: an override's where OVERRIDES names the control
;; ('(("range" 24))), else the default that ends the argument's description
;; ("default 10", "default #FFFFFF"). (velune-run PROC MODE IN OUT OVERRIDES)
;; filters the PNG IN and exports OUT, keeping colours under transparent
;; pixels.
(define (velune-find text word)
  (let loop ((i (- (string-length text) (string-length word))))
    (cond ((< i 0) #f)
          ((string=? (substring text i (+ i (string-length word))) word) (+ i (string-length word)))
          (else (loop (- i 1))))))
(define (velune-default desc)
  (let* ((start (velune-find desc "default "))
         (token (substring desc start (- (string-length desc) 1))))
    (if (char=? (string-ref token 0) #\#)
        (list (string->number (substring token 1 3) 16)
              (string->number (substring token 3 5) 16)
              (string->number (substring token 5 7) 16))
        (string->number token))))
(define (velune-args proc overrides)
  (let loop ((i (- (nth 6 (gimp-procedural-db-proc-info proc)) 1)) (args '()))
    (if (< i 3)
        args
        (let* ((arg (gimp-procedural-db-proc-arg proc i))
               (given (assoc (cadr arg) overrides)))
          (loop (- i 1) (cons (if given (cadr given) (velune-default (caddr arg))) args))))))
(define (velune-run proc mode in out overrides)
  (let* ((image (car (file-png-load RUN-NONINTERACTIVE in in)))
         (drawable (car (gimp-image-get-active-drawable image))))
    (apply (eval (string->symbol proc))
           (append (list mode image drawable) (velune-args proc overrides)))
    (file-png-save2 RUN-NONINTERACTIVE image drawable out out 0 9 0 0 0 0 0 0 1)
    (gimp-image-delete image)))
