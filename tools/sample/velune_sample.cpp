// velune-sample: draws the built-in test picture, a city at night with lights
// of several colours on a black sky, from a fixed seed, so every build makes
// the same bytes.
//
//   velune-sample OUT.png [--width N] [--height N] [--alpha]   (or OUT.jpg, .tif, .webp: the name says the format)
//   velune-sample --help | --version
//
// Everything that is not a light is pure black (0, 0, 0, 255), so in the
// whole-image source mode only the lights glow. The street lamps use exactly
// kLampColor (FFC878), for the drawing-colour source mode. --alpha lays a
// checkerboard of 8 x 8 blocks with the alphas 0, 85, 170 and 255 over the
// picture, for tests of transparent and partly transparent pixels.
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "framework/host_types.h"
#include "tools/common/cli/cli_args.h"
#include "tools/common/files/file_ops.h"
#include "tools/common/picture/image_io.h"

namespace velune::tools {
namespace {

constexpr Pixel32 kLampColor{120, 200, 255, 255};  // FFC878

// A small fixed generator: the same sequence on every platform.
class Random {
 public:
  explicit Random(uint32_t seed) : state_(seed) {}
  uint32_t Next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_ >> 8;
  }
  int32_t Below(int32_t n) { return static_cast<int32_t>(Next() % static_cast<uint32_t>(n)); }

 private:
  uint32_t state_;
};

Pixel32 Rgb(int r, int g, int b) {
  return Pixel32{static_cast<uint8_t>(b), static_cast<uint8_t>(g), static_cast<uint8_t>(r), 255};
}

Pixel32 Scale(Pixel32 p, int percent) {
  return Pixel32{static_cast<uint8_t>(p.b * percent / 100), static_cast<uint8_t>(p.g * percent / 100),
                 static_cast<uint8_t>(p.r * percent / 100), 255};
}

class Canvas {
 public:
  Canvas(int32_t width, int32_t height) {
    width_ = width;
    height_ = height;
    pixels_.assign(static_cast<size_t>(width) * static_cast<size_t>(height), Rgb(0, 0, 0));
  }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  void Set(int32_t x, int32_t y, Pixel32 p) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    pixels_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)] = p;
  }
  void Fill(int32_t x, int32_t y, int32_t w, int32_t h, Pixel32 p) {
    for (int32_t j = y; j < y + h; ++j)
      for (int32_t i = x; i < x + w; ++i) Set(i, j, p);
  }
  void Disc(int32_t cx, int32_t cy, int32_t radius, Pixel32 p) {
    for (int32_t j = -radius; j <= radius; ++j)
      for (int32_t i = -radius; i <= radius; ++i)
        if (i * i + j * j <= radius * radius) Set(cx + i, cy + j, p);
  }
  void Checkerboard() {
    for (int32_t y = 0; y < height_; ++y)
      for (int32_t x = 0; x < width_; ++x)
        pixels_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)].a =
            static_cast<uint8_t>((x / 8 + y / 8) % 4 * 85);
  }
  // The picture as the codecs take it: red, green, blue, alpha.
  Image Take() const {
    Image image;
    image.width = width_;
    image.height = height_;
    image.rgba.reserve(pixels_.size() * 4);
    for (const Pixel32& p : pixels_) image.rgba.insert(image.rgba.end(), {p.r, p.g, p.b, p.a});
    return image;
  }

 private:
  int32_t width_ = 0;
  int32_t height_ = 0;
  std::vector<Pixel32> pixels_;
};

