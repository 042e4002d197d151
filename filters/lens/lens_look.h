// The lens look: light made the way a lens makes it, in linear light.
//
// A portable core (no host, no platform header) that the two filters' lens
// look is built on: Flare's bloom and Twincle's diffraction star. It works on
// 8-bit sRGB RGBA pictures (decoded to linear light through a 256-entry
// table) and on linear float RGB pictures (where values above 1.0 are the
// light's energy as it is). One render is four steps:
//
//   1. Decode. 8-bit sRGB to linear light, exactly (DecodeSrgb8: the table).
//   2. Highlights and their energy (FindHighlights). A pixel whose brightest
//      channel is above the threshold emits its excess, in its own hue:
//      e = L * (m - t) / m (L the linear colour, m its brightest channel,
//      t the threshold in linear light), so the emission starts at zero at
//      the threshold and a light crossing it fades in. Emitting pixels that
//      touch (8-connected) are one highlight. A clipped pixel hides energy:
//      each highlight gets a hidden gain G (in whites per clipped pixel) from
//      what the photo shows of it:
//        G = 2^exposure * fit / (1 + (rc / r0)^2)
//      fit: the falloff just outside the clipped patch (white at its rim,
//      and the mean brightness, less the background's, on the ring one pixel
//      out) fitted by a Gaussian profile centred on the patch, whose part
//      above white inside the patch is the hidden energy: a soft falloff is
//      a light a little over, a steep one a light far over (a frosted bulb
//      or a lamp seen through air, Gaussian-like, clips wider the brighter
//      it is; a hard-edged lamp says nothing of its brightness), held to 1 ..
//      kHiddenMax; a hard edge gets kHiddenMax, a falloff that does not
//      fall (a surface) 1. rc is the clipped patch's equivalent radius and
//      r0 a fraction of the picture's diagonal, at least kHiddenPixels: a
//      small clipped patch may be a point light many stops over; a large one
//      is a surface or the sky, a stop or two over. The hidden energy has
//      the colour of the highlight's rim (its unclipped pixels and the ring
//      around it, weighted towards the brightest) since a clipped core is
//      white whatever the light's colour. It is added per pixel with a ramp
//      from the threshold to 255 (in linear light), so a light coming into
//      clipping brings its hidden energy in level by level.
//      Float pictures are not clipped: they get no hidden energy.
//   3. The light (MakeLight) in linear light:
//      - Bloom: the emission convolved with a point-spread function that
//        integrates to one (energy-conserving), a mixture of kBloomTerms
//        Gaussians of equal weight with sigmas in octaves up to the size.
//        Equal weights over octaves give a sharp core and a tail that falls
//        about as 1/r^2, the shape of a lens's veiling glare, and a mixture
//        of Gaussians is separable. Each Gaussian is computed on a pyramid
//        level where its sigma is 1 to 2 coarse pixels (box-halved levels,
//        blurred there with a short separable kernel, added back by
//        bilinear interpolation; what the box and the interpolation blur is
//        taken off the sigma), so the cost is independent of the size: at
//        full resolution only the interpolation of each level's sum to the
//        rows it lights (and the emission's rows, halved once). Chosen
//        over an FFT (cost grows with the picture, not the light; exact
//        zeros far from every light, which keep those pixels' bytes) and a
//        recursive filter (its tails ring and it never gives exact zeros).
//        The kernels are cut at 4 sigma, so a pixel no light reaches gets
//        exactly zero.
//      - Star: one per compact highlight, at its emission-weighted centroid
//        (sub-pixel). Arms from an aperture (n blades: 2n spikes for odd n,
//        n for even) or a star filter (n arms), at an angle. An arm is a
//        line of a Gaussian cross-section (softness, in pixels) integrated
//        over the pixel across the arm (two erf), and along the arm the
//        taper (1 - s/len)^2, which reaches zero with zero slope; its start
//        at the centre is covered by the pixel's share of the arm. So the
//        star moves with its centroid to a fraction of a pixel and a one
//        pixel move of the light moves the star one pixel. The arm length
//        grows as the square root of the light's energy (len = length *
//        sqrt(E / E_ref), at most 3 length), its brightness so that the
//        star holds a fixed share of the light's energy. Dispersion spreads
//        the channels' lengths as their wavelengths (red reaches further,
//        blue less), each channel keeping its energy: colour fringes along
//        the arms. Compactness: a highlight's star weight falls smoothly to
//        zero with its size (equivalent radius from 1 % to 2 % of the
//        diagonal, at least 6 to 12 pixels), its elongation (axes ratio 2.5 to 5) and its fill of its
//        own ellipse (0.7 down to 0.4), so snow, a white wall or the sky get
//        no star, and a star never switches on at full strength.
//   4. Add and encode with a shoulder (Shoulder, EncodeSrgb8): per channel, in
//      linear light, out = L + h * (1 - exp(-d / h)) with h = 1 - L the
//      headroom and d the added light. Smooth, slope one at d = 0, never
//      above white, so a bloom over a dark pixel needs about 5.5 times
//      white to reach 255: no flat clipped areas where the photo had none,
//      and a red light's red saturates without turning the pixel yellow. A
//      pixel whose added light is zero in every channel is copied (its
//      bytes kept); alpha is never changed.
//
// The defaults (FlareLens, TwincleLens) are those that come closest to the
// optical truth of the look benchmark's scenes (bench/look): a bloom that
// moves 8 % of the light's energy into the glare (real lenses: a few to ten
// per cent), a star of 3 % with a faint diffraction halo; clipped pixels of
// small lights come out 3 to 60 times white, which is what the scenes' lights
// were.
//
// Trade-offs. The picture is held whole (highlights depend on whole patches
// and the bloom on the whole emission): a region host renders the whole
// picture. Energies are channel means, so the look does not depend on the
// channel order except for dispersion, whose red is channel 0 (RGBA; for a
// BGRA picture the red and blue fringes trade places). Two renderers: the
// plain reference (RenderLensReference, the steps as above on whole
// pictures) and the fast one (RenderLensFast, lens_fast.cpp), which runs the
// same steps (lens_internal.h) in bands of rows on a worker team and gives
// the reference's bytes exactly. Each pixel's arithmetic is fixed, so the
// bytes depend neither on the thread count nor on any earlier frame. Double
// precision throughout: the work is in the few rows that lights reach and on
// coarse levels, where floats would save little, and exactness is free.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "framework/zeroed_vector.h"

