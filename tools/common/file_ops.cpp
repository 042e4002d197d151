/*
 * Reads a file into memory in 64 KiB chunks and reports a failure as a one-line message.
 */
#include "tools/common/file_ops.h"

#include <cerrno>
#include <cstring>

namespace velune::tools {

bool ReadWholeFile(const std::string& path, std::vector<unsigned char>* bytes, std::string* error) {
  bytes->clear();
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  unsigned char chunk[1 << 16];
  for (;;) {
    const size_t got = std::fread(chunk, 1, sizeof chunk, file);
    bytes->insert(bytes->end(), chunk, chunk + got);
    // A short count means the end or an error; ferror tells them apart.
    if (got < sizeof chunk) break;
  }
  const bool failed = std::ferror(file) != 0;
  // Saved before fclose, which may change errno.
  const int readErrno = errno;
  std::fclose(file);
  if (failed) {
    *error = "cannot read " + path + ": " + std::strerror(readErrno);
    return false;
  }
  return true;
}

}  // namespace velune::tools
