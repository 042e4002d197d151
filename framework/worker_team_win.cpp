// WorkerTeam's threads and locks on Windows: the system's own (an SRW lock,
// condition variables, threads from _beginthreadex), so that nothing of a
// threads library is linked into the module.
#include <windows.h>
#include <process.h>

#include <new>
#include <vector>

#include "framework/worker_team.h"

namespace velune::detail {

struct TeamSync {
  SRWLOCK lock = SRWLOCK_INIT;
  CONDITION_VARIABLE work = CONDITION_VARIABLE_INIT;
  CONDITION_VARIABLE done = CONDITION_VARIABLE_INIT;
  void (*entry)(void*) = nullptr;
  void* arg = nullptr;
  std::vector<HANDLE> helpers;
};

TeamSync* NewTeamSync() noexcept { return new (std::nothrow) TeamSync; }

void DeleteTeamSync(TeamSync* sync) noexcept { delete sync; }

void Lock(TeamSync* sync) noexcept { AcquireSRWLockExclusive(&sync->lock); }

void Unlock(TeamSync* sync) noexcept { ReleaseSRWLockExclusive(&sync->lock); }

void WaitForWork(TeamSync* sync) noexcept { SleepConditionVariableSRW(&sync->work, &sync->lock, INFINITE, 0); }

void WaitForDone(TeamSync* sync) noexcept { SleepConditionVariableSRW(&sync->done, &sync->lock, INFINITE, 0); }

void WakeHelpers(TeamSync* sync) noexcept { WakeAllConditionVariable(&sync->work); }

void WakeCaller(TeamSync* sync) noexcept { WakeAllConditionVariable(&sync->done); }

namespace {
unsigned __stdcall HelperMain(void* param) {
  TeamSync* sync = static_cast<TeamSync*>(param);
  sync->entry(sync->arg);
  return 0;
}
}  // namespace

bool StartHelper(TeamSync* sync, void (*entry)(void*), void* arg) noexcept {
  try {
    sync->helpers.reserve(sync->helpers.size() + 1);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Every helper of a team runs the same loop on the same team. Helpers
  // start helpers while others already read these: written once, never
  // again with the same values.
  if (sync->entry != entry) sync->entry = entry;
  if (sync->arg != arg) sync->arg = arg;
  const uintptr_t thread = _beginthreadex(nullptr, 0, &HelperMain, sync, 0, nullptr);
  if (thread == 0) return false;
  sync->helpers.push_back(reinterpret_cast<HANDLE>(thread));
  return true;
}

void JoinHelpers(TeamSync* sync) noexcept {
  for (HANDLE h : sync->helpers) {
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
  }
  sync->helpers.clear();
}

int32_t ReportedCores() noexcept {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 64 ? 64 : static_cast<int32_t>(info.dwNumberOfProcessors);
}

int64_t SteadyNanos() noexcept {
  LARGE_INTEGER f{};
  QueryPerformanceFrequency(&f);
  const LONGLONG frequency = f.QuadPart > 0 ? f.QuadPart : 1;
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  // Whole seconds and the rest apart, so that the product cannot overflow.
  return static_cast<int64_t>(now.QuadPart / frequency * 1'000'000'000 +
                              now.QuadPart % frequency * 1'000'000'000 / frequency);
}

}  // namespace velune::detail
