/*
 * Checks an INI reader and writer at two levels: functions that work on bytes in memory, and
 * functions that take a path and touch the disk. The memory tests run tables of tiny files, partly
 * through helpers that turn a failed call into a marker text, so one string comparison covers both
 * result and failure. The disk tests share a fixture with a fresh directory and a path where no
 * file exists yet, so a test that needs one must create it first. They compare whole file contents
 * after writes, and several list the directory to catch leftover files.
 */
#include "settings/ini_file.h"
#include "tests/native/temp_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace velune {
namespace {

// Turns a failed lookup into "<missing>", which keeps it apart from a key with an empty value:
// "k=" gives "" while a bare "k" gives "<missing>".
std::string Find(const std::string& bytes, const char* section, const char* key) {
  IniValue value{nullptr, 0};
  if (!IniFind(bytes.data(), bytes.size(), section, key, &value)) return "<missing>";
  // The result is a pointer with a length, so it is copied by length and no terminator is expected
  // after the value.
  return std::string(value.data, value.size);
}

// Each row is one small file and one lookup. Rows with two candidates pin down which one counts:
// the first matching section and the first matching key decide, even when they yield nothing. In
// "[a]\nx=1\n[a]\nk=2\n" the search for k ends with the first [a], so the k=2 below the second
// header is not found.
TEST(IniFind, ReadsLikeThePrivateProfileService) {
  struct Case {
    const char* what;
    // An owning string, because the long value row builds its text at run time and a plain pointer
    // to that temporary would dangle.
    std::string file;
    const char* section;
    const char* key;
    const char* expected;
  };
  // Must outlive the table, since one row keeps its c_str() as the expected text. The value is 100
  // characters long, to show that a lookup in memory does not cut it.
  const std::string longValue(100, '7');
  const Case cases[] = {
      {"plain", "[a]\nk=1\n", "a", "k", "1"},
      {"key case", "[a]\nk=1\n", "a", "K", "1"},
      {"section case", "[A]\nk=1\n", "a", "k", "1"},
      {"spaces in the header", "[ a ]\nk=1\n", "a", "k", "1"},
      {"requested names trimmed", "[a]\nk=1\n", " a ", "k\t", "1"},
      {"text after the header", "  [a]  ; note\nk=1\n", "a", "k", "1"},
      {"name up to the last ]", "[a]x]\nk=1\n", "a]x", "k", "1"},
      {"header without ] is no header", "[a\nk=1\n", "a", "k", "<missing>"},
      {"... but a line of the section above", "[b]\n[a\nk=1\n", "b", "k", "1"},
      {"spaces around = and value", "[a]\n  k  =  1 2  \n", "a", "k", "1 2"},
      {"tabs and ^Z are white space", "[a]\nk\t=\t1\x1A\n", "a", "k", "1"},
      {"double quotes", "[a]\nk=\"12\"\n", "a", "k", "12"},
      {"single quotes", "[a]\nk='12'\n", "a", "k", "12"},
      {"quotes must match", "[a]\nk=\"12'\n", "a", "k", "\"12'"},
      {"unclosed quote", "[a]\nk=\"12\n", "a", "k", "\"12"},
      {"a lone quote", "[a]\nk=\"\n", "a", "k", "\""},
      {"empty quotes", "[a]\nk=\"\"\n", "a", "k", ""},
      {"empty value", "[a]\nk=\n", "a", "k", ""},
      {"no = : no value", "[a]\nk\n", "a", "k", "<missing>"},
      {"second = is value", "[a]\nk=a=b\n", "a", "k", "a=b"},
      {"comment is no key", "[a]\n;k=5\n", "a", "k", "<missing>"},
      {"first key wins", "[a]\nk=1\nk=2\n", "a", "k", "1"},
      {"valueless first key wins", "[a]\nk\nk=2\n", "a", "k", "<missing>"},
      {"first section wins", "[a]\nx=1\n[a]\nk=2\n", "a", "k", "<missing>"},
      {"first section wins, key in both", "[a]\nk=1\n[a]\nk=2\n", "a", "k", "1"},
      {"key of the next section", "[a]\n[b]\nk=1\n", "a", "k", "<missing>"},
      {"CRLF", "[a]\r\nk=1\r\n", "a", "k", "1"},
      {"CR only", "[a]\rk=1\r", "a", "k", "1"},
      {"LF then CR only", "[b]\nx=1\n[a]\rk=1\r", "a", "k", "1"},
      {"lone CR in an LF file", "[a]\nk=1\rj=2\n", "a", "j", "2"},
      {"CR CR LF", "[a]\r\r\nk=1\r\r\n", "a", "k", "1"},
      {"no final newline", "[a]\nk=1", "a", "k", "1"},
      {"byte order mark", "\xEF\xBB\xBF[a]\nk=1\n", "a", "k", "1"},
      {"keys before any header", "k=1\n[a]\n", "", "k", "1"},
      {"[] is a second empty section", "[]\nk=1\n", "", "k", "<missing>"},
      {"empty file", "", "a", "k", "<missing>"},
      {"long value whole", "[a]\nk=" + longValue + "\n", "a", "k", longValue.c_str()},
      // 0x82 0x61 is a double-byte letter; its second byte is no 'a' to fold.
      {"double-byte name exact", "[\x82\x61]\nk=1\n", "\x82\x41", "k", "<missing>"},
      {"double-byte name", "[\x82\x61]\nk=1\n", "\x82\x61", "k", "1"},
  };
  // The row's description is printed on failure, as the loop otherwise gives no hint which row
  // broke.
  for (const Case& c : cases) EXPECT_EQ(Find(c.file, c.section, c.key), c.expected) << c.what;
}

// Has three outcomes: the new file contents, "<refused>" when the call returns false, and
// "<untouched>" when it returns true without filling the output. The last one matches no expected
// text, so a success that forgets its output fails the test.
std::string Set(const std::string& bytes, const char* section, const char* key, const char* value) {
  std::string out = "<untouched>";
  if (!IniSet(bytes.data(), bytes.size(), section, key, value, &out)) return "<refused>";
  return out;
}

// The expected text is the whole file, so a change to any unrelated byte fails the row. A replaced
// value leaves the key's spelling and the spaces around it alone: " k = 1 " becomes " k = 2 ". A
// new key goes after the section's last line that is not blank, which keeps the blank lines in
// front of the next header, and it takes the line ending the file already uses.
TEST(IniSet, PlacesKeysAndKeepsEveryOtherByte) {
  struct Case {
    const char* what;
    const char* file;
    const char* section;
    // Null removes the whole section, from its header up to the next header, comments included.
    const char* key;
    // Null removes the key. That differs from "", which stores an empty value.
    const char* value;
    const char* expected;
  };
  const Case cases[] = {
      {"fresh file", "", "vl_light", "Range", "10", "[vl_light]\nRange=10\n"},
      {"replace in place", "[a]\nk=1\nz=9\n", "a", "k", "22", "[a]\nk=22\nz=9\n"},
      {"replace keeps spacing and CRLF", "[a]\r\n k = 1 \r\n", "a", "K", "2", "[a]\r\n k = 2 \r\n"},
      {"replace keeps the key's spelling", "[A]\nRANGE=1\n", "a", "Range", "2", "[A]\nRANGE=2\n"},
      {"replace quoted", "[a]\nk=\"1\"\n", "a", "k", "2", "[a]\nk=2\n"},
      {"replace empty", "[a]\nk=\nz=1\n", "a", "k", "2", "[a]\nk=2\nz=1\n"},
      {"replace empty with spaces", "[a]\nk=   \n", "a", "k", "2", "[a]\nk=2   \n"},
      {"valueless line gets the value", "[a]\n k \n", "a", "k", "2", "[a]\n k=2 \n"},
      {"replace the first of two", "[a]\nk=1\nk=2\n", "a", "k", "3", "[a]\nk=3\nk=2\n"},
      {"replace without final newline", "[a]\nk=1", "a", "k", "2", "[a]\nk=2"},
      {"new key before blank lines", "[a]\nk=1\n\n[b]\nz=1\n", "a", "n", "2", "[a]\nk=1\nn=2\n\n[b]\nz=1\n"},
      {"new key after a closing comment", "[a]\nk=1\n;c\n\n[b]\n", "a", "n", "2", "[a]\nk=1\n;c\nn=2\n\n[b]\n"},
      {"new key in an empty section", "[a]\n\n[b]\n", "a", "n", "2", "[a]\nn=2\n\n[b]\n"},
      {"new key, CRLF file", "[a]\r\nk=1\r\n", "a", "n", "2", "[a]\r\nk=1\r\nn=2\r\n"},
      {"new key, CR file", "[a]\rk=1\r", "a", "n", "2", "[a]\rk=1\rn=2\r"},
      {"new key, no final newline", "[a]\nk=1", "a", "n", "2", "[a]\nk=1\nn=2\n"},
      {"new key, header without newline", "[a]", "a", "n", "2", "[a]\nn=2\n"},
      {"new key in the first of two sections", "[a]\nx=1\n[a]\nk=2\n", "a", "k", "3",
       "[a]\nx=1\nk=3\n[a]\nk=2\n"},
      {"new key, trimmed name", "[a]\n", "a", " n ", "2", "[a]\nn=2\n"},
      {"new section at the end", "; top\n[a]\nk=1\n\n", "b", "n", "2", "; top\n[a]\nk=1\n\n[b]\nn=2\n"},
      {"new section, CRLF", "[a]\r\nk=1\r\n", "b", "n", "2", "[a]\r\nk=1\r\n[b]\r\nn=2\r\n"},
      {"new section, no final newline", "[a]\nk=1", "b", "n", "2", "[a]\nk=1\n[b]\nn=2\n"},
      {"new section, CRLF and no final newline", "[a]\r\nk=1", "b", "n", "2", "[a]\r\nk=1\r\n[b]\r\nn=2\r\n"},
      {"header without ] does not count", "[a\nk=1\n", "a", "k", "2", "[a\nk=1\n[a]\nk=2\n"},
      {"byte order mark kept", "\xEF\xBB\xBF", "a", "k", "1", "\xEF\xBB\xBF[a]\nk=1\n"},
      {"empty section name: before the first header", "; c\n[a]\n", "", "k", "1", "; c\nk=1\n[a]\n"},
      {"value stored as given", "[a]\n", "a", "k", " 5 ", "[a]\nk= 5 \n"},
      {"remove a key", "[a]\nk=1\nz=2\n", "a", "k", nullptr, "[a]\nz=2\n"},
      {"remove a missing key", "[a]\nz=2", "a", "k", nullptr, "[a]\nz=2"},
      {"remove a section", "[a]\nk=1\n;c\n[b]\nz=2\n", "a", nullptr, nullptr, "[b]\nz=2\n"},
      {"remove the last section", "[b]\nz=2\n[a]\nk=1", "A", nullptr, nullptr, "[b]\nz=2\n"},
      {"line break in value", "[a]\n", "a", "k", "1\n[x]", "<refused>"},
      {"line break in key", "[a]\n", "a", "k\rj", "1", "<refused>"},
      {"line break in section", "[a]\n", "a\nb", "k", "1", "<refused>"},
      {"= in key", "[a]\n", "a", "k=j", "1", "<refused>"},
      {"key starting with [", "[a]\n", "a", "[k", "1", "<refused>"},
      {"empty key", "[a]\n", "a", "  ", "1", "<refused>"},
      {"null section", "[a]\n", nullptr, "k", "1", "<refused>"},
  };
  for (const Case& c : cases) EXPECT_EQ(Set(c.file, c.section, c.key, c.value), c.expected) << c.what;
}

TEST(IniSet, WrittenValuesReadBack) {
  // The CRLF endings must carry over to the added lines, and the Range in another section must
  // survive the writes to the new one.
  std::string file = "; settings\r\n[other]\r\nRange=3\r\n";
  const char* keys[] = {"Range", "Value", "Replace", "Hoko"};
  // The empty last value has to come back as "" and not as "<missing>".
  const char* values[] = {"-5", "2147483647", "0", ""};
  // The second pass replaces what the first one added.
  for (int pass = 0; pass < 2; ++pass) {
    // Each result is the input of the next call, so a refusal at any step would put its marker in
    // the file and show up in the comparison below.
    for (int k = 0; k < 4; ++k) file = Set(file, "vl_twincle", keys[k], values[k]);
  }
  // One line per key after two passes proves that the second pass found the existing keys;
  // appending again would have left duplicates.
  EXPECT_EQ(file, "; settings\r\n[other]\r\nRange=3\r\n[vl_twincle]\r\nRange=-5\r\nValue=2147483647\r\n"
                  "Replace=0\r\nHoko=\r\n");
  for (int k = 0; k < 4; ++k) EXPECT_EQ(Find(file, "vl_twincle", keys[k]), values[k]);
  EXPECT_EQ(Find(file, "other", "Range"), "3");
}

// The size counts the terminator, so 80 leaves room for 79 characters and 3 cuts "12345" to "12".
// The default is used when there is no value to read; an empty value counts as one and gives "".
TEST(IniGetString, DefaultsAndCut) {
  struct Case {
    const char* what;
    const char* file;  // null: no file
    const char* def;
    uint32_t size;
    const char* expected;
  };
  // These strings stay alive for the whole test because the table below holds pointers into them.
  const std::string value79(79, '1');
  // The value is 80 characters, one more than fits. The differing last digit makes it visible
  // which end was cut.
  const std::string file80 = "[a]\nk=" + value79 + "2\n";
  // With its quotes this value takes 82 characters. Stripping them first leaves 80, cut to 79
  // digits; cutting first would lose the closing quote and keep the opening one in the result.
  const std::string quoted = "[a]\nk=\"" + value79 + "2\"\n";
  const Case cases[] = {
      {"no file", nullptr, "10", 80, "10"},
      {"no section", "[b]\nk=1\n", "10", 80, "10"},
      {"no key", "[a]\nj=1\n", "10", 80, "10"},
      {"key without =", "[a]\nk\n", "10", 80, "10"},
      {"empty value is no default", "[a]\nk=\n", "10", 80, ""},
      {"trailing spaces of the default go", nullptr, "10  ", 80, "10"},
      {"leading spaces of the default stay", nullptr, " 10", 80, " 10"},
      {"null default", nullptr, nullptr, 80, ""},
      {"value cut to 79", file80.c_str(), "10", 80, value79.c_str()},
      {"quotes go before the cut", quoted.c_str(), "10", 80, value79.c_str()},
      {"default cut too", nullptr, "12345", 3, "12"},
      {"size 1", "[a]\nk=1\n", "10", 1, ""},
  };
  for (const Case& c : cases) {
    char out[80];
    // The filler keeps leftover zeros on the stack from passing for a terminator the function did
    // not write.
    std::memset(out, 'x', sizeof out);
    const std::string file = c.file != nullptr ? c.file : "";
    // A row without a file passes a null pointer with size 0. The return value is the length of
    // the text after the cut, without the terminator.
    const uint32_t n =
        IniGetString(c.file != nullptr ? file.data() : nullptr, file.size(), "a", "k", c.def, out, c.size);
    EXPECT_STREQ(out, c.expected) << c.what;
    EXPECT_EQ(n, std::strlen(c.expected)) << c.what;
  }
  char untouched = 'x';
  // With size 0 there is no room even for the terminator, so nothing may be written and the length
  // is 0. The 8 is the byte count of the literal.
  EXPECT_EQ(IniGetString("[a]\nk=1\n", 8, "a", "k", "10", &untouched, 0), 0u);
  EXPECT_EQ(untouched, 'x');
}

// UTF-16 bytes of a text (u"\uFEFF..." for the byte order mark).
std::string Utf16(const std::u16string& text, bool big) {
  std::string bytes;
  for (const char16_t unit : text) {
    // Big endian puts the high byte first, so the mark U+FEFF becomes FE FF, and FF FE in little
    // endian. Surrogate pairs need no care here, as they are already two units.
    bytes += static_cast<char>(big ? unit >> 8 : unit & 0xFF);
    bytes += static_cast<char>(big ? unit & 0xFF : unit >> 8);
  }
  return bytes;
}

// Results are expected in UTF-8, with U+FFFD (EF BF BD) for each piece that cannot be decoded: a
// lone surrogate, or a single byte left at the end. Only the first mark is dropped; a second one
// stays in front of "[a]", so that line is no header and the default "D" comes back.
TEST(IniGetString, ReadsUtf16WithItsByteOrderMark) {
  struct Case {
    const char* what;
    // UTF-16 text in ASCII has a zero in every second byte, so a C string would end after the
    // first character.
    std::string file;
    const char* expected;
  };
  const std::u16string plain = u"\uFEFF; c\r\n[a]\r\nk = 33\r\n";
  const Case cases[] = {
      {"little endian", Utf16(plain, false), "33"},
      {"big endian", Utf16(plain, true), "33"},
      {"the lines' rules", Utf16(u"\uFEFF[A]\rK=\"1 2\"", false), "1 2"},
      {"text outside ASCII in UTF-8", Utf16(u"\uFEFF[a]\nk=\u5149\U0001F4A1\n", false), "\xE5\x85\x89\xF0\x9F\x92\xA1"},
      {"unpaired surrogate", Utf16(u"\uFEFF[a]\nk=\xDC00\xD800\n", true), "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"odd last byte", Utf16(u"\uFEFF[a]\nk=1", false) + "2", "1\xEF\xBF\xBD"},
      {"a second mark is no white space", Utf16(u"\uFEFF\uFEFF[a]\nk=1\n", false), "D"},
      {"only the mark", Utf16(u"\uFEFF", true), "D"},
      {"without the mark: bytes", Utf16(u"[a]\nk=1\n", false), "D"},
  };
  for (const Case& c : cases) {
    char out[80];
    IniGetString(c.file.data(), c.file.size(), "a", "k", "D", out, sizeof out);
    EXPECT_STREQ(out, c.expected) << c.what;
  }
  // Only the platform's service writes UTF-16: the portable writer leaves
  // such a file as it is.
  const std::string file = Utf16(plain, false);
  // A preset text shows that a refused write leaves the output alone instead of clearing it.
  std::string out = "kept";
  EXPECT_FALSE(IniSet(file.data(), file.size(), "a", "k", "1", &out));
  EXPECT_EQ(out, "kept");
}

// A fresh directory per test, removed with everything in it afterwards.
class IniFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::MakeTempDir("velune-ini-");
    // A fatal failure here keeps the test body from running; with an empty directory name the path
    // would point into the root directory.
    ASSERT_FALSE(dir_.empty());
    // Only the name is set. No file is created, which the tests on missing files rely on.
    path_ = dir_ + "/Filters.ini";
  }
  void TearDown() override { testing::RemoveTree(dir_); }

