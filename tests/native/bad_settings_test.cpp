// Hostile settings files, read and written through the native profile backend
// exactly as the filters do (Load*/Save* with PlatformProfile()): the load
// gives the stored values or the defaults, and a save either changes the
// module's own keys and nothing else, or changes nothing at all. No temporary
// file is ever left behind.
//
// Cases that need a file or directory that cannot be written run the save in
// a child process with the identity of an ordinary user when the tests run as
// root (root ignores file permissions).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "settings/ini_file.h"
#include "settings/settings.h"
#include "tests/native/temp_files.h"

namespace velune {
namespace {

std::string gPath;
const char* TestPath() { return gPath.c_str(); }

constexpr FlareSettings kSaved{5, -6, 0};
constexpr uid_t kNobody = 65534;

using testing::Entries;

FlareSettings LoadFlare() {
  FlareSettings s{-99, -99, -99};
  LoadFlareSettings(PlatformProfile(), &TestPath, &s);
  return s;
}

TwincleSettings LoadTwincle() {
  TwincleSettings s{-99, -99, -99, -99};
  LoadTwincleSettings(PlatformProfile(), &TestPath, &s);
  return s;
}

void SaveFlare() { SaveFlareSettings(PlatformProfile(), &TestPath, kSaved); }

// Runs fn in a child process, as an ordinary user when we are root.
void RunAsUser(const std::function<void()>& fn) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(3);
    fn();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
}

// A deterministic run of arbitrary bytes.
std::string Garbage(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

class BadSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::MakeTempDir("velune-badsettings-");
    ASSERT_FALSE(dir_.empty());
    // Reachable for the ordinary user of RunAsUser.
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    gPath = dir_ + "/Filters.ini";
  }
  void TearDown() override {
    ::chmod(dir_.c_str(), 0755);
    testing::RemoveTree(dir_);
  }

  // Nothing in the directory but the settings file (or nothing at all).
  void ExpectNoStrayFiles() {
    for (const std::string& name : Entries(dir_)) EXPECT_EQ(name, "Filters.ini") << "left behind: " << name;
  }

  std::string dir_;
};

void ExpectFlare(const FlareSettings& s, FlareSettings want, const std::string& why) {
  EXPECT_EQ(s.Range, want.Range) << why;
  EXPECT_EQ(s.Value, want.Value) << why;
  EXPECT_EQ(s.Replace, want.Replace) << why;
}

// Files that the module can read and write: what a load gives and exactly
// what a save of kSaved leaves.
struct EditCase {
  const char* name;
  std::string before;
  FlareSettings loads;
  int32_t twincleRange;  // what the Twincle section gives for Range
  std::string after;
};

