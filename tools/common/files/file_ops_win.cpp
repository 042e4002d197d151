// The file operations of the Windows build: outputs written through a
// temporary file beside the target (removed on Ctrl-C), the terminal test and
// the code page conversion.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/replace_file.h"
#include "tools/common/files/file_ops.h"

namespace velune::tools {

namespace {

std::string Reason(DWORD code) { return SystemReason(code); }

// The temporary files being written, for the console control handler, which
// runs on a thread of its own: the lock keeps it from running between the
// creation of a temporary file and its entry here, or during the rename.
constexpr int kSlots = 8;
SRWLOCK g_lock = SRWLOCK_INIT;
char g_temps[kSlots][MAX_PATH];

BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  // The lock is kept: nothing may put a file in place any more. The process
  // then ends as the system's own handler would end it (which Wine does not
  // do alike).
  AcquireSRWLockExclusive(&g_lock);
  for (char* temp : g_temps) {
    if (temp[0] != '\0') DeleteFileA(temp);  // opened with FILE_SHARE_DELETE: gone once closed
    temp[0] = '\0';
  }
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

// A stdio stream over a file handle, for the encoders.
bool OpenStream(HANDLE file, std::FILE** stream) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(file);
    return false;
  }
  *stream = _fdopen(fd, "wb");
  if (*stream == nullptr) _close(fd);
  return *stream != nullptr;
}

}  // namespace

