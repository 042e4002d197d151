// Reads the two dialog templates back from velune_a.ppi's resources and
// compares every field with the layout the dialogs are built to: template
// style, size, caption, font, and for every control in creation order its id,
// class, text, position, size and style.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <cwctype>
#include <string>
#include <vector>

#include "resources/dialog_ids.h"

namespace {

// MAKELANGID puts the sublanguage above the low ten bits: (1 << 10) | 0x11 = 1024 + 17 = 1041.
constexpr WORD kJapanese = MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT);  // 1041
static_assert(kJapanese == 1041, "Japanese");

// A name or ordinal field of a template: 0 (none), 0xFFFF + ordinal, or a
// NUL-terminated UTF-16 string.
struct NameOrOrdinal {
  bool isOrdinal = false;
  WORD ordinal = 0;
  std::wstring name;
};

struct Control {
  DWORD style = 0;
  DWORD exStyle = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  WORD id = 0;
  NameOrOrdinal cls;
  NameOrOrdinal text;
  WORD extraBytes = 0;
};

struct Template {
  // When this is true Parse has stopped at the signature, so every other member still holds its
  // default.
  bool extended = false;
  DWORD style = 0;
  DWORD exStyle = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  NameOrOrdinal menu;
  NameOrOrdinal cls;
  std::wstring caption;
  WORD pointSize = 0;
  std::wstring face;
  std::vector<Control> controls;
  // Set when a read ran past the end of the data; values read from that point on are zeros, not
  // template content.
  bool overran = false;
};

// Forward-only cursor over a template's bytes. A failed read returns 0 and sets overran_, which is
// never cleared, so Parse can read a run of fields and check once per control instead of after
// each read. The bytes are not copied and must outlive the reader.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool overran() const { return overran_; }
  WORD Word() {
    WORD w = 0;
    // A word needs both of its bytes: with size_ 5 and at_ 4, 6 > 5 counts as an overrun. at_
    // stays put on failure, so later reads fail too.
    if (at_ + 2 > size_) {
      overran_ = true;
      return 0;
    }
    std::memcpy(&w, data_ + at_, 2);
    at_ += 2;
    return w;
  }
  DWORD Dword() {
    // The low word comes first in the data. Reading it in its own statement fixes the order, since
    // the operands of | may be evaluated in either order.
    const DWORD lo = Word();
    return lo | (static_cast<DWORD>(Word()) << 16);
  }
  short Short() { return static_cast<short>(Word()); }
  std::wstring String() {
    std::wstring s;
    for (WORD w = Word(); w != 0 && !overran_; w = Word()) s.push_back(static_cast<wchar_t>(w));
    return s;
  }
  // The first word decides the form. Zero ends the field at once with an empty name, 0xFFFF makes
  // the next word the ordinal, and anything else is already the first character of the string, so
  // the loop starts from it.
  NameOrOrdinal Field() {
    NameOrOrdinal f;
    const WORD first = Word();
    if (first == 0xFFFF) {
      f.isOrdinal = true;
      f.ordinal = Word();
    } else {
      for (WORD w = first; w != 0 && !overran_; w = Word()) f.name.push_back(static_cast<wchar_t>(w));
    }
    return f;
  }
  // Rounds up to a multiple of four counted from the start of the template: 6 becomes 8, and 8
  // stays 8.
  void AlignDword() { at_ = (at_ + 3) & ~static_cast<size_t>(3); }
  // Does no bounds check itself; a position past the end is caught by the next Word.
  void Skip(size_t n) { at_ += n; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
  bool overran_ = false;
};

