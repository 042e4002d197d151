// The process's committed private memory, summed over its address space
// (Wine leaves PrivateUsage of GetProcessMemoryInfo at 0, so it is counted
// here), and its peak while a run goes on: the soak test's memory figure,
// the DLL timer's peak and the memory cap test's.
#pragma once

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>

namespace velune::wintest {

inline uint64_t CommittedPrivateBytes() {
  uint64_t total = 0;
  MEMORY_BASIC_INFORMATION info{};
  for (const char* at = nullptr; VirtualQuery(at, &info, sizeof info) == sizeof info;) {
    if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE) total += info.RegionSize;
    const char* next = static_cast<const char*>(info.BaseAddress) + info.RegionSize;
    if (next <= at) break;
    at = next;
  }
  return total;
}

inline double CommittedPrivateMiB() { return static_cast<double>(CommittedPrivateBytes()) / 1048576.0; }

// The highest committed private memory seen while it lives, from the figure
// at its construction on: sampled every intervalMs milliseconds on a thread
// of its own, and whenever Sample() is called (from a progress callback, say:
// a short run may end between two of the thread's samples).
class CommittedPeak {
 public:
  explicit CommittedPeak(DWORD intervalMs = 2) : intervalMs_(intervalMs), thread_([this] { Loop(); }) {}
  ~CommittedPeak() { Stop(); }
  CommittedPeak(const CommittedPeak&) = delete;
  CommittedPeak& operator=(const CommittedPeak&) = delete;

  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  void Sample() {
    const uint64_t now = CommittedPrivateBytes();
    for (uint64_t seen = peak_; now > seen && !peak_.compare_exchange_weak(seen, now);) {
    }
  }
  uint64_t peak() const { return peak_; }

 private:
  void Loop() {
    while (!stop_) {
      Sample();
      Sleep(intervalMs_);
    }
  }
  // Declared before the thread: set before it starts.
  const DWORD intervalMs_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> peak_{CommittedPrivateBytes()};
  std::thread thread_;
};

}  // namespace velune::wintest