TEST_F(BadSettingsTest, AwkwardFilesLoadAndSaveKeepingEveryForeignByte) {
  const std::string nul("\0", 1);
  const std::string longLine(100000, 'x');
  const std::string longDigits(100000, '7');
  const EditCase cases[] = {
      {"NUL bytes in values and foreign lines",
       "[other]\nk=" + nul + nul + "x\n[vl_light]\nRange=7" + nul + " 9\nValue=" + nul + "\n", {7, 0, 1}, 10,
       "[other]\nk=" + nul + nul + "x\n[vl_light]\nRange=5\nValue=-6\nReplace=0\n"},
      {"lines of 100 000 characters",
       "; " + longLine + "\n[vl_light]\nRange=" + longDigits + "\nJunk=" + longLine + "\n",
       // The value is cut to 79 digits before the conversion, which wraps.
       {LenientToInt(std::string(79, '7').c_str()), 10, 1}, 10,
       "; " + longLine + "\n[vl_light]\nRange=5\nJunk=" + longLine + "\nValue=-6\nReplace=0\n"},
      {"duplicate sections and keys: the first counts",
       "[vl_light]\nRange=1\nRange=2\n[other]\nx=1\n[VL_LIGHT]\nRange=3\nValue=4\n", {1, 10, 1}, 10,
       "[vl_light]\nRange=5\nRange=2\nValue=-6\nReplace=0\n[other]\nx=1\n[VL_LIGHT]\nRange=3\nValue=4\n"},
      {"a header without its closing bracket is an ordinary line",
       "[vl_light\nRange=4\n[vl_twincle]\nRange=6\n", {10, 10, 1}, 6,
       "[vl_light\nRange=4\n[vl_twincle]\nRange=6\n[vl_light]\nRange=5\nValue=-6\nReplace=0\n"},
      {"CRLF and LF mixed",
       "[a]\r\nx=1\n[vl_light]\r\nRange=8\nValue=9\r\n\r\n[b]\ny=2", {8, 9, 1}, 10,
       "[a]\r\nx=1\n[vl_light]\r\nRange=5\nValue=-6\r\nReplace=0\r\n\r\n[b]\ny=2"},
      {"UTF-8 and Shift-JIS comments and names",
       "\xEF\xBB\xBF; \xE8\xA8\xAD\xE5\xAE\x9A\n[\x8C\xF5\x8F\xF0]\nRange=2\n[vl_light]\n; \x83R\x83\x81\x83\x93\x83g\nValue=3\n",
       {10, 3, 1}, 10,
       "\xEF\xBB\xBF; \xE8\xA8\xAD\xE5\xAE\x9A\n[\x8C\xF5\x8F\xF0]\nRange=2\n[vl_light]\n; \x83R\x83\x81\x83\x93\x83g\n"
       "Value=-6\nRange=5\nReplace=0\n"},
      {"a Shift-JIS second byte that looks like a bracket",
       "[\x83]]\nRange=2\n[vl_light]\nRange=3\n", {3, 10, 1}, 10,
       "[\x83]]\nRange=2\n[vl_light]\nRange=5\nValue=-6\nReplace=0\n"},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::WriteFile(gPath, c.before);
    ExpectFlare(LoadFlare(), c.loads, "load");
    EXPECT_EQ(LoadTwincle().Range, c.twincleRange);
    EXPECT_EQ(testing::ReadFile(gPath), c.before) << "a load changed the file";
    SaveFlare();
    EXPECT_EQ(testing::ReadFile(gPath), c.after);
    ExpectFlare(LoadFlare(), kSaved, "reload");
    // The same save again changes nothing.
    SaveFlare();
    EXPECT_EQ(testing::ReadFile(gPath), c.after);
    ExpectNoStrayFiles();
  }
}

TEST_F(BadSettingsTest, BinaryGarbageGivesDefaultsAndGetsTheSectionAppended) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    const std::string before = Garbage(65536, seed);
    testing::WriteFile(gPath, before);
    ExpectFlare(LoadFlare(), kFlareDefaults, "load");
    SaveFlare();
    const std::string after = testing::ReadFile(gPath);
    ASSERT_GE(after.size(), before.size());
    EXPECT_EQ(after.compare(0, before.size(), before), 0) << "the garbage itself changed";
    // What follows is the new section, with the line ending of the file's
    // first line, after a line break if the garbage did not end with one.
    std::string tail = after.substr(before.size());
    const std::string eol = tail.find("\r\n") != std::string::npos ? "\r\n"
                            : tail.find('\n') != std::string::npos ? "\n"
                                                                   : "\r";
    if (tail.compare(0, eol.size(), eol) == 0) tail.erase(0, eol.size());
    EXPECT_EQ(tail, "[vl_light]" + eol + "Range=5" + eol + "Value=-6" + eol + "Replace=0" + eol);
    ExpectFlare(LoadFlare(), kSaved, "reload");
    ExpectNoStrayFiles();
  }
}

TEST_F(BadSettingsTest, FiftyMegabyteFileIsReadAndEditedInPlace) {
  std::string before;
  before.reserve(size_t{51} << 20);
  before += "[vl_light]\nRange=3\n[big]\n";
  const std::string line = "some_key_of_another_plugin=" + std::string(70, 'v') + "\n";
  while (before.size() < (size_t{50} << 20)) before += line;
  before += "[vl_twincle]\nHoko=2\n";
  testing::WriteFile(gPath, before);
  ExpectFlare(LoadFlare(), {3, 10, 1}, "load");
  EXPECT_EQ(LoadTwincle().Hoko, 2);
  SaveFlare();
  std::string expected = before;
  expected.replace(0, std::strlen("[vl_light]\nRange=3\n"), "[vl_light]\nRange=5\nValue=-6\nReplace=0\n");
  EXPECT_TRUE(testing::ReadFile(gPath) == expected) << "the large file was not edited in place";
  ExpectNoStrayFiles();
}

