// Hostile "Filters.ini" files beside the host executable, through the real
// velune_a.ppi and the platform's private-profile functions.
//
// Every case copies this program into a directory of its own, puts the bad
// file (or a directory of that name) beside the copy and starts the copy
// three times: once to render a picture with both filters through
// PBF_Execute, then once per filter to open PBF_Setup and press OK. The
// parent checks that
//   - Execute returned and rendered with the values the file gives, key by
//     key, or the defaults (compared with the plain renderers);
//   - Execute created and changed nothing;
//   - a confirmed Setup wrote the module's own keys and kept every foreign
//     line, or, where the file cannot be written, changed nothing at all.
//
// The platform's writer rewrites the whole file on every change: blank lines
// are dropped, line ends become CRLF, white space around lines, names and
// values is trimmed. Foreign lines are therefore compared after that
// normalisation. Where the writer itself loses foreign bytes, the case spells
// out the lines it leaves, as a known behaviour of the platform.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "filters/flare/flare_reference.h"
#include "filters/twincle/twincle_reference.h"
#include "framework/filter_base.h"
#include "framework/host_types.h"
#include "plugin/exports.h"
#include "resources/dialog_ids.h"
#include "settings/settings.h"
#include "tests/win/dialog_window.h"
#include "tests/win/temp_dir.h"

namespace velune {
namespace {

constexpr int32_t kTwincleIndex = 0;
constexpr int32_t kFlareIndex = 1;


constexpr char kRenderFlag[] = "--render";
constexpr char kConfirmFlag[] = "--confirm";
// Child exit codes besides Setup's own result.
constexpr int kChildNoPlugin = 40;
constexpr int kChildNoOutput = 41;
constexpr int kChildNoDialog = 42;
constexpr int kChildDialogStuck = 43;
// What the confirming child types into the Range box before OK, so that the
// save changes the file and the platform has to write it.
constexpr char kTypedFlareRange[] = "7";
constexpr char kTypedTwincleRange[] = "8";

// ---------------------------------------------------------------------------
// The picture: two lights, one white (a source in both modes, the fallback
// drawing colour is white) and one coloured (a source only for WholeImage).

constexpr int32_t kSide = 15;

std::vector<Pixel32> Source() {
  std::vector<Pixel32> source(kSide * kSide, Pixel32{0, 0, 0, 255});
  source[7 * kSide + 7] = Pixel32{40, 200, 255, 255};
  source[2 * kSide + 3] = Pixel32{255, 255, 255, 255};
  return source;
}

RenderTarget TargetFor(const std::vector<Pixel32>& source, std::vector<Pixel32>& out) {
  return RenderTarget{source.data(), out.data(), kSide, 0, 0, kSide, kSide};
}

std::vector<Pixel32> FlareReference(const FlareSettings& s) {
  const std::vector<Pixel32> source = Source();
  std::vector<Pixel32> out(source.size(), Pixel32{1, 1, 1, 1});
  const RenderTarget t = TargetFor(source, out);
  for (int32_t i = 0; i < t.height; ++i) FlareCopyRow(t, i);
  for (int32_t i = 0; i < t.height; ++i) FlareGlowRow(t, s, FilterBase::kFallbackDrawColor, i);
  return out;
}

std::vector<Pixel32> TwincleReference(const TwincleSettings& s) {
  const std::vector<Pixel32> source = Source();
  std::vector<Pixel32> out(source.size(), Pixel32{1, 1, 1, 1});
  const RenderTarget t = TargetFor(source, out);
  for (int32_t i = 0; i < t.height; ++i) TwincleFirstPassRow(t, i);
  for (int32_t i = 0; i < t.height; ++i) TwincleSecondPassRow(t, s, FilterBase::kFallbackDrawColor, i);
  return out;
}

// ---------------------------------------------------------------------------
// Files and directories.

std::string ReadBytes(const std::string& path, bool* exists = nullptr) {
  std::string bytes;
  HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (exists != nullptr) *exists = f != INVALID_HANDLE_VALUE;
  if (f == INVALID_HANDLE_VALUE) return bytes;
  std::vector<char> chunk(1 << 20);
  DWORD n = 0;
  while (ReadFile(f, chunk.data(), static_cast<DWORD>(chunk.size()), &n, nullptr) && n > 0) bytes.append(chunk.data(), n);
  CloseHandle(f);
  return bytes;
}

bool WriteBytes(const std::string& path, const std::string& bytes) {
  HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                  written == bytes.size();
  CloseHandle(f);
  return ok;
}

uint64_t Fnv1a(const std::string& bytes) {
  uint64_t h = 14695981039346656037ull;
  for (const char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return h;
}

std::string ModulePath() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  return std::string(path, n);
}

class TempDir : public velune::testing::TempDir {
 public:
  TempDir() : velune::testing::TempDir("velune-bad-settings-") {}

