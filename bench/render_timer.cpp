// Times the render calls RenderFlare and RenderTwincle natively, on all cores,
// on a generated picture held in memory: the native side of
// scripts/bench-wine.sh, beside the DLL timer (bench/dll_timer_win.cpp) on
// the same pictures and cases.
//
//   render_timer PICTURE WIDTHxHEIGHT RUNS CASE...
//
// (arguments as in bench/timer_args.h). Prints one line per case: the case
// and the fastest run in milliseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_images.h"
#include "bench/timer_args.h"
#include "filters/flare/flare_render.h"
#include "filters/twincle/twincle_render.h"
#include "framework/render_frame.h"

int main(int argc, char** argv) {
  using velune::Pixel32;
  velune::bench::TimerArgs args;
  std::string error;
  if (!velune::bench::ParseTimerArgs(argc, argv, 1, &args, &error)) {
    std::fprintf(stderr, "render_timer: %s\nusage: render_timer PICTURE WIDTHxHEIGHT RUNS CASE...\n", error.c_str());
    return 2;
  }
  const std::vector<Pixel32> source = velune::bench::MakePicture(args.picture, args.width, args.height);
  std::vector<Pixel32> destination = source;
  velune::ImageView view{source.data(), destination.data(), args.width, args.height, args.width,
                         velune::ChannelOrder::kBgra};
  const velune::FilterRect rect = velune::WholePicture(view);
  const velune::DrawColor white = velune::DrawColorFromRgb(255, 255, 255);
  for (const velune::bench::TimerCase& c : args.cases) {
    double best = 1e300;
    for (int n = 0; n < args.runs; ++n) {
      const auto start = std::chrono::steady_clock::now();
      if (c.twincle) {
        velune::RenderTwincle(view, rect, velune::TwincleSettings{c.range, 10, velune::kWholeImage, c.pattern}, white);
      } else {
        velune::RenderFlare(view, rect, velune::FlareSettings{c.range, 10, velune::kWholeImage}, white);
      }
      best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::printf("%s\t%.1f\n", c.name.c_str(), best);
    std::fflush(stdout);
  }
  return 0;
}
