// The file operations of the native build: outputs written through a
// temporary file beside the target, the interrupt cleanup of those temporary
// files, the terminal test and the code page conversion.
#include <fcntl.h>
#include <iconv.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/replace_file.h"
#include "tools/common/files/file_ops.h"

namespace velune::tools {

namespace {

std::string Reason(int code) { return SystemReason(static_cast<unsigned long>(code)); }

// The temporary files being written, for the interrupt handler. A slot is
// free, claimed (its name being filled in or its file being created) or live
// (the file exists and is removed on an interrupt). The handler only reads
// live slots and calls unlink, which is safe in a signal handler.
constexpr int kSlots = 64;
enum SlotState : int { kFree = 0, kClaimed = 1, kLive = 2 };
struct Slot {
  std::atomic<int> state{kFree};
  char path[PATH_MAX];
};
Slot g_slots[kSlots];
// Set by the handler; a thread about to create a temporary file counts itself
// in g_creating first and gives up when the handler has already run, and the
// handler waits for the threads counted to finish, so that no file is created
// and left behind while the handler cleans up.
std::atomic<bool> g_interrupted{false};
std::atomic<int> g_creating{0};
// Every signal whose default action ends the process and that another
// process (or a timer) sends; the faults of the program itself (SIGSEGV,
// SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS) are left to their default (and to
// the sanitizers). SIGXFSZ is ignored instead, so that a write beyond the
// file size limit fails with EFBIG and is reported like any failed write.
constexpr int kInterruptSignals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                                     SIGPIPE, SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR,  SIGABRT};

void OnInterrupt(int signal) {
  g_interrupted.store(true);
  for (int wait = 0; wait < 1000 && g_creating.load() > 0; ++wait) {
    const timespec pause{0, 1000000};
    ::nanosleep(&pause, nullptr);
  }
  for (Slot& slot : g_slots) {
    if (slot.state.load() == kLive) ::unlink(slot.path);
  }
  ::signal(signal, SIG_DFL);
  ::raise(signal);  // delivered, with its default action, once the handler returns
}

// Holds the interrupt signals off the calling thread while a temporary file is
// created or put in place, so that the handler never runs in the middle of it
// on this thread.
class InterruptsHeld {
 public:
  InterruptsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : kInterruptSignals) sigaddset(&set, s);
    ::pthread_sigmask(SIG_BLOCK, &set, &saved_);
  }
  ~InterruptsHeld() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;

 private:
  sigset_t saved_;
};

int ClaimSlot() {
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (g_slots[i].state.compare_exchange_strong(expected, kClaimed)) return i;
  }
  return -1;
}

// The file that writing to path writes: path itself, or the file a symbolic
// link (or chain of links) at path points to, existing or not.
bool ResolveLinks(const std::string& path, std::string* target, struct stat* info, bool* exists, int* code) {
  *target = path;
  for (int depth = 0;; ++depth) {
    if (::lstat(target->c_str(), info) != 0) {
      if (errno != ENOENT) {
        *code = errno;
        return false;
      }
      *exists = false;
      return true;
    }
    if (!S_ISLNK(info->st_mode)) {
      *exists = true;
      return true;
    }
    if (depth == 40) {
      *code = ELOOP;
      return false;
    }
    char link[PATH_MAX];
    const ssize_t size = ::readlink(target->c_str(), link, sizeof link);
    if (size < 0 || static_cast<size_t>(size) >= sizeof link) {
      *code = size < 0 ? errno : ENAMETOOLONG;
      return false;
    }
    const std::string next(link, static_cast<size_t>(size));
    const size_t slash = target->rfind('/');
    if (next[0] == '/' || slash == std::string::npos) *target = next;
    else *target = target->substr(0, slash + 1) + next;
  }
}

}  // namespace

std::string FileIdentity(const std::string& path) {
  std::string target;
  struct stat info {};
  bool exists = false;
  int code = 0;
  if (!ResolveLinks(path, &target, &info, &exists, &code)) return path;
  if (exists) return "@" + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
  char* real = ::realpath(dir.c_str(), nullptr);
  if (real == nullptr) return target;
  std::string identity = std::string(real) + "/" + target.substr(slash == std::string::npos ? 0 : slash + 1);
  std::free(real);
  return identity;
}