  // Every entry with its attributes and, for files, their bytes.
  std::vector<std::string> Snapshot() const {
    std::vector<std::string> entries;
    ForEachEntry([&](const WIN32_FIND_DATAA& found) {
      const std::string name = found.cFileName;
      std::string entry = name + " attributes " + std::to_string(found.dwFileAttributes);
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        entry += " (directory)";
      } else {
        const std::string bytes = ReadBytes(File(name.c_str()));
        entry += " size " + std::to_string(bytes.size()) + " hash " + std::to_string(Fnv1a(bytes));
      }
      entries.push_back(entry);
    });
    std::sort(entries.begin(), entries.end());
    return entries;
  }
};

// ---------------------------------------------------------------------------
// The child's side.

int RenderChild(const char* outPath) {
  HMODULE plugin = LoadLibraryA(VELUNE_PLUGIN_PATH);
  if (plugin == nullptr) return kChildNoPlugin;
  const auto execute = ExportAs<ExecuteFn>(GetProcAddress(plugin, "PBF_Execute"));
  if (execute == nullptr) return kChildNoPlugin;
  const std::vector<Pixel32> source = Source();
  std::string bytes;
  for (int32_t index : {kTwincleIndex, kFlareIndex}) {
    std::vector<Pixel32> out(source.size(), Pixel32{1, 1, 1, 1});
    const FilterRect rect{0, 0, kSide, kSide};
    execute(index, 0, source.data(), out.data(), 0, &rect, 0, kSide, 0, nullptr, 0);
    bytes.append(reinterpret_cast<const char*>(out.data()), out.size() * sizeof(Pixel32));
  }
  FreeLibrary(plugin);
  return WriteBytes(outPath, bytes) ? 0 : kChildNoOutput;
}

// PBF_Setup of one filter, OK pressed as soon as the dialog shows: a thread
// timer, which the dialog's modal loop dispatches, finds it and clicks.
struct ConfirmRun {
  int okId = 0;
  int rangeId = 0;
  const char* range = "";
  bool clicked = false;
  int ticksAfterClick = 0;
  bool stuck = false;
} g_run;

void CALLBACK ConfirmTick(HWND, UINT, UINT_PTR, DWORD) {
  HWND dialog = velune::testing::FindThreadDialog();
  if (dialog == nullptr) return;
  if (!g_run.clicked) {
    g_run.clicked = true;
    SetDlgItemTextA(dialog, g_run.rangeId, g_run.range);
    SendMessageA(GetDlgItem(dialog, g_run.okId), BM_CLICK, 0, 0);
  } else if (++g_run.ticksAfterClick > 200) {
    g_run.stuck = true;
    EndDialog(dialog, 99);
  }
}

int ConfirmChild(int32_t index) {
  HMODULE plugin = LoadLibraryA(VELUNE_PLUGIN_PATH);
  if (plugin == nullptr) return kChildNoPlugin;
  const auto setup = ExportAs<SetupFn>(GetProcAddress(plugin, "PBF_Setup"));
  if (setup == nullptr) return kChildNoPlugin;
  HWND owner = CreateWindowExA(0, "STATIC", "host", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr, nullptr,
                               GetModuleHandleA(nullptr), nullptr);
  ShowWindow(owner, SW_SHOW);
  g_run.okId = index == kFlareIndex ? IDC_FL_OK : IDOK;
  g_run.rangeId = index == kFlareIndex ? IDC_FL_RANGE : IDC_TW_RANGE;
  g_run.range = index == kFlareIndex ? kTypedFlareRange : kTypedTwincleRange;
  const UINT_PTR timer = SetTimer(nullptr, 0, 10, ConfirmTick);
  const int32_t result = setup(index, owner, 0, 0, 0);
  KillTimer(nullptr, timer);
  DestroyWindow(owner);
  FreeLibrary(plugin);
  if (!g_run.clicked) return kChildNoDialog;
  if (g_run.stuck) return kChildDialogStuck;
  return result;
}

// ---------------------------------------------------------------------------
// The parent's side.

int RunChild(const std::string& exe, const std::string& arguments) {
  std::string command = "\"" + exe + "\" " + arguments;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::vector<char> line(command.begin(), command.end());
  line.push_back('\0');
  if (!CreateProcessA(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return -1;
  }
  if (WaitForSingleObject(process.hProcess, 120000) != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 98);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

// The white space the platform trims around lines, names and values (0x1A
// among it).
bool Blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r') || c == 0x1A; }

std::string Trimmed(const std::string& s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && Blank(s[b])) ++b;
  while (e > b && Blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// One line of a file as the platform's writer leaves it.
struct Line {
  std::string text;     // "[name]", "key=value" or the line itself, trimmed
  std::string section;  // the section it lies in ("" before the first header)
  int sectionOrdinal;   // 0 for the first section of that name, 1 for the next...
  bool header;
  std::string key;      // the text before "=", trimmed ("" without "=")
};

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::vector<Line> Lines(const std::string& bytes) {
  std::vector<Line> lines;
  std::string section;
  std::vector<std::string> seen;
  int ordinal = 0;
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t end = bytes.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = bytes.size();
    const std::string line = Trimmed(bytes.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty()) continue;
    const size_t close = line.rfind(']');
    const size_t eq = line.find('=');
    if (line[0] == '[' && close != std::string::npos) {
      section = Lower(Trimmed(line.substr(1, close - 1)));
      ordinal = static_cast<int>(std::count(seen.begin(), seen.end(), section));
      seen.push_back(section);
      lines.push_back({"[" + Trimmed(line.substr(1, close - 1)) + "]", section, ordinal, true, ""});
    } else if (eq != std::string::npos) {
      const std::string key = Trimmed(line.substr(0, eq));
      lines.push_back({key + "=" + Trimmed(line.substr(eq + 1)), section, ordinal, false, Lower(key)});
    } else {
      lines.push_back({line, section, ordinal, false, ""});
    }
  }
  return lines;
}

const char* const kFlareKeys[] = {"range", "value", "replace"};
const char* const kTwincleKeys[] = {"range", "value", "replace", "hoko"};

bool IsOwnKey(const std::string& section, const std::string& key) {
  if (section == kFlareSection) return std::find(std::begin(kFlareKeys), std::end(kFlareKeys), key) != std::end(kFlareKeys);
  if (section == kTwincleSection)
    return std::find(std::begin(kTwincleKeys), std::end(kTwincleKeys), key) != std::end(kTwincleKeys);
  return false;
}

// The lines the module does not own: all but the header of the first
// "vl_light" and "vl_twincle" section and the first line of each of their
// keys in it (the ones the platform reads and replaces).
std::vector<std::string> ForeignLines(const std::string& bytes) {
  std::vector<std::string> foreign;
  std::vector<std::string> taken;
  for (const Line& line : Lines(bytes)) {
    const bool ownSection = line.sectionOrdinal == 0 && (line.section == kFlareSection || line.section == kTwincleSection);
    if (ownSection && line.header) continue;
    if (ownSection && IsOwnKey(line.section, line.key)) {
      const std::string id = line.section + "/" + line.key;
      if (std::find(taken.begin(), taken.end(), id) == taken.end()) {
        taken.push_back(id);
        continue;
      }
    }
    foreign.push_back(line.text);
  }
  return foreign;
}

// The module's own lines, "section/key=value", in file order.
std::vector<std::string> OwnLines(const std::string& bytes) {
  std::vector<std::string> own;
  std::vector<std::string> taken;
  for (const Line& line : Lines(bytes)) {
    if (line.header || line.sectionOrdinal != 0 || !IsOwnKey(line.section, line.key)) continue;
    const std::string id = line.section + "/" + line.key;
    if (std::find(taken.begin(), taken.end(), id) != taken.end()) continue;
    taken.push_back(id);
    own.push_back(id + "=" + line.text.substr(line.text.find('=') + 1));
  }
  std::sort(own.begin(), own.end());
  return own;
}

std::vector<std::string> ExpectedOwnLines(const FlareSettings& f, const TwincleSettings& t) {
  const std::string fl = std::string(kFlareSection) + "/";
  const std::string tw = std::string(kTwincleSection) + "/";
  std::vector<std::string> own = {
      fl + "range=" + std::to_string(f.Range),   fl + "value=" + std::to_string(f.Value),
      fl + "replace=" + std::to_string(f.Replace), tw + "range=" + std::to_string(t.Range),
      tw + "value=" + std::to_string(t.Value),   tw + "replace=" + std::to_string(t.Replace),
      tw + "hoko=" + std::to_string(t.Hoko),
  };
  std::sort(own.begin(), own.end());
  return own;
}

std::string Escaped(const std::string& s) {
  std::string out;
  for (const char ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out.size() > 300 ? out.substr(0, 300) + "... (" + std::to_string(out.size()) + " chars)" : out;
}

std::string Listing(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += "  " + Escaped(l) + "\n";
  return out;
}


// "" when the two line lists agree, else where they first part.
std::string FirstDifference(const std::vector<std::string>& got, const std::vector<std::string>& want) {
  const size_t n = std::min(got.size(), want.size());
  for (size_t i = 0; i < n; ++i) {
    if (got[i] != want[i]) {
      return "line " + std::to_string(i) + ": got \"" + Escaped(got[i]) + "\", want \"" + Escaped(want[i]) + "\"";
    }
  }
  if (got.size() != want.size()) {
    return std::to_string(got.size()) + " lines, want " + std::to_string(want.size()) + "; first extra: \"" +
           Escaped(got.size() > n ? got[n] : want[n]) + "\"";
  }
  return "";
}

// ---------------------------------------------------------------------------
// The cases.

enum class Kind { kFile, kReadOnlyFile, kDirectory };
enum class Save { kKeepsForeign, kChangesNothing };

struct Case {
  const char* name;
  Kind kind;
  std::string bytes;
  FlareSettings flare;  // what Execute renders with, and a confirmed Setup writes
  TwincleSettings twincle;
  Save save;
  // Set where the platform's writer loses foreign bytes: the foreign lines
  // it leaves instead of the ones the file had.
  std::function<std::vector<std::string>(const std::string& bytes)> platformForeignAfter = nullptr;
};

// The bytes after the platform's round trip through the ANSI code page, which
// its profile functions make on reading: what cannot be mapped comes back as
// the default character "\x81\x45" (U+30FB), and a lead byte takes the byte
// after it along, whatever that byte is.
std::string CodePageRoundTrip(const std::string& bytes) {
  const int wide = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring text(static_cast<size_t>(wide), L'\0');
  MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), &text[0], wide);
  const int narrow = WideCharToMultiByte(CP_ACP, 0, text.data(), wide, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(narrow), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), wide, &out[0], narrow, nullptr, nullptr);
  return out;
}

// The platform's writer puts names and values out as terminated strings: a
// NUL byte ends the section name, key name, value or other line it is in.
std::string CutAtNul(const std::string& s) { return s.substr(0, s.find('\0')); }

std::vector<std::string> CutLinesAtNul(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    const size_t eq = line.find('=');
    std::string cut;
    if (!line.empty() && line[0] == '[' && line.back() == ']') {
      cut = "[" + Trimmed(CutAtNul(line.substr(1, line.size() - 2))) + "]";
    } else if (eq != std::string::npos) {
      cut = Trimmed(CutAtNul(line.substr(0, eq))) + "=" + Trimmed(CutAtNul(line.substr(eq + 1)));
    } else {
      cut = Trimmed(CutAtNul(line));
    }
    if (!cut.empty()) out.push_back(cut);
  }
  return out;
}

