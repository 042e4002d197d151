#include "framework/worker_team.h"

#include <algorithm>
#include <cstdint>

namespace velune {

int32_t ResolveThreadCount(int32_t requested) {
  constexpr int32_t kMaxThreads = 64;
  if (requested <= 0) {
    const int32_t cores = detail::ReportedCores();
    requested = cores <= 0 ? 1 : std::min(cores, kMaxThreads);
  }
  return std::min(requested, kMaxThreads);
}

namespace {

// The team's lock, held for the guard's scope.
class TeamLock {
 public:
  explicit TeamLock(detail::TeamSync* sync) : sync_(sync) { detail::Lock(sync_); }
  ~TeamLock() { detail::Unlock(sync_); }
  TeamLock(const TeamLock&) = delete;
  TeamLock& operator=(const TeamLock&) = delete;

 private:
  detail::TeamSync* sync_;
};

}  // namespace

WorkerTeam::WorkerTeam(int32_t threads, HelperStart start) {
  if (threads <= 1) return;
  sync_ = detail::NewTeamSync();
  if (sync_ == nullptr) return;  // no helpers; the calling thread does it all
  size_ = threads;
  pending_ = threads - 1;
  if (start == HelperStart::kAtOnce) StartHelpers();
}

WorkerTeam::~WorkerTeam() {
  if (sync_ == nullptr) return;
  if (asked_) {
    Dismiss();
    {
      // The first helper may still be starting others: every one it starts
      // is joined below.
      TeamLock lock(sync_);
      while (starting_) detail::WaitForDone(sync_);
    }
    detail::JoinHelpers(sync_);
  }
  detail::DeleteTeamSync(sync_);
}

void WorkerTeam::Dismiss() {
  pending_ = 0;
  if (!asked_) return;
  TeamLock lock(sync_);
  stop_ = true;  // also ends the starting of helpers
  detail::WakeHelpers(sync_);
}

void WorkerTeam::HelperEntry(void* team) {
  auto* self = static_cast<WorkerTeam*>(team);
  self->StartRest();
  self->HelperLoop();
}

void WorkerTeam::StartHelpers() {
  // Called only while no run is shared out. The lock is held while the first
  // helper starts, so that it starts the others only once the system's side
  // has recorded it.
  if (pending_ <= 0) return;
  TeamLock lock(sync_);
  if (!detail::StartHelper(sync_, &WorkerTeam::HelperEntry, this)) {
    pending_ = 0;  // no helpers; the calling thread does it all
    return;
  }
  started_.fetch_add(1);
  asked_ = true;
  toStart_ = pending_ - 1;
  starting_ = toStart_ > 0;
  pending_ = 0;
}

void WorkerTeam::StartRest() {
  // The first helper to come up starts the others, one by one, each joining
  // the run in progress as soon as it is up; the caller works meanwhile.
  TeamLock lock(sync_);
  if (!starting_ || starterTaken_) return;  // the first is starting them, or has
  starterTaken_ = true;
  while (toStart_ > 0 && !stop_) {
    --toStart_;
    detail::Unlock(sync_);
    const bool started = detail::StartHelper(sync_, &WorkerTeam::HelperEntry, this);
    detail::Lock(sync_);
    if (!started) break;  // fewer helpers; the others share the work
    started_.fetch_add(1);
  }
  toStart_ = 0;
  starting_ = false;
  detail::WakeCaller(sync_);
}

void WorkerTeam::TakeTasks(const IndexTask& task, int32_t count) {
  // Tasks are claimed without the lock, one atomic step each: with many short
  // tasks (rows to index, bands of a small picture) a lock taken per task
  // kept the threads queueing on it. The run cannot end, nor next_ be reset,
  // while a helper is busy in here.
  // Unsigned, so that the claims past the end (one per thread) cannot
  // overflow, whatever the count.
  const uint32_t end = static_cast<uint32_t>(count);
  for (uint32_t index = next_.fetch_add(1); index < end; index = next_.fetch_add(1)) task(static_cast<int32_t>(index));
}

void WorkerTeam::HelperLoop() {
  TeamLock lock(sync_);
  for (;;) {
    while (!stop_ && next_.load() >= static_cast<uint32_t>(count_)) detail::WaitForWork(sync_);
    if (stop_) return;
    ++busyHelpers_;
    const IndexTask* task = task_;
    const int32_t count = count_;
    detail::Unlock(sync_);
    TakeTasks(*task, count);
    detail::Lock(sync_);
    if (--busyHelpers_ == 0) detail::WakeCaller(sync_);
  }
}

void WorkerTeam::Run(int32_t count, IndexTask task) {
  if (count <= 0) return;
  int32_t first = 0;
  if (pending_ > 0 && !asked_ && count > 1) {
    // Alone until the work, done and expected, reaches the point where the
    // helpers pay for their start.
    const int64_t start = detail::SteadyNanos();
    while (first < count) {
      task(first++);
      if (first == count) break;
      const int64_t spent = detail::SteadyNanos() - start;
      const int64_t expected = spent / first * (count - first);
      if (inlineNanos_ + spent + expected >= kHelpersPayAfterNanos) {
        StartHelpers();
        break;
      }
    }
    inlineNanos_ += detail::SteadyNanos() - start;
  }
  if (first == count) return;
  if (!asked_ || count - first == 1) {
    for (int32_t i = first; i < count; ++i) task(i);
    return;
  }
  {
    TeamLock lock(sync_);
    task_ = &task;
    count_ = count;
    next_.store(static_cast<uint32_t>(first));
    detail::WakeHelpers(sync_);
  }
  TakeTasks(task, count);
  // Every task is claimed; those in hand are finished once every helper is
  // back to waiting, so nothing of this run is touched afterwards.
  TeamLock lock(sync_);
  while (busyHelpers_ != 0) detail::WaitForDone(sync_);
  task_ = nullptr;
  count_ = 0;
  next_.store(0);
}

}  // namespace velune