bool OutputFile::Open(const std::string& path, std::string* error) {
  Abandon();
  path_ = path;
  if (path == "-") {
    _setmode(_fileno(stdout), _O_BINARY);
    toStdout_ = true;
    stream_ = stdout;
    return true;
  }
  if (path.empty()) {
    *error = "cannot write: the output name is empty";
    return false;
  }
  const std::string shown = DisplayName(path, true);
  auto fail = [&](const std::string& reason) {
    *error = "cannot write " + shown + ": " + reason;
    path_.clear();
    return false;
  };
  target_ = path;
  // An existing output is opened to learn what it is; a link is followed to
  // the file it leads to, whose place the new file takes.
  const HANDLE existing = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (existing != INVALID_HANDLE_VALUE) {
    const DWORD type = GetFileType(existing);
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(existing, &info) != 0;
    char final[MAX_PATH];
    const DWORD length = type == FILE_TYPE_DISK
                             ? GetFinalPathNameByHandleA(existing, final, sizeof final, FILE_NAME_NORMALIZED)
                             : 0;
    CloseHandle(existing);
    // A device (a console, a pipe, the null device) is written directly,
    // opened when the first byte is to be written.
    if (type != FILE_TYPE_DISK) return true;
    if (known && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return fail(std::strerror(EISDIR));
    // A read-only file (no write permission at all) is refused, as velune-fx
    // refuses it; it is not replaced.
    if (known && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) return fail(std::strerror(EACCES));
    if (length > 0 && length < sizeof final) {
      target_.assign(final, length);
      if (target_.compare(0, 4, "\\\\?\\") == 0) target_.erase(0, 4);
    }
    existed_ = true;
  } else {
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_NOT_FOUND) return fail(Reason(code));
    // Not there, yet something holds the name: a link that leads nowhere,
    // which would be replaced by a file where velune-fx writes through it.
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA(path.c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      FindClose(search);
      return fail(Reason(ERROR_FILE_NOT_FOUND));
    }
  }
  const size_t slash = target_.find_last_of("\\/");
  const std::string dir = slash == std::string::npos ? std::string(".") : target_.substr(0, slash + 1);
  if (slash != std::string::npos && slash + 1 == target_.size()) return fail(std::strerror(EISDIR));
  const DWORD dirAttributes = GetFileAttributesA(dir.c_str());
  if (dirAttributes == INVALID_FILE_ATTRIBUTES || (dirAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return fail(Reason(ERROR_PATH_NOT_FOUND));
  // The lock keeps the Ctrl-C handler from running between the creation of
  // the temporary file and its entry in the table.
  AcquireSRWLockExclusive(&g_lock);
  int slot = -1;
  for (int i = 0; i < kSlots && slot < 0; ++i) {
    if (g_temps[i][0] == '\0') slot = i;
  }
  TemporaryFile temp;
  std::string reason = slot < 0 ? Reason(ERROR_TOO_MANY_OPEN_FILES) : std::string();
  const auto named = [](const std::string& name, void* entry) {
    std::memcpy(static_cast<char*>(entry), name.c_str(), name.size() + 1);
  };
  if (slot >= 0 && !CreateTemporaryBeside(target_, 0, &temp, &reason, named, g_temps[slot])) g_temps[slot][0] = '\0';
  ReleaseSRWLockExclusive(&g_lock);
  if (temp.fd < 0) return fail(reason);
  slot_ = slot;
  temp_ = temp.name;
  stream_ = _fdopen(temp.fd, "wb");
  if (stream_ == nullptr) {
    _close(temp.fd);
    Abandon();
    *error = "cannot write " + shown + ": " + Reason(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  return true;
}

std::FILE* OutputFile::Stream(std::string* error) {
  if (stream_ != nullptr) return stream_;
  if (path_.empty()) {
    *error = "cannot write: no output opened";
    return nullptr;
  }
  const HANDLE file = CreateFileA(target_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD code = file == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_TOO_MANY_OPEN_FILES;
  if (file == INVALID_HANDLE_VALUE || !OpenStream(file, &stream_))
    *error = "cannot write " + DisplayName(path_, true) + ": " + Reason(code);
  return stream_;
}

bool OutputFile::Commit(std::string* error) {
  const std::string shown = DisplayName(path_, true);
  if (stream_ == nullptr && Stream(error) == nullptr) return false;
  // A failed write of the C library says why in errno (ENOSPC on a full
  // disk); the system's own calls in their error code.
  std::string reason;
  if (std::fflush(stream_) != 0 || std::ferror(stream_))
    reason = WriteFailure(std::strerror(errno != 0 ? errno : EIO));
  if (toStdout_) {
    stream_ = nullptr;
    path_.clear();
    toStdout_ = false;
    if (!reason.empty()) *error = "cannot write " + shown + ": " + reason;
    return reason.empty();
  }
  if (reason.empty() && !temp_.empty()) (void)SyncFile(_fileno(stream_), &reason);
  if (std::fclose(stream_) != 0 && reason.empty()) reason = std::strerror(errno != 0 ? errno : EIO);
  stream_ = nullptr;
  if (reason.empty() && !temp_.empty()) {
    AcquireSRWLockExclusive(&g_lock);
    if (PutInPlace(temp_, target_, &reason)) {
      g_temps[slot_][0] = '\0';
      slot_ = -1;
      temp_.clear();
    }
    ReleaseSRWLockExclusive(&g_lock);
  }
  if (!reason.empty()) {
    Abandon();
    *error = "cannot write " + shown + ": " + reason;
    return false;
  }
  path_.clear();
  existed_ = false;
  return true;
}

std::string OutputFile::WriteFailure(const std::string& reason) {
  // A temporary file: one more byte at its end shows whether the disk has
  // room (the file is removed unused anyway). Devices are never probed.
  if (stream_ != nullptr && !temp_.empty()) {
    const HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream_)));
    LARGE_INTEGER end{};
    DWORD written = 0;
    if (file != INVALID_HANDLE_VALUE && SetFilePointerEx(file, end, nullptr, FILE_END)) {
      const BOOL wrote = WriteFile(file, "", 1, &written, nullptr);
      const DWORD why = wrote ? ERROR_SUCCESS : GetLastError();
      if ((wrote && written == 0) || why == ERROR_DISK_FULL || why == ERROR_HANDLE_DISK_FULL)
        return std::strerror(ENOSPC);
    }
  }
  return reason;
}

void OutputFile::Abandon() {
  if (stream_ != nullptr && !toStdout_) std::fclose(stream_);
  stream_ = nullptr;
  if (!temp_.empty()) {
    AcquireSRWLockExclusive(&g_lock);
    DeleteFileA(temp_.c_str());
    if (slot_ >= 0) g_temps[slot_][0] = '\0';
    ReleaseSRWLockExclusive(&g_lock);
  }
  slot_ = -1;
  temp_.clear();
  path_.clear();
  toStdout_ = false;
  existed_ = false;
}

void RemoveTemporaryFilesOnInterrupt() { SetConsoleCtrlHandler(&OnConsoleControl, TRUE); }

bool IsTerminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

bool NamesAFolder(const std::string& path) {
  if (path.empty()) return false;
  if (path.back() == '/' || path.back() == '\\') return true;
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string Cp932ToUtf8(const char* text) {
  const int wide = MultiByteToWideChar(932, 0, text, -1, nullptr, 0);
  if (wide <= 0) return text;
  std::wstring w(static_cast<size_t>(wide), L'\0');
  MultiByteToWideChar(932, 0, text, -1, w.data(), wide);
  const int narrow = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (narrow <= 0) return text;
  std::string out(static_cast<size_t>(narrow), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, out.data(), narrow, nullptr, nullptr);
  out.resize(static_cast<size_t>(narrow) - 1);
  return out;
}

}  // namespace velune::tools
