// The ordered job runner: whatever order jobs are handed out in and however many
// threads run them, commits come on the calling thread in index order, each job
// runs once, a refused commit ends the run, and the in-flight and byte limits hold
// without ever stalling a run. No test here depends on how fast anything runs.
#include "support/OrderedJobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/Seams.h"

namespace {

enum class Order { Index, Reverse, Shuffled, BiggestFirst };

const char* OrderName(Order order) {
  switch (order) {
    case Order::Index:
      return "index";
    case Order::Reverse:
      return "reverse";
    case Order::Shuffled:
      return "shuffled";
    case Order::BiggestFirst:
      return "biggest first";
  }
  return "?";
}

// Job i's size: a fixed, uneven spread.
uint64_t SizeOf(size_t i) { return (i * 7919u) % 97u + 1u; }

std::vector<size_t> MakeOrder(Order order, size_t count) {
  std::vector<size_t> result(count);
  std::iota(result.begin(), result.end(), size_t(0));
  switch (order) {
    case Order::Index:
      return {};  // empty means index order
    case Order::Reverse:
      std::reverse(result.begin(), result.end());
      break;
    case Order::Shuffled: {
      uint32_t state = 12345;  // a fixed permutation, the same on every run
      for (size_t i = count; i > 1; --i) {
        state = state * 1103515245u + 12345u;
        std::swap(result[i - 1], result[(state >> 8) % i]);
      }
      break;
    }
    case Order::BiggestFirst:
      std::stable_sort(result.begin(), result.end(), [](size_t a, size_t b) { return SizeOf(a) > SizeOf(b); });
      break;
  }
  return result;
}

struct Params {
  unsigned threads;
  Order order;
};

std::vector<Params> AllParams() {
  std::vector<Params> params;
  for (unsigned threads : {1u, 2u, 8u}) {
    for (Order order : {Order::Index, Order::Reverse, Order::Shuffled, Order::BiggestFirst}) {
      params.push_back({threads, order});
    }
  }
  return params;
}

TEST(OrderedJobs, CommitsInIndexOrderAndRunsEveryJobOnce) {
  const size_t kCount = 60;
  for (const Params& p : AllParams()) {
    SCOPED_TRACE(testing::Message() << p.threads << " threads, " << OrderName(p.order) << " order");
    OrderedJobsPlan plan;
    plan.threads = p.threads;
    plan.count = kCount;
    plan.dispatchOrder = MakeOrder(p.order, kCount);
    plan.estimate = [](size_t i) { return SizeOf(i); };
    std::vector<std::atomic<int>> runs(kCount);
    std::vector<uint64_t> results(kCount, 0);  // each slot written by its job only
    std::vector<size_t> committed;
    std::thread::id caller = std::this_thread::get_id();
    bool commitsOnCaller = true;
    bool resultsReady = true;
    bool ok = RunOrderedJobs(
        plan,
        [&](size_t i) {
          runs[i] += 1;
          results[i] = i * 31 + 7;
          return SizeOf(i);
        },
        [&](size_t i) {
          commitsOnCaller = commitsOnCaller && std::this_thread::get_id() == caller;
          resultsReady = resultsReady && results[i] == i * 31 + 7;
          committed.push_back(i);
          return true;
        });
    EXPECT_TRUE(ok);
    std::vector<size_t> expected(kCount);
    std::iota(expected.begin(), expected.end(), size_t(0));
    EXPECT_EQ(committed, expected);
    EXPECT_TRUE(commitsOnCaller);
    EXPECT_TRUE(resultsReady);
    for (size_t i = 0; i < kCount; ++i) {
      EXPECT_EQ(runs[i].load(), 1) << "job " << i;
    }
  }
}

TEST(OrderedJobs, NoJobsAndOneJob) {
  for (unsigned threads : {1u, 4u}) {
    for (size_t count : {size_t(0), size_t(1)}) {
      SCOPED_TRACE(testing::Message() << threads << " threads, " << count << " jobs");
      OrderedJobsPlan plan;
      plan.threads = threads;
      plan.count = count;
      int works = 0;
      int commits = 0;
      EXPECT_TRUE(RunOrderedJobs(
          plan,
          [&](size_t) {
            ++works;
            return uint64_t(0);
          },
          [&](size_t) { return ++commits > 0; }));
      EXPECT_EQ(works, int(count));
      EXPECT_EQ(commits, int(count));
    }
  }
}

TEST(OrderedJobs, OneThreadInterleavesWorkAndCommitOnTheCaller) {
  OrderedJobsPlan plan;
  plan.threads = 1;
  plan.count = 4;
  plan.dispatchOrder = {3, 2, 1, 0};  // nothing to reorder with one thread
  std::vector<std::string> events;
  std::thread::id caller = std::this_thread::get_id();
  bool onCaller = true;
  EXPECT_TRUE(RunOrderedJobs(
      plan,
      [&](size_t i) {
        onCaller = onCaller && std::this_thread::get_id() == caller;
        events.push_back("work " + std::to_string(i));
        return uint64_t(0);
      },
      [&](size_t i) {
        events.push_back("commit " + std::to_string(i));
        return true;
      }));
  EXPECT_TRUE(onCaller);
  const std::vector<std::string> expected = {"work 0", "commit 0", "work 1", "commit 1",
                                             "work 2", "commit 2", "work 3", "commit 3"};
  EXPECT_EQ(events, expected);
}

TEST(OrderedJobs, RefusedCommitEndsTheRun) {
  struct Case {
    unsigned threads;
    Order order;
    size_t count;
    size_t stopAt;
  };
  const std::vector<Case> cases = {
      {1, Order::Index, 20, 0},  {1, Order::Index, 20, 7},  {1, Order::Index, 20, 19},
      {2, Order::Index, 20, 0},  {2, Order::Reverse, 20, 7}, {8, Order::Shuffled, 50, 13},
      {8, Order::BiggestFirst, 50, 49}, {8, Order::Index, 50, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.threads << " threads, " << OrderName(c.order) << " order, stop at "
                                    << c.stopAt);
    OrderedJobsPlan plan;
    plan.threads = c.threads;
    plan.count = c.count;
    plan.dispatchOrder = MakeOrder(c.order, c.count);
    std::vector<std::atomic<int>> runs(c.count);
    std::atomic<int> inside{0};
    std::vector<size_t> committed;
    bool ok = RunOrderedJobs(
        plan,
        [&](size_t i) {
          inside += 1;
          runs[i] += 1;
          inside -= 1;
          return uint64_t(1);
        },
        [&](size_t i) {
          committed.push_back(i);
          return i != c.stopAt;
        });
    EXPECT_FALSE(ok);
    std::vector<size_t> expected(c.stopAt + 1);
    std::iota(expected.begin(), expected.end(), size_t(0));
    EXPECT_EQ(committed, expected);
    EXPECT_EQ(inside.load(), 0) << "a job still ran after the run returned";
    for (size_t i = 0; i < c.count; ++i) {
      EXPECT_LE(runs[i].load(), 1) << "job " << i;
      if (i <= c.stopAt) {
        EXPECT_EQ(runs[i].load(), 1) << "job " << i;
      }
      // With one thread nothing runs ahead of its commit.
      if (c.threads == 1 && i > c.stopAt) {
        EXPECT_EQ(runs[i].load(), 0) << "job " << i;
      }
    }
  }
}

// What the test sees of the jobs that are out: started and not yet committed. A
// job counts from the start of its work to the start of its commit, a narrower
// window than the runner's own, so every bound seen here holds for the runner too.
class OutLedger {
 public:
  explicit OutLedger(std::function<uint64_t(size_t)> bytes) : bytes_(std::move(bytes)) {}