  static std::string Slurp(const std::string& path) { return testing::ReadFile(path); }
  static void Put(const std::string& path, const std::string& bytes) { testing::WriteFile(path, bytes); }
  static bool Exists(const std::string& path) {
    struct stat info;
    // lstat looks at the entry itself, so a symbolic link counts as existing even if its target
    // does not.
    return ::lstat(path.c_str(), &info) == 0;
  }
  std::vector<std::string> Entries() const { return testing::Entries(dir_); }
  // The default "D" is a value no test stores, so getting it back means that nothing was read.
  std::string Read(const char* section, const char* key, const char* def = "D") const {
    char out[80];
    IniReadString(path_.c_str(), section, key, def, out, sizeof out);
    return out;
  }

  std::string dir_;
  std::string path_;
};

// Removing from a file that does not exist succeeds, as there is nothing to do, but it must not
// leave an empty file behind.
TEST_F(IniFileTest, ReadingNeverCreatesTheFile) {
  EXPECT_EQ(Read("vl_light", "Range", "10"), "10");
  EXPECT_FALSE(Exists(path_));
  EXPECT_TRUE(IniWriteString(path_.c_str(), "a", "k", nullptr));  // removing from nothing
  EXPECT_TRUE(IniWriteString(path_.c_str(), "a", nullptr, nullptr));
  EXPECT_TRUE(IniWriteString(path_.c_str(), nullptr, nullptr, nullptr));  // the flush
  EXPECT_FALSE(Exists(path_));
}

