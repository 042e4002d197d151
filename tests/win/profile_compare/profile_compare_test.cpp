// The portable INI reader and writer side by side with the platform's
// private-profile functions, on a table of awkward files.
//
// Reads must agree exactly. Writes must agree in what the file then says: the
// same sections, keys and values in the same order, compared after a light
// normalisation (blank lines dropped, white space around lines, names and
// values trimmed, line endings ignored), because the platform under Wine
// rewrites the whole file on every change: blank lines go, endings become
// CRLF, spaces around "=" are trimmed. Where nothing changes it does not
// rewrite, and there the bytes must agree exactly.
//
// Known differences, asserted below row by row so that a change shows:
//
// | Case                                   | Platform (Wine)                 | Portable                        |
// |----------------------------------------|---------------------------------|---------------------------------|
// | Value with a line break written        | written raw: the file gains the | refused, file unchanged         |
// |                                        | lines after the break           |                                 |
// | Key name starting with "[" written     | written ("[k=1")                | refused, file unchanged         |
// | "=" in a key name written              | written ("n=m=1": key "n")      | refused, file unchanged         |
// | Line break inside a section name       | written: a broken header        | refused, file unchanged         |
// | Key name ending in a line break        | written as is ("n\r\n=1"):      | trimmed like white space        |
// |                                        | key "n" without value, "=1"     | around names: "n=1"             |
// | UTF-16 file, text outside ASCII read   | in the ANSI code page, '?' for  | in UTF-8 (the encoding the file |
// | (values, requested section names)      | what it lacks                   | reader gives every UTF-16 text) |
// | UTF-16 file, odd last byte             | undefined: the byte paired with | U+FFFD                          |
// |                                        | whatever follows it in memory   |                                 |
// |                                        | ("123" or "12?" from run to run)|                                 |
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "settings/ini_file.h"

