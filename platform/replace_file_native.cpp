// Replacing a file on POSIX systems: open(O_EXCL), fsync, rename, and the
// directory synced so that the rename survives a crash.
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/replace_file.h"

namespace velune {

namespace {

// Best effort: by the time PutInPlace calls this the rename has happened, so a directory that
// cannot be opened or synced is passed over and not reported.
void SyncDirectoryOf(const std::string& file) {
  const size_t slash = file.rfind('/');
  // "a/b.txt" gives "a", "/b.txt" gives "/", and a bare "b.txt" gives ".".
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : file.substr(0, slash));
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool Failed(int code, std::string* reason) {
  *reason = SystemReason(static_cast<unsigned long>(code));
  return false;
}

}  // namespace

std::string SystemReason(unsigned long code) { return std::strerror(static_cast<int>(code)); }

bool CreateTemporaryBeside(const std::string& target, unsigned mode, TemporaryFile* temp, std::string* reason,
                           TemporaryNameHook before, void* context) {
  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  // pathconf returns -1 on an error and also when there is no fixed limit; both fall back to 255
  // bytes.
  long nameMax = ::pathconf(dir.c_str(), _PC_NAME_MAX);
  if (nameMax <= 0) nameMax = 255;
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp->name = replace_file_detail::TemporaryName(target, static_cast<size_t>(nameMax));
    // PATH_MAX counts the terminating null, so a name of exactly that size is already too long.
    if (temp->name.size() >= PATH_MAX) return Failed(ENAMETOOLONG, reason);
    // The hook runs before open, so an interrupt between the two already finds the name in the
    // table; a retry reports its new name too.
    if (before != nullptr) before(temp->name, context);
    temp->fd = ::open(temp->name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (temp->fd >= 0) return true;
    // Only a name already taken is worth another attempt; after 100 of them errno is still EEXIST
    // and becomes the reason.
    if (errno != EEXIST) break;
  }
  const int code = errno;
  temp->name.clear();
  return Failed(code, reason);
}

bool SyncFile(int fd, std::string* reason) { return ::fsync(fd) == 0 || Failed(errno, reason); }

bool PutInPlace(const std::string& temp, const std::string& target, std::string* reason) {
  if (::rename(temp.c_str(), target.c_str()) != 0) return Failed(errno, reason);
  SyncDirectoryOf(target);
  return true;
}

}  // namespace velune
