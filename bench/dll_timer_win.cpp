// Times PBF_Execute of the plug-in DLL as a host calls it (with a progress
// callback), on a generated picture held in memory, and measures the memory
// the module commits while it runs. Built in the win32 tree (large-address
// aware, so that two buffers of 16000 x 12000 pixels fit) and run under Wine
// by scripts/bench.sh and scripts/bench-wine.sh:
//
//   dll_timer.exe PLUGIN.ppi PICTURE WIDTHxHEIGHT RUNS CASE...
//
// (arguments as in bench/timer_args.h). For each case the timer writes the
// settings to Filters.ini beside itself, where the plug-in reads them, and
// prints one line: the case, the fastest run in milliseconds, and the peak of
// the process's committed private memory during the runs above what it held
// before them, in MiB. Exit status 3 when the two buffers cannot be
// allocated, 2 on a bad command line, 1 when the plug-in cannot be used.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <exception>
#include <string>
#include <vector>

#include "tests/shared/bench_images.h"
#include "bench/timer_args.h"
#include "framework/host_types.h"
#include "plugin/exports.h"
#include "tests/win/committed_memory.h"

using velune::ExecuteFn;
using velune::ExportAs;
using velune::FilterRect;
using velune::Pixel32;
using velune::ProgressProc;

namespace {

constexpr int32_t kTwincleIndex = 0;
constexpr int32_t kFlareIndex = 1;

int32_t __stdcall Progress(int32_t, int32_t, uintptr_t) { return 0; }

std::string ExeDir() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string p(path);
  return p.substr(0, p.rfind('\\') + 1);
}

void WriteSettings(const velune::bench::TimerCase& c) {
  std::ofstream out(ExeDir() + "Filters.ini", std::ios::binary | std::ios::trunc);
  if (c.twincle) {
    out << "[vl_twincle]\r\nRange=" << c.range << "\r\nValue=10\r\nReplace=1\r\nHoko=" << c.pattern << "\r\n";
  } else {
    out << "[vl_light]\r\nRange=" << c.range << "\r\nValue=10\r\nReplace=1\r\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  velune::bench::TimerArgs args;
  std::string error;
  if (argc < 2 || !velune::bench::ParseTimerArgs(argc, argv, 2, &args, &error)) {
    std::fprintf(stderr, "dll_timer: %s\nusage: dll_timer PLUGIN.ppi PICTURE WIDTHxHEIGHT RUNS CASE...\n",
                 error.c_str());
    return 2;
  }
  HMODULE plugin = LoadLibraryA(argv[1]);
  if (plugin == nullptr) {
    std::fprintf(stderr, "dll_timer: cannot load %s\n", argv[1]);
    return 1;
  }
  const auto execute = ExportAs<ExecuteFn>(GetProcAddress(plugin, "PBF_Execute"));
  if (execute == nullptr) {
    std::fprintf(stderr, "dll_timer: no PBF_Execute\n");
    return 1;
  }
  // The destination holds the picture too, as a host's does (and its pages
  // are touched before the clock runs, as the native timer's are).
  std::vector<Pixel32> source;
  std::vector<Pixel32> destination;
  try {
    source = velune::bench::MakePicture(args.picture, args.width, args.height);
    destination = source;
  } catch (const std::exception&) {  // std::bad_alloc, or more than a vector can hold
    std::fprintf(stderr, "dll_timer: cannot allocate two buffers of %dx%d pixels (%.0f MiB each)\n", args.width,
                 args.height, static_cast<double>(args.width) * args.height * sizeof(Pixel32) / 1048576.0);
    return 3;
  }
  const FilterRect rect{0, 0, args.width, args.height};
  for (const velune::bench::TimerCase& c : args.cases) {
    WriteSettings(c);
    const uint64_t before = velune::wintest::CommittedPrivateBytes();
    double best = 1e300;
    uint64_t peak = before;
    for (int n = 0; n < args.runs; ++n) {
      velune::wintest::CommittedPeak sampler;
      const auto start = std::chrono::steady_clock::now();
      execute(c.twincle ? kTwincleIndex : kFlareIndex, 0, source.data(), destination.data(), 0, &rect, 0, args.width,
              0, &Progress, 0);
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      best = std::min(best, ms);
      peak = std::max(peak, sampler.peak());
    }
    std::printf("%s\t%.1f\t%.1f\n", c.name.c_str(), best, static_cast<double>(peak - before) / 1048576.0);
    std::fflush(stdout);
  }
  DeleteFileA((ExeDir() + "Filters.ini").c_str());
  FreeLibrary(plugin);
  return 0;
}
