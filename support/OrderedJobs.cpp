#include "support/OrderedJobs.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/Platform.h"

namespace {

enum class Slot : uint8_t { Waiting, Running, Done };

class Scheduler {
 public:
  Scheduler(const OrderedJobsPlan& plan, const std::function<uint64_t(size_t)>& work)
      : plan_(plan), work_(work), slots_(plan.count, Slot::Waiting), bytes_(plan.count, 0) {
    order_ = plan.dispatchOrder;
    limit_ = plan.maxOut != 0 ? plan.maxOut : 2 * size_t(plan.threads);
    if (order_.empty()) {
      order_.resize(plan.count);
      for (size_t i = 0; i < plan.count; ++i) order_[i] = i;
    }
  }

  bool Run(const std::function<bool(size_t)>& commit) {
    // However the commits end, a return or an unwinding out of one, the workers are
    // told to stop and joined before the run's state goes away.
    struct JoinOnExit {
      Scheduler& scheduler;
      std::vector<std::thread> workers;
      ~JoinOnExit() {
        {
          std::lock_guard<std::mutex> lock(scheduler.mutex_);
          scheduler.stopped_ = true;
        }
        scheduler.ready_.notify_all();
        for (auto& worker : workers) worker.join();
      }
    } guard{*this, {}};
    guard.workers.reserve(plan_.threads);
    for (unsigned t = 0; t < plan_.threads; ++t) guard.workers.emplace_back([this] { WorkerLoop(); });
    bool completed = true;
    for (size_t index = 0; index < plan_.count; ++index) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return slots_[index] == Slot::Done; });
      }
      bool goOn = commit(index);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ -= bytes_[index];
        out_ -= 1;
        next_ = index + 1;
        if (!goOn) stopped_ = true;
        // The freed room may let a job go out; waking every idle worker on each
        // commit would cost more than many a commit itself.
        if (goOn) WakeOneIfUseful();
      }
      if (!goOn) ready_.notify_all();
      if (!goOn) {
        completed = false;
        break;
      }
    }
    return completed;
  }

 private:
  uint64_t Estimate(size_t index) const { return plan_.estimate ? plan_.estimate(index) : 0; }

  // The next job that may be handed out now, or count when none may. Called locked.
  size_t Pick() {
    while (cursor_ < order_.size() && slots_[order_[cursor_]] != Slot::Waiting) ++cursor_;
    bool nextWaiting = next_ < plan_.count && slots_[next_] == Slot::Waiting;
    if (cursor_ < order_.size()) {
      size_t candidate = order_[cursor_];
      // While the job to commit next is not out, one of the places is kept for it.
      size_t places = nextWaiting && candidate != next_ ? limit_ - 1 : limit_;
      if (out_ < places && held_ + Estimate(candidate) <= plan_.budgetBytes) return candidate;
    }
    // Whenever the order's own candidate must wait, the job everyone waits for goes
    // out, whatever the byte budget says: nothing that is out can commit before it,
    // so waiting for room could last for ever.
    if (nextWaiting) return next_;
    return plan_.count;
  }

  // Wakes one idle worker when there is a job it may take now. Called locked; a
  // worker that takes a job passes the wake-up on in the same way.
  void WakeOneIfUseful() {
    if (idle_ > 0 && Pick() < plan_.count) ready_.notify_one();
  }

  void WorkerLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      size_t index = Pick();
      if (!stopped_ && index >= plan_.count && cursor_ < order_.size()) {
        idle_ += 1;
        ready_.wait(lock, [&] {
          if (stopped_) return true;
          index = Pick();
          return index < plan_.count || cursor_ >= order_.size();
        });
        idle_ -= 1;
      }
      if (stopped_ || index >= plan_.count) {
        // Nothing is left to hand out: the idle workers may leave too.
        ready_.notify_all();
        return;
      }
      slots_[index] = Slot::Running;
      uint64_t estimate = Estimate(index);
      held_ += estimate;
      out_ += 1;
      WakeOneIfUseful();
      lock.unlock();
      uint64_t bytes = work_(index);
      lock.lock();
      held_ = held_ - estimate + bytes;
      bytes_[index] = bytes;
      slots_[index] = Slot::Done;
      // Only the calling thread waits for results, and only for the next one.
      if (index == next_) done_.notify_one();
    }
  }

  const OrderedJobsPlan& plan_;
  const std::function<uint64_t(size_t)>& work_;
  std::vector<size_t> order_;
  std::vector<Slot> slots_;
  std::vector<uint64_t> bytes_;
  std::mutex mutex_;
  std::condition_variable ready_;  // a job may be handed out, or the run stopped
  std::condition_variable done_;   // a job finished
  size_t cursor_ = 0;              // position in order_ before which every job is out
  size_t next_ = 0;                // the job to commit next
  size_t limit_;                   // jobs that may be out at once
  size_t out_ = 0;                 // jobs running or finished and not yet committed
  unsigned idle_ = 0;              // workers waiting for a job
  uint64_t held_ = 0;              // bytes those jobs hold
  bool stopped_ = false;
};

}  // namespace

bool RunOrderedJobs(const OrderedJobsPlan& plan, const std::function<uint64_t(size_t)>& work,
                    const std::function<bool(size_t)>& commit) {
  if (plan.threads <= 1 || plan.count <= 1) {
    for (size_t index = 0; index < plan.count; ++index) {
      work(index);
      if (!commit(index)) return false;
    }
    return true;
  }
  Scheduler scheduler(plan, work);
  return scheduler.Run(commit);
}

std::vector<JobRun> GroupIntoRuns(size_t count, unsigned threads, const std::function<uint64_t(size_t)>& bytesOf) {
  std::vector<JobRun> runs;
  for (size_t i = 0; i < count; ++i) {
    uint64_t bytes = threads > 1 ? bytesOf(i) : 0;
    if (runs.empty() || threads <= 1 || runs.back().end - runs.back().begin >= kRunItems ||
        runs.back().bytes + bytes > kRunBytes) {
      runs.push_back({i, i, 0});
    }
    runs.back().end = i + 1;
    runs.back().bytes += bytes;
  }
  return runs;
}

unsigned ResolveThreadCount(unsigned requested) {
  if (requested != 0) return requested;
  unsigned hardware = plat::HardwareThreads();
  return hardware == 0 ? 1 : hardware;
}
