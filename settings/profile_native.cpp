// The native profile backend: the settings file sits beside the running
// executable and is read and written by the portable INI functions.
#include <unistd.h>

#include "settings/ini_file.h"
#include "settings/settings.h"

namespace velune {

namespace {

class IniProfile final : public ProfileBackend {
 public:
  bool ExecutablePath(char* out) override {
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

  char PathSeparator() const override { return '/'; }

  void GetString(const char* section, const char* key, const char* def, char* out, uint32_t size,
                 const char* path) override {
    IniReadString(path, section, key, def, out, size);
  }

  // Failures go unnoticed, like those of the platform service the module
  // uses elsewhere; the file is then left as it was.
  void WriteString(const char* section, const char* key, const char* value, const char* path) override {
    IniWriteString(path, section, key, value);
  }
};

}  // namespace

ProfileBackend& PlatformProfile() {
  static IniProfile backend;
  return backend;
}

}  // namespace velune
