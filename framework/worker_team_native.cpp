// WorkerTeam's threads and locks on the native build: the standard library's.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "framework/worker_team.h"

namespace velune::detail {

// The team sleeps on two conditions under one mutex: helpers wait on work, the caller on done. A
// wait must be entered with the mutex held through Lock and returns with it held; it can also wake
// for no reason, so the condition has to be tested again in a loop. JoinHelpers must run before
// DeleteTeamSync, because destroying a std::thread that is still joinable ends the program.
struct TeamSync {
  std::mutex mutex;
  std::condition_variable work;
  std::condition_variable done;
  std::vector<std::thread> helpers;
};

TeamSync* NewTeamSync() noexcept { return new (std::nothrow) TeamSync; }

void DeleteTeamSync(TeamSync* sync) noexcept { delete sync; }

void Lock(TeamSync* sync) noexcept { sync->mutex.lock(); }

void Unlock(TeamSync* sync) noexcept { sync->mutex.unlock(); }

namespace {
void Wait(std::mutex& mutex, std::condition_variable& cv) {
  std::unique_lock<std::mutex> lock(mutex, std::adopt_lock);
  cv.wait(lock);
  lock.release();  // still held; the caller releases it
}
}  // namespace

void WaitForWork(TeamSync* sync) noexcept { Wait(sync->mutex, sync->work); }

void WaitForDone(TeamSync* sync) noexcept { Wait(sync->mutex, sync->done); }

void WakeHelpers(TeamSync* sync) noexcept { sync->work.notify_all(); }

void WakeCaller(TeamSync* sync) noexcept { sync->done.notify_all(); }

bool StartHelper(TeamSync* sync, void (*entry)(void*), void* arg) noexcept {
  try {
    // Room is made first, so that emplace_back need not reallocate; if the thread cannot start,
    // the list stays as it was.
    sync->helpers.reserve(sync->helpers.size() + 1);
    sync->helpers.emplace_back(entry, arg);
    return true;
  } catch (const std::system_error&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void JoinHelpers(TeamSync* sync) noexcept {
  for (std::thread& t : sync->helpers) t.join();
  sync->helpers.clear();
}

int32_t ReportedCores() noexcept {
  const unsigned cores = std::thread::hardware_concurrency();
  // A count of 0, which the library gives when it cannot tell, is passed on.
  return cores > 64 ? 64 : static_cast<int32_t>(cores);
}

int64_t SteadyNanos() noexcept {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace velune::detail