TEST_F(BadSettingsTest, FileAboveTheSizeLimitIsNeitherReadNorWritten) {
  std::string before = "[vl_light]\nRange=3\n";
  before.resize(kIniMaxFileBytes + 1, '\n');
  testing::WriteFile(gPath, before);
  ExpectFlare(LoadFlare(), kFlareDefaults, "load");
  SaveFlare();
  struct stat info;
  ASSERT_EQ(::stat(gPath.c_str(), &info), 0);
  EXPECT_EQ(static_cast<size_t>(info.st_size), before.size());
  EXPECT_TRUE(testing::ReadFile(gPath) == before) << "the file changed";
  ExpectNoStrayFiles();
}

TEST_F(BadSettingsTest, DirectoryWhereTheFileShouldBe) {
  ASSERT_EQ(::mkdir(gPath.c_str(), 0755), 0);
  testing::WriteFile(gPath + "/inside", "[vl_light]\nRange=3\n");
  ExpectFlare(LoadFlare(), kFlareDefaults, "load");
  SaveFlare();
  struct stat info;
  ASSERT_EQ(::stat(gPath.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(Entries(gPath), std::vector<std::string>{"inside"});
  EXPECT_EQ(testing::ReadFile(gPath + "/inside"), "[vl_light]\nRange=3\n");
  ExpectNoStrayFiles();
}

TEST_F(BadSettingsTest, MissingDirectoryCreatesNothing) {
  gPath = dir_ + "/missing/Filters.ini";
  ExpectFlare(LoadFlare(), kFlareDefaults, "load");
  SaveFlare();
  EXPECT_TRUE(Entries(dir_).empty());
}

// Files and directories that the user may not write. In each the file keeps
// every byte, or is not created.
TEST_F(BadSettingsTest, UnwritablePlacesChangeNothing) {
  const std::string content = "; mine\n[vl_light]\nRange=3\n";
  struct Case {
    const char* name;
    bool fileExists;
    mode_t fileMode;
    mode_t dirMode;
  };
  const Case cases[] = {
      {"read-only file in a read-only directory", true, 0444, 0555},
      {"writable file in a read-only directory", true, 0666, 0555},
      {"no file in a read-only directory", false, 0, 0555},
      {"read-only file in a writable directory", true, 0444, 0777},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::chmod(dir_.c_str(), 0755);
    ::unlink(gPath.c_str());
    if (c.fileExists) {
      testing::WriteFile(gPath, content);
      ASSERT_EQ(::chmod(gPath.c_str(), c.fileMode), 0);
    }
    ASSERT_EQ(::chmod(dir_.c_str(), c.dirMode), 0);
    RunAsUser([] {
      FlareSettings loaded{};
      LoadFlareSettings(PlatformProfile(), &TestPath, &loaded);
      SaveFlare();
    });
    ::chmod(dir_.c_str(), 0755);
    if (c.fileExists) {
      EXPECT_EQ(testing::ReadFile(gPath), content);
      struct stat info;
      ASSERT_EQ(::stat(gPath.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, c.fileMode);
    } else {
      EXPECT_TRUE(Entries(dir_).empty());
    }
    ExpectNoStrayFiles();
    ExpectFlare(LoadFlare(), c.fileExists ? FlareSettings{3, 10, 1} : kFlareDefaults, "load afterwards");
  }
}

// A file without any write bit stays as it is for every user, the
// administrator included, like a file marked read-only.
TEST_F(BadSettingsTest, ReadOnlyFileStaysForEveryUser) {
  const std::string content = "[vl_light]\nRange=3\n";
  testing::WriteFile(gPath, content);
  ASSERT_EQ(::chmod(gPath.c_str(), 0444), 0);
  SaveFlare();
  EXPECT_EQ(testing::ReadFile(gPath), content);
  ExpectNoStrayFiles();
}

}  // namespace
}  // namespace velune