void DrawScene(Canvas& c) {
  Random random(20260101u);
  const int32_t w = c.width();
  const int32_t h = c.height();
  const int32_t ground = h - h / 8;

  // Stars of four tints and varying brightness in the upper part of the sky.
  const Pixel32 tints[] = {Rgb(255, 255, 255), Rgb(170, 195, 255), Rgb(255, 228, 150), Rgb(255, 140, 110)};
  const int32_t stars = w * h / 900;
  for (int32_t k = 0; k < stars; ++k) {
    const int32_t x = random.Below(w);
    const int32_t y = random.Below(h / 2);
    c.Set(x, y, Scale(tints[random.Below(4)], 35 + random.Below(66)));
  }

  // The moon.
  c.Disc(w * 4 / 5, h / 6, h / 24 + 2, Rgb(255, 248, 215));

  // The skyline: black blocks whose windows are lit at random.
  int32_t x = w / 40;
  int32_t tallest = ground;
  int32_t tallestX = 0;
  int32_t tallestWidth = 0;
  while (x < w - w / 40) {
    const int32_t bw = w / 16 + random.Below(w / 12);
    const int32_t bh = h / 6 + random.Below(h * 2 / 5);
    const int32_t top = ground - bh;
    if (top < tallest) {
      tallest = top;
      tallestX = x;
      tallestWidth = bw;
    }
    const Pixel32 warm = Rgb(255, 214, 130);
    const Pixel32 cool = Rgb(190, 225, 255);
    for (int32_t wy = top + 4; wy + 3 < ground - 6; wy += 6)
      for (int32_t wx = x + 3; wx + 3 < x + bw - 2; wx += 5)
        if (random.Below(100) < 16) c.Fill(wx, wy, 2, 3, random.Below(4) == 0 ? cool : warm);
    x += bw + 2 + random.Below(w / 30 + 1);
  }
  // A red beacon on the tallest roof.
  c.Fill(tallestX + tallestWidth / 2, tallest - 2, 2, 2, Rgb(255, 30, 30));

  // Two neon signs and a traffic light.
  c.Fill(w / 5, ground - h / 7, w / 16, 2, Rgb(255, 40, 200));
  c.Fill(w * 3 / 5, ground - h / 9, w / 20, 2, Rgb(60, 235, 255));
  c.Fill(w / 2, ground - 9, 2, 2, Rgb(40, 255, 120));

  // Street lamps along the road, in the exact lamp colour.
  for (int32_t lx = w / 24; lx < w; lx += w / 8) c.Fill(lx, ground + 3, 3, 2, kLampColor);

  // Car lights on the road: white head lamps, red tail lamps.
  for (int32_t k = 0; k < 5; ++k) {
    const int32_t cx = random.Below(w - 8);
    const int32_t cy = ground + h / 16 + random.Below(h / 16);
    const bool facing = random.Below(2) == 0;
    const Pixel32 lamp = facing ? Rgb(255, 250, 235) : Rgb(230, 20, 20);
    c.Set(cx, cy, lamp);
    c.Set(cx + 5, cy, lamp);
  }
}

struct SampleOptions {
  int32_t width = 480;
  int32_t height = 270;
  bool alpha = false;
};

bool ApplySize(int32_t* field, const std::string& value, std::string* error) {
  int32_t n = 0;
  if (!ParseInt32(value, &n) || n < 64 || n > 8192) {
    *error = "expected an integer from 64 to 8192";
    return false;
  }
  *field = n;
  return true;
}

const OptionDef<SampleOptions> kOptions[] = {
    {"--width", "N", "picture width, 64 to 8192 pixels (default 480)",
     [](SampleOptions& o, const std::string& v, std::string* e) { return ApplySize(&o.width, v, e); }},
    {"--height", "N", "picture height, 64 to 8192 pixels (default 270)",
     [](SampleOptions& o, const std::string& v, std::string* e) { return ApplySize(&o.height, v, e); }},
    {"--alpha", nullptr, "checkerboard of alphas 0, 85, 170 and 255 (for tests)",
     [](SampleOptions& o, const std::string&, std::string*) {
       o.alpha = true;
       return true;
     }},
};

int Main(int argc, char** argv) {
  SampleOptions options;
  std::vector<std::string> positionals;
  std::string error;
  if (argc == 2 && std::string(argv[1]) == "--help") {
    std::printf("usage: velune-sample OUT.png [options]\n       velune-sample --help | --version\n\noptions:\n%s",
                OptionsHelp(kOptions).c_str());
    return 0;
  }
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::printf("velune-sample %s\n", VELUNE_VERSION);
    return 0;
  }
  if (!ParseOptions(argc, argv, 1, kOptions, options, &positionals, &error) || positionals.size() != 1) {
    if (error.empty()) error = "expected one output file name";
    std::fprintf(stderr, "velune-sample: %s (see velune-sample --help)\n", error.c_str());
    return 2;
  }
  // The format the output's name asks for.
  EncodeOptions encode;
  if (!FormatFromExtension(positionals[0], &encode.format)) {
    std::fprintf(stderr, "velune-sample: the extension of '%s' names no format written here (png, jpg, jpeg, tif, tiff, webp)\n",
                 DisplayName(positionals[0], true).c_str());
    return 2;
  }
  Canvas canvas(options.width, options.height);
  DrawScene(canvas);
  if (options.alpha) canvas.Checkerboard();
  OutputFile out;
  std::FILE* stream = nullptr;
  if (!out.Open(positionals[0], &error) || (stream = out.Stream(&error)) == nullptr ||
      !WriteImage(canvas.Take(), encode, stream, &error) || !out.Commit(&error)) {
    std::fprintf(stderr, "velune-sample: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace velune::tools

int main(int argc, char** argv) { return velune::tools::Main(argc, argv); }