// Walks the template strictly in storage order, because the strings vary in length and each
// field's position depends on the ones before it. The result owns copies of all text and keeps no
// pointer into data.
Template Parse(const uint8_t* data, size_t size) {
  Template t;
  Reader r(data, size);
  // An extended template has 0xFFFF in its second word, where a standard one has the high half of
  // its style. The two layouts differ from there on, so nothing more is read.
  if (size >= 4 && data[2] == 0xFF && data[3] == 0xFF) {
    t.extended = true;
    return t;
  }
  t.style = r.Dword();
  t.exStyle = r.Dword();
  const WORD count = r.Word();
  t.x = r.Short();
  t.y = r.Short();
  t.cx = r.Short();
  t.cy = r.Short();
  t.menu = r.Field();
  t.cls = r.Field();
  t.caption = r.String();
  // The point size and face name are stored only when DS_SETFONT is set; reading them otherwise
  // would consume the first control's bytes.
  if (t.style & DS_SETFONT) {
    t.pointSize = r.Word();
    t.face = r.String();
  }
  // The count comes from the data itself, so the overrun check ends the loop early if the bytes
  // run out. The control being read at that moment is still added.
  for (WORD i = 0; i < count && !r.overran(); ++i) {
    // Each control starts on a DWORD boundary, while the strings before it can end on any word.
    r.AlignDword();
    Control c;
    c.style = r.Dword();
    c.exStyle = r.Dword();
    c.x = r.Short();
    c.y = r.Short();
    c.cx = r.Short();
    c.cy = r.Short();
    c.id = r.Word();
    c.cls = r.Field();
    c.text = r.Field();
    c.extraBytes = r.Word();
    // Steps over the control's creation data so that the next control is read from its real start.
    r.Skip(c.extraBytes);
    t.controls.push_back(c);
  }
  t.overran = r.overran();
  return t;
}

// The expected layout. Classes: the four standard ones by their ordinals.
constexpr WORD kButton = 0x0080, kEdit = 0x0081, kStatic = 0x0082, kComboBox = 0x0085;
// Zero serves as a marker here, telling ExpectTemplate to compare the class by name instead of by
// ordinal.
constexpr WORD kUpDown = 0;  // named class "msctls_updown32"

// One row per control. The id is an int so that -1 can be written for controls without an id of
// their own; it is narrowed to a WORD when compared.
struct Expected {
  int id;
  WORD cls;
  const wchar_t* text;
  short x, y, cx, cy;
  DWORD style;  // besides WS_CHILD | WS_VISIBLE
};

constexpr DWORD kSpinStyle = UDS_ALIGNRIGHT | UDS_AUTOBUDDY | UDS_ARROWKEYS;
constexpr DWORD kEditStyle = ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;

// Rows are matched by index, so their order is part of the check. Text is compared exactly, so the
// half-width katakana on the cancel button differs from the full-width form in the other table.
const Expected kFlareControls[] = {
    {IDC_FL_OK, kButton, L"OK", 7, 72, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP},
    {IDC_FL_CANCEL, kButton, L"ｷｬﾝｾﾙ", 130, 72, 50, 14, BS_PUSHBUTTON | WS_TABSTOP},
    {-1, kStatic, L"", 7, 63, 173, 1, SS_BLACKFRAME},
    {IDC_FL_WHOLE_IMAGE, kButton, L"画面全体を光らせる", 12, 15, 79, 13, BS_AUTORADIOBUTTON},
    {IDC_FL_DRAW_COLOR_ONLY, kButton, L"描画色のみ光らせる", 12, 29, 79, 13, BS_AUTORADIOBUTTON},
    {-1, kButton, L"処理", 7, 7, 87, 53, BS_GROUPBOX},
    {-1, kButton, L"量", 98, 7, 82, 52, BS_GROUPBOX},
    {-1, kStatic, L"大きさ", 103, 23, 21, 11, SS_LEFT | WS_GROUP},
    {-1, kStatic, L"強さ", 102, 40, 17, 11, SS_LEFT | WS_GROUP},
    {IDC_FL_RANGE, kEdit, L"", 127, 21, 44, 12, kEditStyle},
    {IDC_FL_VALUE, kEdit, L"", 127, 39, 43, 12, kEditStyle},
    {IDC_SPIN_RANGE, kUpDown, L"Spin1", 171, 22, 9, 12, kSpinStyle},
    {IDC_SPIN_VALUE, kUpDown, L"Spin1", 171, 39, 9, 12, kSpinStyle},
};

