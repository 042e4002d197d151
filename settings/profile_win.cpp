// The settings file through the system's private-profile functions, beside
// the host executable.
#include <windows.h>

#include "settings/settings.h"

namespace velune {

namespace {

class Win32Profile final : public ProfileBackend {
 public:
  bool ExecutablePath(char* out) override {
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

  char PathSeparator() const override { return '\\'; }

  void GetString(const char* section, const char* key, const char* def, char* out, uint32_t size,
                 const char* path) override {
    GetPrivateProfileStringA(section, key, def, out, size, path);
  }

  void WriteString(const char* section, const char* key, const char* value, const char* path) override {
    WritePrivateProfileStringA(section, key, value, path);
  }
};

}  // namespace

ProfileBackend& PlatformProfile() {
  static Win32Profile backend;
  return backend;
}

}  // namespace velune
