// Times PBF_Execute of the plug-in DLL on the benchmark's bright picture, as a
// host would call it (with a progress callback). Built and run under Wine by
// scripts/bench.sh:
//
//   dll_timer.exe PLUGIN.ppi INDEX RUNS
//
// Prints the fastest run in milliseconds. The filter's settings come from the
// Filters.ini beside this program, as in any host.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/bench_images.h"
#include "framework/host_types.h"
#include "plugin/exports.h"

using velune::ExecuteFn;
using velune::ExportAs;
using velune::FilterRect;
using velune::Pixel32;
using velune::ProgressProc;


static int32_t __stdcall Progress(int32_t, int32_t, uintptr_t) { return 0; }

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: dll_timer PLUGIN.ppi INDEX RUNS\n");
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
  const int32_t index = std::atoi(argv[2]);
  const int runs = std::atoi(argv[3]);
  const std::vector<Pixel32> source = velune::bench::MakeBright();
  std::vector<Pixel32> destination(source.size());
  const FilterRect rect{0, 0, velune::bench::kWidth, velune::bench::kHeight};
  double best = 1e30;
  for (int n = 0; n < runs; ++n) {
    const auto start = std::chrono::steady_clock::now();
    execute(index, 0, source.data(), destination.data(), 0, &rect, 0, velune::bench::kWidth, 0, &Progress, 0);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (ms < best) best = ms;
  }
  std::printf("%.1f\n", best);
  FreeLibrary(plugin);
  return 0;
}