constexpr FlareSettings kStoredFlare{3, 60, 0};
constexpr TwincleSettings kStoredTwincle{5, 90, 0, 2};

const std::string kOwnBlock =
    "[vl_light]\r\nRange=3\r\nValue=60\r\nReplace=0\r\n"
    "[vl_twincle]\r\nRange=5\r\nValue=90\r\nReplace=0\r\nHoko=2\r\n";

// A literal with the NUL bytes inside it.
template <size_t N>
std::string Bytes(const char (&literal)[N]) {
  return std::string(literal, N - 1);
}

// Reproducible bytes of every value; starts with text so that it cannot be
// taken for a byte-order mark.
std::string Garbage(size_t n, uint32_t seed) {
  std::string bytes = "garbage:";
  uint32_t x = seed;
  while (bytes.size() < n) {
    x = x * 1664525u + 1013904223u;
    bytes += static_cast<char>(x >> 24);
  }
  return bytes;
}

std::string LargeFile(size_t size) {
  std::string bytes = "; many foreign lines before the module's sections\r\n[big]\r\n";
  bytes.reserve(size + 256);
  char line[64];
  for (unsigned i = 0; bytes.size() < size; ++i) {
    std::snprintf(line, sizeof line, "key%07u=a foreign value of this line\r\n", i);
    bytes += line;
  }
  return bytes + kOwnBlock;
}

