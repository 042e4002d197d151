// The settings file on the native build: it sits beside the running
// executable and is read and written by the portable INI functions.
#include <unistd.h>

#include "settings/ini_file.h"
#include "settings/settings.h"

namespace velune {

bool PlatformExecutablePath(char* out) {
  out[0] = '\0';
  // readlink does not terminate; a result that fills the whole buffer may
  // have been cut, so it must leave room for the terminator.
  const ssize_t n = ::readlink("/proc/self/exe", out, kMaxPath);
  if (n <= 0 || static_cast<size_t>(n) >= kMaxPath) {
    out[0] = '\0';
    return false;
  }
  out[n] = '\0';
  return true;
}

char PlatformPathSeparator() { return '/'; }

void PlatformGetString(const char* section, const char* key, const char* def, char* out, uint32_t size,
                       const char* path) {
  IniReadString(path, section, key, def, out, size);
}

// Failures go unnoticed, like those of the platform service the module uses
// elsewhere; the file is then left as it was.
void PlatformWriteString(const char* section, const char* key, const char* value, const char* path) {
  IniWriteString(path, section, key, value);
}

}  // namespace velune
