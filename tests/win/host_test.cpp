// A stand-in host for the real velune_a.ppi: this executable exports
// PBF_QueryClientInfo, loads the DLL by LoadLibraryA and calls its exports
// through stdcall function pointers, under both of their names. Tests that
// depend on where the settings file lies start copies of this program (or of
// velune_noexport_host) in temporary directories.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "framework/host_types.h"
#include "plugin/exports.h"
#include "tests/win/child_render.h"
#include "tests/win/temp_dir.h"

using velune::ExecuteFn;
using velune::ExportAs;
using velune::FilterCountFn;
using velune::FilterRect;
using velune::GetNameFn;
using velune::GetPluginInfoFn;
using velune::Pixel32;
using velune::ProgressProc;
using velune::SetupFn;

// The host's side of the drawing-colour query.
namespace {
// Colour bytes handed to the DLL on each query of kind 1. SetHostColor has to run before
// LoadLibraryA, because the filters ask while the DLL is being loaded.
uint8_t g_hostColor[4] = {0, 0, 0, 0};
// Counts each query, whatever its kind. SetUp and the reload test zero it before loading, so that
// it then holds the queries of that one load.
int g_queryCalls = 0;
int32_t g_lastQueryKind = 0;

// Stores the low byte first: 0x102030 becomes the bytes 30 20 10 00. The child mode gets this
// function by pointer, so that it can change the colour while the DLL is loaded.
void SetHostColor(uint32_t rgb) {
  g_hostColor[0] = static_cast<uint8_t>(rgb);
  g_hostColor[1] = static_cast<uint8_t>(rgb >> 8);
  g_hostColor[2] = static_cast<uint8_t>(rgb >> 16);
  g_hostColor[3] = 0;
}
}  // namespace

// Exported from the executable itself, so that the DLL can look it up in its host. It answers 1
// for each kind but writes only for kind 1, and then exactly four bytes.
extern "C" __declspec(dllexport) int32_t VL_STDCALL PBF_QueryClientInfo(int32_t kind, void* buffer) {
  ++g_queryCalls;
  g_lastQueryKind = kind;
  if (kind == 1 && buffer != nullptr) std::memcpy(buffer, g_hostColor, 4);
  return 1;
}

