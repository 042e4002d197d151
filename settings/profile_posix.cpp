// Placeholder native profile backend: no settings file, defaults everywhere.
#include "settings/settings.h"

namespace velune {

namespace {
class NoProfile final : public ProfileBackend {
 public:
  // Returning false makes PlatformSettingsPath give null, so a load that uses it as path function
  // keeps its defaults and a save returns before its first write; neither reaches GetString or
  // WriteString.
  bool ExecutablePath(char* out) override {
    out[0] = '\0';
    return false;
  }
  char PathSeparator() const override { return '/'; }
  void GetString(const char*, const char*, const char*, char* out, uint32_t size, const char*) override {
    if (size > 0) out[0] = '\0';
  }
  void WriteString(const char*, const char*, const char*, const char*) override {}
};
}  // namespace

ProfileBackend& PlatformProfile() {
  static NoProfile backend;
  return backend;
}

}  // namespace velune
