// The fast renderers against the plain ones, byte for byte, over many random
// cases: small rectangles inside larger buffers with canary pixels around
// them, every pattern, both source modes, transparent and semi-transparent
// pixels, extreme Range and Value settings, 1 to 8 threads and every way of
// working a band. The progress calls must match too, and come from the
// calling thread. One body runs both filters.
//
// The cases come from fixed seeds. For a longer run:
//   VELUNE_DIFF_ITERATIONS=20000 ./velune_tests --gtest_filter='Differential*'
// (VELUNE_DIFF_SEED picks another starting seed.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "filters/params/filter_params.h"
#include "framework/render_options.h"
#include "tests/native/render_fixture.h"

namespace velune {
namespace {

using fixture::Canvas;
using fixture::Layout;

class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // A number in [lo, hi].
  int32_t In(int32_t lo, int32_t hi) {
    return static_cast<int32_t>(lo + static_cast<int64_t>(Next() % (static_cast<uint64_t>(hi - lo) + 1)));
  }
  uint8_t Byte() { return static_cast<uint8_t>(Next()); }
  template <typename T, size_t N>
  T Pick(const T (&items)[N]) {
    return items[Next() % N];
  }

 private:
  uint64_t state_;
};

uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return std::strtoull(text, nullptr, 10);
}

// A small rectangle at (left, top) of a larger buffer, of one of five kinds
// of content.
std::unique_ptr<Canvas> MakePicture(Random& rnd) {
  const int32_t sizes[] = {1, 1, 2, 3, 5, 8, 13, 21, 34, 64};
  Layout layout;
  layout.width = rnd.Next() % 3 == 0 ? rnd.Pick(sizes) : rnd.In(1, 48);
  layout.height = rnd.Next() % 3 == 0 ? rnd.Pick(sizes) : rnd.In(1, 48);
  layout.left = rnd.In(0, 4);
  layout.top = rnd.In(0, 4);
  layout.rightMargin = rnd.In(0, 4);
  layout.bottomMargin = rnd.In(0, 4);
  // Outside the rectangle bright opaque pixels, which must never glow.
  auto p = std::make_unique<Canvas>(layout, fixture::kOpaqueBlack);

  const int kind = rnd.In(0, 4);
  const Pixel32 palette[] = {{255, 255, 255, 255}, {0, 0, 255, 255}, {40, 200, 90, 255}, {3, 1, 0, 255},
                             {250, 250, 10, 128},  {9, 9, 9, 0},     {255, 0, 255, 1}};
  for (int32_t i = 0; i < p->height(); ++i) {
    for (int32_t j = 0; j < p->width(); ++j) {
      Pixel32 px{0, 0, 0, 255};
      switch (kind) {
        case 0:  // noise, any alpha
          px = Pixel32{rnd.Byte(), rnd.Byte(), rnd.Byte(), rnd.Byte()};
          break;
        case 1:  // a few lights on black
          if (rnd.Next() % 16 == 0) px = rnd.Pick(palette);
          break;
        case 2:  // dense and bright, nearly all opaque
          px = Pixel32{static_cast<uint8_t>(rnd.In(1, 255)), static_cast<uint8_t>(rnd.In(0, 255)),
                       static_cast<uint8_t>(rnd.In(0, 255)), rnd.Next() % 8 == 0 ? rnd.Byte() : uint8_t{255}};
          break;
        case 3:  // dim: amounts at their minimum
          px = Pixel32{static_cast<uint8_t>(rnd.In(0, 3)), static_cast<uint8_t>(rnd.In(0, 3)),
                       static_cast<uint8_t>(rnd.In(0, 3)), rnd.Next() % 4 == 0 ? uint8_t{0} : uint8_t{255}};
          break;
        default:  // palette colours, transparent and semi-transparent among them
          px = rnd.Pick(palette);
          break;
      }
      p->in(i, j) = px;
    }
  }
  return p;
}

// A drawing colour that occurs inside the rectangle (or, now and then, one
// that does not).
DrawColor PickDrawColor(Random& rnd, Canvas& p) {
  if (rnd.Next() % 5 == 0) return DrawColor{{rnd.Byte(), rnd.Byte(), rnd.Byte(), 0}};
  const int32_t i = rnd.In(0, p.height() - 1), j = rnd.In(0, p.width() - 1);
  const Pixel32 px = p.in(i, j);
  return DrawColor{{px.b, px.g, px.r, rnd.Byte()}};
}

