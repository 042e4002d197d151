# Warnings are errors in both worlds. Floating-point arithmetic is plain IEEE:
# every operation rounded on its own (no contraction into fused multiply-add),
# and SSE2 rather than x87 on the 32-bit build, so both builds give the same bytes.
function(velune_target_options target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Werror
    -ffp-contract=off)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "i[3-6]86" OR (WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4))
    target_compile_options(${target} PRIVATE -msse2 -mfpmath=sse)
  endif()
  if(VELUNE_SANITIZE AND NOT WIN32)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()
