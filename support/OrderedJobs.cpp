// The ordered job runner: PlanJobs cuts a run into jobs, orders them and sets its
// limits; the Scheduler hands them to workers and commits their results in order.
#include "support/OrderedJobs.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <numeric>
#include <thread>

#include "platform/Platform.h"
#include "support/TestSeams.h"

namespace {

constexpr uint64_t kMiB = uint64_t(1) << 20;
// A run of one-job items holds at most this many items and this many bytes.
constexpr size_t kRunItems = 64;
constexpr uint64_t kRunBytes = kMiB;
// A run's cost stays within 1 / (kRunShare x threads) of the whole.
constexpr uint64_t kRunShare = 8;
// How far ahead of its turn a job goes out, in threads' worth of its own cost.
constexpr double kLeadThreads = 1.5;
// What the budget gives on top of every thread's largest job.
constexpr uint64_t kBudgetSlackBytes = 16 * kMiB;
// The most the calling thread waits for a result between two progress calls.
constexpr std::chrono::milliseconds kProgressInterval(100);

uint64_t AddCapped(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
uint64_t MulCapped(uint64_t a, uint64_t b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; }

// Whether job j is the last one of its item (or run): the next job starts a new one.
bool EndsItem(const std::vector<JobSchedule::Job>& jobs, size_t j) {
  return j + 1 == jobs.size() || jobs[j + 1].part == 0;
}

// Runs every job of a schedule on the calling thread, in commit order, each item's
// work right before its commit. Returns false when a commit stopped the run.
bool RunInline(const JobSchedule& schedule, const JobCallbacks& callbacks) {
  for (const JobSchedule::Job& job : schedule.jobs) {
    for (size_t item = job.firstItem; item < job.endItem; ++item) {
      callbacks.work(item, job.part, true);
      if (!callbacks.commit(item, job.part)) return false;
      if (callbacks.progress) callbacks.progress();
    }
  }
  return true;
}

// Held: a later part of an item whose first part decides, until that part is done.
enum class Slot : uint8_t { Held, Waiting, Running, Done };

// One run of a schedule on worker threads. All of its state is guarded by mutex_;
// workers wait on ready_ for a job they may take, the calling thread on done_ for
// the job next to commit.
class Scheduler {
 public:
  Scheduler(const JobSchedule& schedule, const JobCallbacks& callbacks)
      : jobs_(schedule.jobs),
        order_(schedule.dispatch),
        budget_(schedule.budgetBytes),
        limit_(std::max<size_t>(schedule.maxOut, 1)),
        callbacks_(callbacks),
        slots_(schedule.jobs.size(), Slot::Waiting),
        bytes_(schedule.jobs.size(), 0),
        remaining_(schedule.jobs.size()) {
    for (size_t j = 0; j < jobs_.size(); ++j) {
      if (jobs_[j].afterFirst) slots_[j] = Slot::Held;
    }
  }

  // Returns false when a commit stopped the run, true when every job was committed;
  // rethrows what a callback threw, once the workers are joined.
  bool Run(unsigned threads) {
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
    size_t workers = std::min<size_t>(threads, jobs_.size());
    guard.workers.reserve(workers);
    for (size_t t = 0; t < workers; ++t) guard.workers.emplace_back([this] { WorkerLoop(); });

    uint64_t itemHold = 0;  // what the item being committed took on at its first part
    for (size_t j = 0; j < jobs_.size(); ++j) {
      WaitFor(j);
      const JobSchedule::Job& job = jobs_[j];
      bool goOn = true;
      for (size_t item = job.firstItem; goOn && item < job.endItem; ++item) goOn = callbacks_.commit(item, job.part);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ -= bytes_[j];
        itemHold += job.holdBytes;
        if (EndsItem(jobs_, j)) {
          held_ -= itemHold;
          itemHold = 0;
        }
        out_ -= 1;
        next_ = j + 1;
        if (!goOn) stopped_ = true;
        // The freed room may let a job go out; waking every idle worker on each
        // commit would cost more than many a commit itself.
        if (goOn) WakeOneIfUseful();
      }
      if (!goOn) {
        ready_.notify_all();
        return false;
      }
      if (callbacks_.progress) callbacks_.progress();
    }
    return true;
  }

 private:
  // Waits until job j is done, calling progress (unlocked) whenever a wait has
  // lasted kProgressInterval. Rethrows what a work threw, instead of waiting on.
  void WaitFor(size_t j) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto ready = [&] { return slots_[j] == Slot::Done || error_; };
    if (!callbacks_.progress) {
      done_.wait(lock, ready);
    } else if (!ready()) {
      auto due = std::chrono::steady_clock::now() + kProgressInterval;
      while (!ready()) {
        if (done_.wait_until(lock, due) != std::cv_status::timeout || ready()) continue;
        lock.unlock();
        callbacks_.progress();
        lock.lock();
        due = std::chrono::steady_clock::now() + kProgressInterval;
      }
    }
    if (error_) std::rethrow_exception(error_);
  }

