// Times the core's render call on a raw RGBA picture held in memory, for the
// Python benchmark (python/bench/bench_python.py) to set beside velune.flare
// on the same picture, settings and threads.
//
//   velune_render_call_timer [--fresh] FILE.rgba WIDTH HEIGHT THREADS RUNS flare|twincle [NAME=VALUE...]
//
// NAME=VALUE sets a control of the core's table (photo defaults otherwise).
// Prints the median run in milliseconds. Every run renders into the same
// destination, as velune.flare(out=...) does; with --fresh each run renders
// into a destination newly taken from the system (and given back after the
// clock stops), as a call that returns a new picture does.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <fstream>
#include <string>
#include <vector>

#include "filters/params/filter_params.h"

int main(int argc, char** argv) {
  using namespace velune;
  const bool fresh = argc > 1 && std::strcmp(argv[1], "--fresh") == 0;
  if (fresh) {
    --argc;
    ++argv;
  }
  if (argc < 7) {
    std::fprintf(stderr, "usage: %s [--fresh] FILE.rgba WIDTH HEIGHT THREADS RUNS flare|twincle [NAME=VALUE...]\n",
                 argv[0]);
    return 2;
  }
  const int32_t width = std::atoi(argv[2]);
  const int32_t height = std::atoi(argv[3]);
  const int32_t runs = std::max(1, std::atoi(argv[5]));
  FilterKind kind;
  if (!FilterFromName(argv[6], &kind) || width <= 0 || height <= 0) {
    std::fprintf(stderr, "bad arguments\n");
    return 2;
  }
  FilterParams params = PhotoDefaults(kind);
  for (int i = 7; i < argc; ++i) {
    const std::string arg = argv[i];
    const size_t equals = arg.find('=');
    const ParamDef* def = equals == std::string::npos ? nullptr : FindParam(kind, arg.substr(0, equals));
    if (def == nullptr) {
      std::fprintf(stderr, "unknown control %s\n", arg.c_str());
      return 2;
    }
    SetParam(params, *def, std::atof(arg.c_str() + equals + 1));
  }
  const size_t bytes = size_t(width) * size_t(height) * 4;
  std::vector<char> source(bytes);
  std::ifstream in(argv[1], std::ios::binary);
  if (!in.read(source.data(), static_cast<std::streamsize>(bytes))) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  std::vector<char> destination(bytes);
  RenderOptions options;
  options.threads = std::atoi(argv[4]);
  std::vector<double> times;
  for (int32_t n = 0; n < runs; ++n) {
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<char[]> taken;
    char* into = destination.data();
    if (fresh) {
      taken.reset(new char[bytes]);  // left unwritten, as a new NumPy array is
      into = taken.get();
    }
    const ImageView view = PackedView(source.data(), into, width, height, ChannelOrder::kRgba);
    RenderFilter(view, WholePicture(view), params, options);
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  std::printf("%.1f\n", times[times.size() / 2]);
  return 0;
}