int32_t PickRange(Random& rnd) {
  const int32_t special[] = {-7, -1, 0, 1, 2, 3, 4, 10, 30, 63, 64, 100, 509, 510, 27720};
  return rnd.Next() % 2 == 0 ? rnd.Pick(special) : rnd.In(0, 40);
}

int32_t PickValue(Random& rnd) {
  const int32_t special[] = {std::numeric_limits<int32_t>::min(), -100, -1, 0, 1, 3, 10, 80, 1000,
                             8421504, 8421505, 100000000, std::numeric_limits<int32_t>::max()};
  return rnd.Next() % 2 == 0 ? rnd.Pick(special) : rnd.In(0, 200);
}

// What a run did: the destination buffer and the progress calls.
struct Outcome {
  std::vector<Pixel32> destination;
  std::vector<int32_t> calls;  // position, maximum, position, maximum, ...
  bool foreignThread = false;
  int32_t result = 0;
};

struct CallLog {
  std::vector<int32_t>* calls;
  std::thread::id caller;
  bool* foreignThread;
};

int32_t VL_STDCALL LogProgress(int32_t position, int32_t maximum, uintptr_t userData) {
  CallLog* log = reinterpret_cast<CallLog*>(userData);
  log->calls->push_back(position);
  log->calls->push_back(maximum);
  if (std::this_thread::get_id() != log->caller) *log->foreignThread = true;
  return position ^ 0x5a;
}

// One run through the filter's own path, the host's progress callback logged.
template <typename Settings>
Outcome RunFilter(Canvas& picture, const DrawColor& color, const Settings& settings, const RenderOptions& options,
                  bool withProgress) {
  Outcome out;
  picture.ResetDestination();
  CallLog log{&out.calls, std::this_thread::get_id(), &out.foreignThread};
  const ExecuteParams params =
      picture.Params(withProgress ? &LogProgress : nullptr, reinterpret_cast<uintptr_t>(&log));
  typename fixture::FilterFor<Settings>::Type filter;
  filter.drawColor = color;
  out.result = filter.Render(&params, settings, options);
  out.destination = picture.destination();
  return out;
}

std::string Describe(const FlareSettings& s) {
  std::ostringstream o;
  o << "Range " << s.Range << ", Value " << s.Value << ", Replace " << s.Replace;
  return o.str();
}
std::string Describe(const TwincleSettings& s) {
  std::ostringstream o;
  o << "Range " << s.Range << ", Value " << s.Value << ", Replace " << s.Replace << ", Hoko " << s.Hoko;
  return o.str();
}

template <typename Settings>
std::string Describe(const Canvas& p, const DrawColor& c, const Settings& settings, const RenderOptions& o) {
  std::ostringstream s;
  s << p.width() << "x" << p.height() << " at (" << p.rect().left << "," << p.rect().top << ") pitch " << p.pitch()
    << ", " << Describe(settings) << ", draw colour " << int{c.bytes[0]} << "/" << int{c.bytes[1]} << "/"
    << int{c.bytes[2]} << ", threads " << o.threads << ", method " << static_cast<int>(o.method) << ", band rows "
    << o.bandRows << ", window rows " << o.windowRows;
  return s.str();
}

// The first differing pixel, as text; empty when the buffers are equal.
std::string FirstDifference(const Canvas& p, const std::vector<Pixel32>& want, const std::vector<Pixel32>& got) {
  for (size_t n = 0; n < want.size(); ++n) {
    if (want[n] == got[n]) continue;
    std::ostringstream s;
    const size_t y = n / static_cast<size_t>(p.pitch()), x = n % static_cast<size_t>(p.pitch());
    s << "buffer (" << y << ", " << x << "): want " << int{want[n].b} << "/" << int{want[n].g} << "/"
      << int{want[n].r} << "/" << int{want[n].a} << ", got " << int{got[n].b} << "/" << int{got[n].g} << "/"
      << int{got[n].r} << "/" << int{got[n].a};
    return s.str();
  }
  return std::string();
}

