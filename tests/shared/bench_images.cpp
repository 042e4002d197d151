/*
 * Builds the benchmark pictures as row-major pixel vectors in memory, with no input but a kind and
 * a size. A name is first turned into a kind, and the kind then selects the generator. All
 * pseudo-randomness comes from one integer mixer fed with a counter or a pixel index, so there is
 * no generator state to share or seed. The gradient picture is drawn by several threads, each
 * writing its own band of rows in the shared buffer.
 */
#include "tests/shared/bench_images.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace velune::bench {

namespace {

// The addition comes first so that an input of 0, the index of the first pixel, does not stay 0
// through the shifts and multiplications.
uint64_t Mix(uint64_t z) {
  z += 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The lower bound is 1, not 0, which keeps black out of the bright picture: blue starts near 12 at
// the top left, and noise of -15.5 would take it below zero.
uint8_t Channel(double v) { return static_cast<uint8_t>(std::clamp(v, 1.0, 255.0)); }

}  // namespace

std::vector<Pixel32> MakeNight(int32_t width, int32_t height) {
  std::vector<Pixel32> image(static_cast<size_t>(width) * static_cast<size_t>(height), Pixel32{0, 0, 0, 255});
  const Pixel32 colours[] = {{255, 255, 255, 255}, {80, 160, 255, 255}, {255, 200, 120, 255},
                             {60, 255, 120, 255},  {200, 80, 255, 255}, {255, 255, 180, 255}};
  // Clusters of up to 13 pixels (a small cross or diamond), about one for
  // every 2000 pixels.
  uint64_t seed = 1;
  size_t lit = 0;
  const size_t wanted = image.size() / 200;
  // An empty image wants 0 lights, so the loop is skipped and the modulo by width or height never
  // sees 0.
  while (lit < wanted) {
    const uint64_t r = Mix(seed++);
    const int32_t x = static_cast<int32_t>(r % static_cast<uint64_t>(width));
    const int32_t y = static_cast<int32_t>((r >> 20) % static_cast<uint64_t>(height));
    const Pixel32 colour = colours[(r >> 40) % 6];
    const int radius = static_cast<int>((r >> 48) % 3);  // 0, 1 or 2
    for (int dy = -radius; dy <= radius; ++dy) {
      for (int dx = -radius; dx <= radius; ++dx) {
        // Keeps the diamond |dx| + |dy| <= radius: 1, 5 or 13 pixels for radius 0, 1 or 2.
        if (std::abs(dx) + std::abs(dy) > radius) continue;
        const int32_t xx = x + dx, yy = y + dy;
        if (xx < 0 || yy < 0 || xx >= width || yy >= height) continue;
        Pixel32& p = image[static_cast<size_t>(yy) * static_cast<size_t>(width) + static_cast<size_t>(xx)];
        // Only a pixel that was still black counts, so overlapping clusters are not counted twice.
        if (p.r == 0 && p.g == 0 && p.b == 0) ++lit;
        p = colour;
      }
    }
  }
  return image;
}

namespace {

void DrawBrightRows(int32_t width, int32_t height, int32_t first, int32_t end, Pixel32* image) {
  for (int32_t y = first; y < end; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const double u = static_cast<double>(x) / width, v = static_cast<double>(y) / height;
      // Noise depends on the pixel's index alone, so the number of threads cannot change the
      // picture.
      const uint64_t n = Mix(static_cast<uint64_t>(y) * static_cast<uint64_t>(width) + static_cast<uint64_t>(x));
      const double noise[3] = {static_cast<double>(n & 31) - 15.5, static_cast<double>((n >> 8) & 31) - 15.5,
                               static_cast<double>((n >> 16) & 31) - 15.5};
      // A sky-like blend: warm towards the top left, cool and darker towards
      // the bottom, with a soft bright patch.
      const double patch = 70.0 * std::exp(-((u - 0.65) * (u - 0.65) + (v - 0.35) * (v - 0.35)) * 12.0);
      const double red = 40.0 + 170.0 * (1.0 - v) * (0.6 + 0.4 * std::cos(3.0 * u)) + patch;
      const double green = 25.0 + 120.0 * (1.0 - 0.7 * v) + 40.0 * std::sin(5.0 * u + 2.0 * v) + patch;
      const double blue = 12.0 + 190.0 * v * (0.5 + 0.5 * u) + patch * 0.5;
      image[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] =
          Pixel32{Channel(blue + noise[2]), Channel(green + noise[1]), Channel(red + noise[0]), 255};
    }
  }
}

}  // namespace

std::vector<Pixel32> MakeBright(int32_t width, int32_t height) {
  std::vector<Pixel32> image(static_cast<size_t>(width) * static_cast<size_t>(height));
  // hardware_concurrency may return 0 when the count is unknown; the clamp still gives one thread.
  const int32_t threads = static_cast<int32_t>(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
  std::vector<std::thread> team;
  for (int32_t t = 0; t < threads; ++t) {
    // Each band starts where the previous one ends: 10 rows on 4 threads split at 0, 2, 5, 7 and
    // 10. The 64-bit product cannot overflow.
    const int32_t first = static_cast<int32_t>(int64_t{height} * t / threads);
    const int32_t end = static_cast<int32_t>(int64_t{height} * (t + 1) / threads);
    team.emplace_back(DrawBrightRows, width, height, first, end, image.data());
  }
  // The threads write into image's buffer, so all must finish before it is returned.
  for (std::thread& thread : team) thread.join();
  return image;
}

std::vector<Pixel32> MakeGrey(int32_t width, int32_t height) {
  return std::vector<Pixel32>(static_cast<size_t>(width) * static_cast<size_t>(height), Pixel32{128, 128, 128, 255});
}

// An unknown name leaves *picture untouched.
bool ParsePicture(const std::string& name, Picture* picture) {
  if (name == "grey") *picture = Picture::kGrey;
  else if (name == "bright") *picture = Picture::kBright;
  else if (name == "night") *picture = Picture::kNight;
  else return false;
  return true;
}

std::vector<Pixel32> MakePicture(Picture picture, int32_t width, int32_t height) {
  switch (picture) {
    case Picture::kBright:
      return MakeBright(width, height);
    case Picture::kNight:
      return MakeNight(width, height);
    case Picture::kGrey:
      break;
  }
  return MakeGrey(width, height);
}

}  // namespace velune::bench
