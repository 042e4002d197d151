#include "framework/parallel.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <system_error>

namespace velune {

bool BuffersOverlap(const RenderTarget& target) {
  if (target.width <= 0 || target.height <= 0) return false;
  const ptrdiff_t first = target.Index(0, 0);
  const ptrdiff_t lastRow = target.Index(target.height - 1, 0);
  const ptrdiff_t lo = std::min(first, lastRow);
  const ptrdiff_t hi = std::max(first, lastRow) + target.width;  // exclusive, in pixels
  const uintptr_t s = reinterpret_cast<uintptr_t>(target.source);
  const uintptr_t d = reinterpret_cast<uintptr_t>(target.destination);
  // Offsets from the buffers' own starts, in bytes, taken as signed.
  const intptr_t sLo = static_cast<intptr_t>(s) + lo * 4, sHi = static_cast<intptr_t>(s) + hi * 4;
  const intptr_t dLo = static_cast<intptr_t>(d) + lo * 4, dHi = static_cast<intptr_t>(d) + hi * 4;
  return sLo < dHi && dLo < sHi;
}

size_t BufferCount(uint64_t a, uint64_t b, size_t elementSize) {
  const uint64_t limit = static_cast<uint64_t>(PTRDIFF_MAX) / elementSize;
  if (a != 0 && b > limit / a) throw std::bad_alloc();
  return static_cast<size_t>(a * b);
}

RenderOptions& DefaultRenderOptions() {
  static RenderOptions options;
  return options;
}

int32_t ResolveThreadCount(int32_t requested) {
  constexpr int32_t kMaxThreads = 64;
  if (requested <= 0) {
    const unsigned cores = std::thread::hardware_concurrency();
    requested = cores == 0 ? 1 : static_cast<int32_t>(std::min<unsigned>(cores, kMaxThreads));
  }
  return std::min(requested, kMaxThreads);
}

WorkerTeam::WorkerTeam(int32_t threads) {
  for (int32_t n = 1; n < threads; ++n) {
    try {
      helpers_.emplace_back([this] { HelperLoop(); });
    } catch (const std::system_error&) {
      break;  // fewer helpers; the others share the work
    } catch (const std::bad_alloc&) {
      break;
    }
  }
}

WorkerTeam::~WorkerTeam() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : helpers_) t.join();
}

void WorkerTeam::TakeTasks(std::unique_lock<std::mutex>& lock) {
  // Holds the lock between tasks, releases it while a task runs.
  while (next_ < count_) {
    const int32_t index = next_++;
    const IndexTask* task = task_;
    lock.unlock();
    (*task)(index);
    lock.lock();
    if (--unfinished_ == 0) done_.notify_all();
  }
}

void WorkerTeam::HelperLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  uint64_t seen = generation_;
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
    if (stop_) return;
    seen = generation_;
    ++busyHelpers_;
    TakeTasks(lock);
    if (--busyHelpers_ == 0) done_.notify_all();
  }
}

void WorkerTeam::Run(int32_t count, IndexTask task) {
  if (count <= 0) return;
  if (helpers_.empty() || count == 1) {
    for (int32_t i = 0; i < count; ++i) task(i);
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  task_ = &task;
  count_ = count;
  next_ = 0;
  unfinished_ = count;
  ++generation_;
  wake_.notify_all();
  TakeTasks(lock);
  // Every task is finished and every helper is back to waiting before the
  // caller goes on, so nothing of this run is touched afterwards.
  done_.wait(lock, [&] { return unfinished_ == 0 && busyHelpers_ == 0; });
  task_ = nullptr;
  count_ = 0;
}

void RunBanded(int32_t height, WorkerTeam& team, BandedPasses& passes, IndexTask report) {
  if (height <= 0) {
    passes.BetweenPasses(team);
    return;
  }
  const int64_t h = height;
  const int64_t threads = team.size();
  // Bands small enough to share the work evenly, large enough to keep the
  // per-band set-up negligible.
  const int64_t bandRows = std::clamp<int64_t>(h / (threads * 8), 4, 64);
  const int64_t bands = (h + bandRows - 1) / bandRows;
  // Reports wait for a group of bands to finish, so that no helper is at work
  // while the host's callback runs.
  const int64_t group = threads * 4;

  for (int pass = 0; pass < 2; ++pass) {
    for (int64_t first = 0; first < bands; first += group) {
      const int64_t last = std::min(bands, first + group);
      const auto band = [&](int32_t n) {
        const int64_t begin = (first + n) * bandRows;
        const int64_t end = std::min(h, begin + bandRows);
        if (pass == 0)
          passes.FirstPass(static_cast<int32_t>(begin), static_cast<int32_t>(end));
        else
          passes.SecondPass(static_cast<int32_t>(begin), static_cast<int32_t>(end));
      };
      team.Run(static_cast<int32_t>(last - first), band);
      const int64_t rowEnd = std::min(h, last * bandRows);
      for (int64_t i = first * bandRows; i < rowEnd; ++i)
        report(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(pass * h + i))));
    }
    if (pass == 0) passes.BetweenPasses(team);
  }
}

}  // namespace velune