constexpr size_t kLargeSize = 50u << 20;
constexpr size_t kLongLine = 100000;

// UTF-8 "日本語テキスト" and Shift-JIS "表示ソフト" (trail bytes 0x5C among them).
const std::string kUtf8Text = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88";
const std::string kSjisText = "\x95\x5C\x8E\xA6\x83\x5C\x83\x74\x83\x67";

std::vector<Case> Cases() {
  std::vector<Case> cases;
  cases.push_back({"binary garbage around the module's sections", Kind::kFile,
                   Garbage(64 << 10, 1) + "\r\n" + kOwnBlock + Garbage(4096, 2), kStoredFlare, kStoredTwincle,
                   Save::kKeepsForeign,
                   // Known platform behaviour: the garbage comes back through
                   // the code page and cut at its NUL bytes.
                   [](const std::string& bytes) { return CutLinesAtNul(ForeignLines(CodePageRoundTrip(bytes))); }});
  cases.push_back({"NUL bytes", Kind::kFile,
                   Bytes("; comment\0with NUL\r\n[other]\r\nkey\0x=1\r\nk2=va\0lue\r\n\0\0\0\r\n") +
                       "[vl_light]\r\nRange=3\r\n" + Bytes("Value=60\0" "7\r\n") +
                       "Replace=0\r\n[vl_twincle]\r\nRange=5\r\nValue=90\r\nReplace=0\r\nHoko=2\r\n",
                   kStoredFlare, kStoredTwincle, Save::kKeepsForeign,
                   // Known platform behaviour: every name and value ends at its
                   // first NUL byte once the platform rewrites the file; a line
                   // of NUL bytes only is gone.
                   [](const std::string&) {
                     return std::vector<std::string>{"; comment", "[other]", "key=1", "k2=va"};
                   }});
  cases.push_back({"50 MB of foreign lines", Kind::kFile, LargeFile(kLargeSize), kStoredFlare, kStoredTwincle,
                   Save::kKeepsForeign});
  cases.push_back({"lines of 100 000 characters", Kind::kFile,
                   "; " + std::string(kLongLine, 'c') + "\r\n[other]\r\nlong=" + std::string(kLongLine, 'v') +
                       "\r\n" + std::string(kLongLine, 'k') + "=1\r\n[vl_light]\r\nRange=3\r\nValue=60" +
                       std::string(kLongLine, 'x') +
                       "\r\nReplace=0\r\n[vl_twincle]\r\nRange=5\r\nValue=90\r\nReplace=0\r\nHoko=2\r\n",
                   kStoredFlare, kStoredTwincle, Save::kKeepsForeign});
  cases.push_back({"duplicate sections and keys", Kind::kFile,
                   "[vl_light]\r\nRange=3\r\nRange=8\r\n[other]\r\nx=1\r\n[vl_light]\r\nValue=61\r\nRange=9\r\n"
                   "[vl_twincle]\r\nRange=5\r\nValue=90\r\nReplace=0\r\nHoko=2\r\nHoko=3\r\n[VL_LIGHT]\r\nReplace=2\r\n"
                   "[other]\r\nx=2\r\n",
                   FlareSettings{3, 10, 1}, kStoredTwincle, Save::kKeepsForeign});
  cases.push_back({"section header without its closing bracket", Kind::kFile,
                   "[other]\r\nx=1\r\n[vl_light\r\nRange=3\r\nValue=60\r\nReplace=0\r\n"
                   "[vl_twincle]\r\nRange=5\r\nValue=90\r\nReplace=0\r\nHoko=2\r\n",
                   kFlareDefaults, kStoredTwincle, Save::kKeepsForeign});
  cases.push_back({"CRLF and LF mixed", Kind::kFile,
                   "; lf comment\n[other]\r\na=1\nb=2\r\n[vl_light]\nRange=3\r\nValue=60\nReplace=0\n"
                   "[vl_twincle]\r\nRange=5\nValue=90\r\nReplace=0\nHoko=2\r\n[last]\nz=9",
                   kStoredFlare, kStoredTwincle, Save::kKeepsForeign});
  cases.push_back({"UTF-8 and Shift-JIS comments", Kind::kFile,
                   "; " + kUtf8Text + "\n; " + kSjisText + "\r\n[other]\r\nname=" + kSjisText + "\r\n# " + kUtf8Text +
                       "\r\nutf=" + kUtf8Text + "\r\n" + kOwnBlock + "; " + kSjisText + "\r\n",
                   kStoredFlare, kStoredTwincle, Save::kKeepsForeign,
                   // Known platform behaviour: the Shift-JIS lines stay as they
                   // are; the UTF-8 text ends in "\x88", a lead byte in code page
                   // 932, which takes the byte after it along: both become
                   // "\x81\x45". After a CRLF end only the CR goes; after an LF
                   // end the line end goes and the next line joins this one.
                   [](const std::string&) {
                     const std::string cut = kUtf8Text.substr(0, kUtf8Text.size() - 1) + "\x81\x45";
                     return std::vector<std::string>{"; " + cut + "; " + kSjisText, "[other]", "name=" + kSjisText,
                                                     "# " + cut, "utf=" + cut, "; " + kSjisText};
                   }});
  cases.push_back({"UTF-8 comment right before the section header", Kind::kFile,
                   "; " + kUtf8Text + "\n" + kOwnBlock, kFlareDefaults, kStoredTwincle, Save::kKeepsForeign,
                   // Known platform behaviour, on reading too: the comment's
                   // last byte takes the line end along, "[vl_light]" becomes
                   // part of the comment and its keys lie before any section.
                   // The save adds a new section at the end.
                   [](const std::string&) {
                     return std::vector<std::string>{
                         "; " + kUtf8Text.substr(0, kUtf8Text.size() - 1) + "\x81\x45[vl_light]", "Range=3", "Value=60",
                         "Replace=0"};
                   }});
  cases.push_back({"UTF-8 file with its byte-order mark", Kind::kFile,
                   "\xEF\xBB\xBF; " + kUtf8Text + "\r\n[other]\r\nx=" + kUtf8Text + "\r\n" + kOwnBlock, kStoredFlare,
                   kStoredTwincle, Save::kKeepsForeign});
  cases.push_back({"a Shift-JIS second byte that looks like a closing bracket", Kind::kFile,
                   "[\x83]]\r\nRange=2\r\n[x\x83]\r\nValue=1\r\n" + kOwnBlock, kStoredFlare, kStoredTwincle,
                   Save::kKeepsForeign});
  cases.push_back({"read-only file", Kind::kReadOnlyFile, "; keep\r\n[other]\r\nx=1\r\n" + kOwnBlock, kStoredFlare,
                   kStoredTwincle, Save::kChangesNothing});
  cases.push_back({"a directory where the file should be", Kind::kDirectory, "", kFlareDefaults, kTwincleDefaults,
                   Save::kChangesNothing});
  return cases;
}

