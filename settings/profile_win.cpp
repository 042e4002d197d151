// The settings file through the system's private-profile functions, beside
// the host executable.
#include <windows.h>

#include "settings/settings.h"

namespace velune {

bool PlatformExecutablePath(char* out) {
  SetLastError(ERROR_SUCCESS);
  const DWORD length = GetModuleFileNameA(nullptr, out, kMaxPath);
  // A path that does not fit comes back cut (and, on some systems,
  // unterminated): it names the wrong directory, so it is not used.
  if (length == 0 || length >= kMaxPath || GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    out[0] = '\0';
    return false;
  }
  return true;
}

char PlatformPathSeparator() { return '\\'; }

void PlatformGetString(const char* section, const char* key, const char* def, char* out, uint32_t size,
                       const char* path) {
  GetPrivateProfileStringA(section, key, def, out, size, path);
}

void PlatformWriteString(const char* section, const char* key, const char* value, const char* path) {
  WritePrivateProfileStringA(section, key, value, path);
}

}  // namespace velune
