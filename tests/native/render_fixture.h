// The picture and the runs shared by the renderer tests and the fuzz targets:
// a rectangle placed inside a larger buffer, both filters' plain passes and
// render calls by settings type, and the routes a filter test takes. Outside
// the rectangle the source holds bright opaque pixels, which would glow if a
// renderer looked beyond the rectangle, and the destination holds a canary
// colour that no renderer may overwrite. No test framework is needed here.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "filters/flare/flare_filter.h"
#include "filters/flare/flare_reference.h"
#include "filters/flare/flare_render.h"
#include "filters/twincle/twincle_filter.h"
#include "filters/twincle/twincle_reference.h"
#include "filters/twincle/twincle_render.h"
#include "framework/filter_base.h"
#include "framework/host_types.h"

namespace velune {

inline void PrintTo(const Pixel32& p, std::ostream* os) {
  *os << "(b " << int{p.b} << ", g " << int{p.g} << ", r " << int{p.r} << ", a " << int{p.a} << ")";
}

namespace fixture {

inline constexpr Pixel32 kCanary{7, 77, 177, 17};
inline constexpr Pixel32 kOutsideSource{255, 255, 255, 255};
inline constexpr Pixel32 kOpaqueBlack{0, 0, 0, 255};
inline constexpr Pixel32 kClear{0, 0, 0, 0};
inline constexpr Pixel32 kWhite{255, 255, 255, 255};

// Where the rectangle sits in its buffer: a width × height rectangle at
// (left, top), with margins of buffer pixels on its right and below it.
struct Layout {
  int32_t width = 0;
  int32_t height = 0;
  int32_t left = 0;
  int32_t top = 0;
  int32_t rightMargin = 2;
  int32_t bottomMargin = 2;
};

class Canvas {
 public:
  // Every rectangle pixel starts as fill.
  Canvas(const Layout& layout, Pixel32 fill)
      : width_(layout.width),
        height_(layout.height),
        left_(layout.left),
        top_(layout.top),
        pitch_(layout.left + layout.width + layout.rightMargin),
        rows_(layout.top + layout.height + layout.bottomMargin),
        rect_{layout.left, layout.top, layout.left + layout.width, layout.top + layout.height},
        source_(static_cast<size_t>(pitch_) * static_cast<size_t>(rows_), kOutsideSource),
        destination_(source_.size(), kCanary) {
    for (int32_t i = 0; i < height_; ++i)
      for (int32_t j = 0; j < width_; ++j) in(i, j) = fill;
  }
  // A width × height rectangle at (left, top) with margins of two pixels.
  Canvas(int32_t width, int32_t height, Pixel32 fill, int32_t left = 0, int32_t top = 0)
      : Canvas(Layout{width, height, left, top}, fill) {}
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  int32_t pitch() const { return pitch_; }
  int32_t rows() const { return rows_; }

  // The rectangle a run is given. It may be changed after construction (an
  // empty or inverted one, say); in() and out() keep the layout's rectangle.
  FilterRect& rect() { return rect_; }
  const FilterRect& rect() const { return rect_; }

  // Whole buffers, row after row of pitch pixels.
  std::vector<Pixel32>& source() { return source_; }
  const std::vector<Pixel32>& source() const { return source_; }
  std::vector<Pixel32>& destination() { return destination_; }
  const std::vector<Pixel32>& destination() const { return destination_; }

  // Whether buffer pixel (x, y) lies inside the run's rectangle.
  bool InRect(int32_t y, int32_t x) const {
    return y >= rect_.top && y < rect_.bottom && x >= rect_.left && x < rect_.right;
  }

  // The destination back to the canary everywhere, for another run.
  void ResetDestination() { destination_.assign(destination_.size(), kCanary); }

  // Source and destination pixel at row i, column j of the rectangle.
  Pixel32& in(int32_t i, int32_t j) { return source_[Index(i, j)]; }
  Pixel32 out(int32_t i, int32_t j) const { return destination_[Index(i, j)]; }

  ExecuteParams Params(ProgressProc progress = nullptr, uintptr_t userData = 0) {
    ExecuteParams p{};
    p.source = source_.data();
    p.destination = destination_.data();
    p.rect = &rect_;
    p.pitch = pitch_;
    p.userData = userData;
    p.progress = progress;
    return p;
  }

  RenderTarget Target() { return ReadTarget(Params()); }

  // The buffers as the render call's view, in the host's channel order; its
  // width and height are what the rectangle reaches, as the host's.
  ImageView View() { return HostView(Params()); }

  // The destination inside the rectangle, row by row.
  std::vector<Pixel32> Inside() const {
    std::vector<Pixel32> v;
    for (int32_t i = 0; i < height_; ++i)
      for (int32_t j = 0; j < width_; ++j) v.push_back(out(i, j));
    return v;
  }

