// The worker team of the fast renderers: threads that live only for the
// duration of one run and share its tasks; every host callback stays on the
// calling thread. The system's side (threads, one lock, two wake-ups) is in
// worker_team_native.cpp and worker_team_win.cpp.
#pragma once

#include <atomic>
#include <cstdint>

namespace velune {

// A call target passed without copying or allocating: the callable must
// outlive the call that receives it.
class IndexTask {
 public:
  template <typename F>
  IndexTask(const F& f)  // NOLINT: implicit on purpose, like a function reference
      : context_(&f), call_([](const void* c, int32_t i) { (*static_cast<const F*>(c))(i); }) {}
  void operator()(int32_t i) const { call_(context_, i); }

 private:
  const void* context_;
  void (*call_)(const void*, int32_t);
};

// A requested thread count made concrete: at least 1, at most 64.
int32_t ResolveThreadCount(int32_t requested);

// When a team starts its helpers. The calling thread starts one; that one
// starts the others and then works beside them, so that the caller goes on
// with its tasks meanwhile and each helper joins the run in progress as it
// comes up.
enum class HelperStart {
  // In the constructor.
  kAtOnce,
  // On the calling thread alone the team works its tasks until the time they
  // have taken, together with what the current run's remaining tasks are
  // expected to take, reaches kHelpersPayAfterNanos; only then are the
  // helpers started. Small runs never start a thread.
  kWhenWorthIt,
};

// The work, in nanoseconds on the calling thread, from which starting and
// joining the helpers pays for itself. The caller pays for one thread's
// start, not for all of them (under Wine starting and joining 14 threads
// takes about 6.5 ms, natively a small part of that): the others start on
// that helper while the work goes on.
constexpr int64_t kHelpersPayAfterNanos = 2'000'000;

namespace detail {
struct TeamSync;
}

// A team of threads for one run: the calling thread and up to threads - 1
// helpers. Helpers that the system refuses to start are simply missing; the
// work is shared among those that exist. The destructor joins every helper.
class WorkerTeam {
 public:
  explicit WorkerTeam(int32_t threads, HelperStart start = HelperStart::kAtOnce);
  ~WorkerTeam();
  WorkerTeam(const WorkerTeam&) = delete;
  WorkerTeam& operator=(const WorkerTeam&) = delete;

  // The threads that share the work: the calling thread and the helpers,
  // started or still to be (a helper the system refuses is missing from the
  // work, not from this count).
  int32_t size() const { return size_; }
  // The helpers started so far.
  int32_t helpers() const { return started_.load(); }

  // Runs task(0) .. task(count - 1), each once, spread over the team, and
  // returns when all are done. No helper touches anything after it returns.
  // Tasks must not throw.
  void Run(int32_t count, IndexTask task);

  // Tells the helpers to end once they are back to waiting, without waiting
  // for them: they leave while the caller goes on (releasing the run's
  // memory, say), and the destructor, which joins them, finds them gone.
  // A Run after it works its tasks on the calling thread alone.
  void Dismiss();

 private:
  static void HelperEntry(void* team);
  // Starts the first helper, which starts the others (StartRest).
  void StartHelpers();
  void StartRest();
  void HelperLoop();
  void TakeTasks(const IndexTask& task, int32_t count);

  detail::TeamSync* sync_ = nullptr;  // nullptr: no helpers, everything inline
  int32_t size_ = 1;
  int32_t pending_ = 0;      // helpers not asked for yet; the caller's
  bool asked_ = false;       // the first helper was started: the caller shares its runs
  int64_t inlineNanos_ = 0;  // work done alone while helpers were pending
  std::atomic<int32_t> started_{0};
  // Under the team's lock: the helpers still to be started by the first one,
  // and whether it is still starting them (the destructor joins after).
  int32_t toStart_ = 0;
  bool starting_ = false;
  bool starterTaken_ = false;
  // Shared with the helpers, under the team's lock; next_, the next task to
  // claim, is claimed without it.
  const IndexTask* task_ = nullptr;
  int32_t count_ = 0;
  std::atomic<uint32_t> next_{0};
  int32_t busyHelpers_ = 0;
  bool stop_ = false;
};

// The system's side of WorkerTeam: one lock, two wake-ups and the helper
// threads, in worker_team_native.cpp and worker_team_win.cpp.
namespace detail {
// nullptr when the system gives no resources for it.
TeamSync* NewTeamSync() noexcept;
// After JoinHelpers.
void DeleteTeamSync(TeamSync* sync) noexcept;
void Lock(TeamSync* sync) noexcept;
void Unlock(TeamSync* sync) noexcept;
// With the lock held: releases it until woken (or spuriously) and takes it
// again.
void WaitForWork(TeamSync* sync) noexcept;
void WaitForDone(TeamSync* sync) noexcept;
void WakeHelpers(TeamSync* sync) noexcept;
void WakeCaller(TeamSync* sync) noexcept;
// Starts a thread running entry(arg); false when the system refuses.
bool StartHelper(TeamSync* sync, void (*entry)(void*), void* arg) noexcept;
// Waits for every started helper to end and releases it.
void JoinHelpers(TeamSync* sync) noexcept;
// The cores the system reports, 0 when it reports none.
int32_t ReportedCores() noexcept;
// A monotonic clock.
int64_t SteadyNanos() noexcept;
}  // namespace detail

}  // namespace velune