  // Whether job j fits the budget beside what is held already. Called locked.
  bool Fits(const JobSchedule::Job& job) const {
    uint64_t room = held_ < budget_ ? budget_ - held_ : 0;
    return job.bytes <= room && job.holdBytes <= room - job.bytes;
  }

  // The next job that may be handed out now, or jobs_.size() when none may. Called
  // locked. Released parts come first: their item is already out, so their commits
  // are near; the order passes over held parts, which come back as released ones.
  size_t Pick() {
    size_t count = jobs_.size();
    while (!released_.empty() && slots_[released_.front()] != Slot::Waiting) released_.pop_front();
    while (cursor_ < count && slots_[order_[cursor_]] != Slot::Waiting) ++cursor_;
    bool nextWaiting = next_ < count && slots_[next_] == Slot::Waiting;
    size_t candidate = !released_.empty() ? released_.front() : cursor_ < count ? order_[cursor_] : count;
    if (candidate < count) {
      // While the job to commit next is not out, one of the places is kept for it.
      size_t places = nextWaiting && candidate != next_ ? limit_ - 1 : limit_;
      if (out_ < places && Fits(jobs_[candidate])) return candidate;
    }
    // Whenever the order's own candidate must wait, the job everyone waits for goes
    // out, whatever the byte budget says: nothing that is out can commit before it,
    // so waiting for room could last for ever.
    if (nextWaiting) return next_;
    return count;
  }

  // Wakes one idle worker when there is a job it may take now. Called locked; a
  // worker that takes a job passes the wake-up on in the same way.
  void WakeOneIfUseful() {
    if (idle_ > 0 && Pick() < jobs_.size()) ready_.notify_one();
  }

  void WorkerLoop() {
    size_t count = jobs_.size();
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      size_t index = Pick();
      if (!stopped_ && index >= count && remaining_ > 0) {
        idle_ += 1;
        ready_.wait(lock, [&] {
          if (stopped_) return true;
          index = Pick();
          return index < count || remaining_ == 0;
        });
        idle_ -= 1;
      }
      if (stopped_ || index >= count) {
        // Nothing is left to hand out: the idle workers may leave too.
        ready_.notify_all();
        return;
      }
      RunJob(index, lock);
    }
  }

  // Takes job `index` out, runs its work unlocked, and records what it left. Called
  // locked, returns locked.
  void RunJob(size_t index, std::unique_lock<std::mutex>& lock) {
    const JobSchedule::Job& job = jobs_[index];
    slots_[index] = Slot::Running;
    held_ += job.bytes + job.holdBytes;
    out_ += 1;
    remaining_ -= 1;
    WakeOneIfUseful();
    lock.unlock();
    uint64_t bytes = 0;
    std::exception_ptr error;
    try {
      for (size_t item = job.firstItem; item < job.endItem; ++item) bytes += callbacks_.work(item, job.part, false);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    held_ = held_ - job.bytes + bytes;
    bytes_[index] = bytes;
    slots_[index] = Slot::Done;
    // The item's held parts may go out now; this worker takes the first of them.
    for (size_t j = index + 1; job.part == 0 && j < jobs_.size() && slots_[j] == Slot::Held; ++j) {
      slots_[j] = Slot::Waiting;
      released_.push_back(j);
    }
    if (error) {
      // The run ends as if a commit had stopped it; the calling thread, the only one
      // waiting on done_, rethrows at its next wait.
      if (!error_) error_ = error;
      stopped_ = true;
      done_.notify_one();
    } else if (index == next_) {
      // Only the calling thread waits for results, and only for the next one.
      done_.notify_one();
    }
  }

  const std::vector<JobSchedule::Job>& jobs_;
  const std::vector<size_t>& order_;
  const uint64_t budget_;
  const size_t limit_;  // jobs that may be out at once
  const JobCallbacks& callbacks_;
  std::vector<Slot> slots_;
  std::vector<uint64_t> bytes_;  // what each finished job's work returned
  std::mutex mutex_;
  std::condition_variable ready_;  // a job may be handed out, or the run stopped
  std::condition_variable done_;   // a job finished, or a work threw
  size_t cursor_ = 0;              // position in order_ before which every job is out or held
  std::deque<size_t> released_;    // held parts let go, in part order
  size_t remaining_;               // jobs not handed out yet
  size_t next_ = 0;                // the job to commit next
  size_t out_ = 0;                 // jobs running or finished and not yet committed
  unsigned idle_ = 0;              // workers waiting for a job
  uint64_t held_ = 0;              // bytes those jobs and their items hold
  bool stopped_ = false;
  std::exception_ptr error_;  // the first exception a work threw
};