namespace {


// The texts as the host receives them, code page 932 bytes.
const std::string kKind = "Camera|\x8e" "B\x89" "e\x8c\xf8\x89\xca";           // Camera|撮影効果
// 18 bytes: 11 of ASCII up to the bar, two double-byte characters and three dots.
const std::string kTwincle = "Twincle...|\x8c\xf5\x8f\xf0...";                  // Twincle...|光条...
// Also 18 bytes: 9 up to the bar, three double-byte characters and three dots.
const std::string kFlare = "Flare...|\x93\xa7\x89\xdf\x8c\xf5...";              // Flare...|透過光...
// 56 characters, so a length of 56 leaves no room for a terminator and 57 leaves just enough.
const std::string kNotice = "Velune light filters, Flare and Twincle. (c) 2026 Velune";

// Differs from NUL and from every byte of the texts, so padding, copied text and untouched bytes
// can be told apart.
constexpr char kGuard = '\xCC';
// Must be larger than the longest length passed (200). Expect subtracts the written size from it,
// and that unsigned subtraction would wrap if the text were longer.
constexpr size_t kBufferSize = 256;

// The bytes a buffer of kBufferSize guard bytes should hold afterwards.
std::string Expect(const std::string& written) { return written + std::string(kBufferSize - written.size(), kGuard); }
std::string Nuls(size_t n) { return std::string(n, '\0'); }

// ---- Progress recording -------------------------------------------------

struct ProgressCall {
  int32_t position;
  int32_t maximum;
  // Tells the runs apart when an inner and an outer Execute report into the same list.
  uintptr_t userData;
  bool operator==(const ProgressCall& o) const {
    return position == o.position && maximum == o.maximum && userData == o.userData;
  }
};

// googletest finds this by argument-dependent lookup and uses it when a comparison of call lists
// fails. The stream goes back to decimal so that later numbers print as usual.
void PrintTo(const ProgressCall& c, std::ostream* os) {
  *os << "(" << c.position << ", " << c.maximum << ", " << std::hex << c.userData << std::dec << ")";
}

// One list for all runs. Its size also numbers the calls, so a test clears it before a run whose
// return value it checks.
std::vector<ProgressCall> g_calls;
// When armed, progress call number armedAt runs this Execute from inside the
// callback.
struct NestedRun {
  bool armed = false;
  size_t armedAt = 0;
  ExecuteFn execute = nullptr;
  int32_t index = 0;
  const Pixel32* source = nullptr;
  Pixel32* destination = nullptr;
  FilterRect rect{};
  int32_t pitch = 0;
  uintptr_t userData = 0;
  // Stays -1 until the nested Execute has returned, a value that no case expects.
  int32_t result = -1;
} g_nested;

// Each call returns a different value, so a test can tell which call's result Execute passed on.
// The first call after a clear returns 100, the fourth 103.
int32_t VL_STDCALL RecordProgress(int32_t position, int32_t maximum, uintptr_t userData) {
  // Recorded before any nested run starts, so the outer call stands in the list ahead of the inner
  // calls it sets off.
  g_calls.push_back({position, maximum, userData});
  // Worked out before the nested run, which makes the list longer. Call 1 must return 101 even if
  // inner calls 2 to 4 are added before it ends.
  const int32_t result = 100 + static_cast<int32_t>(g_calls.size()) - 1;  // 100 + call number
  // This call is already in the list, so call number armedAt is the one that brings the size to
  // armedAt + 1.
  if (g_nested.armed && g_calls.size() == g_nested.armedAt + 1) {
    // Disarmed first, because the inner run reports through this same function and its calls must
    // take the plain path.
    g_nested.armed = false;
    g_nested.result = g_nested.execute(g_nested.index, 0, g_nested.source, g_nested.destination, 0, &g_nested.rect, 0,
                                       g_nested.pitch, 0, &RecordProgress, g_nested.userData);
  }
  return result;
}

// ---- The loaded plug-in, under one of its two names ---------------------

enum class Names { kPlain, kDecorated };

// Filled by SetUp from one set of names, so the test bodies are the same for plain and decorated
// exports.
struct Exports {
  GetPluginInfoFn getPluginInfo;
  FilterCountFn filterCount;
  GetNameFn getName;
  ExecuteFn execute;
  SetupFn setup;
};

// Runs each test once per name set, with the DLL loaded before and released after it. Colour,
// counters and call list are reset before the load, since loading already queries the host.
class PluginTest : public testing::TestWithParam<Names> {
 protected:
  void SetUp() override {
    SetHostColor(0x102030);
    g_queryCalls = 0;
    g_lastQueryKind = 0;
    g_calls.clear();
    module_ = LoadLibraryA(VELUNE_PLUGIN_PATH);
    ASSERT_NE(module_, nullptr) << "cannot load " << VELUNE_PLUGIN_PATH;
    // The number after @ in a decorated stdcall name is the size of the arguments in bytes:
    // PBF_Execute takes eleven of 4 bytes each, hence @44.
    const bool plain = GetParam() == Names::kPlain;
    x_.getPluginInfo =
        ExportAs<GetPluginInfoFn>(GetProcAddress(module_, plain ? "PB_GetPluginInfo" : "_PB_GetPluginInfo@8"));
    x_.filterCount = ExportAs<FilterCountFn>(GetProcAddress(module_, plain ? "PBF_FilterCount" : "_PBF_FilterCount@0"));
    x_.getName = ExportAs<GetNameFn>(GetProcAddress(module_, plain ? "PBF_GetName" : "_PBF_GetName@20"));
    x_.execute = ExportAs<ExecuteFn>(GetProcAddress(module_, plain ? "PBF_Execute" : "_PBF_Execute@44"));
    x_.setup = ExportAs<SetupFn>(GetProcAddress(module_, plain ? "PBF_Setup" : "_PBF_Setup@20"));
    // A fatal failure here keeps the test body from running, so the tests call the pointers
    // without checking them.
    ASSERT_TRUE(x_.getPluginInfo && x_.filterCount && x_.getName && x_.execute && x_.setup);
  }
  void TearDown() override {
    // googletest calls TearDown even after SetUp has failed, so the module may be null here.
    if (module_ != nullptr) FreeLibrary(module_);
  }