  void Started(size_t i) {
    std::lock_guard<std::mutex> lock(mutex_);
    out_.insert(i);
    held_ += bytes_(i);
    maxOut_ = std::max(maxOut_, out_.size());
    // The job next in line may go beyond the budget; everything else may not.
    uint64_t others = held_ - (out_.count(committed_) ? bytes_(committed_) : 0);
    maxHeldByOthers_ = std::max(maxHeldByOthers_, others);
  }
  void Committed(size_t i) {
    std::lock_guard<std::mutex> lock(mutex_);
    out_.erase(i);
    held_ -= bytes_(i);
    committed_ = i + 1;
  }
  size_t maxOut() const { return maxOut_; }
  uint64_t maxHeldByOthers() const { return maxHeldByOthers_; }

 private:
  std::function<uint64_t(size_t)> bytes_;
  std::mutex mutex_;
  std::set<size_t> out_;
  uint64_t held_ = 0;
  size_t committed_ = 0;
  size_t maxOut_ = 0;
  uint64_t maxHeldByOthers_ = 0;
};

// A worker runs one job at a time, and by default at most 2 x threads jobs are out
// (running, or finished and waiting for their turn); lifting the count limit leaves
// the first bound alone.
TEST(OrderedJobs, AtMostThreadsRunAndTwiceTheThreadsAreOutByDefault) {
  const size_t kCount = 80;
  for (bool countLimited : {true, false}) {
    for (unsigned threads : {2u, 3u, 8u}) {
      for (Order order : {Order::Index, Order::Reverse, Order::Shuffled, Order::BiggestFirst}) {
        SCOPED_TRACE(testing::Message() << threads << " threads, " << OrderName(order) << " order"
                                        << (countLimited ? "" : ", no count limit"));
        OrderedJobsPlan plan;
        plan.threads = threads;
        plan.count = kCount;
        plan.dispatchOrder = MakeOrder(order, kCount);
        if (!countLimited) plan.maxOut = OrderedJobsPlan::kNoCountLimit;
        OutLedger ledger([](size_t) { return uint64_t(0); });
        std::atomic<int> running{0};
        std::atomic<int> mostRunning{0};
        std::vector<size_t> committed;
        EXPECT_TRUE(RunOrderedJobs(
            plan,
            [&](size_t i) {
              ledger.Started(i);
              int now = ++running;
              int seen = mostRunning.load();
              while (now > seen && !mostRunning.compare_exchange_weak(seen, now)) {
              }
              std::this_thread::yield();
              --running;
              return uint64_t(0);
            },
            [&](size_t i) {
              ledger.Committed(i);
              committed.push_back(i);
              return true;
            }));
        EXPECT_EQ(committed.size(), kCount);
        EXPECT_LE(mostRunning.load(), int(threads));
        // In reverse order job 0 goes out last, so the runner is pushed to its limit.
        if (countLimited) {
          EXPECT_LE(ledger.maxOut(), 2 * size_t(threads));
        }
      }
    }
  }
}

TEST(OrderedJobs, FinishedBigJobsDoNotKeepTheSmallOnesFromRunningSideBySide) {
  // The biggest jobs come last in index order and go out first; once done they wait
  // for every small job before them. The small jobs must still run on several
  // workers at once, not one after the other as the next in line.
  const size_t kCount = 40;
  const unsigned kThreads = 4;
  std::vector<uint64_t> sizes(kCount, 1);
  for (size_t i = kCount - 2 * kThreads; i < kCount; ++i) sizes[i] = 1000;
  OrderedJobsPlan plan;
  plan.threads = kThreads;
  plan.count = kCount;
  plan.maxOut = OrderedJobsPlan::kNoCountLimit;
  plan.estimate = [&](size_t i) { return sizes[i]; };
  plan.dispatchOrder.resize(kCount);
  std::iota(plan.dispatchOrder.begin(), plan.dispatchOrder.end(), size_t(0));
  std::stable_sort(plan.dispatchOrder.begin(), plan.dispatchOrder.end(),
                   [&](size_t a, size_t b) { return sizes[a] > sizes[b]; });

  std::mutex mutex;
  std::condition_variable changed;
  int smallRunning = 0;
  bool firstSmallWaited = false;
  bool sawTwoSmallAtOnce = false;
  std::vector<size_t> committed;
  EXPECT_TRUE(RunOrderedJobs(
      plan,
      [&](size_t i) {
        if (sizes[i] != 1) return sizes[i];
        std::unique_lock<std::mutex> lock(mutex);
        ++smallRunning;
        if (smallRunning >= 2) sawTwoSmallAtOnce = true;
        changed.notify_all();
        if (!firstSmallWaited) {
          // Only the first small job waits, and only for a bounded time, so a runner
          // that hands out one small job at a time fails here instead of hanging.
          firstSmallWaited = true;
          changed.wait_for(lock, std::chrono::seconds(20), [&] { return sawTwoSmallAtOnce; });
        }
        --smallRunning;
        return sizes[i];
      },
      [&](size_t i) {
        committed.push_back(i);
        return true;
      }));
  EXPECT_EQ(committed.size(), kCount);
  EXPECT_TRUE(sawTwoSmallAtOnce);
}

TEST(OrderedJobs, WaitingResultsStayWithinTheBudgetAndOversizedJobsStillRun) {
  struct Case {
    const char* what;
    std::vector<uint64_t> sizes;
    uint64_t budget;
  };
  std::vector<uint64_t> mixed;
  for (size_t i = 0; i < 40; ++i) mixed.push_back(SizeOf(i) * 3);  // 3..291, some above 100
  const std::vector<Case> cases = {
      {"mixed sizes, some over the budget", mixed, 100},
      {"every job over the budget", std::vector<uint64_t>(20, 500), 100},
      // Each job fits, but finished ones waiting for job 0 fill the budget.
      {"waiting results fill the budget", {1, 60, 50, 45, 40, 35, 30, 25, 20}, 100},
      {"one huge job among small ones", {5, 5, 5, 10000, 5, 5, 5, 5, 5, 5, 5, 5}, 40},
      {"the huge job first", {10000, 5, 5, 5, 5, 5, 5, 5}, 40},
      {"the huge job last", {5, 5, 5, 5, 5, 5, 5, 10000}, 40},
      {"zero budget", {1, 2, 3, 4, 5, 6, 7, 8, 9}, 0},
  };
  for (const Case& c : cases) {
    for (unsigned threads : {2u, 4u, 8u}) {
      for (Order order : {Order::Index, Order::BiggestFirst, Order::Reverse}) {
        SCOPED_TRACE(testing::Message() << c.what << ", " << threads << " threads, " << OrderName(order) << " order");
        const std::vector<uint64_t>& sizes = c.sizes;
        OrderedJobsPlan plan;
        plan.threads = threads;
        plan.count = sizes.size();
        plan.budgetBytes = c.budget;
        plan.estimate = [&](size_t i) { return sizes[i]; };
        if (order == Order::BiggestFirst) {
          plan.dispatchOrder.resize(sizes.size());
          std::iota(plan.dispatchOrder.begin(), plan.dispatchOrder.end(), size_t(0));
          std::stable_sort(plan.dispatchOrder.begin(), plan.dispatchOrder.end(),
                           [&](size_t a, size_t b) { return sizes[a] > sizes[b]; });
        } else if (order == Order::Reverse) {
          plan.dispatchOrder = MakeOrder(Order::Reverse, sizes.size());
        }
        OutLedger ledger([&](size_t i) { return sizes[i]; });
        std::vector<size_t> committed;
        EXPECT_TRUE(RunOrderedJobs(
            plan,
            [&](size_t i) {
              ledger.Started(i);
              return sizes[i];  // the result holds what was estimated
            },
            [&](size_t i) {
              ledger.Committed(i);
              committed.push_back(i);
              return true;
            }));
        EXPECT_EQ(committed.size(), sizes.size());
        EXPECT_LE(ledger.maxHeldByOthers(), c.budget);
        EXPECT_LE(ledger.maxOut(), 2 * size_t(threads));
      }
    }
  }
}

TEST(OrderedJobs, FirstJobOfTheDispatchOrderGoesOutFirst) {
  // Every job but the first of the order waits until that one has started. If the
  // runner handed out other jobs first, its threads would all be held here; the
  // wait gives up after a long while so that such a fault fails instead of hanging.
  for (unsigned threads : {2u, 4u, 8u}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    const size_t kCount = 24;
    std::vector<size_t> order = MakeOrder(Order::BiggestFirst, kCount);
    ASSERT_NE(order[0], 0u);
    OrderedJobsPlan plan;
    plan.threads = threads;
    plan.count = kCount;
    plan.dispatchOrder = order;
    plan.estimate = [](size_t i) { return SizeOf(i); };
    std::mutex mutex;
    std::condition_variable started;
    bool firstStarted = false;
    std::atomic<int> heldTooLong{0};
    EXPECT_TRUE(RunOrderedJobs(
        plan,
        [&](size_t i) {
          std::unique_lock<std::mutex> lock(mutex);
          if (i == order[0]) {
            firstStarted = true;
            started.notify_all();
          } else if (!started.wait_for(lock, std::chrono::seconds(60), [&] { return firstStarted; })) {
            heldTooLong += 1;
          }
          return SizeOf(i);
        },
        [](size_t) { return true; }));
    EXPECT_EQ(heldTooLong.load(), 0);
  }
}

unsigned g_hardwareThreads = 0;
unsigned FakeHardwareThreads() { return g_hardwareThreads; }

TEST(OrderedJobs, ThreadCountResolution) {
  struct Case {
    unsigned requested;
    unsigned hardware;
    unsigned resolved;
  };
  const std::vector<Case> cases = {
      {0, 12, 12}, {0, 1, 1}, {0, 0, 1}, {3, 12, 3}, {1, 64, 1}, {256, 4, 256},
  };
  test::CallsOverride override;
  override.calls().hardwareThreads = FakeHardwareThreads;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.requested << " requested, " << c.hardware << " hardware");
    g_hardwareThreads = c.hardware;
    EXPECT_EQ(ResolveThreadCount(c.requested), c.resolved);
  }
}