RenderOptions FastOptions(Random& rnd) {
  RenderOptions o;
  o.threads = rnd.In(1, 8);
  const FastMethod methods[] = {FastMethod::kAuto, FastMethod::kSpread, FastMethod::kGather, FastMethod::kSums};
  o.method = rnd.Pick(methods);
  // Now and then bands of a few rows and a window of a few rows (raised to
  // what a band row and its Range need), so that band, chunk and window
  // edges fall inside the picture.
  if (rnd.Next() % 2 == 0) o.bandRows = rnd.In(1, 6);
  if (rnd.Next() % 2 == 0) o.windowRows = rnd.In(1, 20);
  return o;
}

// The settings of a random case, for each filter.
FlareSettings PickSettings(Random& rnd, const FlareSettings*) {
  const int32_t replaces[] = {1, 1, 0, 2, -1};
  return FlareSettings{PickRange(rnd), PickValue(rnd), rnd.Pick(replaces)};
}
TwincleSettings PickSettings(Random& rnd, const TwincleSettings*) {
  const int32_t replaces[] = {1, 1, 0, 2, -1};
  const int32_t patterns[] = {0, 1, 2, 2, 3, -1, 4};
  return TwincleSettings{PickRange(rnd), PickValue(rnd), rnd.Pick(replaces), rnd.Pick(patterns)};
}

// The plain renderer's run.
template <typename Settings>
Outcome ReferenceRun(Canvas& picture, const DrawColor& color, const Settings& settings, bool withProgress) {
  RenderOptions reference;
  reference.reference = true;
  return RunFilter(picture, color, settings, reference, withProgress);
}

// The fast run equals the plain one (want): the same destination buffer, the
// same progress calls and result, every call on the calling thread.
template <typename Settings>
void ExpectSameRun(const Outcome& want, Canvas& picture, const DrawColor& color, const Settings& settings,
                   const RenderOptions& fast, bool withProgress, const std::string& label) {
  const Outcome got = RunFilter(picture, color, settings, fast, withProgress);
  const std::string where = label + Describe(picture, color, settings, fast);
  ASSERT_EQ(FirstDifference(picture, want.destination, got.destination), "") << where;
  ASSERT_EQ(want.calls, got.calls) << where;
  ASSERT_EQ(want.result, got.result) << where;
  ASSERT_FALSE(got.foreignThread) << where;
}

