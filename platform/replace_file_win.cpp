// Replacing a file on Windows: CreateFile(CREATE_NEW), FlushFileBuffers, and
// MoveFileEx with MOVEFILE_WRITE_THROUGH, which is durable once it returns
// (Windows has no directory to sync).
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdint>

#include "platform/replace_file.h"

namespace velune {

namespace {

bool Failed(DWORD code, std::string* reason) {
  *reason = SystemReason(code);
  return false;
}

}  // namespace

// FormatMessageA returns 0 when it has no text for the code or the text does not fit, which leaves
// the string empty and leads to the "error N" form. System messages usually end in a period and a
// line break, so the loop strips these to keep the reason on one line.
std::string SystemReason(unsigned long code) {
  char text[256];
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                      MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text, sizeof text, nullptr);
  std::string reason(text, length);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ' ||
                             reason.back() == '.'))
    reason.pop_back();
  if (reason.empty()) reason = "error " + std::to_string(code);
  return reason;
}

// The mode is ignored here; the file gets the default security of a null descriptor.
bool CreateTemporaryBeside(const std::string& target, unsigned, TemporaryFile* temp, std::string* reason,
                           TemporaryNameHook before, void* context) {
  // Starting from ERROR_FILE_EXISTS lets the first attempt run; afterwards the loop goes on only
  // while the last failure was a name already taken.
  DWORD code = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < 100 && code == ERROR_FILE_EXISTS; ++attempt) {
    temp->name = replace_file_detail::TemporaryName(target, 255);
    if (temp->name.size() >= MAX_PATH) return Failed(ERROR_FILENAME_EXCED_RANGE, reason);
    if (before != nullptr) before(temp->name, context);
    // FILE_SHARE_DELETE: an interrupt's handler may remove it while it is open.
    const HANDLE file = CreateFileA(temp->name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      code = GetLastError();
      continue;
    }
    // On success the descriptor owns the handle, so closing the descriptor closes both. _O_BINARY
    // keeps the runtime from turning "\n" into "\r\n" in the written bytes.
    temp->fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
    if (temp->fd >= 0) return true;
    // Without a descriptor the handle still belongs to this function, and the file just created
    // would be left behind. The code set below also ends the loop.
    CloseHandle(file);
    DeleteFileA(temp->name.c_str());
    code = ERROR_TOO_MANY_OPEN_FILES;
  }
  temp->name.clear();
  return Failed(code, reason);
}

bool SyncFile(int fd, std::string* reason) {
  // The handle is only borrowed from the descriptor and must not be closed here.
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  return FlushFileBuffers(handle) != 0 || Failed(GetLastError(), reason);
}

bool PutInPlace(const std::string& temp, const std::string& target, std::string* reason) {
  // MOVEFILE_COPY_ALLOWED is left out, so a move to another volume fails instead of becoming a
  // copy that a reader could see half done.
  return MoveFileExA(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0 ||
         Failed(GetLastError(), reason);
}

}  // namespace velune
