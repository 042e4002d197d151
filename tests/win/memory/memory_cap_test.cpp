// The extra memory of a fast run through velune_a.ppi, measured where it
// lives: the process's committed private memory, sampled on a thread of its
// own and from the progress callback while PBF_Execute runs on a 10000 x 10000
// picture, above what was committed just before (source and destination
// allocated and touched). A run's extra memory is the renderer's (at most
// kFastMemoryCap, whatever the picture's size) plus the stacks of the worker
// threads, a fixed cost that is measured as the extra memory of a 1024 x 1024
// run with the same threads. So the large run may exceed the small one by at
// most the cap. Both runs must start the same helpers: the team starts them
// once the work it has timed pays for them, so the module's clock is steered
// (every reading 2 ms after the last) and every run of a few bands starts
// them all, whatever the machine's speed or load.
//
// The runs take their light sources from the whole picture (Replace=1), so
// the program needs no draw colour and exports none. VELUNE_MEMORY_TEST_PLUGIN,
// when set, names another build of the DLL (a Windows path) to measure in
// place of this tree's.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/shared/bench_images.h"
#include "framework/fast_run.h"
#include "framework/host_types.h"
#include "plugin/exports.h"
#include "tests/win/committed_memory.h"
#include "tests/win/process_threads.h"
#include "tests/win/steered_clock.h"

using velune::ExecuteFn;
using velune::ExportAs;
using velune::FilterRect;
using velune::Pixel32;
using velune::wintest::CommittedPeak;
using velune::wintest::CommittedPrivateBytes;
using velune::wintest::ProcessThreads;
using velune::wintest::SteeredClock;

namespace {

constexpr int32_t kTwincleIndex = 0;
constexpr int32_t kFlareIndex = 1;
constexpr int32_t kLargeSide = 10000;
constexpr int32_t kSmallSide = 1024;
constexpr double kMiB = 1048576.0;

std::string ExeDir() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string p(path);
  return p.substr(0, p.rfind('\\') + 1);
}

std::string PluginPath() {
  const char* other = std::getenv("VELUNE_MEMORY_TEST_PLUGIN");
  return other != nullptr && *other != '\0' ? other : VELUNE_PLUGIN_PATH;
}

// What the progress callback sees: the memory every few rows, and the
// process's threads once, in the middle of the second pass, where the
// helpers of the run are alive.
struct Watch {
  CommittedPeak* sampler;
  int32_t every;
  DWORD threads = 0;
};

int32_t VL_STDCALL Progress(int32_t position, int32_t maximum, uintptr_t user) {
  auto* watch = reinterpret_cast<Watch*>(user);
  if (position % watch->every == 0) watch->sampler->Sample();
  if (position == maximum * 3 / 4) watch->threads = ProcessThreads();
  return 0;
}

struct Case {
  const char* name;
  int32_t filter;
  const char* settings;  // Filters.ini
};

const Case kCases[] = {
    {"Flare range 10", kFlareIndex, "[vl_light]\r\nRange=10\r\nValue=10\r\nReplace=1\r\n"},
    {"Twincle SunnyCross range 100", kTwincleIndex,
     "[vl_twincle]\r\nRange=100\r\nValue=10\r\nReplace=1\r\nHoko=1\r\n"},
};

struct Measured {
  double extraMiB;
  DWORD threads;
};

class MemoryCap : public ::testing::Test {
 protected:
  static void TearDownTestSuite() { DeleteFileA((ExeDir() + "Filters.ini").c_str()); }

  // Runs the case on the top left side x side pixels of the picture and
  // returns the peak of committed memory above what was committed before.
  Measured Run(ExecuteFn execute, const Case& c, int32_t side) {
    const FilterRect rect{0, 0, side, side};
    CommittedPeak sampler(1);  // its own thread's stack is committed before the figure below
    const uint64_t before = CommittedPrivateBytes();
    Watch watch{&sampler, side > kSmallSide ? 64 : 1};
    execute(c.filter, 0, source_.data(), destination_.data(), 0, &rect, 0, kLargeSide, 0, &Progress,
            reinterpret_cast<uintptr_t>(&watch));
    sampler.Stop();
    return Measured{static_cast<double>(std::max(sampler.peak(), before) - before) / kMiB, watch.threads};
  }

  // Light was added as far as the picture's last row: the run went through.
  bool LastRowChanged() const {
    const size_t last = static_cast<size_t>(kLargeSide - 1) * kLargeSide;
    return std::memcmp(source_.data() + last, destination_.data() + last, kLargeSide * sizeof(Pixel32)) != 0;
  }

  void CheckPicture(const char* picture) {
    HMODULE module = LoadLibraryA(PluginPath().c_str());
    ASSERT_NE(module, nullptr) << PluginPath();
    const auto execute = ExportAs<ExecuteFn>(GetProcAddress(module, "PBF_Execute"));
    ASSERT_NE(execute, nullptr);
    SteeredClock clock(module);
    ASSERT_TRUE(clock.steered()) << "the module reads no clock this test can steer";
    clock.Step(2);
    constexpr double kCapMiB = static_cast<double>(velune::kFastMemoryCap) / kMiB;
    for (const Case& c : kCases) {
      {
        std::ofstream out(ExeDir() + "Filters.ini", std::ios::binary | std::ios::trunc);
        out << c.settings;
      }
      Run(execute, c, kSmallSide);  // warm-up: the heap's and the threads' first use
      const Measured small = Run(execute, c, kSmallSide);
      destination_ = source_;  // the same pages, already committed
      const Measured large = Run(execute, c, kLargeSide);
      std::printf("[memory] %s, %s: extra %.1f MiB at %dx%d (%lu threads), %.1f MiB at %dx%d (%lu threads)\n",
                  picture, c.name, small.extraMiB, kSmallSide, kSmallSide, static_cast<unsigned long>(small.threads),
                  large.extraMiB, kLargeSide, kLargeSide, static_cast<unsigned long>(large.threads));
      std::fflush(stdout);
      // The small run's stacks stand for the large run's: both start every
      // helper (Wine may add a thread of its own between two runs).
      EXPECT_GE(small.threads + 1, large.threads) << c.name << ": the small run started fewer helpers";
      EXPECT_LE(large.extraMiB - small.extraMiB, kCapMiB) << picture << ", " << c.name;
      EXPECT_TRUE(LastRowChanged()) << picture << ", " << c.name << ": no light added";
    }
    clock.GiveBack();
    FreeLibrary(module);
  }

  void Allocate(std::vector<Pixel32> picture) {
    source_ = std::move(picture);
    destination_ = source_;
  }

  std::vector<Pixel32> source_;
  std::vector<Pixel32> destination_;
};

TEST_F(MemoryCap, UniformGrey) {
  Allocate(velune::bench::MakeGrey(kLargeSide, kLargeSide));
  CheckPicture("grey");
}

TEST_F(MemoryCap, EveryPixelASource) {
  Allocate(velune::bench::MakeBright(kLargeSide, kLargeSide));
  CheckPicture("bright");
}

}  // namespace
