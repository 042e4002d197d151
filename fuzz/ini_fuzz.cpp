// The INI reader and writer on any bytes as a settings file.
//
// Input: one mode byte, a few bytes of settings values, then the file.
// Mode bit 0x80 picks arbitrary section, key and value texts (taken from the
// file's end, NUL-separated) instead of the module's own.
//
// What must hold:
// - Reading never fails, gives at most 79 characters and a terminator, and a
//   loaded record holds, key by key, the lenient conversion of what the file
//   says or the default.
// - A write changes the bytes of one line at most (or inserts whole lines):
//   every other byte of the file is kept, and no line break goes away.
// - What was written reads back (values of the form that "%d" gives always).
// - Writing the same again changes nothing (idempotence).
// - Saving one filter's record leaves the other filter's keys reading the same.
// - A UTF-16 file (byte order mark FF FE or FE FF) reads as its UTF-8 text
//   does, and is never written.
#include <cstring>
#include <string>

#include "fuzz/fuzz_common.h"
#include "settings/ini_file.h"
#include "settings/settings.h"

using namespace velune;
using velune::fuzz::Input;

namespace {

// The private-profile service on a file held in memory.
class MemoryProfile final : public ProfileBackend {
 public:
  explicit MemoryProfile(std::string bytes, bool exists) : bytes_(std::move(bytes)), exists_(exists) {}
  bool ExecutablePath(char* out) override {
    std::strcpy(out, "/fuzz/host");
    return true;
  }
  char PathSeparator() const override { return '/'; }
  void GetString(const char* section, const char* key, const char* def, char* out, uint32_t size,
                 const char*) override {
    const uint32_t n = IniGetString(exists_ ? bytes_.data() : nullptr, bytes_.size(), section, key, def, out, size);
    VL_CHECK(n < size);
    VL_CHECK(out[n] == '\0');
  }
  void WriteString(const char* section, const char* key, const char* value, const char*) override {
    if (section == nullptr) return;  // flush
    std::string updated;
    VL_CHECK(IniSet(bytes_.data(), bytes_.size(), section, key, value, &updated));
    bytes_.swap(updated);
    exists_ = true;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
  bool exists_;
};

const char* FuzzPath() { return "/fuzz/Filters.ini"; }

bool HasLineBreak(const char* p, size_t n) {
  return std::memchr(p, '\n', n) != nullptr || std::memchr(p, '\r', n) != nullptr;
}

// The one place where before and after differ: the shortest middle part.
void CheckOneLineChanged(const std::string& before, const std::string& after) {
  size_t prefix = 0;
  const size_t shorter = before.size() < after.size() ? before.size() : after.size();
  while (prefix < shorter && before[prefix] == after[prefix]) ++prefix;
  size_t suffix = 0;
  while (suffix < shorter - prefix && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
    ++suffix;
  const size_t removed = before.size() - prefix - suffix;
  // Only bytes inside one line may go: no line break of the old file is lost.
  VL_CHECK(!HasLineBreak(before.data() + prefix, removed));
}

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r') || c == 0x1A; }

// A value that reads back as written: no white space at its ends and not
// enclosed in quotes.
bool ReadsBackVerbatim(const std::string& v) {
  if (v.empty()) return true;
  if (IsBlank(v.front()) || IsBlank(v.back())) return false;
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) return false;
  return true;
}

void CheckRead(const std::string& file, bool exists, const char* section, const char* key) {
  char out[kValueBuffer];
  std::memset(out, 'x', sizeof out);
  const uint32_t n = IniGetString(exists ? file.data() : nullptr, file.size(), section, key, "dflt", out, kValueBuffer);
  VL_CHECK(n <= kValueBuffer - 1);
  VL_CHECK(out[n] == '\0');
  IniValue value{nullptr, 0};
  if (exists && IniFind(file.data(), file.size(), section, key, &value)) {
    const size_t expect = value.size < kValueBuffer - 1 ? value.size : kValueBuffer - 1;
    VL_CHECK(n == expect);
    VL_CHECK(std::memcmp(out, value.data, n) == 0);
    VL_CHECK(value.data >= file.data() && value.data + value.size <= file.data() + file.size());
  } else {
    VL_CHECK(n == 4 && std::strcmp(out, "dflt") == 0);
  }
}

// A UTF-16 file: every read is the read of its UTF-8 text, and every write is
// refused with the output untouched. False for a file in any other encoding.
bool CheckUtf16(const std::string& file, const char* section, const char* key) {
  std::string text;
  if (!IniUtf16Text(file.data(), file.size(), &text)) return false;
  char fromFile[kValueBuffer];
  char fromText[kValueBuffer];
  const uint32_t n = IniGetString(file.data(), file.size(), section, key, "dflt", fromFile, kValueBuffer);
  VL_CHECK(IniGetString(text.data(), text.size(), section, key, "dflt", fromText, kValueBuffer) == n);
  VL_CHECK(std::memcmp(fromFile, fromText, n + 1) == 0);
  std::string out = "untouched";
  VL_CHECK(!IniSet(file.data(), file.size(), section, key, "1", &out));
  VL_CHECK(out == "untouched");
  return true;
}

// Module mode: the filters' own records through the settings functions.
void FuzzModuleKeys(Input& in, const std::string& file, bool exists) {
  static const char* const kKeys[] = {"Range", "Value", "Replace", "Hoko"};
  if (exists && CheckUtf16(file, kFlareSection, kKeys[0])) {
    for (const char* section : {kFlareSection, kTwincleSection})
      for (const char* key : kKeys) CheckUtf16(file, section, key);
    return;
  }
  for (const char* section : {kFlareSection, kTwincleSection})
    for (const char* key : kKeys) CheckRead(file, exists, section, key);

  MemoryProfile profile(file, exists);
  TwincleSettings twincleBefore{};
  LoadTwincleSettings(profile, &FuzzPath, &twincleBefore);
  FlareSettings flareBefore{};
  LoadFlareSettings(profile, &FuzzPath, &flareBefore);

  // Loaded values are the conversion of the cut text, or the default.
  const int32_t defaults[] = {10, 10, 1, 1};
  const int32_t loaded[] = {flareBefore.Range, flareBefore.Value, flareBefore.Replace};
  for (int k = 0; k < 3; ++k) {
    IniValue v{nullptr, 0};
    if (exists && IniFind(file.data(), file.size(), kFlareSection, kKeys[k], &v)) {
      std::string text(v.data, v.size < 79 ? v.size : 79);
      VL_CHECK(loaded[k] == LenientToInt(text.c_str()));
    } else {
      VL_CHECK(loaded[k] == defaults[k]);
    }
  }

  const FlareSettings record{in.I32(), in.I32(), in.I32()};
  const std::string start = profile.bytes();
  SaveFlareSettings(profile, &FuzzPath, record);
  const std::string once = profile.bytes();

  FlareSettings back{};
  LoadFlareSettings(profile, &FuzzPath, &back);
  VL_CHECK(back.Range == record.Range && back.Value == record.Value && back.Replace == record.Replace);
  TwincleSettings twincleAfter{};
  LoadTwincleSettings(profile, &FuzzPath, &twincleAfter);
  VL_CHECK(std::memcmp(&twincleBefore, &twincleAfter, sizeof twincleAfter) == 0);

  // Saving the same record again leaves the bytes as they are.
  SaveFlareSettings(profile, &FuzzPath, record);
  VL_CHECK(profile.bytes() == once);

  // Key by key: each write touches one line only.
  std::string bytes = exists ? file : std::string();
  const int32_t fields[] = {record.Range, record.Value, record.Replace};
  for (int k = 0; k < 3; ++k) {
    char text[16];
    FormatDecimal(fields[k], text);
    std::string updated;
    VL_CHECK(IniSet(bytes.data(), bytes.size(), kFlareSection, kKeys[k], text, &updated));
    CheckOneLineChanged(bytes, updated);
    bytes.swap(updated);
  }
  VL_CHECK(bytes == once);
}

// Free mode: any names and values the writer accepts.
void FuzzAnyNames(const std::string& file, const std::string& section, const std::string& key,
                  const std::string& value) {
  if (CheckUtf16(file, section.c_str(), key.c_str())) return;
  CheckRead(file, true, section.c_str(), key.c_str());
  std::string updated;
  if (!IniSet(file.data(), file.size(), section.c_str(), key.c_str(), value.c_str(), &updated)) return;
  CheckOneLineChanged(file, updated);
  // A key written at the very start of a file may begin with the bytes of a
  // byte order mark, which the reader then skips (UTF-8's) or takes for a
  // UTF-16 file (FF FE, FE FF), as the platform's service does: not a name
  // that anyone writes.
  if (updated.compare(0, 3, "\xEF\xBB\xBF") == 0 && file.compare(0, 3, "\xEF\xBB\xBF") != 0) return;
  std::string text;
  if (IniUtf16Text(updated.data(), updated.size(), &text)) return;
  // A value with white space at its ends is not written idempotently: the
  // white space around the old value stays, and the new value brings its own.
  // The module writes "%d" texts only, which have none.
  const bool trimmed = value.empty() || (!IsBlank(value.front()) && !IsBlank(value.back()));
  std::string again;
  VL_CHECK(IniSet(updated.data(), updated.size(), section.c_str(), key.c_str(), value.c_str(), &again));
  VL_CHECK(!trimmed || again == updated);
  if (ReadsBackVerbatim(value)) {
    IniValue v{nullptr, 0};
    VL_CHECK(IniFind(updated.data(), updated.size(), section.c_str(), key.c_str(), &v));
    VL_CHECK(v.size == value.size() && std::memcmp(v.data, value.data(), v.size) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const uint8_t mode = in.Byte();
  if ((mode & 0x80) == 0) {
    const bool exists = (mode & 1) == 0;
    uint8_t values[12];
    for (uint8_t& b : values) b = in.Byte();
    size_t n = 0;
    const uint8_t* rest = in.Rest(&n);
    const std::string file(reinterpret_cast<const char*>(rest), n);
    Input valueInput(values, sizeof values);
    FuzzModuleKeys(valueInput, exists ? file : std::string(), exists);
    return 0;
  }
  // The last three NUL-separated pieces are section, key and value; what
  // comes before them is the file.
  size_t n = 0;
  const uint8_t* rest = in.Rest(&n);
  std::string all(reinterpret_cast<const char*>(rest), n);
  std::string parts[3];
  for (int p = 2; p >= 0; --p) {
    const size_t cut = all.rfind('\0');
    if (cut == std::string::npos) {
      parts[p] = all;
      all.clear();
    } else {
      parts[p] = all.substr(cut + 1);
      all.resize(cut);
    }
  }
  FuzzAnyNames(all, parts[0], parts[1], parts[2]);
  return 0;
}