// The three writes take different routes: the first creates file and section, the second adds a
// key below Range, and the third replaces Range where it stands, which is why Range still comes
// first.
TEST_F(IniFileTest, WritesCreateUpdateAndLeaveNoTemporaryFile) {
  ASSERT_TRUE(IniWriteString(path_.c_str(), "vl_light", "Range", "10"));
  ASSERT_TRUE(IniWriteString(path_.c_str(), "vl_light", "Value", "7"));
  ASSERT_TRUE(IniWriteString(path_.c_str(), "vl_light", "Range", "-1"));
  EXPECT_EQ(Slurp(path_), "[vl_light]\nRange=-1\nValue=7\n");
  EXPECT_EQ(Read("VL_LIGHT", "range"), "-1");
  EXPECT_EQ(Entries(), std::vector<std::string>{"Filters.ini"});
}

TEST_F(IniFileTest, KeepsPermissionsAndFollowsSymbolicLinks) {
  const std::string real = dir_ + "/real.ini";
  Put(real, "[a]\r\nk=1\r\n");
  // Set explicitly, because the mode of a newly created file depends on the umask.
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  // The relative target is resolved from the link's own directory, not from the working directory.
  ASSERT_EQ(::symlink("real.ini", path_.c_str()), 0);
  ASSERT_TRUE(IniWriteString(path_.c_str(), "a", "k", "2"));
  struct stat info;
  ASSERT_EQ(::lstat(path_.c_str(), &info), 0);
  // Renaming a new file over the link's path would turn the link into a regular file and leave the
  // real one with the old value.
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  ASSERT_EQ(::stat(real.c_str(), &info), 0);
  // The mask drops the file type bits, leaving the permissions with the setuid, setgid and sticky
  // bits.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(Slurp(real), "[a]\r\nk=2\r\n");
}