using Job = JobSchedule::Job;

// The jobs, in commit order. Consecutive items of one job each are grouped into runs
// (with more than one thread); a run stays open for the next item until a multi-part
// item, a leading one or one of the limits closes it.
std::vector<Job> CutIntoJobs(unsigned threads, const std::vector<JobItem>& items) {
  const bool grouping = threads > 1;
  uint64_t totalCost = 0;
  bool anyParts = false;
  for (const JobItem& item : items) {
    totalCost = AddCapped(totalCost, std::max<uint64_t>(item.cost, 1));
    anyParts = anyParts || item.jobs > 1;
  }
  const uint64_t runCostLimit = std::max<uint64_t>(totalCost / (kRunShare * threads), 1);
  std::vector<Job> jobs;
  if (!grouping && !anyParts) jobs.reserve(items.size());
  bool runOpen = false;
  for (size_t i = 0; i < items.size(); ++i) {
    const JobItem& item = items[i];
    const uint64_t cost = std::max<uint64_t>(item.cost, 1);
    const uint32_t parts = std::max<uint32_t>(item.jobs, 1);
    if (parts > 1) {
      const uint64_t share = cost / parts;
      for (uint32_t p = 0; p < parts; ++p) {
        jobs.push_back({i, i + 1, p, item.jobBytes, p + 1 < parts ? share : cost - share * (parts - 1),
                        p == 0 ? item.holdBytes : 0, p > 0 && item.firstDecides});
      }
      runOpen = false;
      continue;
    }
    const uint64_t itemBytes = AddCapped(item.jobBytes, item.holdBytes);
    // A leading item is a job of its own: nothing that may wait for it shares its job.
    if (item.leads) {
      jobs.push_back({i, i + 1, 0, item.jobBytes, cost, item.holdBytes, false});
      runOpen = false;
      continue;
    }
    if (runOpen) {
      Job& run = jobs.back();
      const uint64_t runBytes = run.bytes + run.holdBytes;  // within kRunBytes while the run is open
      if (run.endItem - run.firstItem < kRunItems && itemBytes <= kRunBytes - runBytes &&
          cost <= runCostLimit - run.cost) {
        run.endItem = i + 1;
        run.bytes += item.jobBytes;
        run.holdBytes += item.holdBytes;
        run.cost += cost;
        continue;
      }
    }
    jobs.push_back({i, i + 1, 0, item.jobBytes, cost, item.holdBytes, false});
    // An item past a limit alone takes no other item in.
    runOpen = grouping && itemBytes <= kRunBytes && cost <= runCostLimit;
  }
  return jobs;
}

