/*
 * The POSIX side of the file operations: replacing a file, testing for a terminal and converting
 * CP932 text through iconv. A replacement is written to a temporary file, given its mode, synced
 * and closed before it is renamed over the target. The first step that fails skips the later ones
 * except the close, and its errno goes into the message.
 */
#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/common/file_ops.h"

namespace velune::tools {

namespace {

std::string Reason(int code) { return std::strerror(code); }

// write may take fewer bytes than asked, so this goes on from where it stopped and retries when a
// signal interrupted it.
bool WriteAll(int fd, const unsigned char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

bool ReplaceFileContents(const std::string& path, const std::vector<unsigned char>& bytes, std::string* error) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.empty()) {
    *error = "not a file name: " + path;
    return false;
  }
  // Placed beside the target because rename cannot cross file systems. mkstemp overwrites the X's
  // in place, hence the writable copy in name.
  std::string tmp = (slash == std::string::npos ? std::string() : dir) + "." + base + ".tmp-XXXXXX";
  std::vector<char> name(tmp.begin(), tmp.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    *error = "cannot create a file in " + dir + ": " + Reason(errno);
    return false;
  }
  tmp.assign(name.data());

  // mkstemp makes the file private; give it the mode a plain create would.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // With a umask of 022 this gives 0644.
  bool ok = ::fchmod(fd, static_cast<mode_t>(0666 & ~mask)) == 0;
  int code = ok ? 0 : errno;
  if (ok && !WriteAll(fd, bytes.data(), bytes.size())) {
    ok = false;
    code = errno;
  }
  // Has to come before the rename, or a crash could leave the target's name on a file whose data
  // never reached the disk.
  if (ok && ::fsync(fd) != 0) {
    ok = false;
    code = errno;
  }
  // Closes in either case, but keeps the code of an earlier failure.
  if (::close(fd) != 0 && ok) {
    ok = false;
    code = errno;
  }
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
    ok = false;
    code = errno;
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    *error = "cannot write " + path + ": " + Reason(code);
  }
  return ok;
}

bool IsTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

std::string Cp932ToUtf8(const char* text) {
  std::string in(text);
  iconv_t cd = ::iconv_open("UTF-8", "CP932");
  if (cd == reinterpret_cast<iconv_t>(-1)) return in;
  // Three bytes per input byte is enough for half-width katakana, one byte in CP932 and three in
  // UTF-8.
  std::string out(in.size() * 3 + 4, '\0');
  char* inPtr = in.data();
  size_t inLeft = in.size();
  char* outPtr = out.data();
  size_t outLeft = out.size();
  const size_t result = ::iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
  ::iconv_close(cd);
  // Text that cannot be converted is returned in its original bytes.
  if (result == static_cast<size_t>(-1)) return in;
  out.resize(out.size() - outLeft);
  return out;
}

}  // namespace velune::tools