bool OutputFile::Open(const std::string& path, std::string* error) {
  Abandon();
  path_ = path;
  const std::string shown = DisplayName(path, true);
  auto fail = [&](int code) {
    *error = "cannot write " + shown + ": " + Reason(code);
    return false;
  };
  if (path.empty()) {
    *error = "cannot write: the output name is empty";
    return false;
  }
  if (path == "-") {
    toStdout_ = true;
    stream_ = stdout;
    return true;
  }
  struct stat info {};
  int code = 0;
  if (!ResolveLinks(path, &target_, &info, &existed_, &code)) return fail(code);
  if (existed_ && S_ISDIR(info.st_mode)) return fail(EISDIR);
  if (existed_ && !S_ISREG(info.st_mode)) return true;  // a device or FIFO: written directly, opened later
  if (existed_) {
    // No write permission at all stops everyone, as it would an ordinary
    // write; the access test alone would let a privileged caller through.
    if ((info.st_mode & 0222) == 0) return fail(EACCES);
    if (::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) return fail(errno);
    mode_ = info.st_mode & 07777;
    owner_ = info.st_uid;
    group_ = info.st_gid;
  }

  const size_t slash = target_.rfind('/');
  if (target_.size() == (slash == std::string::npos ? 0 : slash + 1)) return fail(EISDIR);

  InterruptsHeld held;
  g_creating.fetch_add(1);
  TemporaryFile temp;
  std::string reason;
  if (!g_interrupted.load() && (slot_ = ClaimSlot()) >= 0) {
    // Each name goes to the interrupt table before the file is created.
    const auto named = [](const std::string& name, void* slot) {
      std::memcpy(g_slots[*static_cast<int*>(slot)].path, name.c_str(), name.size() + 1);
    };
    if (CreateTemporaryBeside(target_, existed_ ? 0600 : 0666, &temp, &reason, named, &slot_))
      g_slots[slot_].state.store(kLive);
  } else {
    reason = Reason(g_interrupted.load() ? EINTR : EMFILE);
  }
  g_creating.fetch_sub(1);
  const int fd = temp.fd;
  if (fd < 0) {
    if (slot_ >= 0) g_slots[slot_].state.store(kFree);
    slot_ = -1;
    *error = "cannot write " + shown + ": " + reason;
    return false;
  }
  temp_ = temp.name;
  stream_ = ::fdopen(fd, "wb");
  if (stream_ == nullptr) {
    code = errno;
    ::close(fd);
    Abandon();
    return fail(code);
  }
  return true;
}

std::FILE* OutputFile::Stream(std::string* error) {
  if (stream_ != nullptr) return stream_;
  if (path_.empty()) {
    *error = "cannot write: no output opened";
    return nullptr;
  }
  const int fd = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) stream_ = ::fdopen(fd, "wb");
  if (stream_ == nullptr) {
    *error = "cannot write " + DisplayName(path_, true) + ": " + Reason(errno);
    if (fd >= 0) ::close(fd);
  }
  return stream_;
}

bool OutputFile::Commit(std::string* error) {
  const std::string shown = DisplayName(path_, true);
  if (stream_ == nullptr && Stream(error) == nullptr) return false;
  int code = 0;
  if (std::fflush(stream_) != 0 || std::ferror(stream_)) code = errno != 0 ? errno : EIO;
  if (toStdout_ || temp_.empty()) {
    if (!toStdout_ && std::fclose(stream_) != 0 && code == 0) code = errno;
    stream_ = nullptr;
    path_.clear();
    if (code != 0) *error = "cannot write " + shown + ": " + Reason(code);
    return code == 0;
  }
  const int fd = ::fileno(stream_);
  if (code == 0 && existed_) {
    // The owner first: a change of owner clears the set-id bits that the
    // mode then restores. Where the process may not give the file away (an
    // unprivileged caller), the file simply becomes the caller's.
    if (::fchown(fd, static_cast<uid_t>(owner_), static_cast<gid_t>(group_)) != 0)
      (void)::fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(group_));
    if (::fchmod(fd, static_cast<mode_t>(mode_)) != 0) code = errno;
  }
  std::string reason = code != 0 ? Reason(code) : std::string();
  if (reason.empty()) (void)SyncFile(fd, &reason);
  if (std::fclose(stream_) != 0 && reason.empty()) reason = Reason(errno);
  stream_ = nullptr;
  if (reason.empty()) {
    InterruptsHeld held;
    if (PutInPlace(temp_, target_, &reason)) {
      g_slots[slot_].state.store(kFree);
      slot_ = -1;
      temp_.clear();
    }
  }
  if (!reason.empty()) {
    Abandon();
    *error = "cannot write " + shown + ": " + reason;
    return false;
  }
  path_.clear();
  return true;
}

std::string OutputFile::WriteFailure(const std::string& reason) { return reason; }

void OutputFile::Abandon() {
  if (stream_ != nullptr && !toStdout_) std::fclose(stream_);
  stream_ = nullptr;
  if (!temp_.empty()) {
    InterruptsHeld held;
    ::unlink(temp_.c_str());
    if (slot_ >= 0) g_slots[slot_].state.store(kFree);
  }
  slot_ = -1;
  temp_.clear();
  path_.clear();
  toStdout_ = false;
  existed_ = false;
}

void RemoveTemporaryFilesOnInterrupt() {
  ::signal(SIGXFSZ, SIG_IGN);
  for (const int s : kInterruptSignals) {
    struct sigaction old {};
    if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = &OnInterrupt;
    sigemptyset(&action.sa_mask);
    for (const int other : kInterruptSignals) sigaddset(&action.sa_mask, other);
    ::sigaction(s, &action, nullptr);
  }
}

bool IsTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

bool NamesAFolder(const std::string& path) {
  struct stat info {};
  return (!path.empty() && path.back() == '/') || (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode));
}

std::string Cp932ToUtf8(const char* text) {
  std::string in(text);
  iconv_t cd = ::iconv_open("UTF-8", "CP932");
  if (cd == reinterpret_cast<iconv_t>(-1)) return in;
  std::string out(in.size() * 3 + 4, '\0');
  char* inPtr = in.data();
  size_t inLeft = in.size();
  char* outPtr = out.data();
  size_t outLeft = out.size();
  const size_t result = ::iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
  ::iconv_close(cd);
  if (result == static_cast<size_t>(-1)) return in;
  out.resize(out.size() - outLeft);
  return out;
}

}  // namespace velune::tools