template <typename Settings>
void FastEqualsReference(uint64_t seedOffset) {
  const uint64_t iterations = EnvNumber("VELUNE_DIFF_ITERATIONS", 400);
  Random rnd(EnvNumber("VELUNE_DIFF_SEED", 20240601) * 2 + seedOffset);
  for (uint64_t n = 0; n < iterations; ++n) {
    const std::unique_ptr<Canvas> picture = MakePicture(rnd);
    const DrawColor color = PickDrawColor(rnd, *picture);
    const Settings settings = PickSettings(rnd, static_cast<const Settings*>(nullptr));
    const RenderOptions fast = FastOptions(rnd);
    const bool withProgress = rnd.Next() % 2 == 0;
    ExpectSameRun(ReferenceRun(*picture, color, settings, withProgress), *picture, color, settings, fast, withProgress,
                  "case " + std::to_string(n) + ": ");
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(Differential, FlareFastEqualsReference) { FastEqualsReference<FlareSettings>(1); }
TEST(Differential, TwincleFastEqualsReference) { FastEqualsReference<TwincleSettings>(2); }

// The progress a render call reports, and whether from the calling thread.
class ProgressLog final : public ProgressSink {
 public:
  void Begin(int32_t height) override { Log(-1 - height); }
  void Row(int32_t position) override { Log(position); }
  void End() override { Log(INT32_MIN); }
  std::vector<int32_t> calls;
  bool foreignThread = false;

 private:
  void Log(int32_t call) {
    calls.push_back(call);
    if (std::this_thread::get_id() != caller_) foreignThread = true;
  }
  std::thread::id caller_ = std::this_thread::get_id();
};

// An angle near an axis or a diagonal (steep and shallow arms, both ways
// round, on both sides), at a slope of few rows per column, or anywhere.
double PickAngle(Random& rnd) {
  const double nudges[] = {0.0, 1e-7, -1e-7, 0.01, -0.01, 0.3, -0.3, 1.1, -1.1, 3.0, -7.3};
  const double slopes[] = {26.565051177077990, 18.434948822922010, 63.434948822922010, 7.3, 33.69, 14.04};
  switch (rnd.In(0, 2)) {
    case 0: return 45.0 * rnd.In(-8, 8) + rnd.Pick(nudges);
    case 1: return rnd.Pick(slopes) + 90.0 * rnd.In(-4, 3);
    default: return static_cast<double>(rnd.In(-3600000, 3600000)) / 10000.0;
  }
}

// The custom star: the fast passes (spread, gather or either per band, the
// Cross pattern's renderer where the arms are its) against the plain pass,
// byte for byte, with the same progress, through the render call.
TEST(Differential, StarFastEqualsReference) {
  const uint64_t iterations = EnvNumber("VELUNE_DIFF_ITERATIONS", 400);
  Random rnd(EnvNumber("VELUNE_DIFF_SEED", 20240601) * 2 + 3);
  for (uint64_t n = 0; n < iterations; ++n) {
    const std::unique_ptr<Canvas> picture = MakePicture(rnd);
    FilterParams params = SettingsDefaults(FilterKind::kTwincle);
    const TwincleSettings settings = PickSettings(rnd, static_cast<const TwincleSettings*>(nullptr));
    params.range = settings.Range;
    params.value = settings.Value;
    params.source = settings.Replace;
    params.drawColor = PickDrawColor(rnd, *picture);
    params.arms = rnd.Next() % 4 == 0 ? 4 : rnd.In(1, 16);
    params.angle = rnd.Next() % 4 == 0 ? 90.0 * rnd.In(-4, 4) : PickAngle(rnd);
    if (rnd.Next() % 4 == 0) params.threshold = rnd.In(1, 254);
    const RenderOptions fast = FastOptions(rnd);
    std::ostringstream where;
    where << "case " << n << ": " << picture->width() << "x" << picture->height() << ", Range " << params.range
          << ", Value " << params.value << ", Replace " << params.source << ", arms " << params.arms << ", angle "
          << params.angle << ", threshold " << params.threshold << ", threads " << fast.threads << ", method "
          << static_cast<int>(fast.method) << ", band rows " << fast.bandRows;

    RenderOptions plain;
    plain.reference = true;
    picture->ResetDestination();
    ProgressLog wantCalls;
    RenderFilter(picture->View(), picture->rect(), params, plain, &wantCalls);
    const std::vector<Pixel32> want = picture->destination();
    picture->ResetDestination();
    ProgressLog gotCalls;
    RenderFilter(picture->View(), picture->rect(), params, fast, &gotCalls);
    ASSERT_EQ(FirstDifference(*picture, want, picture->destination()), "") << where.str();
    ASSERT_EQ(picture->OutsideWritten(), 0) << where.str();
    ASSERT_EQ(wantCalls.calls, gotCalls.calls) << where.str();
    ASSERT_FALSE(gotCalls.foreignThread) << where.str();
  }
}

}  // namespace
}  // namespace velune