TEST_F(IniFileTest, AFileNamedUpToTheNameLimitIsReplacedToo) {
  // The temporary file beside it must fit the file system's limit as well.
  const std::string name = std::string(255 - 4, 'f') + ".ini";
  // The name is 251 + 4 = 255 characters, so a temporary name made by adding a suffix to it would
  // be too long. The first write creates the file and the second has to replace it.
  const std::string path = dir_ + "/" + name;
  ASSERT_TRUE(IniWriteString(path.c_str(), "a", "k", "1"));
  ASSERT_TRUE(IniWriteString(path.c_str(), "a", "k", "2"));
  EXPECT_EQ(Slurp(path), "[a]\nk=2\n");
  EXPECT_EQ(Entries(), std::vector<std::string>{name});
}

TEST_F(IniFileTest, SameValueLeavesTheFileAlone) {
  Put(path_, "[a]\nk = 1\n");
  struct stat before, after;
  ASSERT_EQ(::stat(path_.c_str(), &before), 0);
  ASSERT_TRUE(IniWriteString(path_.c_str(), "a", "k", "1"));
  ASSERT_EQ(::stat(path_.c_str(), &after), 0);
  // The contents alone would not tell, since writing 1 over 1 gives the same bytes. A new file
  // renamed into place would have another inode number.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(Slurp(path_), "[a]\nk = 1\n");
}