  HMODULE module_ = nullptr;
  Exports x_{};
};

// The lambda supplies the readable suffix of each test name, Plain or Decorated, in place of an
// index.
INSTANTIATE_TEST_SUITE_P(BothNames, PluginTest, testing::Values(Names::kPlain, Names::kDecorated),
                         [](const testing::TestParamInfo<Names>& name) {
                           return name.param == Names::kPlain ? std::string("Plain") : std::string("Decorated");
                         });

// Compares addresses rather than behaviour: both names have to resolve to the same entry point.
TEST(PluginExports, EachPlainAndDecoratedNameLeadToOneFunction) {
  HMODULE module = LoadLibraryA(VELUNE_PLUGIN_PATH);
  ASSERT_NE(module, nullptr);
  const char* const pairs[][2] = {{"PB_GetPluginInfo", "_PB_GetPluginInfo@8"},
                                  {"PBF_FilterCount", "_PBF_FilterCount@0"},
                                  {"PBF_GetName", "_PBF_GetName@20"},
                                  {"PBF_Execute", "_PBF_Execute@44"},
                                  {"PBF_Setup", "_PBF_Setup@20"}};
  for (const auto& pair : pairs) {
    const FARPROC plain = GetProcAddress(module, pair[0]);
    const FARPROC decorated = GetProcAddress(module, pair[1]);
    // Checked on its own, because two missing exports would both be null and pass as equal.
    EXPECT_NE(plain, nullptr) << pair[0];
    EXPECT_EQ(plain, decorated) << pair[0] << " / " << pair[1];
  }
  FreeLibrary(module);
}

// Two full load and unload rounds. A registry that outlived the first would show in the second as
// a wrong filter count or as missing colour queries.
TEST(PluginExports, UnloadDestroysTheRegistryAndReloadBuildsItAnew) {
  for (int round = 0; round < 2; ++round) {
    g_queryCalls = 0;
    HMODULE module = LoadLibraryA(VELUNE_PLUGIN_PATH);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(ExportAs<FilterCountFn>(GetProcAddress(module, "PBF_FilterCount"))(), 2) << "round " << round;
    EXPECT_EQ(g_queryCalls, 2) << "round " << round;
    FreeLibrary(module);
    // GetModuleHandleA takes no reference and returns null once the DLL is gone. The check
    // therefore needs every earlier LoadLibraryA in this process to have been matched by a
    // FreeLibrary.
    EXPECT_EQ(GetModuleHandleA("velune_a.ppi"), nullptr) << "round " << round;
  }
}

// ---- Registry contents and bounded copies ------------------------------

TEST_P(PluginTest, NoticeIsCopiedWithExactlyLengthBytes) {
  struct Case {
    uint32_t length;
    std::string written;
  };
  const Case cases[] = {
      {0, ""},
      {1, "V"},
      {6, "Velune"},
      {56, kNotice},                          // every character, no terminator
      {57, kNotice + Nuls(1)},                // just room for the terminator
      {127, kNotice + Nuls(127 - 56)},        // the rest filled with NUL
      {200, kNotice + Nuls(200 - 56)},
  };
  for (const Case& c : cases) {
    char buffer[kBufferSize];
    std::memset(buffer, kGuard, sizeof buffer);
    EXPECT_EQ(x_.getPluginInfo(buffer, c.length), 1) << "length " << c.length;
    // Compares the whole buffer, so a write beyond the given length fails as well as a wrong text.
    EXPECT_EQ(std::string(buffer, sizeof buffer), Expect(c.written)) << "length " << c.length;
  }
}

// Kind and name are bounded separately, each by its own length, so the cases mix full, cut, exact
// and zero lengths for the two buffers.
TEST_P(PluginTest, TwoFiltersWithTheirCategoryAndName) {
  EXPECT_EQ(x_.filterCount(), 2);
  struct Case {
    const char* label;
    int32_t index;
    uint32_t kindLength;
    uint32_t nameLength;
    std::string kind;
    std::string name;
  };
  // The NUL counts are the length minus the text: 127 - 15 = 112 for the kind, 127 - 18 = 109 for
  // a name. Cutting at 12 bytes keeps the 11 ASCII bytes and the first half of a character, so the
  // copy works on bytes and takes no care of character bounds.
  const Case cases[] = {
      {"twincle", 0, 127, 127, kKind + Nuls(127 - 15), kTwincle + Nuls(127 - 18)},
      {"flare", 1, 127, 127, kKind + Nuls(127 - 15), kFlare + Nuls(127 - 18)},
      {"name cut to 7 bytes, no terminator", 1, 127, 7, kKind + Nuls(112), "Flare.."},
      {"cut inside a double-byte character", 0, 127, 12, kKind + Nuls(112), "Twincle...|\x8c"},
      {"kind length 0 leaves the kind untouched", 1, 0, 127, "", kFlare + Nuls(109)},
      {"kind length 40", 0, 40, 19, kKind + Nuls(25), kTwincle + Nuls(1)},
      {"exact fit, no terminator", 0, 15, 18, kKind, kTwincle},
      {"both lengths 0", 1, 0, 0, "", ""},
      // Indexes the host never passes: empty texts, the lengths in NUL bytes.
      {"index -1", -1, 10, 20, Nuls(10), Nuls(20)},
      {"index 2", 2, 10, 20, Nuls(10), Nuls(20)},
      {"index 255", 255, 127, 127, Nuls(127), Nuls(127)},
      {"index 256", 256, 3, 0, Nuls(3), ""},
      {"index INT_MAX", INT_MAX, 5, 5, Nuls(5), Nuls(5)},
      {"index INT_MIN", INT_MIN, 5, 5, Nuls(5), Nuls(5)},
  };
  for (const Case& c : cases) {
    char kind[kBufferSize];
    char name[kBufferSize];
    std::memset(kind, kGuard, sizeof kind);
    std::memset(name, kGuard, sizeof name);
    x_.getName(c.index, kind, c.kindLength, name, c.nameLength);
    EXPECT_EQ(std::string(kind, sizeof kind), Expect(c.kind)) << c.label;
    EXPECT_EQ(std::string(name, sizeof name), Expect(c.name)) << c.label;
  }
}

// ---- The drawing colour ------------------------------------------------

TEST_P(PluginTest, DrawingColourIsAskedForOncePerFilterAtLoad) {
  // SetUp has only loaded the DLL and looked up its exports, so both queries, one for each filter,
  // came from the load.
  EXPECT_EQ(g_queryCalls, 2);
  EXPECT_EQ(g_lastQueryKind, 1);
  std::vector<Pixel32> source(16, Pixel32{0, 0, 0, 255});
  std::vector<Pixel32> destination(16);
  const FilterRect rect{0, 0, 4, 4};
  for (int32_t index = 0; index < 2; ++index) {
    x_.execute(index, 0, source.data(), destination.data(), 0, &rect, 0, 4, 0, nullptr, 0);
  }
  char kind[8], name[8];
  x_.getName(0, kind, sizeof kind, name, sizeof name);
  // Still 2 after running both filters and reading a name: neither call asks the host again.
  EXPECT_EQ(g_queryCalls, 2);
}

// ---- Execute: the rectangle and the progress protocol ------------------

constexpr int32_t kSide = 8;
// Passed to Execute and expected back unchanged in each progress call.
constexpr uintptr_t kUserData = 0x5EED1234u;
// Its alpha is not 255, so a pixel inside the rectangle that was never written also fails the
// opacity check.
const Pixel32 kSentinel{0xAB, 0xAB, 0xAB, 0xAB};

TEST_P(PluginTest, ExecuteWritesTheRectangleAndNothingOutside) {
  for (int32_t index = 0; index < 2; ++index) {
    std::vector<Pixel32> source(kSide * kSide, Pixel32{10, 20, 30, 255});
    // One white pixel at (3, 3), inside the rectangle, gives the filters something bright to work
    // from on an otherwise dark picture.
    source[3 * kSide + 3] = Pixel32{255, 255, 255, 255};
    std::vector<Pixel32> destination(kSide * kSide, kSentinel);
    // Left and top are included, right and bottom are not: columns 2 to 5 and rows 1 to 6 are
    // written.
    const FilterRect rect{2, 1, 6, 7};
    EXPECT_EQ(x_.execute(index, 0, source.data(), destination.data(), 0, &rect, 0, kSide, 0, nullptr, kUserData), 0);
    for (int32_t y = 0; y < kSide; ++y) {
      for (int32_t x = 0; x < kSide; ++x) {
        const bool inside = x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
        const Pixel32 p = destination[static_cast<size_t>(y * kSide + x)];
        if (inside) {
          EXPECT_EQ(p.a, 255) << "filter " << index << " at " << x << "," << y;
        } else {
          EXPECT_EQ(p, kSentinel) << "filter " << index << " at " << x << "," << y;
        }
      }
    }
  }
  EXPECT_TRUE(g_calls.empty());
}

// The maximum is 2 * height - 1. A run makes an opening call at 0, one report for each position
// from 0 to the maximum, and a closing call at the maximum, so height 3 gives 1 + 6 + 1 = 8 calls
// and the result 107.
TEST_P(PluginTest, ProgressCallsFollowTheRowsAndTheClosingResultIsReturned) {
  struct Case {
    const char* label;
    FilterRect rect;
    bool callback;
    std::vector<std::pair<int32_t, int32_t>> calls;
  };
  // An empty width still reports its rows, while a height of 0 or less leaves only the opening and
  // closing calls. Height -2 gives the maximum 2 * -2 - 1 = -5.
  const Case cases[] = {
      {"height 1", {0, 0, 4, 1}, true, {{0, 1}, {0, 1}, {1, 1}, {1, 1}}},
      {"height 3", {1, 2, 5, 5}, true, {{0, 5}, {0, 5}, {1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}, {5, 5}}},
      {"width 0", {3, 1, 3, 3}, true, {{0, 3}, {0, 3}, {1, 3}, {2, 3}, {3, 3}, {3, 3}}},
      {"negative width", {5, 0, 2, 2}, true, {{0, 3}, {0, 3}, {1, 3}, {2, 3}, {3, 3}, {3, 3}}},
      {"height 0", {0, 4, 4, 4}, true, {{0, -1}, {-1, -1}}},
      {"negative height", {0, 4, 4, 2}, true, {{0, -5}, {-5, -5}}},
      {"no callback", {0, 0, 8, 8}, false, {}},
      {"height 2 after the others", {0, 6, 8, 8}, true, {{0, 3}, {0, 3}, {1, 3}, {2, 3}, {3, 3}, {3, 3}}},
  };
  for (int32_t index = 0; index < 2; ++index) {
    // The cases run one after the other on the same filter object: each run
    // opens its own progress run.
    for (const Case& c : cases) {
      // Restarts the call numbers, so that the first call of this case returns 100 again.
      g_calls.clear();
      std::vector<Pixel32> source(kSide * kSide, Pixel32{0, 0, 0, 255});
      std::vector<Pixel32> destination(kSide * kSide, kSentinel);
      const int32_t result = x_.execute(index, 0, source.data(), destination.data(), 0, &c.rect, 0, kSide, 0,
                                        c.callback ? &RecordProgress : nullptr, kUserData);
      std::vector<ProgressCall> expected;
      for (const auto& call : c.calls) expected.push_back({call.first, call.second, kUserData});
      EXPECT_EQ(g_calls, expected) << "filter " << index << ", " << c.label;
      // Every call returned 100 + its number: the run returns the last one's.
      const int32_t closing = c.callback ? 100 + static_cast<int32_t>(c.calls.size()) - 1 : 0;
      EXPECT_EQ(result, closing) << "filter " << index << ", " << c.label;
      // An empty or inverted rectangle must leave each destination pixel alone, even where
      // progress was reported.
      if (c.rect.right <= c.rect.left || c.rect.bottom <= c.rect.top) {
        for (const Pixel32& p : destination) EXPECT_EQ(p, kSentinel) << "filter " << index << ", " << c.label;
      }
    }
  }
}

// Outer and inner run use the same filter index, so they share that filter's progress state. The
// user data shows which run made each call.
TEST_P(PluginTest, ExecuteFromInsideTheCallback) {
  constexpr uintptr_t kInner = 0x1A2B3C4Du;
  constexpr uintptr_t kOuter = kUserData;
  struct Case {
    const char* label;
    size_t nestAtCall;  // the callback call (counted from 0) that runs the inner Execute
    std::vector<ProgressCall> calls;
    int32_t innerResult;
    int32_t outerResult;
  };
  // Outer rectangle 2x2 (maximum 3), inner 2x1 (maximum 1).
  const Case cases[] = {
      // From a row report, while the outer run is open: the inner run opens
      // nothing, reports against the open maximum and closes the run; the
      // outer run then makes no further calls and returns 0.
      {"from a row report", 1,
       {{0, 3, kOuter}, {0, 3, kOuter}, {0, 3, kInner}, {1, 3, kInner}, {3, 3, kInner}}, 104, 0},
      // From the opening call: the outer run is not open yet, so the inner
      // run is a run of its own; the outer one then goes on as usual.
      {"from the opening call", 0,
       {{0, 3, kOuter}, {0, 1, kInner}, {0, 1, kInner}, {1, 1, kInner}, {1, 1, kInner}, {0, 3, kOuter},
        {1, 3, kOuter}, {2, 3, kOuter}, {3, 3, kOuter}, {3, 3, kOuter}},
       104, 109},
  };
  for (int32_t index = 0; index < 2; ++index) {
    for (const Case& c : cases) {
      std::vector<Pixel32> source(kSide * kSide, Pixel32{0, 0, 0, 255});
      std::vector<Pixel32> destination(kSide * kSide, kSentinel);
      // Keeps the pixels of the inner run out of the outer run's destination.
      std::vector<Pixel32> innerDestination(kSide * kSide, kSentinel);
      g_calls.clear();
      // Clears the last case's result back to -1 before the new run is set up.
      g_nested = NestedRun{};
      g_nested.armedAt = c.nestAtCall;
      g_nested.armed = true;
      g_nested.execute = x_.execute;
      g_nested.index = index;
      g_nested.source = source.data();
      g_nested.destination = innerDestination.data();
      g_nested.rect = FilterRect{0, 0, 2, 1};
      g_nested.pitch = kSide;
      g_nested.userData = kInner;
      const FilterRect outer{0, 0, 2, 2};
      const int32_t result =
          x_.execute(index, 0, source.data(), destination.data(), 0, &outer, 0, kSide, 0, &RecordProgress, kOuter);
      EXPECT_EQ(g_calls, c.calls) << "filter " << index << ", " << c.label;
      EXPECT_EQ(g_nested.result, c.innerResult) << "filter " << index << ", " << c.label;
      EXPECT_EQ(result, c.outerResult) << "filter " << index << ", " << c.label;

      // The filter is idle again: the next run opens a run of its own.
      g_calls.clear();
      const FilterRect single{0, 0, 1, 1};
      // Height 1 makes four calls, the last returning 103. Progress state left open by the nested
      // runs would change that count.
      EXPECT_EQ(x_.execute(index, 0, source.data(), destination.data(), 0, &single, 0, kSide, 0, &RecordProgress,
                           kOuter),
                103)
          << "filter " << index << ", " << c.label;
      EXPECT_EQ(g_calls.size(), 4u) << "filter " << index << ", " << c.label;
    }
  }
}

// ---- Indexes that hold no filter ---------------------------------------

TEST_P(PluginTest, IndexesOutsideTheRegistryTouchNothing) {
  // 256 and 257 have the low bytes 0 and 1, so an index cut down to a byte would wrongly reach a
  // real filter.
  const int32_t indexes[] = {-1, 2, 3, 255, 256, 257, INT_MAX, INT_MIN};
  std::vector<Pixel32> source(kSide * kSide, Pixel32{255, 255, 255, 255});
  std::vector<Pixel32> destination(kSide * kSide, kSentinel);
  const FilterRect rect{0, 0, kSide, kSide};
  for (const int32_t index : indexes) {
    g_calls.clear();
    EXPECT_EQ(x_.execute(index, 0, source.data(), destination.data(), 0, &rect, 0, kSide, 0, &RecordProgress,
                         kUserData),
              0)
        << index;
    EXPECT_TRUE(g_calls.empty()) << index;
    // Nothing is read either: null buffers and rectangle are fine.
    EXPECT_EQ(x_.execute(index, 0, nullptr, nullptr, 0, nullptr, 0, 0, 0, &RecordProgress, 0), 0) << index;
    EXPECT_EQ(x_.setup(index, nullptr, 0, 0, 0), 0) << index;
  }
  // One check after the loop is enough, since all indexes were given the same destination and it
  // was never refilled.
  for (const Pixel32& p : destination) EXPECT_EQ(p, kSentinel);
}

// ---- Child processes: settings file location and the host colour -------

std::string ModulePath(HMODULE module) {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(module, path, MAX_PATH);
  return std::string(path, n);
}

// Leaves out the trailing backslash. A path with no backslash comes back whole, because substr
// then runs to the end.
std::string DirectoryOf(const std::string& path) { return path.substr(0, path.find_last_of('\\')); }

class TempDir : public velune::testing::TempDir {
 public:
  TempDir() : velune::testing::TempDir("velune-host-test-") {}