namespace velune {
namespace {

// Band and window edges: sources exactly Range rows above and below a band
// boundary (and one row nearer and farther), in bands of one row and of a
// few, with the smallest window (a chunk of one row) and the whole picture.
template <typename Settings>
void BandEdges(const Settings& settings) {
  const struct {
    int32_t bandRows;
    int32_t boundary;  // the row where a band begins
  } layouts[] = {{1, 9}, {4, 8}, {5, 10}, {3, 12}};
  for (const auto& layout : layouts) {
    const int32_t range = settings.Range;
    Canvas p(Layout{17, 2 * range + 12, 1, 2, 3, 1}, fixture::kOpaqueBlack);
    const int32_t b = layout.boundary;
    const int32_t rows[] = {b - range - 1, b - range, b - range + 1, b + range - 2, b + range - 1, b + range};
    int32_t column = 0;
    for (const int32_t row : rows) {
      if (row < 0 || row >= p.height()) continue;
      p.in(row, column % p.width()) = Pixel32{static_cast<uint8_t>(60 + 30 * column), 200, 255, 255};
      p.in(row, (column + 7) % p.width()) = Pixel32{9, 250, static_cast<uint8_t>(100 + 20 * column), 255};
      column += 3;
    }
    const DrawColor color{{0, 0, 0, 0}};
    const Outcome want = ReferenceRun(p, color, settings, true);
    for (const FastMethod method : {FastMethod::kAuto, FastMethod::kSpread, FastMethod::kGather, FastMethod::kSums})
      for (const int32_t windowRows : {0, 1}) {
        RenderOptions fast;
        fast.method = method;
        fast.threads = 3;
        fast.bandRows = layout.bandRows;
        fast.windowRows = windowRows;
        ExpectSameRun(want, p, color, settings, fast, true, "band edge at row " + std::to_string(b) + ": ");
        if (::testing::Test::HasFatalFailure()) return;
      }
  }
}

TEST(Differential, BandAndWindowEdges) {
  for (const int32_t range : {1, 2, 5, 9}) {
    BandEdges(FlareSettings{range, 40, 1});
    for (const int32_t pattern : {kCross, kSunnyCross, kSnowCross, kDiagonalCross}) BandEdges(TwincleSettings{range, 40, 1, pattern});
  }
}

// Twincle's sums along the arms work tiles of 256 columns and 64 rows in
// bands: pictures wider than a tile (its last one narrower than a vector),
// and bands of more than a tile's rows; lights dense and dim mixed, bright
// ones on the first and last rows and columns and on the tiles' edges;
// arms up to the sums' longest (64 steps beside arms along rows or columns,
// 128 for the diagonal pattern) and beyond, and near the
// picture's size; starts up to the largest the sums take (Value 40) and
// beyond (41, 1000); both source modes and every pattern.
TEST(Differential, TwincleSumsTileEdges) {
  const struct {
    int32_t width, height;
  } sizes[] = {{600, 23}, {257, 70}, {9, 140}};
  const struct {
    int32_t range, value;
  } strengths[] = {{1, 40}, {10, 40}, {10, 41}, {10, 1000}, {64, 3}, {65, 3}, {128, 3}, {129, 3}, {600, 1}};
  for (const auto& size : sizes) {
    Canvas p(Layout{size.width, size.height, 3, 2, 1, 2}, fixture::kOpaqueBlack);
    Random rnd(static_cast<uint64_t>(size.width) * 1000 + static_cast<uint64_t>(size.height));
    for (int32_t i = 0; i < p.height(); ++i)
      for (int32_t j = 0; j < p.width(); ++j) {
        const uint64_t kind = rnd.Next() % 4;
        if (kind == 0) continue;  // black: no source
        const uint8_t top = kind == 1 ? 255 : 4;
        p.in(i, j) = Pixel32{static_cast<uint8_t>(rnd.In(0, top)), static_cast<uint8_t>(rnd.In(0, top)),
                             static_cast<uint8_t>(rnd.In(1, top)), 255};
      }
    const Pixel32 bright{255, 90, 200, 255};
    for (const int32_t column : {0, 1, 255, 256, 511, 512, size.width - 2, size.width - 1})
      for (const int32_t row : {0, 1, 63, 64, size.height - 2, size.height - 1})
        if (column >= 0 && column < size.width && row >= 0 && row < size.height) p.in(row, column) = bright;
    for (const auto& strength : strengths)
      for (const int32_t pattern : {int32_t{kCross}, int32_t{kSunnyCross}, int32_t{kSnowCross}, int32_t{kDiagonalCross}, -1})
        for (const int32_t replace : {kWholeImage, kDrawColorOnly}) {
          const TwincleSettings settings{strength.range, strength.value, replace, pattern};
          const DrawColor color{{bright.b, bright.g, bright.r, 0}};
          const Outcome want = ReferenceRun(p, color, settings, false);
          for (const int32_t bandRows : {0, 100}) {
            RenderOptions fast;
            fast.method = FastMethod::kSums;
            fast.threads = 3;
            fast.bandRows = bandRows;
            ExpectSameRun(want, p, color, settings, fast, false, "");
            if (::testing::Test::HasFatalFailure()) return;
          }
        }
  }
}

// Ranges beyond the picture: a gather then goes on past its list of nearest
// offsets, row by row of the disc, and amount levels cover many rings; and
// pictures wider than a tile of the whole-disc sums. Every
// pixel a source (one black pixel among them), or one in `sparse` a source,
// so that channels stay unsaturated and gathers walk the whole disc.
TEST(Differential, FlareLargeRange) {
  Random rnd(77);
  const struct {
    int32_t width, height, range, value;
    uint8_t brightest;
    int sparse;
  } cases[] = {
      {64, 64, 65, 10, 12, 1},     {64, 64, 100, 10, 255, 1}, {64, 64, 300, 1, 255, 1},  {64, 64, 5000, 10, 40, 1},
      {64, 64, 27720, 1000, 9, 1}, {97, 3, 4000, 10, 255, 1}, {3, 97, 4000, 10, 30, 1}, {64, 40, 64, 3, 255, 1},
      {64, 64, 100, 10, 255, 40},  {64, 64, 3000, 10, 255, 90}, {60, 50, 70, 1, 60, 15},  {64, 64, 64, 80, 255, 300},
      // Wider than a tile of whole discs.
      {1100, 9, 5, 10, 255, 1},     {1030, 12, 7, 3, 120, 4},
  };
  for (const auto& c : cases) {
    Layout layout;
    layout.width = c.width;
    layout.height = c.height;
    layout.left = 1;
    layout.top = 2;
    layout.rightMargin = 2;
    layout.bottomMargin = 1;
    Canvas p(layout, fixture::kOpaqueBlack);
    for (int32_t i = 0; i < p.height(); ++i)
      for (int32_t j = 0; j < p.width(); ++j) {
        const uint8_t top = c.brightest;
        Pixel32 px{static_cast<uint8_t>(rnd.In(1, top)), static_cast<uint8_t>(rnd.In(0, top)),
                   static_cast<uint8_t>(rnd.In(0, top)), 255};
        if (c.sparse > 1 && rnd.Next() % static_cast<uint64_t>(c.sparse) != 0) px = Pixel32{0, 0, 0, 255};
        if (i == p.height() / 2 && j == p.width() / 3) px = Pixel32{0, 0, 0, 255};
        p.in(i, j) = px;
      }
    const FlareSettings settings{c.range, c.value, 1};
    const DrawColor color{{0, 0, 0, 0}};
    const Outcome want = ReferenceRun(p, color, settings, true);
    for (const FastMethod method : {FastMethod::kAuto, FastMethod::kSpread, FastMethod::kGather}) {
      for (const int32_t threads : {1, 3}) {
        RenderOptions fast;
        fast.method = method;
        fast.threads = threads;
        ExpectSameRun(want, p, color, settings, fast, true, "");
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

// A picture wide enough that a spread by kernel rows sums a band a few rows
// at a time (21 rows at 3000 columns): sources on the rows around those
// edges and on the first and last columns, Range near the picture's height.
TEST(Differential, FlareKernelRowsAcrossPlaneEdges) {
  Canvas p(Layout{3000, 70, 1, 2, 1, 1}, fixture::kOpaqueBlack);
  int32_t n = 0;
  for (const int32_t row : {0, 20, 21, 22, 41, 42, 43, 63, 64, 69})
    for (const int32_t column : {0, 1, 1500, 2998, 2999})
      p.in(row, column) = Pixel32{static_cast<uint8_t>(n * 37), static_cast<uint8_t>(255 - n * 5), 255, 255}, ++n;
  const DrawColor color{{0, 0, 0, 0}};
  for (const FlareSettings settings : {FlareSettings{25, 10, 1}, FlareSettings{69, 1000, 1}, FlareSettings{71, 80, 1}}) {
    const Outcome want = ReferenceRun(p, color, settings, false);
    for (const int32_t bandRows : {0, 7}) {
      RenderOptions fast;
      fast.method = FastMethod::kSpread;
      fast.threads = 3;
      fast.bandRows = bandRows;
      ExpectSameRun(want, p, color, settings, fast, false, "");
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

// Whole discs summed by blocks of 16 pixels that stop once saturated, at
// their edges: pictures wider than a tile and narrower than a block, Range
// near the picture's size, stripes where every channel saturates beside
// dim ones where none does (so that blocks stop at different levels and
// the blocks still at work shrink to a part of the band), holes without a
// source wider than the disc (pixels left unlit among lit ones), lights on
// the first and last rows and columns, white pixels that are not sources
// (already at 255, never lit), and a rectangle inside a larger buffer.
TEST(Differential, FlareWholeDiscBlocks) {
  Random rnd(16);
  const struct {
    int32_t width, height, range, value, replace;
  } cases[] = {
      {1041, 18, 10, 10, 1}, {5, 40, 3, 40, 1},    {37, 33, 31, 10, 1}, {40, 29, 30, 3, 1},
      {70, 70, 36, 10, 1},   {200, 24, 2, 80, 1},  {33, 200, 12, 10, 0}, {1030, 9, 4, 1000, 0},
      {300, 60, 140, 10, 1},
  };
  const DrawColor color{{200, 200, 200, 0}};
  for (const auto& c : cases) {
    Canvas p(Layout{c.width, c.height, 3, 2, 5, 1}, fixture::kOpaqueBlack);
    for (int32_t i = 0; i < p.height(); ++i)
      for (int32_t j = 0; j < p.width(); ++j) {
        const int stripe = (j / 23 + i / 7) % 4;
        Pixel32 px{0, 0, 0, 255};
        if (stripe == 0) px = Pixel32{static_cast<uint8_t>(rnd.In(150, 255)), static_cast<uint8_t>(rnd.In(150, 255)),
                                      static_cast<uint8_t>(rnd.In(150, 255)), 255};
        if (stripe == 1) px = Pixel32{static_cast<uint8_t>(rnd.In(0, 12)), static_cast<uint8_t>(rnd.In(100, 255)),
                                      static_cast<uint8_t>(rnd.In(0, 3)), 255};
        if (stripe == 2) px = Pixel32{200, 200, 200, static_cast<uint8_t>(rnd.In(0, 1) * 255)};
        if (stripe == 3 && rnd.Next() % 8 == 0) px = Pixel32{255, 255, 255, 255};
        // A hole without sources, wider than the disc at the smaller ranges.
        if (i >= p.height() / 3 && i < p.height() / 3 + 9 && j >= p.width() / 2 && j < p.width() / 2 + 9)
          px = Pixel32{0, 0, 0, 255};
        p.in(i, j) = px;
      }
    for (int32_t i = 0; i < p.height(); i += std::max(1, p.height() - 1)) p.in(i, p.width() / 2) = Pixel32{255, 40, 0, 255};
    for (int32_t j = 0; j < p.width(); j += std::max(1, p.width() - 1)) p.in(p.height() / 2, j) = Pixel32{0, 40, 255, 255};
    const FlareSettings settings{c.range, c.value, c.replace};
    const Outcome want = ReferenceRun(p, color, settings, false);
    for (const FastMethod method : {FastMethod::kAuto, FastMethod::kGather})
      for (const int32_t bandRows : {0, 1, 5, 16}) {
        RenderOptions fast;
        fast.method = method;
        fast.threads = bandRows == 1 ? 1 : 4;
        fast.bandRows = bandRows;
        ExpectSameRun(want, p, color, settings, fast, false, "");
        if (::testing::Test::HasFatalFailure()) return;
      }
  }
}

// A disc too large for the table of ring levels by offset (the rings are then
// found by division): a few sources on a picture of 1450 × 1450, spread, and
// chosen by the run.
TEST(Differential, FlareRingsWithoutTheirTable) {
  Canvas p(Layout{1450, 1450, 1, 1, 1, 1}, fixture::kOpaqueBlack);
  Random rnd(1450);
  for (int n = 0; n < 12; ++n)
    p.in(rnd.In(0, 1449), rnd.In(0, 1449)) = Pixel32{rnd.Byte(), rnd.Byte(), 255, 255};
  const FlareSettings settings{1500, 60, 1};
  const DrawColor color{{0, 0, 0, 0}};
  const Outcome want = ReferenceRun(p, color, settings, false);
  for (const FastMethod method : {FastMethod::kAuto, FastMethod::kSpread}) {
    RenderOptions fast;
    fast.method = method;
    fast.threads = 4;
    ExpectSameRun(want, p, color, settings, fast, false, "");
  }
}

}  // namespace
}  // namespace velune