// The order jobs go out in: by the time each must start, W(j) - 1.5 x threads x c(j);
// an item's parts in part order; leading items first. With one thread, commit order.
std::vector<size_t> DispatchOrder(unsigned threads, const std::vector<JobItem>& items, const std::vector<Job>& jobs) {
  std::vector<size_t> dispatch(jobs.size());
  std::iota(dispatch.begin(), dispatch.end(), size_t(0));
  if (threads <= 1) return dispatch;
  std::vector<double> startBy(jobs.size());
  double before = 0;
  for (size_t j = 0; j < jobs.size(); ++j) {
    startBy[j] = before - kLeadThreads * double(threads) * double(jobs[j].cost);
    before += double(jobs[j].cost);
  }
  std::stable_sort(dispatch.begin(), dispatch.end(), [&](size_t a, size_t b) { return startBy[a] < startBy[b]; });
  // The places an item's parts got go to its parts in part order, so that no part goes
  // out before the one before it, whatever their costs say.
  std::vector<uint32_t> partsPlaced(jobs.size(), 0);  // by the item's part 0
  for (size_t& j : dispatch) {
    if (items[jobs[j].firstItem].jobs <= 1) continue;
    size_t first = j - jobs[j].part;
    j = first + partsPlaced[first]++;
  }
  // Leading items' jobs first, in commit order: they are at its front, so a stable
  // partition by that keeps the rest as it is.
  std::stable_partition(dispatch.begin(), dispatch.end(), [&](size_t j) { return items[jobs[j].firstItem].leads; });
  return dispatch;
}

}  // namespace

JobSchedule PlanJobs(unsigned threads, const std::vector<JobItem>& items) {
  threads = std::max(threads, 1u);
  JobSchedule schedule;
  schedule.jobs = CutIntoJobs(threads, items);
  schedule.dispatch = DispatchOrder(threads, items, schedule.jobs);
  // Memory: L is the most one job takes on at its start. The budget is
  // min(threads x max(L, 1 MiB) + slack, L + spare); only the job next to commit may pass
  // it, so at most budget + L, that is 2 L + spare, is held at any thread count.
  uint64_t largest = 0;
  for (const Job& job : schedule.jobs) largest = std::max(largest, AddCapped(job.bytes, job.holdBytes));
  schedule.budgetBytes = std::min(AddCapped(MulCapped(threads, std::max(largest, kMiB)), kBudgetSlackBytes),
                                  AddCapped(largest, Seams().jobSpareBytes));
  // Jobs that hold nothing are bounded by count instead.
  bool anyBytes = false;
  for (const JobItem& item : items) anyBytes = anyBytes || item.jobBytes != 0 || item.holdBytes != 0;
  schedule.maxOut = anyBytes ? SIZE_MAX : 2 * size_t(threads);
  return schedule;
}

bool RunOrderedJobs(unsigned threads, const std::vector<JobItem>& items, const JobCallbacks& callbacks) {
  JobSchedule schedule = PlanJobs(threads, items);
  if (threads <= 1 || schedule.jobs.size() <= 1) return RunInline(schedule, callbacks);
  Scheduler scheduler(schedule, callbacks);
  return scheduler.Run(threads);
}

bool RunOrderedJobs(const JobRun& run, const JobCallbacks& callbacks) {
  const unsigned threads = ResolveThreadCount(run.threads);
  const size_t lead = run.preludes.size();
  // The preludes lead the list, each one item of its parts; the caller's items follow.
  std::vector<JobItem> items;
  std::vector<uint32_t> parts;
  items.reserve(lead + run.items.size());
  for (const JobPrelude& prelude : run.preludes) {
    parts.push_back(std::max<uint32_t>(prelude.parts ? prelude.parts(threads) : 1, 1));
    JobItem item;
    item.cost = prelude.cost;
    item.jobs = parts.back();
    item.leads = true;
    items.push_back(item);
  }
  items.insert(items.end(), run.items.begin(), run.items.end());
  JobCallbacks inner;
  inner.work = [&](size_t item, uint32_t part, bool inlined) -> uint64_t {
    if (item >= lead) return callbacks.work(item - lead, part, inlined);
    run.preludes[item].read(part);
    return 0;
  };
  inner.commit = [&](size_t item, uint32_t part) {
    if (item >= lead) return callbacks.commit(item - lead, part);
    const JobPrelude& prelude = run.preludes[item];
    return part + 1 < parts[item] || !prelude.finish || prelude.finish();
  };
  inner.progress = callbacks.progress;
  return RunOrderedJobs(threads, items, inner);
}

unsigned ResolveThreadCount(unsigned requested) {
  if (requested != 0) return requested;
  unsigned hardware = plat::HardwareThreads();
  return hardware == 0 ? 1 : hardware;
}
