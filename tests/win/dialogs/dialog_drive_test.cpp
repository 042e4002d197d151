// Opens the two settings dialogs through the real PBF_Setup of velune_a.ppi and
// drives them as a user would: typing into the edit boxes, clicking buttons,
// picking list items, pressing keys. A thread timer, which the dialog's modal
// loop dispatches, finds the dialog and runs the test's script against it.
// Afterwards the test looks at Setup's result and at Filters.ini, which lives
// beside this program (the host executable's directory).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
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

namespace velune {
namespace {

constexpr int32_t kTwincleIndex = 0;
constexpr int32_t kFlareIndex = 1;


// ---------------------------------------------------------------------------
// The settings file beside this program.

std::string SettingsFile() {
  char exe[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, exe, MAX_PATH);
  std::string path(exe, n);
  return path.substr(0, path.rfind('\\') + 1) + "Filters.ini";
}

void RemoveSettings() { DeleteFileA(SettingsFile().c_str()); }

bool SettingsExist() { return GetFileAttributesA(SettingsFile().c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string ReadSettingsBytes() {
  std::ifstream in(SettingsFile(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteSettingsBytes(const std::string& bytes) {
  std::ofstream out(SettingsFile(), std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The file's lines without their line ends (the platform writes CRLF or LF).
std::vector<std::string> SettingsLines() {
  std::vector<std::string> lines;
  std::istringstream in(ReadSettingsBytes());
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// ---------------------------------------------------------------------------
// The plug-in, loaded once.

struct Plugin {
  HMODULE module = nullptr;
  SetupFn setup = nullptr;
  ExecuteFn execute = nullptr;
};

const Plugin& LoadedPlugin() {
  static Plugin plugin = [] {
    Plugin p;
    p.module = LoadLibraryA(VELUNE_PLUGIN_PATH);
    if (p.module != nullptr) {
      p.setup = ExportAs<SetupFn>(GetProcAddress(p.module, "PBF_Setup"));
      p.execute = ExportAs<ExecuteFn>(GetProcAddress(p.module, "PBF_Execute"));
    }
    return p;
  }();
  return plugin;
}

// ---------------------------------------------------------------------------
// The dialog as the script sees it.

class Dialog {
 public:
  explicit Dialog(HWND window) : window_(window) {}
  HWND window() const { return window_; }
  HWND Item(int id) const { return GetDlgItem(window_, id); }

  std::wstring Caption() const { return WindowText(window_); }
  std::wstring Text(int id) const { return WindowText(Item(id)); }
  bool Checked(int id) const { return SendDlgItemMessageA(window_, id, BM_GETCHECK, 0, 0) == BST_CHECKED; }
  int Selection(int id) const { return static_cast<int>(SendDlgItemMessageA(window_, id, CB_GETCURSEL, 0, 0)); }
  std::vector<std::wstring> Items(int id) const {
    std::vector<std::wstring> items;
    const int count = static_cast<int>(SendDlgItemMessageW(window_, id, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
      const auto length = SendDlgItemMessageW(window_, id, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
      std::wstring item(static_cast<size_t>(length) + 1, L'\0');
      SendDlgItemMessageW(window_, id, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item[0]));
      item.resize(static_cast<size_t>(length));
      items.push_back(item);
    }
    return items;
  }
  int FocusId() const {
    HWND focus = GetFocus();
    return focus != nullptr && IsChild(window_, focus) ? GetDlgCtrlID(focus) : 0;
  }

  // Focus into the edit box, select all of it, then the keystrokes of text:
  // the selection is replaced, an empty text just deletes it.
  void Type(int id, const std::string& text) {
    HWND edit = Item(id);
    SetFocus(edit);
    SendMessageA(edit, EM_SETSEL, 0, -1);
    if (text.empty()) SendMessageA(edit, WM_CHAR, VK_BACK, 1);
    for (char c : text) SendMessageA(edit, WM_CHAR, static_cast<WPARAM>(static_cast<unsigned char>(c)), 1);
  }
  // A mouse click on a button: pressed and released, the button notifies.
  void Click(int id) { SendMessageA(Item(id), BM_CLICK, 0, 0); }
  // A pick from the list: the selection changes and the list notifies.
  void Pick(int id, int index) {
    SendDlgItemMessageA(window_, id, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    SendMessageA(window_, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(Item(id)));
  }
  // A key pressed where the focus is, through the dialog's own message loop.
  void Key(UINT vk) {
    HWND target = GetFocus();
    if (target == nullptr || (target != window_ && !IsChild(window_, target))) target = window_;
    PostMessageA(target, WM_KEYDOWN, vk, 1);
    PostMessageA(target, WM_KEYUP, vk, static_cast<LPARAM>(0xC0000001u));
  }
  // The close button in the caption.
  void CloseBox() { PostMessageA(window_, WM_SYSCOMMAND, SC_CLOSE, 0); }
  // A mouse click on the upper (up = true) or lower arrow of an up-down control.
  void SpinClick(int id, bool up) {
    HWND spin = Item(id);
    RECT r;
    GetClientRect(spin, &r);
    const LPARAM at = MAKELPARAM((r.right - r.left) / 2, up ? (r.bottom - r.top) / 4 : (r.bottom - r.top) * 3 / 4);
    SendMessageA(spin, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageA(spin, WM_LBUTTONUP, 0, at);
  }

 private:
  static std::wstring WindowText(HWND w) {
    // The length asked for may be larger than the text (it may count the
    // text's 8-bit form); the copy's own count is what matters.
    const int length = GetWindowTextLengthW(w);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const int copied = GetWindowTextW(w, &text[0], length + 1);
    text.resize(static_cast<size_t>(copied > 0 ? copied : 0));
    return text;
  }
  HWND window_;
};

using Script = std::function<void(Dialog&)>;

// ---------------------------------------------------------------------------
// Running PBF_Setup with a script.

struct Run {
  Script script;
  HWND owner = nullptr;
  bool ran = false;
  bool ownerDisabled = false;
  bool ownedByHost = false;
  int ticksBeforeFocus = 0;
  int ticksAfterScript = 0;
  bool forcedEnd = false;
};
Run* currentRun = nullptr;

void CALLBACK DriveTick(HWND, UINT, UINT_PTR, DWORD) {
  Run& run = *currentRun;
  HWND dialog = velune::testing::FindThreadDialog();
  if (dialog == nullptr) return;
  if (!run.ran) {
    // A dialog can be visible a moment before its activation has given the
    // focus to one of its controls; the script starts once it has (or after
    // a second, when the script's own checks tell what is missing).
    HWND focus = GetFocus();
    const bool focused = focus != nullptr && (focus == dialog || IsChild(dialog, focus));
    if (!focused && ++run.ticksBeforeFocus < 100) return;
    run.ran = true;
    run.ownerDisabled = !IsWindowEnabled(run.owner);
    run.ownedByHost = GetWindow(dialog, GW_OWNER) == run.owner;
    Dialog d(dialog);
    run.script(d);
    return;
  }
  // The script should have ended the dialog; a dialog still open after a
  // few seconds is ended here so that the test fails instead of hanging.
  if (++run.ticksAfterScript > 200) {
    run.forcedEnd = true;
    EndDialog(dialog, 99);
  }
}

// Opens filter `index`'s dialog through PBF_Setup, runs the script on it and
// returns Setup's result.
int32_t RunSetup(int32_t index, Script script) {
  const Plugin& plugin = LoadedPlugin();
  if (plugin.setup == nullptr) {
    ADD_FAILURE() << "plug-in not loaded";
    return -100;
  }
  HWND owner = CreateWindowExA(0, "STATIC", "host", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr, nullptr,
                               GetModuleHandleA(nullptr), nullptr);
  ShowWindow(owner, SW_SHOW);
  Run run;
  run.script = std::move(script);
  run.owner = owner;
  currentRun = &run;
  const UINT_PTR timer = SetTimer(nullptr, 0, 10, DriveTick);
  const int32_t result = plugin.setup(index, owner, 0, 0, 0);
  KillTimer(nullptr, timer);
  currentRun = nullptr;
  EXPECT_TRUE(run.ran) << "the dialog never showed";
  EXPECT_FALSE(run.forcedEnd) << "the script did not end the dialog";
  EXPECT_TRUE(run.ownerDisabled) << "the host window stayed enabled under the modal dialog";
  EXPECT_TRUE(run.ownedByHost) << "the dialog is not owned by the host window";
  EXPECT_TRUE(IsWindowEnabled(owner)) << "the host window was left disabled";
  DestroyWindow(owner);
  return result;
}

// ---------------------------------------------------------------------------
// Rendering through the DLL and with the reference renderers.

struct Picture {
  static constexpr int32_t kSide = 15;
  std::vector<Pixel32> source = std::vector<Pixel32>(kSide * kSide, Pixel32{0, 0, 0, 0});
  Picture() {
    source[7 * kSide + 7] = Pixel32{40, 200, 255, 255};
    source[2 * kSide + 3] = Pixel32{255, 255, 255, 255};
  }
};

std::vector<Pixel32> RenderThroughDll(int32_t index, const Picture& pic) {
  std::vector<Pixel32> out(pic.source.size(), Pixel32{1, 1, 1, 1});
  const FilterRect rect{0, 0, Picture::kSide, Picture::kSide};
  LoadedPlugin().execute(index, 0, pic.source.data(), out.data(), 0, &rect, 0, Picture::kSide, 0, nullptr, 0);
  return out;
}

RenderTarget TargetFor(const Picture& pic, std::vector<Pixel32>& out) {
  return RenderTarget{pic.source.data(), out.data(), Picture::kSide, 0, 0, Picture::kSide, Picture::kSide};
}

std::vector<Pixel32> FlareReference(const Picture& pic, const FlareSettings& s) {
  std::vector<Pixel32> out(pic.source.size(), Pixel32{1, 1, 1, 1});
  const RenderTarget t = TargetFor(pic, out);
  for (int32_t i = 0; i < t.height; ++i) FlareCopyRow(t, i);
  for (int32_t i = 0; i < t.height; ++i) FlareGlowRow(t, s, FilterBase::kFallbackDrawColor, i);
  return out;
}

std::vector<Pixel32> TwincleReference(const Picture& pic, const TwincleSettings& s) {
  std::vector<Pixel32> out(pic.source.size(), Pixel32{1, 1, 1, 1});
  const RenderTarget t = TargetFor(pic, out);
  for (int32_t i = 0; i < t.height; ++i) TwincleFirstPassRow(t, i);
  for (int32_t i = 0; i < t.height; ++i) TwincleSecondPassRow(t, s, FilterBase::kFallbackDrawColor, i);
  return out;
}

bool SamePixels(const std::vector<Pixel32>& a, const std::vector<Pixel32>& b) { return a == b; }

// ---------------------------------------------------------------------------

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(GetACP(), 932u) << "run with a Japanese locale (LANG=ja_JP.UTF-8)";
    RemoveSettings();
  }
  void TearDown() override { RemoveSettings(); }
};

const wchar_t kWholeImageText[] = L"画面全体を光らせる";
const wchar_t kDrawColorText[] = L"描画色のみ光らせる";

// Runs first, before anything has loaded the plug-in or opened a dialog. This
// program does not link the common-controls library itself: the module brings
// it in as a load-time dependency, and with it the up-down class, so that the
// Flare dialog, which asks for nothing, finds the class. (Wine would also load
// the library on demand when the class is first looked up; Windows does not.)
TEST(ModuleLoad, BringsTheCommonControlsLibraryAlong) {
  EXPECT_EQ(GetModuleHandleA("comctl32.dll"), nullptr);
  ASSERT_NE(LoadedPlugin().module, nullptr);
  EXPECT_NE(GetModuleHandleA("comctl32.dll"), nullptr);
  WNDCLASSA info;
  EXPECT_TRUE(GetClassInfoA(nullptr, "msctls_updown32", &info));
}

// ---------------------------------------------------------------------------
// Flare, "透過光", template 103. These run before any Twincle dialog has been
// opened in this process.

TEST_F(DialogTest, FlareOpensWithDefaultsAndOkWritesAFreshFile) {
  const int32_t result = RunSetup(kFlareIndex, [](Dialog& d) {
    EXPECT_EQ(d.Caption(), L"透過光");
    EXPECT_NE(d.Item(IDC_SPIN_RANGE), nullptr);
    EXPECT_NE(d.Item(IDC_SPIN_VALUE), nullptr);
    EXPECT_EQ(d.Text(IDC_FL_RANGE), L"10");
    EXPECT_EQ(d.Text(IDC_FL_VALUE), L"10");
    EXPECT_EQ(d.Text(IDC_FL_WHOLE_IMAGE), kWholeImageText);
    EXPECT_EQ(d.Text(IDC_FL_CANCEL), L"ｷｬﾝｾﾙ");
    EXPECT_TRUE(d.Checked(IDC_FL_WHOLE_IMAGE));
    EXPECT_FALSE(d.Checked(IDC_FL_DRAW_COLOR_ONLY));
    EXPECT_FALSE(SettingsExist()) << "opening the dialog must not create the file";
    d.Click(IDC_FL_OK);
  });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(SettingsLines(), (std::vector<std::string>{"[vl_light]", "Range=10", "Value=10", "Replace=1"}));
}

TEST_F(DialogTest, FlareTypedValuesAndRadioReachTheFileAndTheNextRender) {
  const int32_t result = RunSetup(kFlareIndex, [](Dialog& d) {
    d.Click(IDC_FL_DRAW_COLOR_ONLY);
    EXPECT_TRUE(d.Checked(IDC_FL_DRAW_COLOR_ONLY));
    EXPECT_FALSE(d.Checked(IDC_FL_WHOLE_IMAGE)) << "the two radio buttons form one group";
    d.Click(IDC_FL_WHOLE_IMAGE);
    d.Type(IDC_FL_RANGE, "3");
    d.Type(IDC_FL_VALUE, "60");
    d.Key(VK_RETURN);  // Enter from the edit box: the default button, OK
  });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(SettingsLines(), (std::vector<std::string>{"[vl_light]", "Range=3", "Value=60", "Replace=1"}));

  const Picture pic;
  const std::vector<Pixel32> rendered = RenderThroughDll(kFlareIndex, pic);
  EXPECT_TRUE(SamePixels(rendered, FlareReference(pic, FlareSettings{3, 60, 1})));
  EXPECT_FALSE(SamePixels(rendered, FlareReference(pic, kFlareDefaults)));
}

struct EditCase {
  const char* range;
  const char* value;
  const char* rangeLine;
  const char* valueLine;
};

// The unsigned reading of the edit boxes, as the dialog manager's rule has it.
const EditCase kEditCases[] = {
    {"", "abc", "Range=0", "Value=0"},
    {"-3", "+4", "Range=0", "Value=0"},
    {"4294967296", "4294967295", "Range=0", "Value=-1"},
    {"3000000000", "  7x", "Range=-1294967296", "Value=7"},
    {"2147483647", "0010", "Range=2147483647", "Value=10"},
};

TEST_F(DialogTest, FlareReadsTheEditBoxesAsUnsignedNumbers) {
  for (const EditCase& c : kEditCases) {
    SCOPED_TRACE(std::string("range \"") + c.range + "\", value \"" + c.value + "\"");
    RemoveSettings();
    const int32_t result = RunSetup(kFlareIndex, [&c](Dialog& d) {
      d.Type(IDC_FL_RANGE, c.range);
      d.Type(IDC_FL_VALUE, c.value);
      d.Click(IDC_FL_OK);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(SettingsLines(), (std::vector<std::string>{"[vl_light]", c.rangeLine, c.valueLine, "Replace=1"}));
  }
}

TEST_F(DialogTest, FlareShowsLoadedValuesAndOkNormalisesThem) {
  WriteSettingsBytes("[vl_light]\r\nRange=-5\r\nValue=7\r\nReplace=2\r\n");
  const int32_t result = RunSetup(kFlareIndex, [](Dialog& d) {
    EXPECT_EQ(d.Text(IDC_FL_RANGE), L"-5");
    EXPECT_EQ(d.Text(IDC_FL_VALUE), L"7");
    EXPECT_FALSE(d.Checked(IDC_FL_WHOLE_IMAGE));
    EXPECT_TRUE(d.Checked(IDC_FL_DRAW_COLOR_ONLY));
    EXPECT_EQ(d.Text(IDC_FL_DRAW_COLOR_ONLY), kDrawColorText);
    d.Click(IDC_FL_OK);
  });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(SettingsLines(), (std::vector<std::string>{"[vl_light]", "Range=0", "Value=7", "Replace=0"}));
}

TEST_F(DialogTest, FlareShowsLargeLoadedNumbersSigned) {
  WriteSettingsBytes("[vl_light]\r\nRange=2147483647\r\nValue=-2147483648\r\n");
  const int32_t result = RunSetup(kFlareIndex, [](Dialog& d) {
    EXPECT_EQ(d.Text(IDC_FL_RANGE), L"2147483647");
    EXPECT_EQ(d.Text(IDC_FL_VALUE), L"-2147483648");
    d.Click(IDC_FL_OK);
  });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(SettingsLines(),
            (std::vector<std::string>{"[vl_light]", "Range=2147483647", "Value=0", "Replace=1"}));
}

// Every way of leaving without OK: result 0 and the file exactly as it was.
struct CancelCase {
  const char* name;
  std::function<void(Dialog&)> leave;
};

std::vector<CancelCase> CancelCases(int cancelId) {
  return {
      {"cancel button", [cancelId](Dialog& d) { d.Click(cancelId); }},
      {"Escape", [](Dialog& d) { d.Key(VK_ESCAPE); }},
      {"close box", [](Dialog& d) { d.CloseBox(); }},
  };
}

const char kForeignFile[] =
    "; kept as it is\r\n[other]\r\nkey=value\r\n\r\n[vl_light]\r\nRange=4\r\nValue=5\r\nReplace=1\r\n"
    "[vl_twincle]\r\nRange=6\r\nValue=7\r\nReplace=1\r\nHoko=0\r\n";

TEST_F(DialogTest, FlareCancelWritesNothing) {
  for (const CancelCase& c : CancelCases(IDC_FL_CANCEL)) {
    SCOPED_TRACE(c.name);
    RemoveSettings();
    EXPECT_EQ(RunSetup(kFlareIndex, [&c](Dialog& d) { c.leave(d); }), 0);
    EXPECT_FALSE(SettingsExist()) << "a cancelled dialog must not create the file";

    WriteSettingsBytes(kForeignFile);
    EXPECT_EQ(RunSetup(kFlareIndex,
                       [&c](Dialog& d) {
                         EXPECT_EQ(d.Text(IDC_FL_RANGE), L"4");
                         d.Click(IDC_FL_DRAW_COLOR_ONLY);
                         d.Type(IDC_FL_RANGE, "99");
                         c.leave(d);
                       }),
              0);
    EXPECT_EQ(ReadSettingsBytes(), kForeignFile);
  }
}

TEST_F(DialogTest, FlareUpDownArrowsLeaveTheEditBoxesAlone) {
  const int32_t result = RunSetup(kFlareIndex, [](Dialog& d) {
    d.Type(IDC_FL_RANGE, "12");
    d.SpinClick(IDC_SPIN_RANGE, true);
    d.SpinClick(IDC_SPIN_RANGE, false);
    d.SpinClick(IDC_SPIN_VALUE, true);
    d.SpinClick(IDC_SPIN_VALUE, false);
    EXPECT_EQ(d.Text(IDC_FL_RANGE), L"12");
    EXPECT_EQ(d.Text(IDC_FL_VALUE), L"10");
    d.Click(IDC_FL_OK);
  });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(SettingsLines(), (std::vector<std::string>{"[vl_light]", "Range=12", "Value=10", "Replace=1"}));
}

// ---------------------------------------------------------------------------
// Twincle, "光条", template 101.

const std::vector<std::wstring> kPatternItems{L"クロス", L"サニークロス", L"スノークロス", L"斜めクロス"};

TEST_F(DialogTest, TwincleOpensWithDefaultsAndEnterWritesAFreshFile) {
  const int32_t result = RunSetup(kTwincleIndex, [](Dialog& d) {
    EXPECT_EQ(d.Caption(), L"光条");
    EXPECT_EQ(d.Text(IDC_TW_RANGE), L"10");
    EXPECT_EQ(d.Text(IDC_TW_VALUE), L"10");
    EXPECT_TRUE(d.Checked(IDC_TW_WHOLE_IMAGE));
    EXPECT_FALSE(d.Checked(IDC_TW_DRAW_COLOR_ONLY));
    EXPECT_EQ(d.Items(IDC_TW_PATTERN), kPatternItems);
    EXPECT_EQ(d.Selection(IDC_TW_PATTERN), 1);
    EXPECT_EQ(d.Text(IDC_TW_PATTERN), L"サニークロス");
    EXPECT_EQ(d.Text(IDCANCEL), L"キャンセル");
    EXPECT_EQ(d.FocusId(), IDOK) << "the initial focus is on OK";
    d.Key(VK_RETURN);
  });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(SettingsLines(),
            (std::vector<std::string>{"[vl_twincle]", "Range=10", "Value=10", "Replace=1", "Hoko=1"}));
}

TEST_F(DialogTest, TwincleShowsEveryStoredPatternAndOkKeepsIt) {
  struct Case {
    const char* stored;
    int selection;
    const wchar_t* shown;
    const char* savedLine;
  };
  const Case cases[] = {
      {"0", 0, L"クロス", "Hoko=0"},
      {"2", 2, L"スノークロス", "Hoko=2"},
      {"3", 3, L"斜めクロス", "Hoko=3"},
      {"7", -1, L"", "Hoko=-1"},
      {"-1", -1, L"", "Hoko=-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("Hoko=") + c.stored);
    WriteSettingsBytes(std::string("[vl_twincle]\r\nHoko=") + c.stored + "\r\n");
    const int32_t result = RunSetup(kTwincleIndex, [&c](Dialog& d) {
      EXPECT_EQ(d.Selection(IDC_TW_PATTERN), c.selection);
      EXPECT_EQ(d.Text(IDC_TW_PATTERN), c.shown);
      d.Click(IDOK);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(SettingsLines(),
              (std::vector<std::string>{"[vl_twincle]", c.savedLine, "Range=10", "Value=10", "Replace=1"}));
  }
}

TEST_F(DialogTest, TwincleShowsLoadedValuesAndOkNormalisesThem) {
  WriteSettingsBytes("[vl_twincle]\r\nRange=-5\r\nValue=12\r\nReplace=2\r\nHoko=3\r\n");
  const int32_t result = RunSetup(kTwincleIndex, [](Dialog& d) {
    EXPECT_EQ(d.Text(IDC_TW_RANGE), L"-5");
    EXPECT_EQ(d.Text(IDC_TW_VALUE), L"12");
    EXPECT_FALSE(d.Checked(IDC_TW_WHOLE_IMAGE));
    EXPECT_TRUE(d.Checked(IDC_TW_DRAW_COLOR_ONLY));
    d.Click(IDOK);
  });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(SettingsLines(),
            (std::vector<std::string>{"[vl_twincle]", "Range=0", "Value=12", "Replace=0", "Hoko=3"}));
}

TEST_F(DialogTest, TwincleStoresTheListSelectionAndTheTypedValues) {
  int selectionAtOk = -2;
  const int32_t result = RunSetup(kTwincleIndex, [&selectionAtOk](Dialog& d) {
    d.Pick(IDC_TW_PATTERN, 2);
    EXPECT_EQ(d.Text(IDC_TW_PATTERN), L"スノークロス");
    d.Click(IDC_TW_DRAW_COLOR_ONLY);
    EXPECT_FALSE(d.Checked(IDC_TW_WHOLE_IMAGE));
    d.Click(IDC_TW_WHOLE_IMAGE);
    d.Type(IDC_TW_RANGE, "4");
    d.Type(IDC_TW_VALUE, "4294967295");
    selectionAtOk = d.Selection(IDC_TW_PATTERN);
    d.Click(IDOK);
  });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(selectionAtOk, 2);
  EXPECT_EQ(SettingsLines(),
            (std::vector<std::string>{"[vl_twincle]", "Range=4", "Value=-1", "Replace=1", "Hoko=2"}));
}

TEST_F(DialogTest, TwincleConfirmedValuesReachTheNextRender) {
  const int32_t result = RunSetup(kTwincleIndex, [](Dialog& d) {
    d.Pick(IDC_TW_PATTERN, 2);
    d.Type(IDC_TW_RANGE, "5");
    d.Type(IDC_TW_VALUE, "90");
    d.Key(VK_RETURN);
  });
  EXPECT_EQ(result, 1);
  const Picture pic;
  const std::vector<Pixel32> rendered = RenderThroughDll(kTwincleIndex, pic);
  EXPECT_TRUE(SamePixels(rendered, TwincleReference(pic, TwincleSettings{5, 90, 1, 2})));
  EXPECT_FALSE(SamePixels(rendered, TwincleReference(pic, kTwincleDefaults)));
}

// Free text in the list's edit field is never read: with no item picked,
// OK stores -1 whatever the field says.
TEST_F(DialogTest, TwincleIgnoresTextTypedIntoTheList) {
  WriteSettingsBytes("[vl_twincle]\r\nHoko=9\r\n");
  const int32_t result = RunSetup(kTwincleIndex, [](Dialog& d) {
    HWND edit = FindWindowExA(d.Item(IDC_TW_PATTERN), nullptr, "Edit", nullptr);
    ASSERT_NE(edit, nullptr);
    SetFocus(edit);
    for (char c : std::string("2")) SendMessageA(edit, WM_CHAR, static_cast<WPARAM>(c), 1);
    EXPECT_EQ(d.Text(IDC_TW_PATTERN), L"2");
    EXPECT_EQ(d.Selection(IDC_TW_PATTERN), -1);
    d.Click(IDOK);
  });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(SettingsLines(),
            (std::vector<std::string>{"[vl_twincle]", "Hoko=-1", "Range=10", "Value=10", "Replace=1"}));
}

TEST_F(DialogTest, TwincleCancelWritesNothing) {
  for (const CancelCase& c : CancelCases(IDCANCEL)) {
    SCOPED_TRACE(c.name);
    RemoveSettings();
    EXPECT_EQ(RunSetup(kTwincleIndex, [&c](Dialog& d) { c.leave(d); }), 0);
    EXPECT_FALSE(SettingsExist()) << "a cancelled dialog must not create the file";

    WriteSettingsBytes(kForeignFile);
    EXPECT_EQ(RunSetup(kTwincleIndex,
                       [&c](Dialog& d) {
                         EXPECT_EQ(d.Text(IDC_TW_RANGE), L"6");
                         EXPECT_EQ(d.Selection(IDC_TW_PATTERN), 0);
                         d.Click(IDC_TW_DRAW_COLOR_ONLY);
                         d.Pick(IDC_TW_PATTERN, 3);
                         d.Type(IDC_TW_VALUE, "1");
                         c.leave(d);
                       }),
              0);
    EXPECT_EQ(ReadSettingsBytes(), kForeignFile);
  }
}

TEST_F(DialogTest, TwincleUpDownArrowsLeaveTheEditBoxesAlone) {
  const int32_t result = RunSetup(kTwincleIndex, [](Dialog& d) {
    d.SpinClick(IDC_SPIN_RANGE, true);
    d.SpinClick(IDC_SPIN_VALUE, false);
    HWND value = d.Item(IDC_TW_VALUE);
    SetFocus(value);
    SendMessageA(value, WM_KEYDOWN, VK_UP, 1);  // the arrow keys reach the up-down control
    SendMessageA(value, WM_KEYUP, VK_UP, static_cast<LPARAM>(0xC0000001u));
    EXPECT_EQ(d.Text(IDC_TW_RANGE), L"10");
    EXPECT_EQ(d.Text(IDC_TW_VALUE), L"10");
    d.Click(IDOK);
  });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(SettingsLines(),
            (std::vector<std::string>{"[vl_twincle]", "Range=10", "Value=10", "Replace=1", "Hoko=1"}));
}

}  // namespace
}  // namespace velune