// Several obstacles take turns at the same path, so each directory or FIFO is removed before the
// next one is set up.
TEST_F(IniFileTest, FailedWritesChangeNothing) {
  // The path is a directory: not readable as a file, so not replaced.
  ASSERT_EQ(::mkdir(path_.c_str(), 0755), 0);
  EXPECT_FALSE(IniWriteString(path_.c_str(), "a", "k", "1"));
  EXPECT_EQ(Read("a", "k"), "D");
  ASSERT_EQ(::rmdir(path_.c_str()), 0);

  // A FIFO: turned away at once instead of waiting for a writer.
  ASSERT_EQ(::mkfifo(path_.c_str(), 0644), 0);
  // A plain blocking open for reading would wait for a writer that never comes, and the test would
  // hang here.
  EXPECT_EQ(Read("a", "k"), "D");
  EXPECT_FALSE(IniWriteString(path_.c_str(), "a", "k", "1"));
  ASSERT_EQ(::unlink(path_.c_str()), 0);

  // Missing directory.
  EXPECT_FALSE(IniWriteString((dir_ + "/none/Filters.ini").c_str(), "a", "k", "1"));

  // A UTF-16 file: read, but not written.
  const std::string utf16 = Utf16(u"\uFEFF[a]\r\nk=1\r\n", true);
  Put(path_, utf16);
  EXPECT_EQ(Read("a", "k"), "1");
  EXPECT_FALSE(IniWriteString(path_.c_str(), "a", "k", "2"));
  EXPECT_EQ(Slurp(path_), utf16);

  // A refused value.
  Put(path_, "[a]\nk=1");
  // Stored as given, this value would end its line and start a section [b].
  EXPECT_FALSE(IniWriteString(path_.c_str(), "a", "k", "2\n[b]"));
  // The missing final newline is still missing, so the file was not even tidied up.
  EXPECT_EQ(Slurp(path_), "[a]\nk=1");
  // Checked last, so it also covers temporary files left by the failed writes before it.
  EXPECT_EQ(Entries(), std::vector<std::string>{"Filters.ini"});
}

