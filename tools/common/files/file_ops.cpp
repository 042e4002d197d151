// The file operations that are the same on every platform.
#include "tools/common/files/file_ops.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace velune::tools {

namespace {

bool IsDirectory(std::FILE* file) {
  // Asks about the open stream rather than the path, so the answer holds for the very file that
  // will be read.
  struct stat info {};
  return ::fstat(::fileno(file), &info) == 0 && (info.st_mode & S_IFMT) == S_IFDIR;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::vector<unsigned char>* bytes, std::string* error) {
  // The largest size_t serves as "no limit".
  return ReadFileAtMost(path, static_cast<size_t>(-1), bytes, error);
}

bool ReadFileAtMost(const std::string& path, size_t limit, std::vector<unsigned char>* bytes, std::string* error) {
  bytes->clear();
  std::FILE* file = nullptr;
  if (!OpenInput(path, &file, error)) return false;
  unsigned char chunk[1 << 16];
  bool tooLarge = false;
  for (;;) {
    const size_t got = std::fread(chunk, 1, sizeof chunk, file);
    // The size never exceeds the limit, so the subtraction cannot wrap. With a limit of 100000, a
    // first full chunk of 65536 leaves 34464, and a larger second chunk is refused before it is
    // stored.
    if (got > limit - bytes->size()) {
      tooLarge = true;
      break;
    }
    bytes->insert(bytes->end(), chunk, chunk + got);
    // A short read means end of file or an error; ferror tells them apart below.
    if (got < sizeof chunk) break;
  }
  const bool failed = !tooLarge && std::ferror(file) != 0;
  // Saved before fclose, which may change errno.
  const int readErrno = errno;
  if (file != stdin) std::fclose(file);
  if (tooLarge) {
    bytes->clear();
    // clear alone would keep the memory allocated.
    bytes->shrink_to_fit();
    *error = DisplayName(path, false) + " is too large: more than " + std::to_string(limit) + " bytes";
    return false;
  }
  if (failed) {
    *error = "cannot read " + DisplayName(path, false) + ": " + std::strerror(readErrno);
    return false;
  }
  return true;
}

bool OpenInput(const std::string& path, std::FILE** stream, std::string* error) {
  if (path == "-") {
    *stream = stdin;
    return true;
  }
  const auto folder = [&] {
    *error = "cannot read " + DisplayName(path, false) + ": " + std::strerror(EISDIR);
    return false;
  };
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    // Kept because the stat below may overwrite errno.
    const int code = errno;
    // Windows opens no folder as a file ("Permission denied"): named here as
    // on POSIX systems.
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == S_IFDIR) return folder();
    *error = "cannot open " + DisplayName(path, false) + ": " + std::strerror(code);
    return false;
  }
  // On POSIX systems fopen can open a directory for reading, and only a later read would fail.
  if (IsDirectory(file)) {
    std::fclose(file);
    return folder();
  }
  *stream = file;
  return true;
}

std::string DisplayName(const std::string& path, bool output) {
  if (path == "-") return output ? "standard output" : "standard input";
  // Control characters (a newline in a name would break the one-line
  // message) are shown escaped.
  std::string shown;
  for (const char c : path) {
    // As unsigned, bytes from 0x80 up (UTF-8 text) do not count as below 0x20 and are shown
    // unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') shown += "\\n";
    else if (c == '\t') shown += "\\t";
    else if (byte < 0x20 || byte == 0x7f) {
      static const char kHex[] = "0123456789abcdef";
      // The high four bits come first: byte 0x1b becomes \x1b.
      shown += {'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
    } else shown += c;
  }
  return shown;
}

// This also runs after a successful Commit; in the native build that has already cleared the
// temporary name, so nothing is removed.
OutputFile::~OutputFile() { Abandon(); }

}  // namespace velune::tools
