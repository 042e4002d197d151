// The few file-system and terminal operations the tools need that differ
// between the native and the Windows build, and the one way both tools write
// an output file.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace velune::tools {

// Reads a whole file. False with a one-line reason when it cannot be read.
bool ReadWholeFile(const std::string& path, std::vector<unsigned char>* bytes, std::string* error);

// Reads a file of at most limit bytes, in memory bounded by the limit whatever
// the file is (a device that never ends, a pipe). False with a one-line reason
// when it cannot be opened or read, is a directory, or holds more than limit
// bytes.
bool ReadFileAtMost(const std::string& path, size_t limit, std::vector<unsigned char>* bytes, std::string* error);

// Opens an input for reading: "-" is standard input. False with a one-line
// reason ("cannot open NAME: ...") when it cannot be opened or is a directory.
// The caller closes what it gets unless it is stdin.
bool OpenInput(const std::string& path, std::FILE** stream, std::string* error);

// The file a path names, for telling whether two paths write or read the same
// file: symbolic links are followed to the file they point to, an existing
// file is known by its device and inode (so that a hard link or a link in
// another directory is the same file), a file not yet there by the real path
// of its directory and its own name. Native build only.
std::string FileIdentity(const std::string& path);

// The name to show for a path in messages: "standard input" or "standard
// output" for "-"; control characters (a newline) escaped as \n, \t, \xHH.
std::string DisplayName(const std::string& path, bool output);

// An output file that is never left half-written and never replaces what the
// caller may not write.
//
// - "-" is standard output, written directly.
// - A symbolic link is followed: what is written replaces the link's target
//   and the link stays.
// - An existing output that is not a regular file (a device, a FIFO) is
//   written directly, without a temporary file; it is opened only when the
//   first byte is to be written, so that a FIFO's reader need not be there
//   before the work is done.
// - A regular file (existing or new) is written to a temporary file beside it
//   that replaces it only once complete, keeping the mode of the file it
//   replaces (and, where the process may, its owner and group; Windows has
//   neither: the new file gets its folder's default rights). An existing
//   file that the caller may not write, or that has no write permission at all
//   (which a privileged caller would otherwise pass), is refused with
//   "Permission denied". The temporary name stays within the file system's
//   name limit for every output name, and is removed when the process is ended
//   by an interrupt (see RemoveTemporaryFilesOnInterrupt).
//
// Errors are one line: "cannot write NAME: reason".
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // An output neither committed nor abandoned is abandoned.
  ~OutputFile();

  // Resolves path, checks that it may be written and, for a regular file,
  // creates the temporary file. Done before any work, so that an output that
  // cannot be written costs nothing.
  bool Open(const std::string& path, std::string* error);

  // The stream to write to (opening a direct output now); null with the reason
  // when it cannot be opened.
  std::FILE* Stream(std::string* error);

  // Flushes and syncs what was written and puts it in place. On failure the
  // target is left as it was (a direct output may hold part of the bytes) and
  // no temporary file remains.
  bool Commit(std::string* error);

  // Removes the temporary file; the target stays as it was.
  void Abandon();

  // Why a write to the stream failed, given what errno said: the same text,
  // except where the disk is full and errno does not say so. The Windows C
  // library sets errno from whatever the system's last error was when a write
  // comes back short, as it does on a disk that fills up during the write;
  // the Windows build then asks the disk itself.
  std::string WriteFailure(const std::string& reason);

  const std::string& path() const { return path_; }

 private:
  std::string path_;    // as given
  std::string target_;  // the file that is replaced or written
  std::string temp_;    // the temporary file, empty when written directly
  std::FILE* stream_ = nullptr;
  bool toStdout_ = false;
  bool existed_ = false;
  unsigned mode_ = 0;  // of the replaced file
  long long owner_ = -1;
  long long group_ = -1;
  int slot_ = -1;  // in the interrupt cleanup table
};

// From now on an interrupt (every signal whose default ends the process and
// that comes from outside: SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM,
// SIGPIPE and the like; Ctrl-C, Ctrl-Break or closing the console on
// Windows) first removes the temporary files of every OutputFile still being
// written, then ends the process as the interrupt would have. Signals that
// are ignored when this is called (nohup) stay ignored. SIGXFSZ is ignored,
// so that a write beyond the file size limit fails as a write.
void RemoveTemporaryFilesOnInterrupt();

// True when the stream is an interactive terminal.
bool IsTerminal(std::FILE* stream);

// True when the path names a folder: one that exists, or a name that ends in
// a separator of the system ('/', on Windows also '\\').
bool NamesAFolder(const std::string& path);

// A text of the module (code page 932) in UTF-8, for printing.
std::string Cp932ToUtf8(const char* text);

}  // namespace velune::tools
