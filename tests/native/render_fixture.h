// A small picture for renderer tests: a rectangle placed inside a larger
// buffer. Outside the rectangle the source holds bright opaque pixels, which
// would glow if a renderer looked beyond the rectangle, and the destination
// holds a canary colour that no renderer may overwrite.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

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

class Canvas {
 public:
  // A width × height rectangle at (left, top) of a buffer with a margin of
  // two pixels on its right and bottom; every rectangle pixel starts as fill.
  Canvas(int32_t width, int32_t height, Pixel32 fill, int32_t left = 0, int32_t top = 0)
      : width_(width),
        height_(height),
        pitch_(left + width + 2),
        rows_(top + height + 2),
        rect_{left, top, left + width, top + height},
        source_(static_cast<size_t>(pitch_) * static_cast<size_t>(rows_), kOutsideSource),
        destination_(source_.size(), kCanary) {
    for (int32_t i = 0; i < height; ++i)
      for (int32_t j = 0; j < width; ++j) in(i, j) = fill;
  }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }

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
        const bool inside = y >= rect_.top && y < rect_.bottom && x >= rect_.left && x < rect_.right;
        if (!inside && destination_[static_cast<size_t>(y) * static_cast<size_t>(pitch_) + static_cast<size_t>(x)] != kCanary)
          ++n;
      }
    return n;
  }

 private:
  size_t Index(int32_t i, int32_t j) const {
    return static_cast<size_t>(rect_.top + i) * static_cast<size_t>(pitch_) + static_cast<size_t>(rect_.left + j);
  }

  int32_t width_;
  int32_t height_;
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

}  // namespace fixture
}  // namespace velune
