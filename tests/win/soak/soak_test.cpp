// Soak test of velune_a.ppi as a host uses it for a long session: the DLL
// loaded and unloaded 1000 times, 10 000 PBF_Execute calls with random
// rectangles on both filters (settings changed now and then), PBF_Setup opened
// and cancelled 200 times, large runs that start the helper threads, and
// Execute called again from inside its own progress callback. The process's memory (private bytes and working set)
// and its handle count are read before and after each phase
// (GetProcessMemoryInfo, GetProcessHandleCount, GetGuiResources; where Wine
// reports 0, committed private memory and open handles are counted directly)
// and printed; growth must stay below generous bounds.
#include <windows.h>
#include <psapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>
#include <fstream>
#include <string>
#include <vector>

#include "framework/host_types.h"
#include "plugin/exports.h"
#include "tests/win/dialog_window.h"
#include "tests/win/committed_memory.h"
#include "tests/win/process_threads.h"
#include "tests/win/steered_clock.h"

using velune::ExecuteFn;
using velune::ExportAs;
using velune::FilterCountFn;
using velune::FilterRect;
using velune::Pixel32;
using velune::ProgressProc;
using velune::SetupFn;
using velune::wintest::CommittedPrivateMiB;
using velune::wintest::ProcessThreads;
using velune::wintest::SteeredClock;

extern "C" __declspec(dllexport) int32_t VL_STDCALL PBF_QueryClientInfo(int32_t kind, void* buffer) {
  if (kind == 1 && buffer != nullptr) {
    const uint8_t color[4] = {255, 255, 255, 0};
    std::memcpy(buffer, color, 4);
  }
  return 1;
}

namespace {


struct Usage {
  double privateMiB;
  double workingSetMiB;
  DWORD handles;
  DWORD userObjects;
};

// Open handles: GetProcessHandleCount, or where it reports nothing (Wine), the
// handle values that the system accepts, probed one by one.
DWORD OpenHandles() {
  DWORD count = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &count) && count > 0) return count;
  count = 0;
  for (uintptr_t h = 4; h < (uintptr_t{1} << 16); h += 4) {
    DWORD flags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(h), &flags)) ++count;
  }
  return count;
}

Usage Measure() {
  PROCESS_MEMORY_COUNTERS_EX pmc{};
  pmc.cb = sizeof pmc;
  GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&pmc), sizeof pmc);
  const double reported = static_cast<double>(pmc.PrivateUsage) / 1048576.0;
  const DWORD user = GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS);
  return Usage{reported > 0 ? reported : CommittedPrivateMiB(), static_cast<double>(pmc.WorkingSetSize) / 1048576.0,
               OpenHandles(), user};
}

// Prints the figures of one phase and checks the growth.
void Report(const char* phase, const Usage& before, const Usage& after, double maxGrowthMiB, long maxHandles) {
  std::printf("[soak] %-32s private %7.2f -> %7.2f MiB, working set %7.2f -> %7.2f MiB, handles %lu -> %lu, "
              "user objects %lu -> %lu\n",
              phase, before.privateMiB, after.privateMiB, before.workingSetMiB, after.workingSetMiB,
              static_cast<unsigned long>(before.handles), static_cast<unsigned long>(after.handles),
              static_cast<unsigned long>(before.userObjects), static_cast<unsigned long>(after.userObjects));
  std::fflush(stdout);
  EXPECT_LT(after.privateMiB - before.privateMiB, maxGrowthMiB) << phase;
  EXPECT_LE(static_cast<long>(after.handles) - static_cast<long>(before.handles), maxHandles) << phase;
  EXPECT_LE(static_cast<long>(after.userObjects) - static_cast<long>(before.userObjects), maxHandles) << phase;
}

std::string ExeDir() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string p(path);
  return p.substr(0, p.rfind('\\') + 1);
}

void WriteSettings(int32_t range, int32_t value, int32_t replace, int32_t hoko) {
  std::ofstream out(ExeDir() + "Filters.ini", std::ios::binary | std::ios::trunc);
  out << "; soak\r\n[vl_light]\r\nRange=" << range << "\r\nValue=" << value << "\r\nReplace=" << replace
      << "\r\n[vl_twincle]\r\nRange=" << range << "\r\nValue=" << value << "\r\nReplace=" << replace
      << "\r\nHoko=" << hoko << "\r\n";
}

uint32_t g_seed = 12345;
uint32_t Next() {
  g_seed ^= g_seed << 13;
  g_seed ^= g_seed >> 17;
  g_seed ^= g_seed << 5;
  return g_seed;
}

