/*
 * Checks how the settings of both filters travel between their structs and an INI file, down to
 * the exact bytes. The fixture tests write a file, run the load or save functions through the
 * platform's backend and compare the fields or the raw text. They share the global gPath, which
 * SetUp must set before a load or save can find the file. Other tests put a recording backend in
 * place of the real one to see which calls are made and in what order. The last ones check how the
 * file's path is derived from the executable's.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "filters/flare/flare_filter.h"
#include "filters/twincle/twincle_filter.h"
#include "tests/native/temp_files.h"

namespace velune {
namespace {

// The settings file of these tests lives in a fresh directory; the record
// functions reach it through this path function, the file through the
// native backend.
std::string gPath;
// The load and save functions take the path as a plain function pointer, which cannot carry state;
// that is why the path is a global and not a fixture member.
const char* TestPath() { return gPath.c_str(); }
const char* NoPath() { return nullptr; }

class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::MakeTempDir("velune-settings-");
    // A fatal failure here makes googletest skip the test body, so no test runs against a path
    // without its directory. The file itself is not created, which the first test relies on.
    ASSERT_FALSE(dir_.empty());
    gPath = dir_ + "/Filters.ini";
  }
  void TearDown() override { testing::RemoveTree(dir_); }

  static std::string Slurp() { return testing::ReadFile(gPath); }
  static void Put(const std::string& bytes) { testing::WriteFile(gPath, bytes); }
  // Needed beside Slurp, which returns an empty string for a missing file as well as for an empty
  // one.
  static bool FileExists() {
    struct stat info;
    return ::stat(gPath.c_str(), &info) == 0;
  }
  static FlareSettings LoadFlare() {
    // A field still at -99 afterwards shows that the load did not write it.
    FlareSettings s{-99, -99, -99};
    LoadFlareSettings(PlatformProfile(), &TestPath, &s);
    return s;
  }
  static TwincleSettings LoadTwincle() {
    TwincleSettings s{-99, -99, -99, -99};
    LoadTwincleSettings(PlatformProfile(), &TestPath, &s);
    return s;
  }

  std::string dir_;
};

void ExpectFlare(const FlareSettings& s, int32_t range, int32_t value, int32_t replace, const std::string& why) {
  EXPECT_EQ(s.Range, range) << why;
  EXPECT_EQ(s.Value, value) << why;
  EXPECT_EQ(s.Replace, replace) << why;
}

TEST_F(SettingsFileTest, NoFileGivesDefaultsAndCreatesNothing) {
  ExpectFlare(LoadFlare(), 10, 10, 1, "flare");
  const TwincleSettings t = LoadTwincle();
  EXPECT_EQ(t.Range, 10);
  EXPECT_EQ(t.Value, 10);
  EXPECT_EQ(t.Replace, 1);
  EXPECT_EQ(t.Hoko, 1);
  EXPECT_FALSE(FileExists());
}

TEST_F(SettingsFileTest, FreshFlareSaveWritesTheKeysInOrder) {
  SaveFlareSettings(PlatformProfile(), &TestPath, kFlareDefaults);
  EXPECT_EQ(Slurp(), "[vl_light]\nRange=10\nValue=10\nReplace=1\n");
  // The second save must append its section and leave the first untouched. The odd values show
  // that negative numbers and a Hoko of -1 are stored as given.
  SaveTwincleSettings(PlatformProfile(), &TestPath, TwincleSettings{-7, 0, 2, -1});
  EXPECT_EQ(Slurp(), "[vl_light]\nRange=10\nValue=10\nReplace=1\n[vl_twincle]\nRange=-7\nValue=0\nReplace=2\nHoko=-1\n");
  ExpectFlare(LoadFlare(), 10, 10, 1, "flare");
  const TwincleSettings t = LoadTwincle();
  EXPECT_EQ(t.Range, -7);
  EXPECT_EQ(t.Value, 0);
  EXPECT_EQ(t.Replace, 2);
  EXPECT_EQ(t.Hoko, -1);
}

TEST_F(SettingsFileTest, StoredTextLoadsLeniently) {
  struct Case {
    std::string text;
    int32_t loaded;
  };
  // Each text is stored as Replace, which is loaded without a range check. Wrapping subtracts
  // 2^32: 2147483648 becomes -2147483648, and 4294967297 becomes 1.
  const Case cases[] = {
      {"abc", 0},
      {"12abc", 12},
      {"+7", 7},
      {"-3", -3},
      {" 42", 42},
      {"\t-0042x", -42},
      {"\"15\"", 15},  // quotes belong to the file syntax
      {"", 0},         // present but empty: no default
      {"+-1", 0},
      {"- 1", 0},
      {"2", 2},  // Replace 2: DrawColorOnly, kept as it is
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      // Digits beyond 32 bits wrap, as the conversion accumulates in 32 bits.
      {"2147483648", INT32_MIN},
      {"4294967297", 1},
      // 80 characters: cut to 79 before the conversion, so the last digit goes.
      {std::string(78, '0') + "57", 5},
  };
  for (const Case& c : cases) {
    // Put replaces the whole file, so Range and Value are absent in each case and must come back
    // as 10.
    Put("[vl_light]\nReplace=" + c.text + "\n");
    ExpectFlare(LoadFlare(), 10, 10, c.loaded, "\"" + c.text + "\"");
  }
}

TEST_F(SettingsFileTest, HokoOutsideThePatternsIsKept) {
  for (const char* hoko : {"7", "-1"}) {
    // The lower-case key must be found on loading, and the save must reuse its line and spelling
    // instead of adding a second Hoko. The missing keys follow it with the file's own CRLF
    // endings.
    Put(std::string("[vl_twincle]\r\nhoko=") + hoko + "\r\n");
    const TwincleSettings t = LoadTwincle();
    EXPECT_EQ(t.Hoko, std::atoi(hoko));
    EXPECT_EQ(t.Range, 10);
    SaveTwincleSettings(PlatformProfile(), &TestPath, t);
    EXPECT_EQ(Slurp(), std::string("[vl_twincle]\r\nhoko=") + hoko + "\r\nRange=10\r\nValue=10\r\nReplace=1\r\n");
  }
}

TEST_F(SettingsFileTest, SavingOneSectionKeepsEveryOtherByte) {
  struct Case {
    const char* what;
    std::string before;
    bool twincle;
    std::string after;
  };
  // Comments, a foreign section, blank lines, odd spacing, and the other
  // filter's section; the saved section gets all its keys, the rest stays.
  const std::string head = "; Filters.ini\n[Other]\nRange = 99\n\n";
  // The blank line at the end matters: a new Replace key must go directly after Value, the
  // section's last key, and not after the blank line.
  const std::string light = "[vl_light]\nRange=3\n; glow\nValue=4\n\n";
  const std::string twin = "[vl_twincle]\nValue=8\n";
  const std::string crlfHead = "; Filters.ini\r\n[Other]\r\nRange = 99\r\n\r\n";
  const std::string crlfLight = "[vl_light]\r\nRange=3\r\n; glow\r\nValue=4\r\n\r\n";
  // Existing keys keep their place, and missing ones follow in saving order: a section holding
  // only Value ends up as Value, Range, Replace, Hoko. Appending a section first completes an
  // unfinished last line, but saving an earlier section leaves such a line as it is.
  const Case cases[] = {
      {"Twincle into LF file", head + light + "[Tail]\nx=1\n", true,
       head + light + "[Tail]\nx=1\n[vl_twincle]\nRange=5\nValue=6\nReplace=0\nHoko=3\n"},
      {"Twincle, missing final newline", head + light + "[Tail]\nx=1", true,
       head + light + "[Tail]\nx=1\n[vl_twincle]\nRange=5\nValue=6\nReplace=0\nHoko=3\n"},
      {"Twincle into CRLF file", crlfHead + crlfLight, true,
       crlfHead + crlfLight + "[vl_twincle]\r\nRange=5\r\nValue=6\r\nReplace=0\r\nHoko=3\r\n"},
      {"Twincle, existing section", head + twin + light, true,
       head + "[vl_twincle]\nValue=6\nRange=5\nReplace=0\nHoko=3\n" + light},
      {"Flare between other sections", head + light + twin, false,
       head + "[vl_light]\nRange=5\n; glow\nValue=6\nReplace=0\n\n" + twin},
      {"Flare, CRLF", crlfHead + crlfLight + "[vl_twincle]\r\nValue=8", false,
       crlfHead + "[vl_light]\r\nRange=5\r\n; glow\r\nValue=6\r\nReplace=0\r\n\r\n[vl_twincle]\r\nValue=8"},
  };
  for (const Case& c : cases) {
    Put(c.before);
    if (c.twincle) {
      SaveTwincleSettings(PlatformProfile(), &TestPath, TwincleSettings{5, 6, 0, 3});
    } else {
      SaveFlareSettings(PlatformProfile(), &TestPath, FlareSettings{5, 6, 0});
    }
    EXPECT_EQ(Slurp(), c.after) << c.what;
  }
}

TEST_F(SettingsFileTest, MissingKeysFallBackOneByOne) {
  // Each section lacks keys that the other one has, so a lookup that ignored the section would
  // give Flare a Range of 4 or Twincle a Value of 3.
  Put("[vl_light]\nValue=3\n[vl_twincle]\nRange=4\n");
  ExpectFlare(LoadFlare(), 10, 3, 1, "flare");
  const TwincleSettings t = LoadTwincle();
  EXPECT_EQ(t.Range, 4);
  EXPECT_EQ(t.Value, 10);
  EXPECT_EQ(t.Hoko, 1);
}

// Records every call that reaches the backend.
class SpyProfile final : public ProfileBackend {
 public:
  bool ExecutablePath(char* out) override {
    out[0] = '\0';
    return false;
  }
  char PathSeparator() const override { return '/'; }
  void GetString(const char*, const char* key, const char*, char* out, uint32_t size, const char*) override {
    calls.push_back(std::string("get ") + key);
    std::memset(out, '9', size);  // no terminator: the reader must add one
  }
  void WriteString(const char*, const char* key, const char*, const char*) override {
    // A null key is the flush request, recorded under a name of its own so that its position can
    // be checked.
    calls.push_back(std::string("write ") + (key != nullptr ? key : "(flush)"));
  }
  std::vector<std::string> calls;
};

TEST(Settings, WithoutAPathThereIsNoFileAccess) {
  SpyProfile spy;
  // Starting from zeros shows that the defaults are filled in even though the backend is never
  // asked.
  FlareSettings f{0, 0, 0};
  LoadFlareSettings(spy, &NoPath, &f);
  EXPECT_EQ(f.Range, 10);
  EXPECT_EQ(f.Value, 10);
  EXPECT_EQ(f.Replace, 1);
  TwincleSettings t{0, 0, 0, 0};
  LoadTwincleSettings(spy, &NoPath, &t);
  EXPECT_EQ(t.Hoko, 1);
  SaveFlareSettings(spy, &NoPath, f);
  SaveTwincleSettings(spy, &NoPath, t);
  EXPECT_TRUE(spy.calls.empty());
}

TEST(Settings, CallsGoKeyByKeyThenFlush) {
  SpyProfile spy;
  TwincleSettings t{};
  LoadTwincleSettings(spy, &TestPath, &t);
  // The backend left the buffer unterminated; the load reads 79 nines, wrapped to 32 bits.
  uint32_t nines = 0;
  // Unsigned arithmetic wraps modulo 2^32 by definition, whereas a signed accumulator would
  // overflow, which is undefined.
  for (int i = 0; i < 79; ++i) nines = nines * 10u + 9u;
  EXPECT_EQ(t.Range, static_cast<int32_t>(nines));
  SaveTwincleSettings(spy, &TestPath, t);
  // One flush follows the four writes; it is not repeated per key.
  EXPECT_EQ(spy.calls, (std::vector<std::string>{"get Range", "get Value", "get Replace", "get Hoko", "write Range",
                                                 "write Value", "write Replace", "write Hoko", "write (flush)"}));
}

TEST(BuildSettingsPath, FitsOrLeavesNothing) {
  struct Case {
    const char* what;
    std::string exe;
    char separator;
    bool ok;
    std::string path;
  };
  const std::string name = kSettingsFileName;
  // A directory of 248 characters plus "Filters.ini" is 259: the most that
  // fits with the terminator.
  const std::string dir248 = "/" + std::string(246, 'd') + "/";
  const std::string dir249 = "/" + std::string(247, 'd') + "/";
  // Only the directory and the file name count towards the limit, so an executable name of 1000
  // characters still works. With the 249-character directory the path would be 260 characters,
  // leaving no room for the terminator.
  const Case cases[] = {
      {"native", "/opt/host/bin/host", '/', true, "/opt/host/bin/Filters.ini"},
      {"windows", "C:\\Host\\host.exe", '\\', true, "C:\\Host\\Filters.ini"},
      {"last separator", "C:\\a\\b.c\\host.exe", '\\', true, "C:\\a\\b.c\\Filters.ini"},
      {"root", "/host", '/', true, "/Filters.ini"},
      {"no separator", "host.exe", '\\', false, ""},
      {"other separator only", "C:/Host/host.exe", '\\', false, ""},
      {"exactly fitting", dir248 + std::string(259 - 248, 'x'), '/', true, dir248 + name},
      {"long name, short dir", dir248 + std::string(1000, 'x'), '/', true, dir248 + name},
      {"one too long", dir249 + "x", '/', false, ""},
      {"far too long", "/" + std::string(5000, 'd') + "/x", '/', false, ""},
  };
  // Ties the lengths above to the real file name: if that name changed length, the boundary cases
  // would no longer sit on the boundary.
  ASSERT_EQ((dir248 + name).size(), 259u);
  for (const Case& c : cases) {
    // Guard bytes after the buffer catch a write past its end.
    char out[kMaxPath + 8];
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(BuildSettingsPath(c.exe.c_str(), c.separator, out), c.ok) << c.what;
    // A failed call must also leave an empty string in the buffer, not a truncated path.
    EXPECT_EQ(std::string(out), c.path) << c.what;
    // The explicit length is needed because the guard bytes have no terminator.
    EXPECT_EQ(std::string(out + kMaxPath, 8), std::string(8, '#')) << c.what;
  }
}

TEST(NativeProfile, SettingsFileSitsBesideTheExecutable) {
  char exe[kMaxPath];
  ASSERT_TRUE(PlatformProfile().ExecutablePath(exe));
  char resolved[PATH_MAX];
  ASSERT_NE(::realpath("/proc/self/exe", resolved), nullptr);
  EXPECT_STREQ(exe, resolved);
  std::string expected = resolved;
  expected = expected.substr(0, expected.rfind('/') + 1) + kSettingsFileName;
  // Strictly less, because the terminator takes one byte. If the build directory is too deep for
  // the path to fit, these checks are skipped.
  if (expected.size() < kMaxPath) {
    // Must be fatal, since the comparisons below read the pointer as a string.
    ASSERT_NE(FlareFilter::SettingsPath(), nullptr);
    EXPECT_EQ(FlareFilter::SettingsPath(), expected);
    EXPECT_EQ(TwincleFilter::SettingsPath(), expected);
  }
}

}  // namespace
}  // namespace velune