  // The names of the files in it, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    ForEachEntry([&](const WIN32_FIND_DATAA& found) {
      // Skipping directories also drops the "." and ".." entries that a Windows directory search
      // returns.
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.emplace_back(found.cFileName);
    });
    // Sorted so that two listings compare equal whatever order the file system gives the entries
    // in.
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Binary mode keeps the \r\n of the settings as written, so ReadText can compare byte for byte. A
// failed open ends only this helper, not the test that called it.
void WriteText(const std::string& path, const std::string& content) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(content.data(), 1, content.size(), f);
  std::fclose(f);
}

std::string ReadText(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  // A vanished file then shows up as a plain text mismatch in the caller.
  if (f == nullptr) return "<missing>";
  std::string content;
  char chunk[512];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) content.append(chunk, n);
  std::fclose(f);
  return content;
}

// Runs "exe --render-child dll load later probe0 probe1" and returns its
// exit code.
int RunChild(const std::string& exe, const std::string& dll, const char* load, const char* later, const char* probe0,
             const char* probe1) {
  // Both paths are quoted because a temporary directory may have spaces in its name.
  std::string command = "\"" + exe + "\" " + velune::test::kRenderChildFlag + " \"" + dll + "\" " + load + " " +
                        later + " " + probe0 + " " + probe1;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // CreateProcessA takes the command line through a non-const pointer, so it gets a writable copy
  // with its own terminator.
  std::vector<char> line(command.begin(), command.end());
  line.push_back('\0');
  // The child inherits this process's current directory. Its settings can therefore be tied to
  // where the executable lies, not to where it was started.
  if (!CreateProcessA(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return -1;
  }
  // A child still running after 60 seconds gives the exit code STILL_ACTIVE, 259, which matches no
  // expected probe mask.
  WaitForSingleObject(process.hProcess, 60000);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

// Probe results: bit 2 * filter + probe (filter 0 Twincle, 1 Flare).
constexpr int kBothProbesGlow = 0xF;
// Bits 0 and 2: probe 0 glows in both filters.
constexpr int kOnlyProbe0Glows = 0x5;
// Bits 1 and 3: probe 1 glows in both filters.
constexpr int kOnlyProbe1Glows = 0xA;

// Sets Replace in the sections of both filters, so both halves of the probe mask depend on the
// file.
const std::string kDrawColorOnlyIni = "[vl_light]\r\nReplace=0\r\n[vl_twincle]\r\nReplace=0\r\n";
const std::string kWholeImageIni = "[vl_light]\r\nReplace=1\r\n[vl_twincle]\r\nReplace=1\r\n";

// Where two files exist they disagree, so the mask shows which one was read. In the first case the
// DLL's file would make both probes glow (0xF), while the one beside the executable leaves only
// the host colour (0xA).
TEST(HostProcess, SettingsComeFromTheHostExecutablesDirectoryOnly) {
  struct Case {
    const char* label;
    const char* exeDirIni;  // null: no file
    const char* dllDirIni;
    int expected;
  };
  // Host colour C08040 throughout; probe 0 is white, probe 1 the host colour.
  const Case cases[] = {
      {"file beside the exe is read", kDrawColorOnlyIni.c_str(), kWholeImageIni.c_str(), kOnlyProbe1Glows},
      {"file beside the DLL is not", nullptr, kDrawColorOnlyIni.c_str(), kBothProbesGlow},
      {"no file: defaults", nullptr, nullptr, kBothProbesGlow},
  };
  const std::string self = ModulePath(nullptr);
  for (const Case& c : cases) {
    // Fresh directories for each case, so no settings file is carried over from the one before.
    TempDir exeDir, dllDir;
    const std::string exe = exeDir.File("host.exe");
    const std::string dll = dllDir.File("velune_a.ppi");
    ASSERT_TRUE(CopyFileA(self.c_str(), exe.c_str(), FALSE)) << c.label;
    ASSERT_TRUE(CopyFileA(VELUNE_PLUGIN_PATH, dll.c_str(), FALSE)) << c.label;
    if (c.exeDirIni) WriteText(exeDir.File("Filters.ini"), c.exeDirIni);
    if (c.dllDirIni) WriteText(dllDir.File("Filters.ini"), c.dllDirIni);
    // Taken after the set-up and before the child starts, so a later difference comes from the
    // child's run.
    const auto exeNames = exeDir.Names();
    const auto dllNames = dllDir.Names();

    EXPECT_EQ(RunChild(exe, dll, "C08040", "C08040", "FFFFFF", "C08040"), c.expected) << c.label;

    // Execute neither creates nor changes a file.
    EXPECT_EQ(exeDir.Names(), exeNames) << c.label;
    EXPECT_EQ(dllDir.Names(), dllNames) << c.label;
    if (c.exeDirIni) {
      EXPECT_EQ(ReadText(exeDir.File("Filters.ini")), c.exeDirIni) << c.label;
    }
    if (c.dllDirIni) {
      EXPECT_EQ(ReadText(dllDir.File("Filters.ini")), c.dllDirIni) << c.label;
    }
  }
}

TEST(HostProcess, DrawingColourIsTheOneAtLoad) {
  TempDir dir;
  const std::string exe = dir.File("host.exe");
  ASSERT_TRUE(CopyFileA(ModulePath(nullptr).c_str(), exe.c_str(), FALSE));
  WriteText(dir.File("Filters.ini"), kDrawColorOnlyIni);
  // The host picks white after the module was loaded: only pixels of the
  // colour at load time still glow.
  EXPECT_EQ(RunChild(exe, VELUNE_PLUGIN_PATH, "C08040", "FFFFFF", "C08040", "FFFFFF"), kOnlyProbe0Glows);
}

// The copied executable does not export the query. It also ignores the two colour arguments, so
// the 000000 passed for them has no effect on the result.
TEST(HostProcess, HostWithoutTheQueryExportGetsOpaqueWhite) {
  TempDir dir;
  const std::string exe = dir.File("host.exe");
  // The second host program is expected in the same directory as this one.
  const std::string noExport = DirectoryOf(ModulePath(nullptr)) + "\\" + VELUNE_NOEXPORT_HOST;
  ASSERT_TRUE(CopyFileA(noExport.c_str(), exe.c_str(), FALSE)) << noExport;
  WriteText(dir.File("Filters.ini"), kDrawColorOnlyIni);
  EXPECT_EQ(RunChild(exe, VELUNE_PLUGIN_PATH, "000000", "000000", "FFFFFF", "C08040"), kOnlyProbe0Glows);
  // Each probe is one step away from white in a single channel. Neither glows, so the fallback
  // colour is matched exactly and not within a tolerance.
  EXPECT_EQ(RunChild(exe, VELUNE_PLUGIN_PATH, "000000", "000000", "FFFFFE", "FEFFFF"), 0);
}

}  // namespace

int main(int argc, char** argv) {
  // Checked before googletest sees the arguments, so a copy started as a child renders its probes
  // and exits without running any test.
  if (argc >= 2 && std::strcmp(argv[1], velune::test::kRenderChildFlag) == 0) {
    return velune::test::RunRenderChild(argc, argv, &SetHostColor);
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
