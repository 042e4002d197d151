/*
 * The Windows side of the file operations, built on the Win32 API. A replacement goes to a
 * temporary file in the target's directory, is flushed and closed, and is then moved over the
 * target. ok and code carry the first failure through these steps, so cleanup still runs and the
 * message names the original cause.
 */
#include <windows.h>
#include <io.h>

#include <cstdio>

#include "tools/common/file_ops.h"

namespace velune::tools {

namespace {

std::string Reason(DWORD code) {
  char text[256];
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                      MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text, sizeof text, nullptr);
  std::string reason(text, length);
  // System messages end in a full stop and a line break, which would spoil a one-line message.
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ' ||
                             reason.back() == '.'))
    reason.pop_back();
  // Also covers a code the system has no text for, where the length is 0.
  if (reason.empty()) reason = "error " + std::to_string(code);
  return reason;
}

}  // namespace

bool ReplaceFileContents(const std::string& path, const std::vector<unsigned char>& bytes, std::string* error) {
  const size_t slash = path.find_last_of("\\/");
  const std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
  if (slash != std::string::npos && slash + 1 == path.size()) {
    *error = "not a file name: " + path;
    return false;
  }
  char tmp[MAX_PATH];
  if (GetTempFileNameA(dir.c_str(), "vlt", 0, tmp) == 0) {
    *error = "cannot create a file in " + dir + ": " + Reason(GetLastError());
    return false;
  }
  // GetTempFileNameA with 0 as its number has already created the file, so it is opened as an
  // existing one.
  const HANDLE file =
      CreateFileA(tmp, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD code = 0;
  bool ok = file != INVALID_HANDLE_VALUE;
  if (!ok) code = GetLastError();
  size_t done = 0;
  while (ok && done < bytes.size()) {
    const size_t left = bytes.size() - done;
    // WriteFile takes a 32-bit count, so large data goes out in pieces of at most 1 GiB; 2.5 GiB
    // takes three calls.
    const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    DWORD written = 0;
    // Zero bytes written counts as a failure, since the loop would otherwise make no progress.
    if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0) {
      ok = false;
      code = GetLastError();
    }
    done += written;
  }
  if (file != INVALID_HANDLE_VALUE) {
    if (ok && !FlushFileBuffers(file)) {
      ok = false;
      code = GetLastError();
    }
    // The file was opened without sharing, so the handle must be closed before the move or the
    // delete below can succeed.
    if (!CloseHandle(file) && ok) {
      ok = false;
      code = GetLastError();
    }
  }
  if (ok && !MoveFileExA(tmp, path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ok = false;
    code = GetLastError();
  }
  if (!ok) {
    DeleteFileA(tmp);
    *error = "cannot write " + path + ": " + Reason(code);
  }
  return ok;
}

bool IsTerminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

std::string Cp932ToUtf8(const char* text) {
  // Goes through UTF-16, measuring before each conversion. The counts include the terminating
  // null, which the last resize removes. If a measurement fails, the text is returned unconverted.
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
