// The frame every run follows (progress opening, one report per row and pass,
// closing), the filters' identity and drawing colour, the bounded text copy,
// and the code page 932 bytes of every text the module hands out.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "filters/flare/flare_filter.h"
#include "filters/twincle/twincle_filter.h"
#include "framework/bounded_copy.h"
#include "framework/texts.h"
#include "tests/native/render_fixture.h"

namespace velune {
namespace {

using fixture::Canvas;
using fixture::kOpaqueBlack;
using fixture::kWhite;

struct Call {
  int32_t position;
  int32_t maximum;
  bool operator==(const Call& o) const { return position == o.position && maximum == o.maximum; }
};

void PrintTo(const Call& c, std::ostream* os) { *os << "(" << c.position << ", " << c.maximum << ")"; }

// What the host's callback sees; handed to it through userData. Each call
// returns 1000 plus its number, so the result of a run names its last call.
struct Recorder {
  std::vector<Call> calls;
  bool userDataMatched = true;
  std::function<void(Recorder&)> onCall;  // runs during the call, after it is recorded
};

int32_t VL_STDCALL RecordProgress(int32_t position, int32_t maximum, uintptr_t userData) {
  auto* r = reinterpret_cast<Recorder*>(userData);
  r->calls.push_back({position, maximum});
  const auto n = static_cast<int32_t>(r->calls.size());
  if (r->onCall) r->onCall(*r);
  return 1000 + n - 1;
}

// Either filter, behind one interface; both run the same frame.
struct AnyFilter {
  virtual ~AnyFilter() = default;
  virtual FilterBase& base() = 0;
  virtual int32_t Render(const ExecuteParams* p) = 0;
};

// The filter of a settings record, run with the record's defaults.
template <typename Settings, const Settings& kDefaults>
struct AnyOf final : AnyFilter {
  typename fixture::FilterFor<Settings>::Type f;
  FilterBase& base() override { return f; }
  int32_t Render(const ExecuteParams* p) override { return f.Render(p, kDefaults); }
};

enum class Kind { kFlare, kTwincle };

std::unique_ptr<AnyFilter> Make(Kind k) {
  if (k == Kind::kFlare) return std::make_unique<AnyOf<FlareSettings, kFlareDefaults>>();
  return std::make_unique<AnyOf<TwincleSettings, kTwincleDefaults>>();
}

class FrameTest : public ::testing::TestWithParam<Kind> {
 protected:
  std::unique_ptr<AnyFilter> filter = Make(GetParam());
};

std::string KindName(const ::testing::TestParamInfo<Kind>& kind) {
  return kind.param == Kind::kFlare ? "Flare" : "Twincle";
}

INSTANTIATE_TEST_SUITE_P(Filters, FrameTest, ::testing::Values(Kind::kFlare, Kind::kTwincle), KindName);

// A rectangle that need not have pixels: its own tiny buffer, all canaries.
struct RawRun {
  std::vector<Pixel32> source = std::vector<Pixel32>(16, kWhite);
  std::vector<Pixel32> destination = std::vector<Pixel32>(16, fixture::kCanary);
  FilterRect rect;
  explicit RawRun(FilterRect r) : rect(r) {}
  ExecuteParams Params(Recorder* rec) {
    ExecuteParams p{};
    p.source = source.data();
    p.destination = destination.data();
    p.rect = &rect;
    p.pitch = 4;
    p.progress = rec != nullptr ? &RecordProgress : nullptr;
    p.userData = reinterpret_cast<uintptr_t>(rec);
    return p;
  }
  bool Untouched() const {
    for (const Pixel32& p : destination)
      if (p != fixture::kCanary) return false;
    return true;
  }
};

TEST_P(FrameTest, CallSequenceForEachHeight) {
  struct Case {
    const char* name;
    FilterRect rect;
    std::vector<Call> calls;
  };
  const Case cases[] = {
      {"height 1", {0, 0, 3, 1}, {{0, 1}, {0, 1}, {1, 1}, {1, 1}}},
      {"height 3", {0, 0, 3, 3}, {{0, 5}, {0, 5}, {1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}, {5, 5}}},
      {"width 0, height 2", {1, 0, 1, 2}, {{0, 3}, {0, 3}, {1, 3}, {2, 3}, {3, 3}, {3, 3}}},
      {"width -2, height 2", {3, 0, 1, 2}, {{0, 3}, {0, 3}, {1, 3}, {2, 3}, {3, 3}, {3, 3}}},
      {"height 0", {0, 1, 3, 1}, {{0, -1}, {-1, -1}}},
      {"height -2", {0, 3, 3, 1}, {{0, -5}, {-5, -5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawRun run(c.rect);
    Recorder rec;
    const ExecuteParams params = run.Params(&rec);
    const int32_t result = filter->Render(&params);
    EXPECT_EQ(rec.calls, c.calls);
    EXPECT_EQ(result, 1000 + static_cast<int32_t>(c.calls.size()) - 1) << "the closing call's result";
    EXPECT_EQ(filter->base().progressActive, 0);
    const bool hasPixels = c.rect.right > c.rect.left && c.rect.bottom > c.rect.top;
    if (!hasPixels) {
      EXPECT_TRUE(run.Untouched());
    }
  }
}

TEST_P(FrameTest, WithoutACallbackNothingIsCalledAndTheResultIsZero) {
  Canvas c(4, 3, kOpaqueBlack);
  c.in(1, 1) = kWhite;
  const ExecuteParams params = c.Params(nullptr, 12345);
  EXPECT_EQ(filter->Render(&params), 0);
  EXPECT_EQ(filter->base().progressActive, 0);
  EXPECT_EQ(c.out(1, 1), kWhite);
}

TEST_P(FrameTest, EveryCallCarriesTheUserValueAndEachRunItsOwnMaximum) {
  Canvas tall(2, 5, kOpaqueBlack);
  Canvas flat(2, 2, kOpaqueBlack);
  Recorder rec;
  const ExecuteParams first = tall.Params(&RecordProgress, reinterpret_cast<uintptr_t>(&rec));
  filter->Render(&first);
  ASSERT_EQ(rec.calls.size(), 12u);
  for (const Call& call : rec.calls) EXPECT_EQ(call.maximum, 9);
  Recorder again;
  const ExecuteParams second = flat.Params(&RecordProgress, reinterpret_cast<uintptr_t>(&again));
  filter->Render(&second);
  EXPECT_EQ(again.calls, (std::vector<Call>{{0, 3}, {0, 3}, {1, 3}, {2, 3}, {3, 3}, {3, 3}}));
}

// The callback runs the same filter again during the outer run's first pass:
// the inner run reports against the open run's maximum and closes it, and the
// outer run then makes no further call, still finishes its picture, and
// returns 0.
TEST_P(FrameTest, NestedRunFromTheCallbackClosesTheOuterRun) {
  Canvas outer(5, 3, kOpaqueBlack);
  outer.in(1, 2) = kWhite;
  Canvas inner(4, 2, kOpaqueBlack);
  Canvas plain(5, 3, kOpaqueBlack);
  plain.in(1, 2) = kWhite;
  {
    const ExecuteParams p = plain.Params();
    filter->Render(&p);
  }

  Recorder rec;
  int32_t innerResult = -1;
  AnyFilter* f = filter.get();
  rec.onCall = [&](Recorder& r) {
    if (r.calls.size() != 3) return;  // during the first-pass report of row 1
    const ExecuteParams p = inner.Params(&RecordProgress, reinterpret_cast<uintptr_t>(&r));
    innerResult = f->Render(&p);
  };
  const ExecuteParams params = outer.Params(&RecordProgress, reinterpret_cast<uintptr_t>(&rec));
  EXPECT_EQ(filter->Render(&params), 0);
  EXPECT_EQ(rec.calls, (std::vector<Call>{{0, 5}, {0, 5}, {1, 5},             // outer: open, rows 0 and 1
                                          {0, 5}, {1, 5}, {2, 5}, {3, 5}, {5, 5}}));  // inner: 2 + 2 rows, close
  EXPECT_EQ(innerResult, 1007);
  EXPECT_EQ(filter->base().progressActive, 0);
  EXPECT_EQ(outer.Inside(), plain.Inside());
}

TEST(FilterIdentity, NamesKindsAndDefaults) {
  struct Minimal final : FilterBase {
    int32_t Execute(const ExecuteParams*) override { return 0; }
  };
  auto expectField = [](const char (&field)[127], const char* text) {
    const size_t n = std::strlen(text);
    EXPECT_EQ(std::string(field, n), std::string(text));
    for (size_t k = n; k < 127; ++k) ASSERT_EQ(field[k], '\0') << "byte " << k;  // filled by the bounded copy
  };
  Minimal base;
  expectField(base.name, texts::kFilterBaseName);
  expectField(base.kind, texts::kFilterBaseKind);
  EXPECT_EQ(base.progressActive, 0);
  SetupParams setup{};
  EXPECT_EQ(base.Setup(&setup), 1);

  FlareFilter flare;
  expectField(flare.name, texts::kFlareName);
  expectField(flare.kind, texts::kCameraKind);
  EXPECT_EQ(flare.progressActive, 0);
  TwincleFilter twincle;
  expectField(twincle.name, texts::kTwincleName);
  expectField(twincle.kind, texts::kCameraKind);
  EXPECT_EQ(twincle.progressActive, 0);
}

TEST(FilterIdentity, DrawingColourIsTakenOnceAtConstruction) {
  auto same = [](const DrawColor& a, const DrawColor& b) { return std::memcmp(a.bytes, b.bytes, 4) == 0; };
  const DrawColor red{{0, 0, 255, 9}};
  const DrawColor blue{{255, 0, 0, 0}};
  SetNativeHostDrawColor(&red);
  FlareFilter flare;
  TwincleFilter twincle;
  EXPECT_TRUE(same(flare.drawColor, red));
  EXPECT_TRUE(same(twincle.drawColor, red));
  SetNativeHostDrawColor(&blue);
  EXPECT_TRUE(same(flare.drawColor, red)) << "not asked again";
  SetNativeHostDrawColor(nullptr);
  FlareFilter unanswered;
  EXPECT_TRUE(same(unanswered.drawColor, FilterBase::kFallbackDrawColor));
}

TEST(BoundedCopy, WritesExactlyNBytes) {
  struct Case {
    const char* source;
    uint32_t n;
    std::string written;  // the first n bytes afterwards
  };
  const Case cases[] = {
      {"Flare...", 7, "Flare.."},                                     // cut, no terminator
      {"Flare...", 8, "Flare..."},                                    // exactly n characters: no terminator
      {"Flare...", 9, std::string("Flare...\0", 9)},                  // terminator fits
      {"Camera|x", 12, std::string("Camera|x\0\0\0\0", 12)},          // the rest filled with NUL
      {"", 3, std::string("\0\0\0", 3)},
      {"abc", 0, ""},                                                 // nothing at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.source << " n " << c.n);
    char buffer[32];
    std::memset(buffer, '#', sizeof buffer);
    BoundedCopy(buffer, c.source, c.n);
    EXPECT_EQ(std::string(buffer, c.n), c.written);
    for (size_t k = c.n; k < sizeof buffer; ++k) ASSERT_EQ(buffer[k], '#') << "byte " << k << " written";
  }
  // The 15-byte kind text with a length of 40: 15 text bytes and 25 NULs.
  char kind[48];
  std::memset(kind, '#', sizeof kind);
  BoundedCopy(kind, texts::kCameraKind, 40);
  EXPECT_EQ(std::strlen(texts::kCameraKind), 15u);
  EXPECT_EQ(std::string(kind, 40), std::string(texts::kCameraKind) + std::string(25, '\0'));
  EXPECT_EQ(kind[40], '#');
}

// Reads the C string literal that starts at `at` (several adjacent literals
// joined), handling the escapes the header uses.
std::string ParseLiteral(const std::string& line, size_t at) {
  std::string out;
  size_t k = at;
  while (k < line.size()) {
    while (k < line.size() && line[k] == ' ') ++k;
    if (k >= line.size() || line[k] != '"') break;
    ++k;
    while (k < line.size() && line[k] != '"') {
      if (line[k] != '\\') {
        out += line[k++];
        continue;
      }
      ++k;
      if (line[k] == 'x') {
        ++k;
        unsigned v = 0;
        while (k < line.size() && std::isxdigit(static_cast<unsigned char>(line[k]))) {
          v = v * 16 + static_cast<unsigned>(std::stoi(std::string(1, line[k]), nullptr, 16));
          ++k;
        }
        out += static_cast<char>(v);
      } else {
        out += line[k++];
      }
    }
    ++k;
  }
  return out;
}

std::string ToCp932(const std::string& utf8) {
  iconv_t cd = iconv_open("CP932", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return "<no CP932 converter>";
  std::string in = utf8;
  std::string out(in.size() * 2 + 4, '\0');
  char* inPtr = in.data();
  char* outPtr = out.data();
  size_t inLeft = in.size(), outLeft = out.size();
  const size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1)) return "<not convertible>";
  out.resize(out.size() - outLeft);
  return out;
}

// Every text in the header is the code page 932 form of the UTF-8 text in
// its comment; texts without a comment are plain ASCII.
TEST(Texts, AreTheCodePage932FormOfTheirComments) {
  std::ifstream file(std::string(VELUNE_SOURCE_DIR) + "/framework/texts.h");
  ASSERT_TRUE(file.good());
  const std::regex declaration(R"(^inline constexpr char (k\w+)\[\] = )");
  std::map<std::string, std::string> parsed;
  std::string line;
  while (std::getline(file, line)) {
    std::smatch m;
    if (!std::regex_search(line, m, declaration)) continue;
    const std::string name = m[1];
    const std::string bytes = ParseLiteral(line, static_cast<size_t>(m.length(0)));
    parsed[name] = bytes;
    const size_t comment = line.rfind(";  // ");
    SCOPED_TRACE(name);
    if (comment == std::string::npos) {
      for (char ch : bytes) EXPECT_GE(static_cast<signed char>(ch), 0) << "8-bit text without its UTF-8 comment";
      continue;
    }
    EXPECT_EQ(bytes, ToCp932(line.substr(comment + 6)));
  }
  // The parse reads the literals as the compiler does.
  const std::pair<const char*, const char*> known[] = {
      {"kFilterBaseName", texts::kFilterBaseName}, {"kFilterBaseKind", texts::kFilterBaseKind},
      {"kCameraKind", texts::kCameraKind},         {"kFlareName", texts::kFlareName},
      {"kTwincleName", texts::kTwincleName},       {"kPatternCross", texts::kPatternCross},
      {"kPatternDiagonalCross", texts::kPatternDiagonalCross}, {"kPatternSnowCross", texts::kPatternSnowCross},
      {"kPatternSunnyCross", texts::kPatternSunnyCross},       {"kModuleNotice", texts::kModuleNotice},
  };
  for (const auto& [name, text] : known) EXPECT_EQ(parsed[name], std::string(text)) << name;
  EXPECT_EQ(std::string(texts::kFlareName), "Flare...|\x93\xa7\x89\xdf\x8c\xf5...");
  EXPECT_LE(std::strlen(texts::kModuleNotice), 127u);
  EXPECT_LE(std::strlen(texts::kDefaultNotice), 127u);
}

}  // namespace
}  // namespace velune