namespace velune {
namespace {

// A directory of this run's own, removed with its files at the end.
std::string Directory() {
  static std::string dir = [] {
    char temp[MAX_PATH];
    const DWORD n = GetTempPathA(MAX_PATH, temp);
    for (unsigned attempt = 0;; ++attempt) {
      const std::string d = std::string(temp, n) + "velune_profile_compare_" +
                            std::to_string(GetCurrentProcessId()) + "_" + std::to_string(attempt);
      if (CreateDirectoryA(d.c_str(), nullptr)) return d + "\\";
      if (GetLastError() != ERROR_ALREADY_EXISTS) return std::string(temp, n);
    }
  }();
  return dir;
}

std::vector<std::string>& Created() {
  static std::vector<std::string> paths;
  return paths;
}

class CleanUp : public ::testing::Environment {
 public:
  void TearDown() override {
    for (const std::string& path : Created()) DeleteFileA(path.c_str());
    RemoveDirectoryA(Directory().c_str());
  }
};
::testing::Environment* const kCleanUp = ::testing::AddGlobalTestEnvironment(new CleanUp);

// Every file gets a name of its own: the platform keeps recently used files
// in memory, and a fresh name rules out reading an earlier state.
std::string FreshPath(const char* tag) {
  static int counter = 0;
  const std::string path = Directory() + tag + std::to_string(counter++) + ".ini";
  Created().push_back(path);
  return path;
}

constexpr char kNoFile[] = "<no file>";

bool Load(const std::string& path, std::string* bytes) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  bytes->clear();
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes->append(chunk, n);
  std::fclose(f);
  return true;
}

std::string Slurp(const std::string& path) {
  std::string bytes;
  return Load(path, &bytes) ? bytes : std::string(kNoFile);
}

void Store(const std::string& path, const std::string& bytes) {
  if (bytes == kNoFile) return;
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

std::string Escaped(const std::string& s) {
  std::string out;
  for (const char ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool Blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r') || c == 0x1A; }

std::string Trimmed(const std::string& s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && Blank(s[b])) ++b;
  while (e > b && Blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// What a file says, one line each: "[name]", "key=value" or the other line,
// all trimmed; blank lines and line endings left out.
std::string Normalised(const std::string& bytes) {
  if (bytes == kNoFile) return bytes;
  std::string out;
  size_t pos = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  while (pos < bytes.size()) {
    // Every CR and LF ends a line; the empty lines between them are dropped.
    size_t end = bytes.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = bytes.size();
    const std::string line = Trimmed(bytes.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty()) continue;
    const size_t close = line.rfind(']');
    const size_t eq = line.find('=');
    if (line[0] == '[' && close != std::string::npos) {
      out += "[" + Trimmed(line.substr(1, close - 1)) + "]";
    } else if (eq != std::string::npos) {
      out += Trimmed(line.substr(0, eq)) + "=" + Trimmed(line.substr(eq + 1));
    } else {
      out += line;
    }
    out += "\n";
  }
  return out;
}

std::string PlatformRead(const std::string& path, const char* section, const char* key) {
  char out[80];
  GetPrivateProfileStringA(section, key, "DEF", out, sizeof out, path.c_str());
  return out;
}

std::string PortableRead(const std::string& bytes, const char* section, const char* key) {
  char out[80];
  const bool none = bytes == kNoFile;
  IniGetString(none ? nullptr : bytes.data(), none ? 0 : bytes.size(), section, key, "DEF", out, sizeof out);
  return out;
}

const std::string kLong(100, '7');

// UTF-16 bytes of a text, little or big endian (u"\uFEFF..." for a file
// with its byte order mark).
std::string Utf16(const std::u16string& text, bool big) {
  std::string bytes;
  for (const char16_t unit : text) {
    const char lo = static_cast<char>(unit & 0xFF);
    const char hi = static_cast<char>(unit >> 8);
    bytes += big ? hi : lo;
    bytes += big ? lo : hi;
  }
  return bytes;
}
std::string Le(const std::u16string& text) { return Utf16(text, false); }
std::string Be(const std::u16string& text) { return Utf16(text, true); }

// The platform's result differs from run to run: it reads past the file's data.
constexpr char kUndefined[] = "<undefined>";

struct ReadCase {
  const char* what;
  std::string file;
  const char* section;
  const char* key;
  // Both set: a known difference, these are the two results (a platform
  // result of kUndefined: the platform's is not checked).
  const char* platform = nullptr;
  const char* portable = nullptr;
};

const ReadCase kReads[] = {
    {"no file", kNoFile, "vl_light", "Range"},
    {"plain", "[vl_light]\r\nRange=5\r\n", "vl_light", "Range"},
    {"missing key", "[vl_light]\r\nValue=5\r\n", "vl_light", "Range"},
    {"missing section", "[other]\r\nRange=5\r\n", "vl_light", "Range"},
    {"comment lines", "; Range=1\r\n[vl_light]\r\n;Range=2\r\n# Range=3\r\nRange=4\r\n", "vl_light", "Range"},
    {"comment as key name", "[a]\n;k=5\n", "a", ";k"},
    {"foreign sections", "[x]\nRange=1\n[vl_light]\nValue=2\n[y]\nRange=3\n", "vl_light", "Range"},
    {"LF", "[a]\nk=1\n", "a", "k"},
    {"CRLF", "[a]\r\nk=1\r\n", "a", "k"},
    {"CR only", "[a]\rk=1\r", "a", "k"},
    {"LF then CR only", "[b]\nx=1\n[a]\rk=1\r", "a", "k"},
    {"lone CR in an LF file", "[a]\nk=1\rj=2\n", "a", "k"},
    {"lone CR in an LF file, second part", "[a]\nk=1\rj=2\n", "a", "j"},
    {"CR CR LF", "[a]\r\r\nk=1\r\r\n", "a", "k"},
    {"LF CR", "[a]\n\rk=1\n\r", "a", "k"},
    {"mixed CRLF and LF", "[a]\r\nx=1\n[b]\nk=2\r\n", "b", "k"},
    {"missing final newline", "[a]\nk=1", "a", "k"},
    {"missing final newline, CRLF", "[a]\r\nk=1", "a", "k"},
    {"duplicate keys", "[a]\nk=1\nk=2\n", "a", "k"},
    {"valueless key first", "[a]\nk\nk=2\n", "a", "k"},
    {"duplicate sections, key in second", "[a]\nx=1\n[a]\nk=2\n", "a", "k"},
    {"duplicate sections, key in both", "[a]\nk=1\n[A]\nk=2\n", "a", "k"},
    {"spaces around =", "[a]\n  k  =  1 2  \n", "a", "k"},
    {"tabs around =", "[a]\nk\t=\t1\t\n", "a", "k"},
    {"spaces in header", "[ a ]\nk=1\n", "a", "k"},
    {"text after header", " [a] ; note\nk=1\n", "a", "k"},
    {"name to the last ]", "[a]x]\nk=1\n", "a]x", "k"},
    {"requested names with spaces", "[a]\nk=1\n", " a ", " k "},
    {"double quotes", "[a]\nk=\"12\"\n", "a", "k"},
    {"single quotes", "[a]\nk='12'\n", "a", "k"},
    {"unmatched quotes", "[a]\nk=\"12'\n", "a", "k"},
    {"unclosed quote", "[a]\nk=\"12\n", "a", "k"},
    {"lone quote", "[a]\nk=\"\n", "a", "k"},
    {"empty quotes", "[a]\nk=\"\"\n", "a", "k"},
    {"quoted spaces", "[a]\nk=\" 1 \"\n", "a", "k"},
    {"empty value", "[a]\nk=\n", "a", "k"},
    {"key without =", "[a]\nk\n", "a", "k"},
    {"second = in value", "[a]\nk=a=b\n", "a", "k"},
    {"empty key name", "[a]\n=5\n", "a", ""},
    {"case of section and key", "[VL_Light]\nRANGE=3\n", "vl_light", "Range"},
    {"blank lines at section end", "[a]\nk=1\n\n\n[b]\nj=2\n\n", "b", "j"},
    {"header without ]", "[a\nk=1\n", "a", "k"},
    {"header without ], line of the section above", "[b]\n[a\nk=1\n", "b", "k"},
    {"header without ] as key name", "[b]\n[a\nk=1\n", "b", "[a"},
    {"keys before the first header", "k=1\n[a]\n", "", "k"},
    {"[] after keys without header", "[]\nk=1\n", "", "k"},
    {"^Z as white space", "[a]\nk=1\x1A\n", "a", "k"},
    {"byte order mark", "\xEF\xBB\xBF[a]\r\nk=1\r\n", "a", "k"},
    {"long value cut to 79", "[a]\nk=" + kLong + "\n", "a", "k"},
    {"long quoted value", "[a]\nk=\"" + kLong + "\"\n", "a", "k"},
    {"Japanese section name", "[\x8c\xf5\x8f\xf0]\nk=1\n", "\x8c\xf5\x8f\xf0", "k"},
    // 0x83 0x41 and 0x83 0x61 are two different katakana: their second bytes
    // are the codes of 'A' and 'a' but no letters.
    {"double-byte second byte is no letter", "[\x83\x61]\nk=1\n", "\x83\x41", "k"},
    {"full-width letters compare exactly", "[\x82\x60]\nk=1\n", "\x82\x81", "k"},
    // UTF-16, as a text editor saves "Unicode" files.
    {"UTF-16LE", Le(u"\uFEFF[vl_light]\r\nRange=33\r\n"), "vl_light", "Range"},
    {"UTF-16BE", Be(u"\uFEFF[vl_light]\r\nRange=33\r\n"), "vl_light", "Range"},
    {"UTF-16LE, LF, no final newline", Le(u"\uFEFF[x]\nRange=1\n[vl_light]\nRange=33"), "vl_light", "Range"},
    {"UTF-16BE, CR only, spaces and quotes", Be(u"\uFEFF [a] \r k = \"7 8\" \r"), "a", "k"},
    {"UTF-16LE, case of names", Le(u"\uFEFF[VL_LIGHT]\r\nrange=4\r\n"), "vl_light", "Range"},
    {"UTF-16LE, odd last byte", Le(u"\uFEFF[a]\r\nk=12") + "3", "a", "k", kUndefined, "12\xEF\xBF\xBD"},
    {"UTF-16LE, only the mark", Le(u"\uFEFF"), "a", "k"},
    {"UTF-16LE, mark and half a character", Le(u"\uFEFF") + "[", "a", "k"},
    {"UTF-16LE without mark", Le(u"[a]\r\nk=1\r\n"), "a", "k"},
    {"UTF-16BE without mark", Be(u"[a]\r\nk=1\r\n"), "a", "k"},
    {"UTF-16LE, a second mark", Le(u"\uFEFF\uFEFF[a]\r\nk=1\r\n"), "a", "k"},
    {"UTF-16LE, NUL in a line before", Le(std::u16string(u"\uFEFF[a]\r\nj=") + u'\0' + u"\r\nk=1\r\n"), "a", "k"},
    {"UTF-16LE, ideographic space", Le(u"\uFEFF[a]\r\nk=\u30001\u3000\r\n"), "a", "k", "\x81\x40" "1\x81\x40",
     "\xE3\x80\x80" "1\xE3\x80\x80"},
    {"UTF-16LE, no-break space", Le(u"\uFEFF[a]\r\nk=\u00A01\u00A0\r\n"), "a", "k", "?1?", "\xC2\xA0" "1\xC2\xA0"},
    {"UTF-16LE, line separator", Le(u"\uFEFF[a]\r\nj=1\u2028k=2\r\n"), "a", "k"},
    {"UTF-16LE, next line", Le(u"\uFEFF[a]\r\nj=1\u0085k=2\r\n"), "a", "k"},
    {"UTF-16LE, Japanese comment", Le(u"\uFEFF; \u5149\u6761\r\n[a]\r\nk=5\r\n"), "a", "k"},
    {"UTF-16LE, unpaired surrogate before", Le(u"\uFEFF[a]\r\nj=\xD800\r\nk=6\r\n"), "a", "k"},
    {"UTF-16LE, Japanese value", Le(u"\uFEFF[a]\r\nk=\u5149\r\n"), "a", "k", "\x8C\xF5", "\xE5\x85\x89"},
    {"UTF-16LE, Japanese section", Le(u"\uFEFF[\u5149\u6761]\r\nk=1\r\n"), "\x8c\xf5\x8f\xf0", "k", "1", "DEF"},
};

TEST(ProfileCompare, ReadsAgree) {
  ASSERT_EQ(GetACP(), 932u) << "run with LANG=ja_JP.UTF-8";
  for (const ReadCase& c : kReads) {
    const std::string path = FreshPath("r");
    Store(path, c.file);
    const std::string platform = PlatformRead(path, c.section, c.key);
    const std::string portable = PortableRead(c.file, c.section, c.key);
    if (c.platform != nullptr) {
      if (c.platform != kUndefined) {
        EXPECT_EQ(platform, c.platform) << c.what << " (known difference, platform side)";
      }
      EXPECT_EQ(portable, c.portable) << c.what << " (known difference, portable side)";
    } else {
      EXPECT_EQ(portable, platform) << c.what << ": \"" << Escaped(c.file) << "\"";
    }
  }
}

struct WriteCase {
  const char* what;
  std::string file;
  const char* section;
  const char* key;
  const char* value;
  // Both set: a known difference, the normalised files of the two sides.
  const char* platform = nullptr;
  const char* portable = nullptr;
};

const WriteCase kWrites[] = {
    {"fresh file", kNoFile, "vl_light", "Range", "10"},
    {"replace", "[vl_light]\r\nRange=3\r\nValue=4\r\n", "vl_light", "Range", "10"},
    {"same value, spaced", "[a]\nk = 1\n\n[b]\n", "a", "k", "1"},
    {"same value, CRLF, no final newline", "[a]\r\nk=1", "a", "K", "1"},
    {"new key after a closing comment", "[a]\nk=1\n;c\n\n[b]\nz=1\n", "a", "n", "2"},
    {"new key before blank lines", "[a]\nk=1\n\n\n[b]\nz=1\n", "a", "n", "2"},
    {"new key in an empty section", "[a]\n\n[b]\nz=1\n", "a", "n", "2"},
    {"new key, missing final newline", "[a]\nk=1", "a", "n", "2"},
    {"new section, missing final newline", "[a]\nk=1", "b", "n", "2"},
    {"new section after comments", "; top\n[a]\nk=1\n; end\n", "b", "n", "2"},
    {"new section in CRLF file", "[a]\r\nk=1\r\n", "b", "n", "2"},
    {"mixed endings", "[a]\r\nk=1\n[b]\nz=1\r\n", "a", "n", "2"},
    {"CR only", "[a]\rk=1\r", "a", "n", "2"},
    {"lone CR in an LF file", "[a]\nk=1\rj=2\n", "a", "j", "3"},
    {"duplicate keys: first replaced", "[a]\nk=1\nk=2\n", "a", "k", "3"},
    {"duplicate sections: first gets the key", "[a]\nx=1\n[a]\nk=2\n", "a", "k", "3"},
    {"spaces around =", "[a]\n  k  =  1  \n", "a", "k", "2"},
    {"quoted value replaced", "[a]\nk=\"1\"\n", "a", "k", "2"},
    {"empty value replaced", "[a]\nk=\nz=1\n", "a", "k", "2"},
    {"valueless key gets a value", "[a]\nk\nz=1\n", "a", "k", "2"},
    {"case differences", "[VL_LIGHT]\nRANGE=1\n", "vl_light", "Range", "2"},
    {"header without ]", "[a\nk=1\n", "a", "k", "2"},
    {"spaces in header", "[ a ]\nk=1\n", "a", "k", "2"},
    {"keys before the first header", "; c\n[a]\nk=1\n", "", "n", "2"},
    {"long value", "[a]\nk=1\n", "a", "k", kLong.c_str()},
    {"value with spaces", "[a]\nk=1\n", "a", "k", " 5 "},
    {"empty value", "[a]\nk=1\n", "a", "k", ""},
    {"other sections and comments stay", "; head\n[vl_light]\nRange=3\n; glow\n\n[x]\ny = 2\n", "vl_twincle",
     "Hoko", "-1"},
    {"remove key", "[a]\nk=1\nz=2\n", "a", "k", nullptr},
    {"remove section", "[a]\nk=1\n;c\n[b]\nz=2\n", "a", nullptr, nullptr},
    {"byte order mark", "\xEF\xBB\xBF[a]\nk=1\n", "a", "k", "2"},
    {"full-width letters compare exactly", "[\x82\x60]\nk=1\n", "\x82\x81", "k", "2"},
    {"line break in value", "[a]\nk=1\n", "a", "n", "x\n[b]", "[a]\nk=1\nn=x\n[b]\n", "[a]\nk=1\n"},
    {"key starting with [", "[a]\nk=1\n", "a", "[n", "1", "[a]\nk=1\n[n=1\n", "[a]\nk=1\n"},
    {"= in key name", "[a]\nk=1\n", "a", "n=m", "1", "[a]\nk=1\nn=m=1\n", "[a]\nk=1\n"},
    {"line break in section name", "[a]\nk=1\n", "a\nb", "n", "1", "[a]\nk=1\n[a\nb]\nn=1\n", "[a]\nk=1\n"},
    {"line break at the end of the names", "[a]\nk=1\n", "a\n", "n\r\n", "1", "[a]\nk=1\nn\n=1\n",
     "[a]\nk=1\nn=1\n"},
};

TEST(ProfileCompare, WritesAgree) {
  ASSERT_EQ(GetACP(), 932u) << "run with LANG=ja_JP.UTF-8";
  for (const WriteCase& c : kWrites) {
    const std::string path = FreshPath("w");
    Store(path, c.file);
    WritePrivateProfileStringA(c.section, c.key, c.value, path.c_str());
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, path.c_str());
    const std::string platform = Slurp(path);

    std::string portable = c.file == kNoFile ? std::string() : c.file;
    std::string updated;
    if (IniSet(portable.data(), portable.size(), c.section, c.key, c.value, &updated)) {
      portable = updated;
    } else if (c.file == kNoFile) {
      portable = kNoFile;
    }
    const std::string where = std::string(c.what) + ": \"" + Escaped(c.file) + "\"";

    if (c.platform != nullptr) {
      EXPECT_EQ(Normalised(platform), c.platform) << where << " (known difference, platform side)";
      EXPECT_EQ(Normalised(portable), c.portable) << where << " (known difference, portable side)";
      continue;
    }
    EXPECT_EQ(Normalised(portable), Normalised(platform))
        << where << "\n platform \"" << Escaped(platform) << "\"\n portable \"" << Escaped(portable) << "\"";
    const bool platformBom = platform.compare(0, 3, "\xEF\xBB\xBF") == 0;
    EXPECT_EQ(portable.compare(0, 3, "\xEF\xBB\xBF") == 0, platformBom) << where << " (byte order mark)";
    if (platform == c.file) {
      EXPECT_EQ(portable, platform) << where << " (unchanged by the platform)";
    }
    if (c.key != nullptr) {
      EXPECT_EQ(PortableRead(portable, c.section, c.key), PlatformRead(path, c.section, c.key))
          << where << " (read back)";
    }
  }
}

}  // namespace
}  // namespace velune
