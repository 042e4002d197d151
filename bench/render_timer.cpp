// Times the render calls RenderFlare and RenderTwincle natively on a
// generated picture held in memory: the native side of scripts/bench-wine.sh,
// beside the DLL timer (bench/dll_timer_win.cpp) on the same pictures and
// cases, and the timer of scripts/bench-threads.sh.
//
//   render_timer [--threads=N] [--band-rows=N] [--copy] PICTURE WIDTHxHEIGHT RUNS CASE...
//
// (arguments as in bench/timer_args.h). --threads=N renders on N threads
// from the start (default: every core, helpers started when worth it);
// --band-rows=N works in bands of N rows (default: chosen by the run).
// --copy first times a row-by-row memcpy of the picture, as case "copy".
// Prints one line per case: the case, the fastest run and the median run in
// milliseconds, and the median run's CPU time of the whole process (user
// and system) in milliseconds.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/shared/bench_images.h"
#include "bench/timer_args.h"
#include "filters/flare/flare_render.h"
#include "filters/twincle/twincle_render.h"
#include "framework/render_frame.h"

namespace {

double CpuMillis() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) * 1e-3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

struct Run {
  double wall;
  double cpu;
};

// Times body() runs times and prints the case's line.
template <typename Body>
void TimeCase(const std::string& name, int runs, Body&& body) {
  std::vector<Run> times;
  for (int n = 0; n < runs; ++n) {
    const double cpu = CpuMillis();
    const auto start = std::chrono::steady_clock::now();
    body();
    const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    times.push_back(Run{wall, CpuMillis() - cpu});
  }
  std::sort(times.begin(), times.end(), [](const Run& a, const Run& b) { return a.wall < b.wall; });
  const Run& median = times[times.size() / 2];
  std::printf("%s\t%.1f\t%.1f\t%.1f\n", name.c_str(), times.front().wall, median.wall, median.cpu);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  using velune::Pixel32;
  velune::RenderOptions options;
  bool copy = false;
  int first = 1;
  for (; first < argc && std::strncmp(argv[first], "--", 2) == 0; ++first) {
    const std::string flag = argv[first];
    if (flag.rfind("--threads=", 0) == 0 && velune::bench::ParsePositive(flag.substr(10), &options.threads)) continue;
    if (flag.rfind("--band-rows=", 0) == 0 && velune::bench::ParsePositive(flag.substr(12), &options.bandRows)) continue;
    if (flag == "--copy") {
      copy = true;
      continue;
    }
    std::fprintf(stderr, "render_timer: bad option %s\n", argv[first]);
    return 2;
  }
  velune::bench::TimerArgs args;
  std::string error;
  if (!velune::bench::ParseTimerArgs(argc, argv, first, &args, &error)) {
    std::fprintf(stderr,
                 "render_timer: %s\nusage: render_timer [--threads=N] [--band-rows=N] [--copy] PICTURE WIDTHxHEIGHT RUNS CASE...\n",
                 error.c_str());
    return 2;
  }
  const std::vector<Pixel32> source = velune::bench::MakePicture(args.picture, args.width, args.height);
  std::vector<Pixel32> destination = source;
  velune::ImageView view{source.data(), destination.data(), args.width, args.height, args.width,
                         velune::ChannelOrder::kBgra};
  const velune::FilterRect rect = velune::WholePicture(view);
  const velune::DrawColor white = velune::DrawColorFromRgb(255, 255, 255);
  if (copy) {
    TimeCase("copy", args.runs, [&] {
      const size_t row = static_cast<size_t>(args.width);
      for (size_t y = 0; y < static_cast<size_t>(args.height); ++y)
        std::memcpy(&destination[y * row], &source[y * row], sizeof(Pixel32) * row);
    });
  }
  for (const velune::bench::TimerCase& c : args.cases) {
    TimeCase(c.name, args.runs, [&] {
      if (c.twincle) {
        velune::RenderTwincle(view, rect, velune::TwincleSettings{c.range, 10, velune::kWholeImage, c.pattern}, white,
                              options);
      } else {
        velune::RenderFlare(view, rect, velune::FlareSettings{c.range, 10, velune::kWholeImage}, white, options);
      }
    });
  }
  return 0;
}