int32_t VL_STDCALL CountingProgress(int32_t, int32_t, uintptr_t user) {
  ++*reinterpret_cast<int32_t*>(user);
  return 3;
}

class Soak : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { DeleteFileA((ExeDir() + "Filters.ini").c_str()); }
  static void TearDownTestSuite() { DeleteFileA((ExeDir() + "Filters.ini").c_str()); }
};

TEST_F(Soak, LoadAndUnloadAThousandTimes) {
  // One load first, so that what the system keeps after the first load of a
  // library is not counted.
  HMODULE warm = LoadLibraryA(VELUNE_PLUGIN_PATH);
  ASSERT_NE(warm, nullptr);
  FreeLibrary(warm);
  const Usage before = Measure();
  for (int n = 0; n < 1000; ++n) {
    HMODULE module = LoadLibraryA(VELUNE_PLUGIN_PATH);
    ASSERT_NE(module, nullptr) << "load " << n;
    auto count = ExportAs<FilterCountFn>(GetProcAddress(module, "PBF_FilterCount"));
    ASSERT_NE(count, nullptr);
    ASSERT_EQ(count(), 2);
    ASSERT_TRUE(FreeLibrary(module));
  }
  // Every load and unload under Wine leaves two handles behind. The module's
  // threads are not the cause (they are the system's own and live only
  // inside Execute; this test starts none): a DLL of two functions, one of
  // them a try/throw/catch, built with the same toolchain and static runtime,
  // leaves exactly the same, and without the try/throw/catch nothing. They
  // belong to the statically linked exception runtime's locks, so the handle
  // bound holds them where they stand: a worse leak fails. The runtime's
  // exception reserve (about 18 KiB a load) is released at unload, so memory
  // stays flat.
  Report("1000 loads and unloads", before, Measure(), 2.0, 2100);
}

TEST_F(Soak, TenThousandExecutesWithRandomRectangles) {
  HMODULE module = LoadLibraryA(VELUNE_PLUGIN_PATH);
  ASSERT_NE(module, nullptr);
  auto execute = ExportAs<ExecuteFn>(GetProcAddress(module, "PBF_Execute"));
  ASSERT_NE(execute, nullptr);

  constexpr int32_t kSide = 48;
  std::vector<Pixel32> source(kSide * kSide);
  for (Pixel32& p : source) {
    const uint32_t v = Next();
    p = (v % 9 == 0) ? Pixel32{static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16), 255, 255}
                     : Pixel32{0, 0, 0, static_cast<uint8_t>(v >> 24)};
  }
  std::vector<Pixel32> destination(source.size());
  const auto runBatch = [&](int count) {
    for (int n = 0; n < count; ++n) {
      if (n % 500 == 0) {
        const int32_t patterns[] = {0, 1, 2, 3, -1, 7};
        WriteSettings(static_cast<int32_t>(Next() % 24) - 2, static_cast<int32_t>(Next() % 60), Next() % 4 == 0 ? 0 : 1,
                      patterns[Next() % 6]);
      }
      // Rectangles anywhere in the buffer, empty and inverted ones included.
      const int32_t left = static_cast<int32_t>(Next() % kSide);
      const int32_t top = static_cast<int32_t>(Next() % kSide);
      const int32_t right = static_cast<int32_t>(Next() % (kSide + 1));
      const int32_t bottom = static_cast<int32_t>(Next() % (kSide + 1));
      const FilterRect rect{left, top, right, bottom};
      int32_t calls = 0;
      const bool withProgress = (Next() & 1) != 0;
      const int32_t result = execute(static_cast<int32_t>(n & 1), 0, source.data(), destination.data(), 0, &rect, 0,
                                     kSide, 0, withProgress ? &CountingProgress : nullptr,
                                     reinterpret_cast<uintptr_t>(&calls));
      const int32_t height = bottom - top;
      if (withProgress) {
        ASSERT_EQ(result, 3);
        ASSERT_EQ(calls, height > 0 ? 2 * height + 2 : 2);
      } else {
        ASSERT_EQ(result, 0);
      }
    }
  };
  runBatch(200);  // warm-up: the heap settles at its working size
  const Usage before = Measure();
  runBatch(10000);
  Report("10000 executes", before, Measure(), 8.0, 8);
  FreeLibrary(module);
}

// --- Helper threads ----------------------------------------------------------

// The process's threads are counted from inside the progress callback, where
// the helpers of a run are alive but waiting.
struct ThreadWatch {
  bool count = false;
  DWORD most = 0;
  int32_t calls = 0;
};