const Expected kTwincleControls[] = {
    {-1, kStatic, L"", 7, 63, 173, 1, SS_BLACKFRAME},
    {IDOK, kButton, L"OK", 7, 68, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP},
    {IDCANCEL, kButton, L"キャンセル", 130, 68, 50, 14, BS_PUSHBUTTON | WS_TABSTOP},
    {IDC_TW_WHOLE_IMAGE, kButton, L"画面全体を光らせる", 12, 15, 79, 13, BS_AUTORADIOBUTTON},
    {IDC_TW_DRAW_COLOR_ONLY, kButton, L"描画色のみ光らせる", 12, 29, 79, 13, BS_AUTORADIOBUTTON},
    {-1, kButton, L"処理", 7, 7, 87, 53, BS_GROUPBOX},
    {-1, kButton, L"量", 98, 7, 82, 52, BS_GROUPBOX},
    {-1, kStatic, L"大きさ", 103, 23, 21, 11, SS_LEFT | WS_GROUP},
    {-1, kStatic, L"強さ", 102, 40, 17, 11, SS_LEFT | WS_GROUP},
    {IDC_TW_RANGE, kEdit, L"", 127, 21, 44, 12, kEditStyle},
    {IDC_TW_VALUE, kEdit, L"", 127, 39, 43, 12, kEditStyle},
    {IDC_SPIN_RANGE, kUpDown, L"Spin1", 171, 22, 9, 12, kSpinStyle},
    {IDC_SPIN_VALUE, kUpDown, L"Spin1", 171, 39, 9, 12, kSpinStyle},
    {IDC_TW_PATTERN, kComboBox, L"", 32, 44, 53, 102, CBS_DROPDOWN | CBS_SORT | WS_VSCROLL | WS_TABSTOP},
    {-1, kStatic, L"方向", 13, 46, 19, 12, SS_LEFT | WS_GROUP},
};

std::wstring Lower(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return s;
}

// The out parameter carries the address of the caller's vector. Returning TRUE keeps the
// enumeration going, so further languages are collected as well.
BOOL CALLBACK CollectLanguage(HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR out) {
  reinterpret_cast<std::vector<WORD>*>(out)->push_back(language);
  return TRUE;
}

class DialogTemplateTest : public ::testing::Test {
 protected:
  // Loading as a data file maps the module for resource access without running its entry point. A
  // failed load leaves module_ null, which each test asserts against first.
  static void SetUpTestSuite() { module_ = LoadLibraryExA(VELUNE_PLUGIN_PATH, nullptr, LOAD_LIBRARY_AS_DATAFILE); }
  static void TearDownTestSuite() {
    if (module_ != nullptr) FreeLibrary(module_);
    module_ = nullptr;
  }

  static std::vector<WORD> Languages(int id) {
    std::vector<WORD> languages;
    EnumResourceLanguagesA(module_, MAKEINTRESOURCEA(5), MAKEINTRESOURCEA(id), CollectLanguage,
                           reinterpret_cast<LONG_PTR>(&languages));
    return languages;
  }

  // A missing template records a failure and yields a default Template, so the caller's
  // comparisons still run. The resource size bounds the parse, and the handle from LoadResource
  // needs no release.
  static Template Load(int id) {
    HRSRC info = FindResourceExA(module_, MAKEINTRESOURCEA(5), MAKEINTRESOURCEA(id), kJapanese);
    EXPECT_NE(info, nullptr) << "no Japanese dialog template " << id;
    if (info == nullptr) return Template{};
    HGLOBAL handle = LoadResource(module_, info);
    const auto* data = static_cast<const uint8_t*>(LockResource(handle));
    return Parse(data, SizeofResource(module_, info));
  }

