// A Filters.ini file's bytes as the controls of a run.
#include "filters/params/settings_file.h"

#include "settings/ini_file.h"
#include "settings/settings.h"

namespace velune {
namespace {

// The file's bytes, read once, as the settings loader's profile backend.
class SettingsBytes final : public ProfileBackend {
 public:
  SettingsBytes(const char* bytes, size_t size) : bytes_(bytes), size_(size) {}
  // Leaves the caller's buffer unwritten and reports that there is no path.
  bool ExecutablePath(char*) override { return false; }
  char PathSeparator() const override { return '/'; }
  // The unnamed last argument is ignored, so every lookup is answered from the same bytes.
  void GetString(const char* section, const char* key, const char* def, char* out, uint32_t size,
                 const char*) override {
    IniGetString(bytes_, size_, section, key, def, out, size);
  }
  // Drops the write: the bytes are const and stay as the caller passed them.
  void WriteString(const char*, const char*, const char*, const char*) override {}

 private:
  // Borrowed, not copied: the buffer must stay valid while this object is in use, here for one
  // ParamsFromSettingsBytes call.
  const char* bytes_;
  size_t size_;
};

const char* SettingsFileName() { return kSettingsFileName; }

}  // namespace

FilterParams ParamsFromSettingsBytes(FilterKind kind, const char* bytes, size_t size) {
  SettingsBytes profile(bytes, size);
  const FilterDescriptor& descriptor = DescriptorOf(kind);
  FilterParams params = SettingsDefaults(kind);
  descriptor.settings.load(profile, &SettingsFileName, &params);
  return params;
}

}  // namespace velune