int32_t VL_STDCALL WatchThreads(int32_t position, int32_t maximum, uintptr_t user) {
  auto* watch = reinterpret_cast<ThreadWatch*>(user);
  ++watch->calls;
  // Every few rows of the second pass: the snapshot is slow.
  if (watch->count && position >= maximum / 2 && position % 16 == 0) watch->most = std::max(watch->most, ProcessThreads());
  return 1;
}

// The team starts its helpers once the work it has timed pays for them, so
// the test steers the module's clock rather than bet on the machine's speed:
// with the clock standing still even a large run stays on the calling
// thread; with every reading 2 ms after the last, a run of a few bands starts
// its helpers, joins them before it returns and leaves nothing behind over
// 40 runs.
TEST_F(Soak, LargeRunsStartHelpersAndLeaveNothing) {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  if (info.dwNumberOfProcessors < 2) GTEST_SKIP() << "one core: no helpers";
  HMODULE module = LoadLibraryA(VELUNE_PLUGIN_PATH);
  ASSERT_NE(module, nullptr);
  auto execute = ExportAs<ExecuteFn>(GetProcAddress(module, "PBF_Execute"));
  ASSERT_NE(execute, nullptr);
  SteeredClock clock(module);
  ASSERT_TRUE(clock.steered()) << "the module reads no clock this test can steer";
  WriteSettings(12, 40, 1, 1);
  constexpr int32_t kSide = 512;
  std::vector<Pixel32> source(kSide * kSide, Pixel32{0, 0, 0, 255});
  for (size_t n = 0; n < source.size(); n += 5) source[n] = Pixel32{200, 180, 255, 255};
  std::vector<Pixel32> destination(source.size());
  const DWORD alone = ProcessThreads();
  const auto run = [&](int32_t filter, int32_t side, bool count) {
    ThreadWatch watch;
    watch.count = count;
    const FilterRect rect{0, 0, side, side};
    EXPECT_EQ(execute(filter, 0, source.data(), destination.data(), 0, &rect, 0, kSide, 0, &WatchThreads,
                      reinterpret_cast<uintptr_t>(&watch)),
              1);
    EXPECT_EQ(watch.calls, 2 * side + 2);
    return watch.most;
  };
  const DWORD still[2] = {run(1, kSide, true), run(0, kSide, true)};
  const std::vector<Pixel32> alonePixels = destination;
  clock.Step(2);
  const DWORD stepping[2] = {run(1, kSide, true), run(0, kSide, true)};
  std::printf("[soak] threads: %lu before; clock standing still: Flare %lu, Twincle %lu; stepping: Flare %lu, Twincle %lu\n",
              static_cast<unsigned long>(alone), static_cast<unsigned long>(still[0]),
              static_cast<unsigned long>(still[1]), static_cast<unsigned long>(stepping[0]),
              static_cast<unsigned long>(stepping[1]));
  for (int filter = 0; filter < 2; ++filter) {
    EXPECT_EQ(still[filter], alone) << "a run that took no time started threads";
    EXPECT_GT(stepping[filter], alone) << "a run worth its helpers stayed on one thread";
  }
  EXPECT_TRUE(destination == alonePixels) << "the helpers changed the picture";
  // Wine may keep a thread of its own from the first thread start on.
  const DWORD settled = ProcessThreads();
  EXPECT_LE(settled, alone + 1) << "helpers outlived their run";
  const Usage before = Measure();
  for (int n = 0; n < 40; ++n) run(n & 1, kSide, false);
  Report("40 large executes", before, Measure(), 4.0, 8);
  EXPECT_EQ(ProcessThreads(), settled) << "helpers outlived their run";
  clock.GiveBack();
  FreeLibrary(module);
}

// --- Setup opened and cancelled ---------------------------------------------

int g_cancelled = 0;

void CALLBACK CancelTick(HWND, UINT, UINT_PTR, DWORD) {
  HWND dialog = velune::testing::FindThreadDialog(velune::testing::Shown::kAny);
  if (dialog == nullptr) return;
  ++g_cancelled;
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
}

