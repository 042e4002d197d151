// The settings records of both filters and their storage in "Filters.ini".
// The rules of loading and saving are portable; where the file lives and how
// its keys are read and written is the platform's (ProfileBackend, and the
// Platform functions of this build behind PlatformProfile).
#pragma once

#include <cstdint>

namespace velune {

constexpr int32_t kWholeImage = 1;    // Replace: every visible non-black pixel is a source
constexpr int32_t kDrawColorOnly = 0;  // Replace: only pixels of the drawing colour

enum TwinclePattern : int32_t { kCross = 0, kSunnyCross = 1, kSnowCross = 2, kDiagonalCross = 3 };

struct FlareSettings {
  int32_t Range;
  int32_t Value;
  int32_t Replace;
};

struct TwincleSettings {
  int32_t Range;
  int32_t Value;
  int32_t Replace;
  int32_t Hoko;
};

// One object each for the whole program (the filters' glue refers to them).
inline constexpr FlareSettings kFlareDefaults{10, 10, 1};
inline constexpr TwincleSettings kTwincleDefaults{10, 10, 1, 1};

// The keys of a section in Filters.ini, the record's fields in order: the
// range, the value, the source (every pixel or the drawing colour's) and
// Twincle's pattern.
inline constexpr char kRangeKey[] = "Range";
inline constexpr char kValueKey[] = "Value";
inline constexpr char kSourceKey[] = "Replace";
inline constexpr char kPatternKey[] = "Hoko";

constexpr char kFlareSection[] = "vl_light";
constexpr char kTwincleSection[] = "vl_twincle";
constexpr char kSettingsFileName[] = "Filters.ini";
constexpr uint32_t kMaxPath = 260;      // path buffers, terminator included
constexpr uint32_t kValueBuffer = 80;   // text buffers of one value, terminator included

// The private-profile service and the host executable's path as the load and
// save rules use them: this build's (PlatformProfile), or a stand-in that a
// test or a fuzz target hands in.
class ProfileBackend {
 public:
  virtual ~ProfileBackend() = default;
  // Full path of the host process's executable into out (kMaxPath bytes);
  // false when it cannot be had or does not fit.
  virtual bool ExecutablePath(char* out) = 0;
  // The directory separator of ExecutablePath.
  virtual char PathSeparator() const = 0;
  // Copies the key's value (or def when the file, section or key is missing)
  // into out, cut to size - 1 characters and terminated.
  virtual void GetString(const char* section, const char* key, const char* def, char* out, uint32_t size,
                         const char* path) = 0;
  // Writes one key; a null section, key and value flushes the file.
  virtual void WriteString(const char* section, const char* key, const char* value, const char* path) = 0;
};

// The platform's side of the settings file, the backend's four calls as this
// build makes them: the system's private-profile functions on Windows
// (profile_win.cpp), the portable INI reader and writer on the native build
// (profile_native.cpp).
bool PlatformExecutablePath(char* out);
char PlatformPathSeparator();
void PlatformGetString(const char* section, const char* key, const char* def, char* out, uint32_t size,
                       const char* path);
void PlatformWriteString(const char* section, const char* key, const char* value, const char* path);

// The backend of this build, over the Platform functions.
ProfileBackend& PlatformProfile();

// Builds the settings file's path beside the host executable into buffer
// (kMaxPath bytes) and returns it; null when the executable's path cannot be
// had or the file's path would not fit.
const char* PlatformSettingsPath(char* buffer);

// Builds "<directory of exePath>Filters.ini" into out (kMaxPath bytes). False,
// and out left empty, when exePath has no separator or the result would not fit.
bool BuildSettingsPath(const char* exePath, char separator, char* out);

// The lenient decimal conversion: leading white space, one optional sign, the
// digits up to the first non-digit; no digits give 0. Accumulates in 32 bits
// and wraps, like the platform's own conversion.
int32_t LenientToInt(const char* text);

// "%d" formatting into a buffer of at least 12 bytes.
void FormatDecimal(int32_t value, char* out);

// Loads a record key by key (defaults where the file, section or key is
// missing). A null settingsPath result means no file access: defaults.
// The path function is asked anew for every platform call.
using SettingsPathFn = const char* (*)();
void LoadFlareSettings(ProfileBackend& backend, SettingsPathFn settingsPath, FlareSettings* out);
void LoadTwincleSettings(ProfileBackend& backend, SettingsPathFn settingsPath, TwincleSettings* out);
// Writes every field, then flushes. Nothing is written without a path.
void SaveFlareSettings(ProfileBackend& backend, SettingsPathFn settingsPath, const FlareSettings& in);
void SaveTwincleSettings(ProfileBackend& backend, SettingsPathFn settingsPath, const TwincleSettings& in);

}  // namespace velune
