/*
 * Moves the filter settings between their records and decimal text in the settings file. Each load
 * or save flattens its record into an int32_t array whose order matches kKeys, and one shared loop
 * handles the keys through the ProfileBackend it is given. Loading starts from the defaults and
 * converts leniently, so odd text gives a number and never an error. The path helpers put the file
 * in the executable's own directory.
 */
#include "settings/settings.h"

#include <cstdio>
#include <cstring>

namespace velune {

namespace {

// The keys of a section, in the order of the record's fields.
constexpr const char* kKeys[] = {kRangeKey, kValueKey, kSourceKey, kPatternKey};

// fields holds the record's defaults on entry.
void LoadKeys(ProfileBackend& backend, SettingsPathFn settingsPath, const char* section, int32_t* fields,
              int count) {
  for (int k = 0; k < count; ++k) {
    char def[kValueBuffer];
    char text[kValueBuffer];
    FormatDecimal(fields[k], def);
    const char* path = settingsPath();
    if (path == nullptr) continue;  // the default stays
    backend.GetString(section, kKeys[k], def, text, kValueBuffer, path);
    // Guarantees an end for LenientToInt, whatever the backend left in the last byte.
    text[kValueBuffer - 1] = '\0';
    // A missing key brings back def, which converts to the same number. Text without digits gives
    // 0, not the default.
    fields[k] = LenientToInt(text);
  }
}

void SaveKeys(ProfileBackend& backend, SettingsPathFn settingsPath, const char* section, const int32_t* fields,
              int count) {
  for (int k = 0; k < count; ++k) {
    char text[kValueBuffer];
    FormatDecimal(fields[k], text);
    const char* path = settingsPath();
    // Keys already written stay written, and the flush below is skipped.
    if (path == nullptr) return;
    backend.WriteString(section, kKeys[k], text, path);
  }
  const char* path = settingsPath();
  if (path != nullptr) backend.WriteString(nullptr, nullptr, nullptr, path);
}

// The backend of this build: the Platform functions.
class PlatformBackend final : public ProfileBackend {
 public:
  bool ExecutablePath(char* out) override { return PlatformExecutablePath(out); }
  char PathSeparator() const override { return PlatformPathSeparator(); }
  void GetString(const char* section, const char* key, const char* def, char* out, uint32_t size,
                 const char* path) override {
    PlatformGetString(section, key, def, out, size, path);
  }
  void WriteString(const char* section, const char* key, const char* value, const char* path) override {
    PlatformWriteString(section, key, value, path);
  }
};

}  // namespace

ProfileBackend& PlatformProfile() {
  // Built on the first call and shared by all callers; it holds no state of its own.
  static PlatformBackend backend;
  return backend;
}

bool BuildSettingsPath(const char* exePath, char separator, char* out) {
  out[0] = '\0';
  const char* last = std::strrchr(exePath, separator);
  if (last == nullptr) return false;
  const size_t dirLength = static_cast<size_t>(last - exePath) + 1;
  // sizeof counts the terminator, so the name takes 12 bytes and the directory may take up to 248.
  // For "/opt/app/host" the last separator is at index 8, dirLength is 9 and 21 bytes are needed.
  if (dirLength + sizeof(kSettingsFileName) > kMaxPath) return false;
  std::memcpy(out, exePath, dirLength);
  std::memcpy(out + dirLength, kSettingsFileName, sizeof(kSettingsFileName));
  return true;
}

const char* PlatformSettingsPath(char* buffer) {
  ProfileBackend& backend = PlatformProfile();
  char exe[kMaxPath];
  // The result points into the caller's buffer, so it is valid only as long as that buffer.
  if (!backend.ExecutablePath(exe) || !BuildSettingsPath(exe, backend.PathSeparator(), buffer)) return nullptr;
  return buffer;
}

int32_t LenientToInt(const char* text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  uint32_t value = 0;
  while (*p >= '0' && *p <= '9') {
    // Unsigned arithmetic makes the wrap well defined: "4294967297" ends as 1.
    value = value * 10u + static_cast<uint32_t>(*p - '0');
    ++p;
  }
  // Negating while unsigned lets "-2147483648" through without signed overflow.
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

// The longest result, "-2147483648", is 11 characters plus the terminator.
void FormatDecimal(int32_t value, char* out) { std::snprintf(out, 12, "%d", static_cast<int>(value)); }

void LoadFlareSettings(ProfileBackend& backend, SettingsPathFn settingsPath, FlareSettings* out) {
  int32_t fields[3] = {kFlareDefaults.Range, kFlareDefaults.Value, kFlareDefaults.Replace};
  // A count of 3 stops before kPatternKey, which this record lacks.
  LoadKeys(backend, settingsPath, kFlareSection, fields, 3);
  *out = FlareSettings{fields[0], fields[1], fields[2]};
}

void LoadTwincleSettings(ProfileBackend& backend, SettingsPathFn settingsPath, TwincleSettings* out) {
  int32_t fields[4] = {kTwincleDefaults.Range, kTwincleDefaults.Value, kTwincleDefaults.Replace,
                        kTwincleDefaults.Hoko};
  LoadKeys(backend, settingsPath, kTwincleSection, fields, 4);
  *out = TwincleSettings{fields[0], fields[1], fields[2], fields[3]};
}

void SaveFlareSettings(ProfileBackend& backend, SettingsPathFn settingsPath, const FlareSettings& in) {
  const int32_t fields[3] = {in.Range, in.Value, in.Replace};
  SaveKeys(backend, settingsPath, kFlareSection, fields, 3);
}

void SaveTwincleSettings(ProfileBackend& backend, SettingsPathFn settingsPath, const TwincleSettings& in) {
  // Must keep the order of kKeys, or values land under the wrong keys.
  const int32_t fields[4] = {in.Range, in.Value, in.Replace, in.Hoko};
  SaveKeys(backend, settingsPath, kTwincleSection, fields, 4);
}

}  // namespace velune