// Runs of consecutive items: cut at the item count and at the byte limit, a big
// item alone, and one item a run on one thread.
TEST(GroupIntoRunsTest, CutsAtTheCountAndTheBytes) {
  struct RunCase {
    const char* what;
    std::vector<uint64_t> bytes;
    unsigned threads;
    std::vector<size_t> ends;  // where each run ends
  };
  const uint64_t half = kRunBytes / 2;
  const std::vector<RunCase> cases = {
      {"no items", {}, 4, {}},
      {"small items fill runs of the item count", std::vector<uint64_t>(kRunItems * 2 + 1, 10), 4,
       {kRunItems, 2 * kRunItems, 2 * kRunItems + 1}},
      {"the byte limit cuts a run", {half, half, 1, half}, 4, {2, 4}},
      {"a big item is a run of its own", {1, kRunBytes * 3, 1}, 4, {1, 2, 3}},
      {"one thread: one item a run", {1, 1, 1}, 1, {1, 2, 3}},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<JobRun> runs = GroupIntoRuns(c.bytes.size(), c.threads, [&](size_t i) { return c.bytes[i]; });
    std::vector<size_t> ends;
    size_t begin = 0;
    for (const JobRun& run : runs) {
      EXPECT_EQ(run.begin, begin);
      uint64_t sum = 0;
      for (size_t i = run.begin; i < run.end; ++i) sum += c.threads > 1 ? c.bytes[i] : 0;
      EXPECT_EQ(run.bytes, sum);
      ends.push_back(run.end);
      begin = run.end;
    }
    EXPECT_EQ(ends, c.ends);
  }
}

}  // namespace
