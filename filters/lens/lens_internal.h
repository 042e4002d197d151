// The steps that the lens look's plain reference (lens_reference.cpp) and
// its fast renderer (lens_fast.cpp) share. Each step is written once, and
// the fast renderer only splits the work into rows, skips what is exactly
// zero and runs the rows on a worker team: every pixel gets the same double
// operations in the same order, so the two give the same bytes, exactly.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "filters/lens/lens_look.h"

namespace velune {
class WorkerTeam;
}

namespace velune::lens::internal {

// Where FindHighlights reads the picture: linear light and how clipped.
class PixelSource {
 public:
  PixelSource(int32_t width, int32_t height) : width_(width), height_(height) {}
  virtual ~PixelSource() = default;
  virtual void Linear(int32_t x, int32_t y, double* rgb) const = 0;
  // The brightest of the three, as Linear gives them.
  virtual double Brightest(int32_t x, int32_t y) const = 0;
  // The most Brightest gives on row y.
  virtual double RowBrightest(int32_t y) const = 0;
  // Whether the picture clips (false for float pictures); how clipped a
  // pixel is, 0 to 1.
  virtual bool Clipped() const = 0;
  virtual double Ramp(int32_t x, int32_t y) const = 0;
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }

 private:
  int32_t width_, height_;
};

// A linear picture with an optional clipping ramp per pixel.
class LinearSource : public PixelSource {
 public:
  LinearSource(const LinearImage& image, const std::vector<double>* ramp)
      : PixelSource(image.width, image.height), image_(image), ramp_(ramp) {}
  void Linear(int32_t x, int32_t y, double* rgb) const override;
  double Brightest(int32_t x, int32_t y) const override;
  double RowBrightest(int32_t y) const override;
  bool Clipped() const override { return ramp_ != nullptr; }
  double Ramp(int32_t x, int32_t y) const override;

 private:
  const LinearImage& image_;
  const std::vector<double>* ramp_;
};

// An 8-bit sRGB RGBA picture read through the decoding table.
class Srgb8Source : public PixelSource {
 public:
  Srgb8Source(const uint8_t* rgba, int32_t width, int32_t height, double threshold);
  void Linear(int32_t x, int32_t y, double* rgb) const override;
  double Brightest(int32_t x, int32_t y) const override;
  double RowBrightest(int32_t y) const override;
  bool Clipped() const override { return true; }
  double Ramp(int32_t x, int32_t y) const override;

 private:
  const uint8_t* rgba_;
  std::array<double, 256> ramp_;
};

// The clipping ramp of each level of the brightest channel.
std::array<double, 256> RampTable(double threshold);

std::vector<Highlight> FindHighlightsIn(const PixelSource& source, const LensSettings& settings, LinearImage* emission);

// Runs body(rowBegin, rowEnd) over rows 0 .. rows - 1: in one call without a
// team, in bands on the team with one.
void ForRows(WorkerTeam* team, int32_t rows, int32_t bandRows, void (*body)(void*, int32_t, int32_t), void* context);
template <typename F>
void ForRowsOf(WorkerTeam* team, int32_t rows, int32_t bandRows, F& f) {
  ForRows(team, rows, bandRows, [](void* c, int32_t a, int32_t b) { (*static_cast<F*>(c))(a, b); }, &f);
}

// The bloom's pyramid: per level l (spacing 2^l) the sum of the mixture's
// terms computed there, and which of its rows hold any light; level 0 is
// the emission's own resolution.
struct BloomLevels {
  struct Tap {
    int32_t a = 0, b = 0;  // the two coarse columns
    double weight = 0.0;   // the second one's
  };
  std::vector<LinearImage> sums;
  std::vector<std::vector<uint8_t>> rowLit;
  std::vector<std::vector<Tap>> xTaps;  // per level, per full-resolution column
};
// emissionLit: which rows of the emission hold light (null: looked for).
BloomLevels MakeBloomLevels(const LinearImage& emission, const std::vector<uint8_t>* emissionLit, double share,
                            double sizePixels, WorkerTeam* team);

// Adds rows rowBegin .. rowEnd - 1 of a bloom level, interpolated to full
// resolution, to band (those rows, width x 3 doubles each).
void AddLevelRows(const BloomLevels& levels, size_t level, int32_t width, int32_t rowBegin, int32_t rowEnd, double* band);

// Adds the rows rowBegin .. rowEnd - 1 of a highlight's star to band.
void AddStarRows(const Highlight& highlight, const LensSettings& settings, double diagonal, int32_t width,
                 int32_t height, int32_t rowBegin, int32_t rowEnd, double* band);

// The output pixel: kept when no light reaches it, else each channel
// rolled off and encoded; alpha kept. out may be in.
void EncodePixel(const uint8_t* in, const double* added, uint8_t* out);

double Diagonal(int32_t width, int32_t height);

}  // namespace velune::lens::internal
