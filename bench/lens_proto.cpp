// A driver for the lens look (filters/lens/) before it has a place in the
// filters' parameter tables: to try it on photos and to feed the look
// benchmark.
//
//   lens_proto [OPTION=VALUE...] IN OUT         PNG, JPEG, TIFF or WebP in; OUT by extension
//   lens_proto [OPTION=VALUE...] --raw=WxH      raw RGBA frames of W x H from standard
//                                               input to standard output, until the input ends
//
// Options, each the LensSettings field of its name (lens_look.h):
//   --threshold= --exposure= --bloom= --bloom-size= --bloom-px= --star=
//   --star-length= --star-px= --blades= --arms= --angle= --dispersion= --softness=
// --flare: the Flare lens (FlareLens(), the default); --twincle: the Twincle
// lens (TwincleLens()); options after them change them. --reference renders
// with the plain reference instead of the fast renderer (the same bytes);
// --threads=N for the fast one (default 0: every core). --time prints the
// render's milliseconds to standard error; --highlights prints each highlight (centroid, area, clipped pixels, hidden
// gain, energy, star weight) to standard error.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "filters/lens/lens_look.h"
#include "tools/common/files/file_ops.h"
#include "tools/common/picture/image_io.h"

namespace {

using velune::lens::LensSettings;

bool ParseNumber(const std::string& text, double* value) {
  char* end = nullptr;
  *value = std::strtod(text.c_str(), &end);
  return !text.empty() && end != nullptr && *end == '\0';
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "lens_proto: %s\n", message.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  LensSettings settings;
  bool time = false;
  bool dump = false;
  bool reference = false;
  int32_t threads = 0;
  int32_t rawWidth = 0, rawHeight = 0;
  std::vector<std::string> files;
  struct Field {
    const char* name;
    double* real;
    int32_t* integer;
  };
  const Field fields[] = {
      {"threshold", &settings.threshold, nullptr},   {"exposure", &settings.exposure, nullptr},
      {"bloom", &settings.bloom, nullptr},           {"bloom-size", &settings.bloomSize, nullptr},
      {"bloom-px", &settings.bloomSizePixels, nullptr}, {"star", &settings.star, nullptr},
      {"star-length", &settings.starLength, nullptr}, {"star-px", &settings.starLengthPixels, nullptr},
      {"blades", nullptr, &settings.blades},         {"arms", nullptr, &settings.arms},
      {"angle", &settings.angleDegrees, nullptr},    {"dispersion", &settings.dispersion, nullptr},
      {"softness", &settings.softness, nullptr},
  };
  for (int a = 1; a < argc; ++a) {
    const std::string arg = argv[a];
    if (arg == "--time") {
      time = true;
      continue;
    }
    if (arg == "--reference") {
      reference = true;
      continue;
    }
    if (arg.rfind("--threads=", 0) == 0) {
      threads = std::atoi(arg.c_str() + 10);
      continue;
    }
    if (arg == "--highlights") {
      dump = true;
      continue;
    }
    if (arg == "--flare") {
      settings = velune::lens::FlareLens();
      continue;
    }
    if (arg == "--twincle") {
      settings = velune::lens::TwincleLens();
      continue;
    }
    if (arg.rfind("--raw=", 0) == 0) {
      if (std::sscanf(arg.c_str() + 6, "%dx%d", &rawWidth, &rawHeight) != 2 || rawWidth <= 0 || rawHeight <= 0 ||
          static_cast<uint64_t>(rawWidth) * static_cast<uint64_t>(rawHeight) > velune::tools::kMaxPixels) {
        return Fail("bad --raw size: " + arg);
      }
      continue;
    }
    if (arg.rfind("--", 0) == 0) {
      const size_t eq = arg.find('=');
      const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      const Field* field = nullptr;
      for (const Field& f : fields) {
        if (name == f.name) field = &f;
      }
      double value = 0;
      if (field == nullptr || eq == std::string::npos || !ParseNumber(arg.substr(eq + 1), &value)) {
        return Fail("bad option: " + arg);
      }
      if (field->real) *field->real = value;
      if (field->integer) *field->integer = static_cast<int32_t>(value);
      continue;
    }
    files.push_back(arg);
  }

  const auto render = [&](std::vector<uint8_t>& rgba, int32_t w, int32_t h) {
    if (dump) {
      const velune::lens::LinearImage linear = velune::lens::DecodePicture(rgba.data(), w, h);
      const std::vector<double> ramp = velune::lens::ClippingRamp(rgba.data(), w, h, settings.threshold);
      velune::lens::LinearImage emission;
      for (const auto& hl : velune::lens::FindHighlights(linear, &ramp, settings, &emission)) {
        std::fprintf(stderr, "%.2f %.2f area %lld clipped %.1f gain %.2f energy %.1f %.1f %.1f star %.2f\n", hl.cx, hl.cy,
                     static_cast<long long>(hl.area), hl.clipped, hl.gain, hl.energy[0], hl.energy[1], hl.energy[2],
                     hl.compactness);
      }
    }
    const auto start = std::chrono::steady_clock::now();
    if (reference) {
      velune::lens::RenderLensReference(rgba.data(), rgba.data(), w, h, settings);
    } else {
      velune::lens::RenderLensFast(rgba.data(), rgba.data(), w, h, settings, threads);
    }
    if (time) {
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      std::fprintf(stderr, "lens_proto: %d x %d in %.1f ms\n", w, h, ms);
    }
  };

  if (rawWidth > 0) {
    if (!files.empty()) return Fail("--raw takes no files");
    const size_t frame = static_cast<size_t>(rawWidth) * static_cast<size_t>(rawHeight) * 4;
    std::vector<uint8_t> rgba(frame);
    for (;;) {
      const size_t got = std::fread(rgba.data(), 1, frame, stdin);
      if (got == 0) break;
      if (got != frame) return Fail("short last frame: " + std::to_string(got) + " of " + std::to_string(frame) + " bytes");
      render(rgba, rawWidth, rawHeight);
      if (std::fwrite(rgba.data(), 1, frame, stdout) != frame || std::fflush(stdout) != 0) {
        return Fail("cannot write standard output");
      }
    }
    return 0;
  }

  if (files.size() != 2) return Fail("usage: lens_proto [OPTION=VALUE...] IN OUT | --raw=WxH");
  std::string error;
  std::FILE* in = nullptr;
  if (!velune::tools::OpenInput(files[0], &in, &error)) return Fail(error);
  velune::tools::Image image;
  const bool read = velune::tools::ReadImage(in, files[0], &image, &error);
  if (in != stdin) std::fclose(in);
  if (!read) return Fail(error);
  velune::tools::EncodeOptions options;
  if (!velune::tools::FormatFromExtension(files[1], &options.format)) return Fail("no format for " + files[1]);
  velune::tools::OutputFile out;
  if (!out.Open(files[1], &error)) return Fail(error);
  render(image.rgba, image.width, image.height);
  if (!velune::tools::CommitImage(image, options, &out, &error)) return Fail(error);
  return 0;
}