TEST_F(IniFileTest, OversizedFileIsNeitherReadNorReplaced) {
  Put(path_, "[a]\nk=1\n");
  // Extends the file with zero bytes to one byte over the limit. The key at the start stays
  // intact, so reading "D" below comes from the size and not from a lost key.
  ASSERT_EQ(::truncate(path_.c_str(), static_cast<off_t>(kIniMaxFileBytes) + 1), 0);
  EXPECT_EQ(Read("a", "k"), "D");
  EXPECT_FALSE(IniWriteString(path_.c_str(), "a", "k", "2"));
  struct stat info;
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  EXPECT_EQ(static_cast<size_t>(info.st_size), kIniMaxFileBytes + 1);
  EXPECT_EQ(Entries(), std::vector<std::string>{"Filters.ini"});
}

TEST_F(IniFileTest, FiftyMegabyteFileWorks) {
  std::string big = "[junk]\n";
  // One comment line of 1003 bytes, repeated until the file reaches 50,000,000 bytes.
  const std::string line = "; " + std::string(1000, 'x') + "\n";
  while (big.size() < 50u * 1000 * 1000) big += line;
  // The wanted section comes last and has no final newline, so the lookup must pass all the filler
  // and the write must first end the open line.
  big += "[vl_light]\nRange=3";
  Put(path_, big);
  EXPECT_EQ(Read("vl_light", "Range"), "3");
  ASSERT_TRUE(IniWriteString(path_.c_str(), "vl_light", "Value", "4"));
  const std::string after = Slurp(path_);
  // The 9 bytes are the newline that ends "Range=3", the seven characters of "Value=4" and its own
  // newline.
  EXPECT_EQ(after.size(), big.size() + 9);
  EXPECT_EQ(after.compare(0, big.size(), big), 0);
  EXPECT_EQ(after.substr(big.size()), "\nValue=4\n");
}

}  // namespace
}  // namespace velune