  // Number of destination pixels outside the rectangle that are no longer
  // the canary.
  int OutsideWritten() const {
    int n = 0;
    for (int32_t y = 0; y < rows_; ++y)
      for (int32_t x = 0; x < pitch_; ++x) {
        const size_t at = static_cast<size_t>(y) * static_cast<size_t>(pitch_) + static_cast<size_t>(x);
        if (!InRect(y, x) && destination_[at] != kCanary) ++n;
      }
    return n;
  }

 private:
  size_t Index(int32_t i, int32_t j) const {
    // Rows and columns of the layout's rectangle, whatever rect() became.
    return static_cast<size_t>(top_ + i) * static_cast<size_t>(pitch_) + static_cast<size_t>(left_ + j);
  }

  int32_t width_;
  int32_t height_;
  int32_t left_;
  int32_t top_;
  int32_t pitch_;
  int32_t rows_;
  FilterRect rect_;
  std::vector<Pixel32> source_;
  std::vector<Pixel32> destination_;
};

// A deterministic noisy picture: every fourth pixel or so transparent or
// semi-transparent, a few black pixels, the rest of random colours.
inline void FillNoise(Canvas& c, uint32_t seed) {
  uint32_t x = seed * 2654435761u + 12345u;
  auto next = [&x]() {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  for (int32_t i = 0; i < c.height(); ++i)
    for (int32_t j = 0; j < c.width(); ++j) {
      const uint32_t v = next();
      Pixel32 p{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16), 255};
      switch (next() % 8) {
        case 0: p.a = 0; break;
        case 1: p.a = static_cast<uint8_t>(next()); break;
        case 2: p = Pixel32{0, 0, 0, 255}; break;
        default: break;
      }
      c.in(i, j) = p;
    }
}

// Both plain passes of a filter, row by row over the target: the reference
// that every other way of rendering must equal.
inline void ReferencePasses(const RenderTarget& t, const FlareSettings& settings, const DrawColor& colour) {
  for (int32_t i = 0; i < t.height; ++i) FlareCopyRow(t, i);
  for (int32_t i = 0; i < t.height; ++i) FlareGlowRow(t, settings, colour, i);
}
inline void ReferencePasses(const RenderTarget& t, const TwincleSettings& settings, const DrawColor& colour) {
  for (int32_t i = 0; i < t.height; ++i) TwincleFirstPassRow(t, i);
  for (int32_t i = 0; i < t.height; ++i) TwincleSecondPassRow(t, settings, colour, i);
}

// The filter's render call, chosen by the settings' type.
inline void RenderCall(const ImageView& image, const FilterRect& rect, const FlareSettings& settings,
                       const DrawColor& colour, const RenderOptions& options = {}, ProgressSink* progress = nullptr) {
  RenderFlare(image, rect, settings, colour, options, progress);
}
inline void RenderCall(const ImageView& image, const FilterRect& rect, const TwincleSettings& settings,
                       const DrawColor& colour, const RenderOptions& options = {}, ProgressSink* progress = nullptr) {
  RenderTwincle(image, rect, settings, colour, options, progress);
}

// The filter class of a settings type.
template <typename Settings>
struct FilterFor;
template <>
struct FilterFor<FlareSettings> {
  using Type = FlareFilter;
};
template <>
struct FilterFor<TwincleSettings> {
  using Type = TwincleFilter;
};

// The two routes a filter test takes through a renderer: the plain passes
// called directly, or the module's own run (the filter's Render with the
// drawing colour taken from the host at construction).
enum class Route { kPasses, kFilter };

inline const char* RouteName(Route route) { return route == Route::kPasses ? "Passes" : "Filter"; }

// Runs the rectangle of c by the route; the result is the filter's (0 for the
// passes, which have no progress callback).
template <typename Settings>
int32_t RunRoute(Canvas& c, const Settings& settings, const DrawColor& colour, Route route) {
  if (route == Route::kPasses) {
    ReferencePasses(c.Target(), settings, colour);
    return 0;
  }
  SetNativeHostDrawColor(&colour);
  typename FilterFor<Settings>::Type filter;
  const ExecuteParams params = c.Params();
  return filter.Render(&params, settings);
}

// A colour that no test picture holds, for runs where the drawing colour must
// not matter.
inline constexpr DrawColor kNoColour{{1, 2, 3, 0}};

// An opaque grey of level v.
inline Pixel32 Grey(int v) {
  const auto b = static_cast<uint8_t>(v);
  return Pixel32{b, b, b, 255};
}

}  // namespace fixture
}  // namespace velune