namespace velune::lens {

// The controls of the look. Sizes are fractions of the picture's diagonal
// unless the matching *Pixels field is above zero.
struct LensSettings {
  double threshold = 0.98;        // encoded brightest channel where light starts, 0 to 1
  double exposure = 0.0;          // stops added to the hidden energy of clipped highlights
  double bloom = 0.08;            // share of the emitted energy spread by the bloom, 0: none
  double bloomSize = 0.04;        // the widest Gaussian's sigma
  double bloomSizePixels = 0.0;
  double star = 0.0;              // share of a compact light's energy in its star, 0: none
  double starLength = 0.04;       // arm length of the reference light
  double starLengthPixels = 0.0;
  int32_t blades = 6;             // aperture blades; 0: a star filter of `arms` arms
  int32_t arms = 4;
  double angleDegrees = 15.0;     // the first arm, counter-clockwise from +x (rows go down)
  double dispersion = 0.0;        // 0: white arms; 1: lengths as the wavelengths
  double softness = 0.6;          // arm cross-section sigma in pixels
};

// The two filters' lens looks: Flare's is LensSettings' defaults (a bloom);
// Twincle's a star with the faint, narrow halo of diffraction around it.
inline LensSettings FlareLens() { return LensSettings{}; }
inline LensSettings TwincleLens() {
  LensSettings s;
  s.bloom = 0.05;
  s.bloomSize = 0.02;
  s.star = 0.03;
  s.starLength = 0.02;
  return s;
}

constexpr int kBloomTerms = 5;          // Gaussians in the bloom's mixture
constexpr double kHiddenMax = 64.0;     // the most hidden gain the falloff gives, in whites
constexpr double kHiddenWhite = 16.0;   // the whites of the star's reference light
constexpr double kHiddenRadius = 0.01;  // r0, fraction of the diagonal,
constexpr double kHiddenPixels = 3.0;   // and at least this many pixels
constexpr double kCompactRadius = 0.01; // a star's full weight up to this radius (fraction of the diagonal),
constexpr double kCompactPixels = 6.0;  // at least this many pixels; none from twice it
constexpr double kStarReferenceRadius = 0.002;  // E_ref: a clipped disc this big (fraction of the diagonal) at kHiddenWhite

// A linear-light RGB picture, three doubles a pixel, row after row, its
// zeros taken from the system (calloc): the pages of the parts no light
// reaches are never written.
struct LinearImage {
  int32_t width = 0;
  int32_t height = 0;
  ZeroedVector<double> rgb;
  LinearImage() = default;
  LinearImage(int32_t w, int32_t h) : width(w), height(h), rgb(static_cast<size_t>(w) * static_cast<size_t>(h) * 3, 0.0) {}
  double* At(int32_t x, int32_t y) { return &rgb[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3]; }
  const double* At(int32_t x, int32_t y) const { return &rgb[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3]; }
};

// One highlight: a patch of touching emitting pixels.
struct Highlight {
  int64_t area = 0;        // emitting pixels
  double clipped = 0.0;    // sum of the clipping ramp over the patch (clipped pixels)
  double gain = 0.0;       // hidden gain G, in whites (0 for float pictures)
  double colour[3] = {1.0, 1.0, 1.0};  // the hidden energy's colour, brightest channel 1
  double energy[3] = {0.0, 0.0, 0.0};  // emitted energy per channel (pixels of white)
  double cx = 0.0, cy = 0.0;           // emission-weighted centroid, pixel centres at integers
  double compactness = 0.0;            // star weight, 0 to 1
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // bounding box, inclusive
};

// The exact sRGB decoding of the 256 levels.
const std::array<double, 256>& DecodeSrgb8();
// Linear light to the nearest 8-bit sRGB level (values held to 0 .. 1).
uint8_t EncodeSrgb8(double linear);
// The shoulder: linear value plus added light, rolled off below white.
double Shoulder(double linear, double added);

// The linear RGB of an 8-bit RGBA picture (alpha ignored).
LinearImage DecodePicture(const uint8_t* rgba, int32_t width, int32_t height);

// Step 2. clippedRamp: per pixel, 0 to 1, how clipped it is (null: none, as
// for float pictures). Fills the emission picture and returns the
// highlights in raster order of their first pixel.
std::vector<Highlight> FindHighlights(const LinearImage& linear, const std::vector<double>* clippedRamp,
                                      const LensSettings& settings, LinearImage* emission);
// How clipped each pixel of an 8-bit picture is, by its brightest channel:
// 0 up to the threshold, 1 at 255, linear in linear light between.
std::vector<double> ClippingRamp(const uint8_t* rgba, int32_t width, int32_t height, double threshold);

// Step 3, the two parts; both add into *light.
// The bloom's sigmas (full-resolution pixels), narrowest first.
std::array<double, kBloomTerms> BloomSigmas(double sizePixels);
void AddBloom(const LinearImage& emission, double share, double sizePixels, LinearImage* light);
// The spike directions of an aperture or star filter, in radians.
std::vector<double> SpikeAngles(const LensSettings& settings);
void AddStar(const Highlight& highlight, const LensSettings& settings, double diagonal, LinearImage* light);
// Everything: bloom of all highlights and the stars of the compact ones.
LinearImage MakeLight(const LinearImage& emission, const std::vector<Highlight>& highlights,
                      const LensSettings& settings);

// The whole look on an 8-bit sRGB RGBA picture; out may be in. The plain
// reference: double precision, one thread.
void RenderLensReference(const uint8_t* in, uint8_t* out, int32_t width, int32_t height,
                         const LensSettings& settings);
// The same bytes, exactly: the same steps split into bands of rows on
// `threads` threads (0: every core), skipping what is exactly zero, with no
// full-size linear copy of the picture and no full-size light picture.
void RenderLensFast(const uint8_t* in, uint8_t* out, int32_t width, int32_t height, const LensSettings& settings,
                    int32_t threads);
// The whole look on a linear float picture: out = in + light (no shoulder:
// a float picture holds the energy).
LinearImage RenderLensLinear(const LinearImage& in, const LensSettings& settings);

}  // namespace velune::lens