// Whether this platform lets a read-only file be opened for writing (Wine
// run by root does).
bool PlatformWritesReadOnlyFiles(const std::string& path) {
  HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  CloseHandle(f);
  return true;
}

std::string PixelsOf(const std::vector<Pixel32>& pixels) {
  return std::string(reinterpret_cast<const char*>(pixels.data()), pixels.size() * sizeof(Pixel32));
}

TEST(BadSettingsFile, ExecuteRendersAndChangesNothingAndOkKeepsForeignLines) {
  const std::string self = ModulePath();
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    TempDir dir, results;
    const std::string exe = dir.File("host.exe");
    const std::string ini = dir.File("Filters.ini");
    ASSERT_TRUE(CopyFileA(self.c_str(), exe.c_str(), FALSE));
    switch (c.kind) {
      case Kind::kFile:
        ASSERT_TRUE(WriteBytes(ini, c.bytes));
        break;
      case Kind::kReadOnlyFile:
        ASSERT_TRUE(WriteBytes(ini, c.bytes));
        ASSERT_TRUE(SetFileAttributesA(ini.c_str(), FILE_ATTRIBUTE_READONLY));
        break;
      case Kind::kDirectory:
        ASSERT_TRUE(CreateDirectoryA(ini.c_str(), nullptr));
        break;
    }
    const std::vector<std::string> before = dir.Snapshot();

    DWORD start = GetTickCount();
    const std::string out = results.File("render.bin");
    EXPECT_EQ(RunChild(exe, std::string(kRenderFlag) + " \"" + out + "\""), 0);
    const DWORD renderMs = GetTickCount() - start;
    const std::string pixels = ReadBytes(out);
    const std::string twincle = PixelsOf(TwincleReference(c.twincle));
    const std::string flare = PixelsOf(FlareReference(c.flare));
    EXPECT_TRUE(pixels.size() == twincle.size() + flare.size() && pixels.compare(0, twincle.size(), twincle) == 0)
        << "Twincle did not render with the expected settings";
    EXPECT_TRUE(pixels.size() == twincle.size() + flare.size() && pixels.compare(twincle.size(), flare.size(), flare) == 0)
        << "Flare did not render with the expected settings";
    EXPECT_EQ(dir.Snapshot(), before) << "Execute created or changed something";

    start = GetTickCount();
    EXPECT_EQ(RunChild(exe, std::string(kConfirmFlag) + " " + std::to_string(kFlareIndex)), 1);
    EXPECT_EQ(RunChild(exe, std::string(kConfirmFlag) + " " + std::to_string(kTwincleIndex)), 1);
    const DWORD saveMs = GetTickCount() - start;
    std::printf("[ case     ] %s: execute %lu ms, two saves %lu ms\n", c.name, static_cast<unsigned long>(renderMs),
                static_cast<unsigned long>(saveMs));

    if (c.kind == Kind::kReadOnlyFile && PlatformWritesReadOnlyFiles(ini)) {
      // Known platform behaviour: Wine run by root opens a read-only file
      // for writing (the attribute is the owner's write permission, which
      // root passes), so the save goes through like any other and keeps the
      // attribute. On Windows, or as an ordinary user, the save changes
      // nothing.
      std::printf("[ note     ] %s: the platform writes read-only files here\n", c.name);
      EXPECT_EQ(GetFileAttributesA(ini.c_str()) & FILE_ATTRIBUTE_READONLY, static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    } else if (c.save == Save::kChangesNothing) {
      EXPECT_EQ(dir.Snapshot(), before) << "a save that cannot write must change nothing";
      continue;
    }
    bool exists = false;
    const std::string after = ReadBytes(ini, &exists);
    ASSERT_TRUE(exists);
    FlareSettings savedFlare = c.flare;
    TwincleSettings savedTwincle = c.twincle;
    savedFlare.Range = std::atoi(kTypedFlareRange);
    savedTwincle.Range = std::atoi(kTypedTwincleRange);
    EXPECT_EQ(OwnLines(after), ExpectedOwnLines(savedFlare, savedTwincle)) << Listing(OwnLines(after));
    const std::vector<std::string> foreign = ForeignLines(after);
    EXPECT_EQ(FirstDifference(foreign, c.platformForeignAfter ? c.platformForeignAfter(c.bytes) : ForeignLines(c.bytes)),
              "")
        << (foreign.size() < 100 ? Listing(foreign) : std::string());
  }
}

}  // namespace
}  // namespace velune

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], velune::kRenderFlag) == 0) return velune::RenderChild(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], velune::kConfirmFlag) == 0) return velune::ConfirmChild(std::atoi(argv[2]));
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