TEST_F(Soak, SetupOpenedAndCancelledTwoHundredTimes) {
  HMODULE module = LoadLibraryA(VELUNE_PLUGIN_PATH);
  ASSERT_NE(module, nullptr);
  auto setup = ExportAs<SetupFn>(GetProcAddress(module, "PBF_Setup"));
  ASSERT_NE(setup, nullptr);
  HRSRC dialogs = FindResourceA(module, MAKEINTRESOURCEA(101), MAKEINTRESOURCEA(5));
  if (dialogs == nullptr) {
    FreeLibrary(module);
    GTEST_SKIP() << "the DLL holds no dialog templates yet";
  }
  WriteSettings(10, 10, 1, 1);
  const std::string before = [] {
    std::ifstream in(ExeDir() + "Filters.ini", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }();
  const auto cycle = [&](int count) {
    for (int n = 0; n < count; ++n) {
      const UINT_PTR timer = SetTimer(nullptr, 0, 1, CancelTick);
      const int32_t result = setup(n & 1, nullptr, 0, 0, 0);
      KillTimer(nullptr, timer);
      ASSERT_EQ(result, 0) << "cycle " << n;
    }
  };
  cycle(10);  // warm-up: window classes, fonts and the common controls
  g_cancelled = 0;
  const Usage start = Measure();
  cycle(200);
  Report("200 Setup opened and cancelled", start, Measure(), 8.0, 16);
  EXPECT_GE(g_cancelled, 200);
  const std::string after = [] {
    std::ifstream in(ExeDir() + "Filters.ini", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }();
  EXPECT_EQ(after, before) << "a cancelled Setup wrote to the settings file";
  FreeLibrary(module);
}

// --- Execute from inside its own progress callback ---------------------------

struct Nested {
  ExecuteFn execute;
  const Pixel32* source;
  Pixel32* destination;
  const FilterRect* rect;
  int32_t pitch;
  std::vector<std::pair<int32_t, int32_t>> outerCalls;
  std::vector<std::pair<int32_t, int32_t>> innerCalls;
  bool inInner = false;
  bool nestedDone = false;
  int32_t innerResult = -1;
};

int32_t VL_STDCALL InnerProgress(int32_t position, int32_t maximum, uintptr_t user) {
  auto* n = reinterpret_cast<Nested*>(user);
  n->innerCalls.emplace_back(position, maximum);
  return 9;
}

int32_t VL_STDCALL OuterProgress(int32_t position, int32_t maximum, uintptr_t user) {
  auto* n = reinterpret_cast<Nested*>(user);
  if (n->inInner) return InnerProgress(position, maximum, user);
  n->outerCalls.emplace_back(position, maximum);
  if (!n->nestedDone && position == 1) {
    n->nestedDone = true;
    n->inInner = true;
    n->innerResult = n->execute(1, 0, n->source, n->destination, 0, n->rect, 0, n->pitch, 0, &OuterProgress, user);
    n->inInner = false;
  }
  return 5;
}

// The inner run finds the outer run open: it opens nothing, reports against
// the outer maximum and closes that run; the outer run then makes no further
// calls and returns 0. Repeated, so that a leak in this path shows too.
TEST_F(Soak, NestedExecuteFromTheProgressCallback) {
  HMODULE module = LoadLibraryA(VELUNE_PLUGIN_PATH);
  ASSERT_NE(module, nullptr);
  auto execute = ExportAs<ExecuteFn>(GetProcAddress(module, "PBF_Execute"));
  ASSERT_NE(execute, nullptr);
  WriteSettings(3, 10, 1, 1);
  std::vector<Pixel32> source(8 * 4, Pixel32{255, 255, 255, 255});
  std::vector<Pixel32> destination(source.size());
  const FilterRect rect{0, 0, 8, 3};  // height 3: maximum 5
  const auto once = [&] {
    Nested n{execute, source.data(), destination.data(), &rect, 8, {}, {}, false, false, -1};
    const int32_t outer =
        execute(1, 0, source.data(), destination.data(), 0, &rect, 0, 8, 0, &OuterProgress, reinterpret_cast<uintptr_t>(&n));
    EXPECT_EQ(outer, 0);
    EXPECT_EQ(n.innerResult, 9);
    const std::vector<std::pair<int32_t, int32_t>> outerWant = {{0, 5}, {0, 5}, {1, 5}};
    EXPECT_EQ(n.outerCalls, outerWant);
    // The inner run's own six rows and its closing call, all against max 5.
    const std::vector<std::pair<int32_t, int32_t>> innerWant = {{0, 5}, {1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}, {5, 5}};
    EXPECT_EQ(n.innerCalls, innerWant);
  };
  for (int n = 0; n < 10; ++n) once();
  const Usage before = Measure();
  for (int n = 0; n < 200; ++n) once();
  Report("200 nested executes", before, Measure(), 4.0, 8);
  // Afterwards the filter runs as usual again.
  int32_t calls = 0;
  EXPECT_EQ(execute(1, 0, source.data(), destination.data(), 0, &rect, 0, 8, 0, &CountingProgress,
                    reinterpret_cast<uintptr_t>(&calls)),
            3);
  EXPECT_EQ(calls, 8);
  FreeLibrary(module);
}

}  // namespace