  // The ASSERT macros return from this function only, which is why it is void. The expected array
  // must hold at least count rows.
  static void ExpectTemplate(const Template& t, short cy, const wchar_t* caption, const Expected* expected,
                             size_t count) {
    ASSERT_FALSE(t.extended) << "a standard template, not an extended one";
    EXPECT_FALSE(t.overran) << "the template ends before its last control";
    EXPECT_EQ(t.style, static_cast<DWORD>(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT));
    EXPECT_EQ(t.exStyle, 0u);
    EXPECT_EQ(t.x, 0);
    EXPECT_EQ(t.y, 0);
    EXPECT_EQ(t.cx, 187);
    EXPECT_EQ(t.cy, cy);
    EXPECT_FALSE(t.menu.isOrdinal);
    EXPECT_EQ(t.menu.name, L"") << "no menu";
    EXPECT_FALSE(t.cls.isOrdinal);
    EXPECT_EQ(t.cls.name, L"") << "the standard dialog class";
    EXPECT_EQ(t.caption, caption);
    EXPECT_EQ(t.pointSize, 9);
    EXPECT_EQ(t.face, L"ＭＳ Ｐゴシック");
    // Must be fatal: the loop below indexes t.controls up to count.
    ASSERT_EQ(t.controls.size(), count);
    for (size_t i = 0; i < count; ++i) {
      const Control& c = t.controls[i];
      const Expected& e = expected[i];
      SCOPED_TRACE("control " + std::to_string(i + 1));
      // The cast turns -1 into 0xFFFF, the form a WORD id takes in the template.
      EXPECT_EQ(c.id, static_cast<WORD>(e.id));
      if (e.cls == kUpDown) {
        EXPECT_FALSE(c.cls.isOrdinal);
        // Window class names are matched without regard to letter case; the
        // resource compiler stores a named class in capitals.
        EXPECT_EQ(Lower(c.cls.name), L"msctls_updown32");
      } else {
        EXPECT_TRUE(c.cls.isOrdinal);
        EXPECT_EQ(c.cls.ordinal, e.cls);
      }
      EXPECT_FALSE(c.text.isOrdinal);
      EXPECT_EQ(c.text.name, e.text);
      EXPECT_EQ(c.x, e.x);
      EXPECT_EQ(c.y, e.y);
      EXPECT_EQ(c.cx, e.cx);
      EXPECT_EQ(c.cy, e.cy);
      EXPECT_EQ(c.style, static_cast<DWORD>(WS_CHILD | WS_VISIBLE) | e.style) << std::hex << c.style;
      EXPECT_EQ(c.exStyle, 0u);
      EXPECT_EQ(c.extraBytes, 0u);
    }
  }

  static HMODULE module_;
};

HMODULE DialogTemplateTest::module_ = nullptr;

TEST_F(DialogTemplateTest, EachTemplateIsJapaneseOnly) {
  ASSERT_NE(module_, nullptr);
  // The braces build a vector with the single element 1041; parentheses would build 1041 zeros.
  // Equality therefore fails on a missing template, a second language or a different one.
  EXPECT_EQ(Languages(IDD_FLARE), std::vector<WORD>{kJapanese});
  EXPECT_EQ(Languages(IDD_TWINCLE), std::vector<WORD>{kJapanese});
}

TEST_F(DialogTemplateTest, FlareTemplate103) {
  ASSERT_NE(module_, nullptr);
  // std::size takes the count from the table, so adding a row also changes the number of controls
  // expected.
  ExpectTemplate(Load(IDD_FLARE), 93, L"透過光", kFlareControls, std::size(kFlareControls));
}

TEST_F(DialogTemplateTest, TwincleTemplate101) {
  ASSERT_NE(module_, nullptr);
  ExpectTemplate(Load(IDD_TWINCLE), 89, L"光条", kTwincleControls, std::size(kTwincleControls));
}

}  // namespace
