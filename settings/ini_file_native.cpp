// The file half of the INI reader and writer, for POSIX systems: the whole
// file is read into memory, and a write replaces the file by a complete new
// one (temporary file beside it, synced, renamed over), so a reader never sees
// a half-written file and a failure leaves the old one as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "platform/replace_file.h"
#include "settings/ini_file.h"

namespace velune {

namespace {

enum class ReadResult { kOk, kMissing, kFailed };

ReadResult ReadWholeFile(const char* path, std::string* bytes) {
  // O_NONBLOCK: a FIFO at the path must not hang the open; it is turned away
  // below like anything else that is not a regular file.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? ReadResult::kMissing : ReadResult::kFailed;
  ReadResult result = ReadResult::kFailed;
  struct stat info;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0 &&
      static_cast<unsigned long long>(info.st_size) <= kIniMaxFileBytes) {
    try {
      std::string data;
      data.reserve(static_cast<size_t>(info.st_size));
      char chunk[65536];
      for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        if (n == 0) {
          bytes->swap(data);
          result = ReadResult::kOk;
          break;
        }
        // The file may have grown since fstat.
        if (data.size() + static_cast<size_t>(n) > kIniMaxFileBytes) break;
        data.append(chunk, static_cast<size_t>(n));
      }
    } catch (const std::bad_alloc&) {
      result = ReadResult::kFailed;
    }
  }
  ::close(fd);
  return result;
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The file that a write replaces: path itself, or the target of the symbolic
// link at path (so the link stays a link).
bool ResolveTarget(const char* path, std::string* target) {
  struct stat info;
  if (::lstat(path, &info) != 0 || !S_ISLNK(info.st_mode)) {
    *target = path;
    return true;
  }
  char* resolved = ::realpath(path, nullptr);
  if (resolved == nullptr) return false;
  *target = resolved;
  std::free(resolved);
  return true;
}

bool ReplaceFile(const std::string& target, const std::string& bytes, bool existed, mode_t oldMode) {
  TemporaryFile temp;
  std::string reason;
  if (!CreateTemporaryBeside(target, existed ? (oldMode & 07777) : 0666, &temp, &reason)) return false;
  bool ok = WriteAll(temp.fd, bytes);
  if (ok && existed) ok = ::fchmod(temp.fd, oldMode & 07777) == 0;
  if (ok) ok = SyncFile(temp.fd, &reason);
  if (::close(temp.fd) != 0) ok = false;
  if (ok) ok = PutInPlace(temp.name, target, &reason);
  if (!ok) ::unlink(temp.name.c_str());
  return ok;
}

}  // namespace

uint32_t IniReadString(const char* path, const char* section, const char* key, const char* def, char* out,
                       uint32_t outSize) {
  std::string bytes;
  const bool have = path != nullptr && ReadWholeFile(path, &bytes) == ReadResult::kOk;
  return IniGetString(have ? bytes.data() : nullptr, bytes.size(), section, key, def, out, outSize);
}

bool IniWriteString(const char* path, const char* section, const char* key, const char* value) {
  if (path == nullptr) return false;
  if (section == nullptr) return true;  // flush: nothing is held back
  try {
    std::string target;
    if (!ResolveTarget(path, &target)) return false;
    std::string bytes;
    const ReadResult read = ReadWholeFile(target.c_str(), &bytes);
    if (read == ReadResult::kFailed) return false;
    struct stat info {};
    const bool existed = read == ReadResult::kOk && ::stat(target.c_str(), &info) == 0;
    // Removing from a file that is not there: nothing to do, nothing created.
    if (!existed && (key == nullptr || value == nullptr)) return true;
    std::string updated;
    if (!IniSet(bytes.data(), bytes.size(), section, key, value, &updated)) return false;
    // Nothing to change (same value, nothing to remove): the file stays as it is.
    if (existed && updated == bytes) return true;
    // A file that is read-only (no write bit at all, or not writable for this
    // user) stays as it is, as the platform service leaves it: replacing it
    // through the directory would go around the protection.
    if (existed && ((info.st_mode & 0222) == 0 || ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0))
      return false;
    if (updated.size() > kIniMaxFileBytes) return false;
    return ReplaceFile(target, updated, existed, existed ? info.st_mode : 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace velune
