// The ordered job runner. PlanJobs as tables: how items are cut into runs and
// parts, the order jobs go out in and the limits of a run. Whole runs of
// RunOrderedJobs: whatever order jobs are handed out in and however many threads
// run them, commits come on the calling thread in order, each part runs once, a
// refused commit or a throwing callback ends the run with the workers joined,
// parts that wait for their predecessors never deadlock, the first job of the
// dispatch order goes out first, and the thread, count and byte limits hold
// without ever stalling a run. Then the thread count a request resolves to. No
// test here depends on how fast anything runs.
#include "support/TestSeams.h"
#include "support/OrderedJobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <numeric>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/Seams.h"

namespace {

// Item i's size: a fixed, uneven spread.
uint64_t SizeOf(size_t i) { return (i * 7919u) % 97u + 1u; }

constexpr uint64_t kMiB = uint64_t(1) << 20;
// The limits of a run of one-job items, as the runner's design note gives them.
constexpr size_t kRunItems = 64;
constexpr uint64_t kRunBytes = kMiB;
// A cost that passes any run's share of the whole: placed last in a list of cheap
// items, it keeps the cost share from cutting their runs, and is a run of its own.
constexpr uint64_t kCostly = uint64_t(1) << 40;

// Sets Seams().jobSpareBytes for a test and puts it back when it goes.
class SpareBytesOverride {
 public:
  explicit SpareBytesOverride(uint64_t spare) : saved_(Seams().jobSpareBytes) { Seams().jobSpareBytes = spare; }
  ~SpareBytesOverride() { Seams().jobSpareBytes = saved_; }
  SpareBytesOverride(const SpareBytesOverride&) = delete;
  SpareBytesOverride& operator=(const SpareBytesOverride&) = delete;

 private:
  uint64_t saved_;
};

JobItem Item(uint64_t cost, uint64_t jobBytes = 0, uint64_t holdBytes = 0, uint32_t jobs = 1) {
  JobItem item;
  item.cost = cost;
  item.jobBytes = jobBytes;
  item.holdBytes = holdBytes;
  item.jobs = jobs;
  return item;
}

std::vector<JobItem> Items(std::initializer_list<std::vector<JobItem>> pieces) {
  std::vector<JobItem> items;
  for (const std::vector<JobItem>& piece : pieces) items.insert(items.end(), piece.begin(), piece.end());
  return items;
}

uint32_t PartsOf(const JobItem& item) { return std::max<uint32_t>(item.jobs, 1); }

// A fixed mix: items of one job with uneven costs and sizes (20 KiB to 1.9 MiB, so
// some are grouped and some are not), every fifth one of 2 to 9 parts with bytes
// held for the whole item, a few of cost 0, and some of several parts with fewer
// cost units than parts, so that their last part takes all of the cost.
std::vector<JobItem> MixedItems(size_t count) {
  std::vector<JobItem> items(count);
  for (size_t i = 0; i < count; ++i) {
    JobItem& item = items[i];
    uint64_t size = SizeOf(i);
    item.cost = i % 11 == 3 ? 0 : size * 1000;
    item.jobBytes = size * (20 << 10);
    if (i % 5 == 2) {
      item.jobs = uint32_t(2 + i % 8);
      item.holdBytes = size * (40 << 10);
      if (i % 10 == 7) item.cost = 1;
    }
  }
  return items;
}

// Flat indexes of (item, part), in commit order.
struct PartIndex {
  explicit PartIndex(const std::vector<JobItem>& items) {
    for (const JobItem& item : items) {
      first.push_back(total);
      total += PartsOf(item);
    }
  }
  size_t operator()(size_t item, uint32_t part) const { return first[item] + part; }
  std::vector<size_t> first;
  size_t total = 0;
};

std::vector<std::pair<size_t, uint32_t>> EveryPartInOrder(const std::vector<JobItem>& items) {
  std::vector<std::pair<size_t, uint32_t>> parts;
  for (size_t i = 0; i < items.size(); ++i) {
    for (uint32_t p = 0; p < PartsOf(items[i]); ++p) parts.emplace_back(i, p);
  }
  return parts;
}

// The jobs of a schedule in short: "a..b" a run of items [a, b), "i#p" part p of item i.
std::string JobsText(const std::vector<JobItem>& items, const JobSchedule& schedule) {
  std::string text;
  for (const JobSchedule::Job& job : schedule.jobs) {
    if (!text.empty()) text += ' ';
    if (job.firstItem < items.size() && PartsOf(items[job.firstItem]) > 1) {
      text += std::to_string(job.firstItem) + "#" + std::to_string(job.part);
    } else {
      text += std::to_string(job.firstItem) + ".." + std::to_string(job.endItem);
    }
  }
  return text;
}

// What every schedule is, whatever the items: each item's jobs in commit order (a
// run of whole one-job items, or one job per part), a run's figures the sums of its
// items', a part's its item's with the hold on part 0 and the costs adding up, runs
// within the item and byte limits, and a dispatch order that is a permutation
// handing out every part after the one before it.
void ExpectWellFormed(const std::vector<JobItem>& items, const JobSchedule& schedule) {
  size_t item = 0;
  uint32_t part = 0;
  uint64_t partCosts = 0;
  for (size_t j = 0; j < schedule.jobs.size(); ++j) {
    const JobSchedule::Job& job = schedule.jobs[j];
    SCOPED_TRACE(testing::Message() << "job " << j);
    ASSERT_EQ(job.firstItem, item);
    ASSERT_LT(item, items.size());
    const JobItem& first = items[item];
    if (PartsOf(first) > 1) {
      ASSERT_EQ(job.endItem, item + 1);
      ASSERT_EQ(job.part, part);
      EXPECT_EQ(job.bytes, first.jobBytes);
      EXPECT_EQ(job.holdBytes, part == 0 ? first.holdBytes : 0);
      EXPECT_EQ(job.afterFirst, part > 0 && first.firstDecides);
      partCosts += job.cost;
      if (++part == PartsOf(first)) {
        EXPECT_EQ(partCosts, std::max<uint64_t>(first.cost, 1));
        part = 0;
        partCosts = 0;
        item += 1;
      }
      continue;
    }
    ASSERT_GT(job.endItem, item);
    ASSERT_LE(job.endItem, items.size());
    EXPECT_EQ(job.part, 0u);
    EXPECT_FALSE(job.afterFirst);
    uint64_t bytes = 0;
    uint64_t hold = 0;
    uint64_t cost = 0;
    for (size_t i = job.firstItem; i < job.endItem; ++i) {
      ASSERT_EQ(PartsOf(items[i]), 1u) << "item " << i << " of several parts in a run";
      bytes += items[i].jobBytes;
      hold += items[i].holdBytes;
      cost += std::max<uint64_t>(items[i].cost, 1);
    }
    EXPECT_EQ(job.bytes, bytes);
    EXPECT_EQ(job.holdBytes, hold);
    EXPECT_EQ(job.cost, cost);
    EXPECT_LE(job.endItem - job.firstItem, kRunItems);
    if (job.endItem - job.firstItem > 1) {
      EXPECT_LE(bytes + hold, kRunBytes);
    }
    item = job.endItem;
  }
  EXPECT_EQ(item, items.size());

  std::vector<size_t> sorted = schedule.dispatch;
  std::sort(sorted.begin(), sorted.end());
  std::vector<size_t> every(schedule.jobs.size());
  std::iota(every.begin(), every.end(), size_t(0));
  ASSERT_EQ(sorted, every) << "the dispatch order is not a permutation of the jobs";
  std::vector<bool> handedOut(schedule.jobs.size(), false);
  for (size_t j : schedule.dispatch) {
    if (schedule.jobs[j].part > 0) {
      EXPECT_TRUE(handedOut[j - 1]) << "job " << j << " (item " << schedule.jobs[j].firstItem << " part "
                                    << schedule.jobs[j].part << ") goes out before the part before it";
    }
    handedOut[j] = true;
  }
}

// The most one job of a schedule takes on at its start: the L of the memory bound.
uint64_t LargestJob(const JobSchedule& schedule) {
  uint64_t largest = 0;
  for (const JobSchedule::Job& job : schedule.jobs) largest = std::max(largest, job.bytes + job.holdBytes);
  return largest;
}

TEST(PlanJobsTest, CutsItemsIntoRunsAndParts) {
  struct Case {
    const char* what;
    unsigned threads;
    std::vector<JobItem> items;
    std::string jobs;
  };
  const uint64_t half = kRunBytes / 2;
  const std::vector<Case> cases = {
      {"no items", 4, {}, ""},
      {"runs end at 64 items", 4,
       Items({std::vector<JobItem>(2 * kRunItems + 2, Item(1, 10)), {Item(kCostly, 10)}}),
       "0..64 64..128 128..130 130..131"},
      {"runs end at 1 MiB, held bytes included", 4,
       {Item(1, half), Item(1, half), Item(1, 1), Item(1, 0, half), Item(1, half / 2, half / 2), Item(kCostly)},
       "0..2 2..4 4..5 5..6"},
      {"an item over 1 MiB is a run of its own", 4,
       {Item(1, 1), Item(1, 3 * kMiB), Item(1, 1), Item(1, 1), Item(kCostly)}, "0..1 1..2 2..4 4..5"},
      {"items holding nothing: the cost share cuts runs, a costly item is alone", 2,
       Items({std::vector<JobItem>(8, Item(1)), {Item(24)}}), "0..2 2..4 4..6 6..8 8..9"},
      {"an item of several jobs gives one job a part, never grouped", 4,
       {Item(1, 10), Item(1, 10), Item(9, 10, 0, 3), Item(1, 10), Item(kCostly)}, "0..2 2#0 2#1 2#2 3..4 4..5"},
      {"an item of 0 jobs is one of one job", 4, {Item(1, 10, 0, 0), Item(1, 10), Item(kCostly)}, "0..2 2..3"},
      {"one thread: no runs, parts still apart", 1,
       {Item(1, 10), Item(1, 10), Item(5, 10, 0, 2), Item(1, 10), Item(kCostly)}, "0..1 1..2 2#0 2#1 3..4 4..5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    JobSchedule schedule = PlanJobs(c.threads, c.items);
    EXPECT_EQ(JobsText(c.items, schedule), c.jobs);
    ExpectWellFormed(c.items, schedule);
  }
}

TEST(PlanJobsTest, PartsShareTheirItemsCostAndHoldItsBytesOnce) {
  struct Case {
    uint64_t cost;
    uint32_t jobs;
    std::vector<uint64_t> partCosts;
  };
  const std::vector<Case> cases = {
      {10, 3, {3, 3, 4}},
      {3, 5, {0, 0, 0, 0, 3}},
      {0, 2, {0, 1}},
      {kCostly, 4, {kCostly / 4, kCostly / 4, kCostly / 4, kCostly / 4}},
  };
  for (unsigned threads : {1u, 4u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << threads << " threads, cost " << c.cost << " in " << c.jobs << " parts");
      std::vector<JobItem> items = {Item(c.cost, 7, 100, c.jobs)};
      JobSchedule schedule = PlanJobs(threads, items);
      std::vector<uint64_t> costs;
      std::vector<uint64_t> bytes;
      std::vector<uint64_t> holds;
      for (const JobSchedule::Job& job : schedule.jobs) {
        costs.push_back(job.cost);
        bytes.push_back(job.bytes);
        holds.push_back(job.holdBytes);
      }
      std::vector<uint64_t> expectedHolds(c.jobs, 0);
      expectedHolds[0] = 100;
      EXPECT_EQ(costs, c.partCosts);
      EXPECT_EQ(bytes, std::vector<uint64_t>(c.jobs, 7));
      EXPECT_EQ(holds, expectedHolds);
    }
  }
}

// Items of 2 MiB are each a job of their own, so the jobs here are the items.
TEST(PlanJobsTest, DispatchOrderSendsEachJobOutInTimeForItsTurn) {
  struct Case {
    const char* what;
    unsigned threads;
    std::vector<uint64_t> costs;
    std::vector<size_t> dispatch;
  };
  std::vector<uint64_t> lateBig(24, 10);
  lateBig[20] = 50;
  const std::vector<Case> cases = {
      // Starting by W - 1.5 x 4 x c: -6, -5, -4, -3, then 4 - 600 for the big one.
      {"a big job goes out first, the small ones in list order", 4, {1, 1, 1, 1, 100, 1, 1, 1},
       {4, 0, 1, 2, 3, 5, 6, 7}},
      // Job j by 10 j - 30, the big one by 200 - 150 = 50, level with job 8.
      {"a big job late in the list goes out early, not first", 2, lateBig,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 20, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 21, 22, 23}},
      {"equal costs: list order", 8, {3, 3, 3, 3, 3}, {0, 1, 2, 3, 4}},
      {"one thread: list order whatever the costs", 1, {1, 100, 1000, 1}, {0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<JobItem> items;
    for (uint64_t cost : c.costs) items.push_back(Item(cost, 2 * kMiB));
    JobSchedule schedule = PlanJobs(c.threads, items);
    ASSERT_EQ(schedule.jobs.size(), items.size());
    EXPECT_EQ(schedule.dispatch, c.dispatch);
  }
}

TEST(PlanJobsTest, PartsGoOutInPartOrderWhateverTheirCosts) {
  struct Case {
    const char* what;
    unsigned threads;
    std::vector<JobItem> items;
    std::vector<size_t> dispatch;
  };
  const std::vector<Case> cases = {
      // Parts of cost 0, 0, 0, 0, 3: by cost alone the last part would go out
      // first, ahead of job 0. The item's parts take the places in part order.
      {"a last part costlier than the others", 2,
       {Item(1, 2 * kMiB), Item(3, 2 * kMiB, 0, 5), Item(1, 2 * kMiB)}, {1, 0, 2, 3, 4, 5, 6}},
      // Parts of cost 0 and 1: by cost alone part 1 would go out before part 0.
      {"a first part cheaper than the last", 4, {Item(1, 2 * kMiB), Item(1, 2 * kMiB, 0, 2)}, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    JobSchedule schedule = PlanJobs(c.threads, c.items);
    EXPECT_EQ(schedule.dispatch, c.dispatch);
    ExpectWellFormed(c.items, schedule);
  }
  // And in a long mix of items at several thread counts.
  const std::vector<JobItem> mixed = MixedItems(200);
  for (unsigned threads : {1u, 2u, 3u, 8u, 16u, 64u}) {
    SCOPED_TRACE(testing::Message() << "the mix at " << threads << " threads");
    ExpectWellFormed(mixed, PlanJobs(threads, mixed));
  }
}

// A leading item's jobs go out before every other, whatever the costs, each a job of
// its own: the parts of an archive being read, which every entry waits for.
TEST(PlanJobsTest, ALeadingItemsJobsGoOutFirst) {
  auto leading = [](JobItem item) {
    item.leads = true;
    return item;
  };
  struct Case {
    const char* what;
    unsigned threads;
    std::vector<JobItem> items;
    std::vector<size_t> dispatch;
  };
  const std::vector<Case> cases = {
      // By cost alone the big item 2 would go out first.
      {"a cheap leader of three parts", 2, {leading(Item(3, 0, 0, 3)), Item(1), Item(1000)}, {0, 1, 2, 4, 3}},
      // A leader of one job is never grouped with the small items after it.
      {"a small leader before small items", 4, {leading(Item(1, 10)), Item(1, 10), Item(1, 10), Item(5000, 10)},
       {0, 2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    JobSchedule schedule = PlanJobs(c.threads, c.items);
    EXPECT_EQ(schedule.dispatch, c.dispatch);
    EXPECT_EQ(schedule.jobs[0].endItem, 1u) << "the leader is a job of its own";
    ExpectWellFormed(c.items, schedule);
  }
}

TEST(PlanJobsTest, BudgetAndCountLimit) {
  EXPECT_EQ(Seams().jobSpareBytes, 256 * kMiB);
  struct Case {
    const char* what;
    unsigned threads;
    std::vector<JobItem> items;
    uint64_t spare;
    uint64_t budget;
    size_t maxOut;
  };
  const std::vector<Case> cases = {
      {"every thread's largest job and 16 MiB", 4, {Item(1, 10 * kMiB), Item(1, kMiB)}, 256 * kMiB, 56 * kMiB,
       SIZE_MAX},
      {"the largest job and the spare, at many threads", 16, {Item(1, 100 * kMiB), Item(1, 5)}, 256 * kMiB,
       356 * kMiB, SIZE_MAX},
      {"at least 1 MiB a thread", 4, {Item(1, 1000), Item(kCostly)}, 256 * kMiB, 20 * kMiB, SIZE_MAX},
      {"held bytes count in the largest", 4, {Item(1, 2 * kMiB, 8 * kMiB, 3), Item(1, 5)}, 256 * kMiB,
       56 * kMiB, SIZE_MAX},
      {"held bytes alone lift the count limit", 4, {Item(1, 0, 100), Item(1)}, 256 * kMiB, 20 * kMiB, SIZE_MAX},
      {"a lowered spare", 4, {Item(1, 10 * kMiB), Item(1, 5)}, 0, 10 * kMiB, SIZE_MAX},
      {"a run is the largest job", 4, Items({std::vector<JobItem>(64, Item(1, 16 << 10)), {Item(kCostly)}}), 0,
       kMiB, SIZE_MAX},
      {"items holding nothing: 2 x threads out", 3, {Item(5), Item(7)}, 256 * kMiB, 19 * kMiB, 6},
      {"one thread", 1, {Item(1, 10 * kMiB), Item(1, 5)}, 256 * kMiB, 26 * kMiB, SIZE_MAX},
      {"sizes near the top do not wrap", 16, {Item(1, UINT64_MAX / 2, UINT64_MAX / 2), Item(1, 5)}, 256 * kMiB,
       UINT64_MAX, SIZE_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SpareBytesOverride spare(c.spare);
    JobSchedule schedule = PlanJobs(c.threads, c.items);
    EXPECT_EQ(schedule.budgetBytes, c.budget);
    EXPECT_EQ(schedule.maxOut, c.maxOut);
  }
  EXPECT_EQ(Seams().jobSpareBytes, 256 * kMiB);
}

// Callbacks recording a run: how often each part's work ran, that it ran before its
// commit (its result is there), the commits in order, on which thread commits and
// progress came, and whether progress ever came inside a commit.
class RunRecorder {
 public:
  explicit RunRecorder(const std::vector<JobItem>& items)
      : items_(items), index_(items), works_(index_.total), results_(index_.total, 0) {}

  JobCallbacks Callbacks() {
    JobCallbacks callbacks;
    callbacks.work = [this](size_t item, uint32_t part, bool) { return Work(item, part); };
    callbacks.commit = [this](size_t item, uint32_t part) { return Commit(item, part); };
    return callbacks;
  }

  uint64_t Work(size_t item, uint32_t part) {
    size_t k = index_(item, part);
    inside_ += 1;
    works_[k] += 1;
    results_[k] = k * 31 + 7;
    inside_ -= 1;
    return items_[item].jobBytes / 2;
  }
  bool Commit(size_t item, uint32_t part) {
    onCaller_ = onCaller_ && std::this_thread::get_id() == caller_;
    resultsReady_ = resultsReady_ && results_[index_(item, part)] == index_(item, part) * 31 + 7;
    committed_.emplace_back(item, part);
    return true;
  }

  // Checks every part ran once, committed once, in order, after its work, on the
  // caller, and that no work runs any more.
  void ExpectEveryPartOnceInOrder() const {
    EXPECT_EQ(committed_, EveryPartInOrder(items_));
    ExpectCommonRules();
    for (size_t k = 0; k < index_.total; ++k) {
      EXPECT_EQ(works_[k].load(), 1) << "part " << k;
    }
  }
  // Checks the commits are the parts in order up to `end` (not included), each of
  // those ran once, no part more than once, and no work runs any more.
  void ExpectPrefixCommitted(size_t end) const {
    std::vector<std::pair<size_t, uint32_t>> expected = EveryPartInOrder(items_);
    expected.resize(end);
    EXPECT_EQ(committed_, expected);
    ExpectCommonRules();
    for (size_t k = 0; k < index_.total; ++k) {
      EXPECT_LE(works_[k].load(), 1) << "part " << k;
      if (k < end) {
        EXPECT_EQ(works_[k].load(), 1) << "part " << k;
      }
    }
  }

  const std::vector<std::pair<size_t, uint32_t>>& committed() const { return committed_; }
  const PartIndex& index() const { return index_; }
  int worksRun() const {
    int total = 0;
    for (const std::atomic<int>& works : works_) total += works.load();
    return total;
  }

 private:
  void ExpectCommonRules() const {
    EXPECT_TRUE(onCaller_);
    EXPECT_TRUE(resultsReady_);
    EXPECT_EQ(inside_.load(), 0) << "a work still ran after the run returned";
  }

  const std::vector<JobItem>& items_;
  PartIndex index_;
  std::vector<std::atomic<int>> works_;
  std::vector<uint64_t> results_;  // each written by its own part's work only
  std::vector<std::pair<size_t, uint32_t>> committed_;
  std::atomic<int> inside_{0};
  std::thread::id caller_ = std::this_thread::get_id();
  bool onCaller_ = true;
  bool resultsReady_ = true;
};

TEST(RunOrderedJobsTest, CommitsEveryPartOnceInOrderOnTheCaller) {
  const std::vector<JobItem> items = MixedItems(60);
  for (unsigned threads : {1u, 2u, 8u}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    if (threads > 1) {
      const std::vector<size_t> dispatch = PlanJobs(threads, items).dispatch;
      ASSERT_FALSE(std::is_sorted(dispatch.begin(), dispatch.end())) << "the jobs would go out in commit order";
    }
    RunRecorder recorder(items);
    EXPECT_TRUE(RunOrderedJobs(threads, items, recorder.Callbacks()));
    recorder.ExpectEveryPartOnceInOrder();
  }
}

TEST(RunOrderedJobsTest, NoItemsAndASingleJobRunOnTheCaller) {
  struct Case {
    const char* what;
    std::vector<JobItem> items;
  };
  const std::vector<Case> cases = {
      {"no items", {}},
      {"one item", {Item(5, 100)}},
      {"one item holding nothing", {Item(0)}},
  };
  for (unsigned threads : {1u, 4u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << ", " << threads << " threads");
      RunRecorder recorder(c.items);
      std::thread::id caller = std::this_thread::get_id();
      bool workOnCaller = true;
      bool toldInline = true;
      JobCallbacks callbacks = recorder.Callbacks();
      callbacks.work = [&](size_t item, uint32_t part, bool inlined) {
        workOnCaller = workOnCaller && std::this_thread::get_id() == caller;
        toldInline = toldInline && inlined;
        return recorder.Work(item, part);
      };
      EXPECT_TRUE(RunOrderedJobs(threads, c.items, callbacks));
      recorder.ExpectEveryPartOnceInOrder();
      EXPECT_TRUE(workOnCaller);
      EXPECT_TRUE(toldInline) << "a work on the calling thread is told so";
    }
  }
}

// A run's preludes (archives read in parts) go first: the runner plans their parts for
// its own thread count, every item's work may wait for them, and each one's finish comes
// before any item is committed; the items are indexed from 0. A work on a worker is told
// it is not inline.
TEST(RunOrderedJobsTest, PreludesAreReadFirstAndTheItemsMayWaitForThem) {
  for (unsigned threads : {1u, 2u, 3u, 8u}) {
    SCOPED_TRACE(threads);
    std::mutex mutex;
    std::condition_variable read;
    std::vector<uint32_t> partsRead(2, 0);
    std::vector<unsigned> askedFor;
    std::vector<std::string> events;
    JobRun run;
    run.threads = threads;
    for (size_t p = 0; p < 2; ++p) {
      JobPrelude prelude;
      prelude.cost = 1000;
      prelude.parts = [&, p](unsigned count) {
        askedFor.push_back(count);
        return uint32_t(count + p);
      };
      prelude.read = [&, p](uint32_t) {
        std::lock_guard<std::mutex> lock(mutex);
        partsRead[p] += 1;
        read.notify_all();
      };
      prelude.finish = [&, p] {
        events.push_back("finish " + std::to_string(p));
        return true;
      };
      run.preludes.push_back(prelude);
    }
    for (size_t i = 0; i < 30; ++i) run.items.push_back(Item(1000 + SizeOf(i) * 100, 10));
    std::atomic<int> gaveUp{0};
    std::atomic<int> toldInline{0};
    JobCallbacks callbacks;
    callbacks.work = [&](size_t, uint32_t, bool inlined) -> uint64_t {
      std::unique_lock<std::mutex> lock(mutex);
      if (!read.wait_for(lock, std::chrono::seconds(3),
                         [&] { return partsRead[0] == threads && partsRead[1] == threads + 1; })) {
        gaveUp += 1;
      }
      if (inlined) toldInline += 1;
      return 0;
    };
    callbacks.commit = [&](size_t item, uint32_t) {
      events.push_back("commit " + std::to_string(item));
      return true;
    };
    EXPECT_TRUE(RunOrderedJobs(run, callbacks));
    EXPECT_EQ(gaveUp.load(), 0);
    EXPECT_EQ(askedFor, (std::vector<unsigned>{threads, threads}));
    ASSERT_EQ(events.size(), 32u);
    EXPECT_EQ(events[0], "finish 0");
    EXPECT_EQ(events[1], "finish 1");
    for (size_t i = 0; i < 30; ++i) EXPECT_EQ(events[i + 2], "commit " + std::to_string(i));
    EXPECT_EQ(toldInline.load(), threads == 1 ? 30 : 0);
  }
}

// A prelude that could not be read whole stops the run before any item is committed; a
// run of no thread count asked for plans for the hardware's.
TEST(RunOrderedJobsTest, APreludeThatFailsStopsTheRunBeforeAnyItem) {
  for (unsigned threads : {0u, 1u, 4u}) {
    SCOPED_TRACE(threads);
    JobRun run;
    run.threads = threads;
    unsigned planned = 0;
    JobPrelude prelude;
    prelude.parts = [&](unsigned count) {
      planned = count;
      return 2u;
    };
    prelude.read = [](uint32_t) {};
    prelude.finish = [] { return false; };
    run.preludes.push_back(prelude);
    run.items = {Item(1), Item(1), Item(1)};
    int commits = 0;
    JobCallbacks callbacks;
    callbacks.work = [](size_t, uint32_t, bool) { return uint64_t(0); };
    callbacks.commit = [&](size_t, uint32_t) {
      commits += 1;
      return true;
    };
    EXPECT_FALSE(RunOrderedJobs(run, callbacks));
    EXPECT_EQ(commits, 0);
    EXPECT_EQ(planned, threads == 0 ? ResolveThreadCount(0) : threads);
  }
}

TEST(RunOrderedJobsTest, OneThreadInterleavesWorkAndCommitOnTheCaller) {
  // At several threads the costly item 1 would go out first; with one, nothing is
  // reordered.
  const std::vector<JobItem> items = {Item(1, 10), Item(1000, 10, 5, 2), Item(1, 10)};
  std::vector<std::string> events;
  std::thread::id caller = std::this_thread::get_id();
  bool workOnCaller = true;
  JobCallbacks callbacks;
  callbacks.work = [&](size_t item, uint32_t part, bool) {
    workOnCaller = workOnCaller && std::this_thread::get_id() == caller;
    events.push_back("work " + std::to_string(item) + "#" + std::to_string(part));
    return uint64_t(10);
  };
  callbacks.commit = [&](size_t item, uint32_t part) {
    events.push_back("commit " + std::to_string(item) + "#" + std::to_string(part));
    return true;
  };
  callbacks.progress = [&] { events.push_back("progress"); };
  EXPECT_TRUE(RunOrderedJobs(1, items, callbacks));
  const std::vector<std::string> expected = {
      "work 0#0", "commit 0#0", "progress", "work 1#0", "commit 1#0", "progress",
      "work 1#1", "commit 1#1", "progress", "work 2#0", "commit 2#0", "progress"};
  EXPECT_EQ(events, expected);
  EXPECT_TRUE(workOnCaller);
}

// Each part waits for the one before it to finish, as a block compressed with the
// end of the block before it as its dictionary would. With parts handed out ahead
// of the part before them, every worker could end up waiting for a part no one
// runs; the wait gives up after a long while so that such a fault fails instead of
// hanging.
TEST(RunOrderedJobsTest, PartsWaitingForThePartBeforeThemNeverDeadlock) {
  std::vector<JobItem> items;
  for (size_t i = 0; i < 12; ++i) {
    if (i % 3 == 0) {
      // Of 40 parts. Items 0 and 3 have fewer cost units than parts, so all of
      // them go to the last part: by cost alone both last parts would go out
      // first, and two workers would wait for parts no one runs.
      uint64_t cost = i == 0 ? 1 : i == 3 ? 39 : SizeOf(i) * 1000;
      items.push_back(Item(cost, 300 << 10, 2 * kMiB, 40));
    } else {
      items.push_back(Item(SizeOf(i), 100 << 10));
    }
  }
  for (uint64_t spare : {uint64_t(0), 256 * kMiB}) {
    SpareBytesOverride spareBytes(spare);
    for (unsigned threads : {2u, 3u, 8u}) {
      SCOPED_TRACE(testing::Message() << threads << " threads, spare " << spare);
      RunRecorder recorder(items);
      std::mutex mutex;
      std::condition_variable partDone;
      std::vector<uint32_t> partsDone(items.size(), 0);  // parts 0 .. n-1 of the item are done
      std::atomic<int> gaveUp{0};
      JobCallbacks callbacks = recorder.Callbacks();
      callbacks.work = [&](size_t item, uint32_t part, bool) {
        {
          std::unique_lock<std::mutex> lock(mutex);
          if (!partDone.wait_for(lock, std::chrono::seconds(3), [&] { return partsDone[item] >= part; })) {
            gaveUp += 1;
          }
        }
        uint64_t held = recorder.Work(item, part);
        {
          std::lock_guard<std::mutex> lock(mutex);
          partsDone[item] = std::max(partsDone[item], part + 1);
        }
        partDone.notify_all();
        return held;
      };
      EXPECT_TRUE(RunOrderedJobs(threads, items, callbacks));
      EXPECT_EQ(gaveUp.load(), 0);
      recorder.ExpectEveryPartOnceInOrder();
    }
  }
}

// Every job may wait for a leading item's parts: with the workers all taken by costly
// jobs that wait, a leader not yet out would be waited for by no one running.
TEST(RunOrderedJobsTest, JobsWaitingForALeadingItemNeverDeadlock) {
  std::vector<JobItem> items;
  JobItem leader = Item(1, 0, 0, 6);
  leader.leads = true;
  items.push_back(leader);
  for (size_t i = 0; i < 40; ++i) items.push_back(Item(1000 + SizeOf(i) * 100, 10));
  for (unsigned threads : {2u, 3u, 8u}) {
    SCOPED_TRACE(threads);
    RunRecorder recorder(items);
    std::mutex mutex;
    std::condition_variable partDone;
    uint32_t leaderParts = 0;
    std::atomic<int> gaveUp{0};
    JobCallbacks callbacks = recorder.Callbacks();
    callbacks.work = [&](size_t item, uint32_t part, bool) {
      if (item != 0) {
        std::unique_lock<std::mutex> lock(mutex);
        if (!partDone.wait_for(lock, std::chrono::seconds(3), [&] { return leaderParts == 6; })) gaveUp += 1;
      }
      uint64_t held = recorder.Work(item, part);
      if (item == 0) {
        {
          std::lock_guard<std::mutex> lock(mutex);
          leaderParts += 1;
        }
        partDone.notify_all();
      }
      return held;
    };
    EXPECT_TRUE(RunOrderedJobs(threads, items, callbacks));
    EXPECT_EQ(gaveUp.load(), 0);
    recorder.ExpectEveryPartOnceInOrder();
  }
}

// An item whose first part decides: its later parts go out only once that part is
// done, and the workers take the items after it meanwhile. Here the first part waits
// until some later item's work has begun, so a runner that handed out the held parts
// (or sat idle) would show it: a held part starting early, or the first part giving up.
TEST(RunOrderedJobsTest, LaterPartsOfAnItemWhoseFirstDecidesWaitForItWithoutHoldingAWorker) {
  for (uint64_t jobBytes : {uint64_t(0), uint64_t(10)}) {
    std::vector<JobItem> items;
    items.push_back(Item(1, 0, 0, 3));
    JobItem deciding = Item(5000, jobBytes, 0, 9);
    deciding.firstDecides = true;
    items.push_back(deciding);
    for (size_t i = 0; i < 30; ++i) items.push_back(Item(100 + SizeOf(i), jobBytes));
    ExpectWellFormed(items, PlanJobs(4, items));
    for (unsigned threads : {2u, 3u, 8u}) {
      SCOPED_TRACE(testing::Message() << threads << " threads, job bytes " << jobBytes);
      RunRecorder recorder(items);
      std::mutex mutex;
      std::condition_variable changed;
      bool laterItemBegun = false;
      bool firstDone = false;
      std::atomic<int> gaveUp{0};
      std::atomic<int> early{0};
      JobCallbacks callbacks = recorder.Callbacks();
      callbacks.work = [&](size_t item, uint32_t part, bool) {
        std::unique_lock<std::mutex> lock(mutex);
        if (item == 1 && part == 0) {
          if (!changed.wait_for(lock, std::chrono::seconds(3), [&] { return laterItemBegun; })) gaveUp += 1;
          firstDone = true;
        } else if (item == 1) {
          if (!firstDone) early += 1;
        } else if (item > 1) {
          laterItemBegun = true;
          changed.notify_all();
        }
        lock.unlock();
        return recorder.Work(item, part);
      };
      EXPECT_TRUE(RunOrderedJobs(threads, items, callbacks));
      EXPECT_EQ(gaveUp.load(), 0);
      EXPECT_EQ(early.load(), 0);
      recorder.ExpectEveryPartOnceInOrder();
    }
  }
}

TEST(RunOrderedJobsTest, RefusedCommitEndsTheRun) {
  const std::vector<JobItem> items = MixedItems(40);
  const PartIndex index(items);
  struct Case {
    const char* what;
    size_t item;
    uint32_t part;
  };
  // Items 2 and 7 are of several parts.
  const std::vector<Case> cases = {
      {"the first commit", 0, 0}, {"an item of one job", 5, 0}, {"a middle part", 7, 3},
      {"the first part of an item", 2, 0}, {"the last commit", 39, 0},
  };
  ASSERT_GE(items[7].jobs, 4u);
  for (unsigned threads : {1u, 2u, 8u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << threads << " threads, stop at " << c.what);
      RunRecorder recorder(items);
      JobCallbacks callbacks = recorder.Callbacks();
      callbacks.commit = [&](size_t item, uint32_t part) {
        recorder.Commit(item, part);
        return !(item == c.item && part == c.part);
      };
      EXPECT_FALSE(RunOrderedJobs(threads, items, callbacks));
      size_t end = index(c.item, c.part) + 1;
      recorder.ExpectPrefixCommitted(end);
      if (threads == 1) {
        // Nothing runs ahead of its commit.
        EXPECT_EQ(recorder.worksRun(), int(end));
      }
    }
  }
}

struct Thrown {};

TEST(RunOrderedJobsTest, ThrowingCallbacksEndTheRunWithTheWorkersJoined) {
  const std::vector<JobItem> items = MixedItems(40);
  const PartIndex index(items);
  enum class Where { Commit, Work, Progress };
  struct Case {
    const char* what;
    Where where;
    size_t item;
    uint32_t part;
  };
  const std::vector<Case> cases = {
      {"a commit of one job", Where::Commit, 11, 0},
      {"a commit of a part", Where::Commit, 12, 1},
      {"the first work", Where::Work, 0, 0},
      {"a work of one job", Where::Work, 20, 0},
      {"a work of a part", Where::Work, 7, 2},
      {"progress after a commit", Where::Progress, 9, 0},
  };
  for (unsigned threads : {1u, 2u, 8u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << threads << " threads, thrown by " << c.what);
      RunRecorder recorder(items);
      JobCallbacks callbacks = recorder.Callbacks();
      bool committedTheItem = false;
      callbacks.work = [&](size_t item, uint32_t part, bool) {
        if (c.where == Where::Work && item == c.item && part == c.part) throw Thrown{};
        return recorder.Work(item, part);
      };
      callbacks.commit = [&](size_t item, uint32_t part) {
        recorder.Commit(item, part);
        bool theItem = item == c.item && part == c.part;
        committedTheItem = committedTheItem || theItem;
        if (c.where == Where::Commit && theItem) throw Thrown{};
        return true;
      };
      // The first progress call after the item's commit throws.
      callbacks.progress = [&] {
        if (c.where == Where::Progress && committedTheItem) throw Thrown{};
      };
      EXPECT_THROW(RunOrderedJobs(threads, items, callbacks), Thrown);
      size_t at = index(c.item, c.part);
      if (c.where == Where::Work) {
        // Nothing from the failed part on is committed; with one thread everything
        // before it is.
        ASSERT_LE(recorder.committed().size(), at);
        recorder.ExpectPrefixCommitted(threads == 1 ? at : recorder.committed().size());
      } else if (c.where == Where::Progress && threads > 1) {
        // Progress comes after the commits of the item's job, which may hold more.
        ASSERT_GT(recorder.committed().size(), at);
        recorder.ExpectPrefixCommitted(recorder.committed().size());
      } else {
        recorder.ExpectPrefixCommitted(at + 1);
      }
    }
  }
}

// What the test sees of the memory a run holds, from what each work reports: a
// part's jobBytes from the start of its work to its end, then what the work
// returned until its commit; an item's holdBytes from the start of its part 0 to
// the commit of its last part. The runner counts each of these over a wider span
// (from the hand-out of the job to the end of all of its commits), so the most
// seen here is at most the most it held. Beside the total, it keeps the most held
// by everything but the job next to commit (with the bytes its items took on at
// their part 0): only that job may go out beyond the budget.
class HeldLedger {
 public:
  HeldLedger(const std::vector<JobItem>& items, const JobSchedule& schedule)
      : items_(items),
        schedule_(schedule),
        index_(items),
        current_(index_.total, 0),
        jobOf_(index_.total, 0),
        itemHold_(items.size(), 0) {
    for (size_t j = 0; j < schedule.jobs.size(); ++j) {
      const JobSchedule::Job& job = schedule.jobs[j];
      for (size_t item = job.firstItem; item < job.endItem; ++item) jobOf_[index_(item, job.part)] = j;
    }
  }

  void Started(size_t item, uint32_t part) {
    std::lock_guard<std::mutex> lock(mutex_);
    current_[index_(item, part)] = items_[item].jobBytes;
    held_ += items_[item].jobBytes;
    if (part == 0) {
      itemHold_[item] = items_[item].holdBytes;
      held_ += items_[item].holdBytes;
    }
    Note();
  }
  void Finished(size_t item, uint32_t part, uint64_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    uint64_t& current = current_[index_(item, part)];
    held_ = held_ - current + bytes;
    current = bytes;
    Note();
  }
  void Committed(size_t item, uint32_t part) {
    std::lock_guard<std::mutex> lock(mutex_);
    uint64_t& current = current_[index_(item, part)];
    held_ -= current;
    current = 0;
    if (part + 1 == PartsOf(items_[item])) {
      held_ -= itemHold_[item];
      itemHold_[item] = 0;
    }
    next_ = index_(item, part) + 1;
    Note();
  }
  uint64_t most() const { return most_; }
  uint64_t mostBesideTheNext() const { return mostBesideTheNext_; }
  uint64_t held() const { return held_; }

 private:
  // Called locked, after every change.
  void Note() {
    most_ = std::max(most_, held_);
    uint64_t next = 0;
    if (next_ < index_.total) {
      const JobSchedule::Job& job = schedule_.jobs[jobOf_[next_]];
      for (size_t item = job.firstItem; item < job.endItem; ++item) {
        next += current_[index_(item, job.part)] + itemHold_[item];
      }
    }
    mostBesideTheNext_ = std::max(mostBesideTheNext_, held_ - next);
  }

  const std::vector<JobItem>& items_;
  const JobSchedule& schedule_;
  PartIndex index_;
  std::vector<uint64_t> current_;   // what each part holds now: its jobBytes, then what it returned
  std::vector<size_t> jobOf_;       // the job of each part
  std::vector<uint64_t> itemHold_;  // each item's holdBytes, while held
  std::mutex mutex_;
  size_t next_ = 0;  // the part to commit next
  uint64_t held_ = 0;
  uint64_t most_ = 0;
  uint64_t mostBesideTheNext_ = 0;
};

// At most budget + L is held, L the largest job, and only the job next to commit
// goes beyond the budget: when it goes out as the job everyone waits for, beside
// results that fill the budget, or beside a job as large as the budget itself.
TEST(RunOrderedJobsTest, HeldBytesStayWithinTheBudgetAndTheLargestJob) {
  struct Case {
    const char* what;
    std::vector<JobItem> items;
    uint64_t spare;
  };
  std::vector<JobItem> bigLast(30, Item(1, 300 << 10));
  bigLast.push_back(Item(1000, 8 * kMiB));
  // Cheap at first, then costly ones that go out early and wait for them.
  std::vector<JobItem> costlyAfterCheap(4, Item(1, 2 * kMiB));
  for (size_t i = 0; i < 30; ++i) costlyAfterCheap.push_back(Item(1000, 2 * kMiB + i * (64 << 10)));
  // Most of what these hold is held for the whole item.
  std::vector<JobItem> heldForTheItem;
  for (size_t i = 0; i < 24; ++i) heldForTheItem.push_back(Item(SizeOf(i) * 1000, 256 << 10, 4 * kMiB, 4));
  // Jobs of their own (over 1 MiB each). With no spare the budget is the largest
  // job: a huge item that goes out first fills it, and the others go out one at a
  // time as the next to commit; jobs all of one size go out one beside the next.
  std::vector<JobItem> hugeAmongSmall(3, Item(5, 2 * kMiB));
  hugeAmongSmall.push_back(Item(10000, 16 * kMiB));
  hugeAmongSmall.insert(hugeAmongSmall.end(), 20, Item(5, 2 * kMiB));
  std::vector<JobItem> hugeFirst = {Item(10000, 16 * kMiB)};
  hugeFirst.insert(hugeFirst.end(), 20, Item(5, 2 * kMiB));
  std::vector<JobItem> allOfOneSize;
  for (size_t i = 0; i < 20; ++i) allOfOneSize.push_back(Item(SizeOf(i) * 1000, 2 * kMiB));
  const std::vector<Case> cases = {
      {"the mix, no spare", MixedItems(80), 0},
      {"bytes held for whole items", heldForTheItem, kMiB},
      {"the mix, 1 MiB spare", MixedItems(80), kMiB},
      {"a big item last", bigLast, 0},
      {"costly items after cheap ones", costlyAfterCheap, kMiB},
      {"a huge item among small ones", hugeAmongSmall, 0},
      {"the huge item first", hugeFirst, 0},
      {"items all of one size", allOfOneSize, 0},
  };
  for (const Case& c : cases) {
    SpareBytesOverride spare(c.spare);
    for (unsigned threads : {2u, 4u, 8u}) {
      SCOPED_TRACE(testing::Message() << c.what << ", " << threads << " threads");
      JobSchedule schedule = PlanJobs(threads, c.items);
      const uint64_t bound = schedule.budgetBytes + LargestJob(schedule);
      uint64_t total = 0;
      for (const JobItem& item : c.items) total += item.jobBytes + item.holdBytes;
      ASSERT_LT(bound, total) << "the bound would hold whatever the runner did";
      RunRecorder recorder(c.items);
      HeldLedger ledger(c.items, schedule);
      JobCallbacks callbacks = recorder.Callbacks();
      callbacks.work = [&](size_t item, uint32_t part, bool) {
        ledger.Started(item, part);
        recorder.Work(item, part);
        // Some results as large as their job's bytes, some smaller.
        uint64_t bytes = (item + part) % 3 == 0 ? c.items[item].jobBytes : c.items[item].jobBytes / 3;
        ledger.Finished(item, part, bytes);
        return bytes;
      };
      callbacks.commit = [&](size_t item, uint32_t part) {
        ledger.Committed(item, part);
        return recorder.Commit(item, part);
      };
      EXPECT_TRUE(RunOrderedJobs(threads, c.items, callbacks));
      recorder.ExpectEveryPartOnceInOrder();
      EXPECT_EQ(ledger.held(), 0u);
      EXPECT_LE(ledger.most(), bound);
      EXPECT_LE(ledger.mostBesideTheNext(), schedule.budgetBytes);
    }
  }
}

// Jobs holding nothing are bounded by count: at most 2 x threads out, and never
// more running than threads. A job counts as out from the start of its first
// item's work to the start of its first commit, a narrower span than the runner's.
TEST(RunOrderedJobsTest, JobsHoldingNothingAreBoundedByCount) {
  std::vector<JobItem> items;
  for (size_t i = 0; i < 80; ++i) items.push_back(Item(SizeOf(i) * SizeOf(i)));
  for (unsigned threads : {2u, 3u, 8u}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    JobSchedule schedule = PlanJobs(threads, items);
    ASSERT_EQ(schedule.maxOut, 2 * size_t(threads));
    std::vector<size_t> jobOf(items.size());
    for (size_t j = 0; j < schedule.jobs.size(); ++j) {
      for (size_t i = schedule.jobs[j].firstItem; i < schedule.jobs[j].endItem; ++i) jobOf[i] = j;
    }
    std::mutex mutex;
    std::set<size_t> out;
    size_t mostOut = 0;
    std::atomic<int> running{0};
    std::atomic<int> mostRunning{0};
    RunRecorder recorder(items);
    JobCallbacks callbacks = recorder.Callbacks();
    callbacks.work = [&](size_t item, uint32_t part, bool) {
      if (schedule.jobs[jobOf[item]].firstItem == item) {
        std::lock_guard<std::mutex> lock(mutex);
        out.insert(jobOf[item]);
        mostOut = std::max(mostOut, out.size());
      }
      int now = ++running;
      int seen = mostRunning.load();
      while (now > seen && !mostRunning.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::yield();
      --running;
      return recorder.Work(item, part);
    };
    callbacks.commit = [&](size_t item, uint32_t part) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        out.erase(jobOf[item]);
      }
      return recorder.Commit(item, part);
    };
    EXPECT_TRUE(RunOrderedJobs(threads, items, callbacks));
    recorder.ExpectEveryPartOnceInOrder();
    EXPECT_LE(mostOut, schedule.maxOut);
    EXPECT_LE(mostRunning.load(), int(threads));
  }
}

// Jobs that hold bytes have no count limit, so only the workers keep them from
// running all at once: never more works at a time than threads, whatever order the
// jobs go out in. (Jobs holding nothing: JobsHoldingNothingAreBoundedByCount.)
TEST(RunOrderedJobsTest, AtMostThreadsWorksRunAtOnceWithoutACountLimit) {
  struct Case {
    const char* what;
    std::vector<JobItem> items;
  };
  // Over 1 MiB each, a job of its own; the costly ones go out well before their turn.
  std::vector<JobItem> ownJobs;
  for (size_t i = 0; i < 80; ++i) ownJobs.push_back(Item(SizeOf(i) * SizeOf(i), 2 * kMiB));
  std::vector<JobItem> manyParts;
  for (size_t i = 0; i < 6; ++i) manyParts.push_back(Item(SizeOf(i) * 1000, 256 << 10, kMiB, 12));
  const std::vector<Case> cases = {
      {"jobs of their own", ownJobs},
      {"the mix of runs and parts", MixedItems(80)},
      {"items of many parts", manyParts},
  };
  for (const Case& c : cases) {
    for (unsigned threads : {2u, 3u, 8u}) {
      SCOPED_TRACE(testing::Message() << c.what << ", " << threads << " threads");
      ASSERT_EQ(PlanJobs(threads, c.items).maxOut, SIZE_MAX) << "a count limit would bound the jobs out";
      std::atomic<int> running{0};
      std::atomic<int> mostRunning{0};
      RunRecorder recorder(c.items);
      JobCallbacks callbacks = recorder.Callbacks();
      callbacks.work = [&](size_t item, uint32_t part, bool) {
        int now = ++running;
        int seen = mostRunning.load();
        while (now > seen && !mostRunning.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::yield();
        --running;
        return recorder.Work(item, part);
      };
      EXPECT_TRUE(RunOrderedJobs(threads, c.items, callbacks));
      recorder.ExpectEveryPartOnceInOrder();
      EXPECT_LE(mostRunning.load(), int(threads));
    }
  }
}

// The costly items come last in the list and go out first: each costs more than
// all the items before it together, so each must start before any cheap one. Once
// done they wait for every cheap item before them, 2 x threads of them, as many
// as a count limit would let out. The cheap jobs must still run on several workers
// at once, not one after the other as the next in line.
TEST(RunOrderedJobsTest, FinishedBigJobsDoNotKeepTheSmallOnesFromRunningSideBySide) {
  const size_t kSmall = 32;
  for (unsigned threads : {2u, 4u, 8u}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    // 2 MiB each: every item a job of its own.
    std::vector<JobItem> items(kSmall, Item(1, 2 * kMiB));
    const size_t big = 2 * size_t(threads);
    for (size_t k = 0; k < big; ++k) items.push_back(Item(uint64_t(1000) << k, 2 * kMiB));
    JobSchedule schedule = PlanJobs(threads, items);
    ASSERT_EQ(schedule.jobs.size(), items.size());
    std::vector<size_t> firstOut(schedule.dispatch.begin(), schedule.dispatch.begin() + big);
    std::sort(firstOut.begin(), firstOut.end());
    std::vector<size_t> bigOnes(big);
    std::iota(bigOnes.begin(), bigOnes.end(), kSmall);
    ASSERT_EQ(firstOut, bigOnes) << "the costly items would not go out first";

    std::mutex mutex;
    std::condition_variable changed;
    int smallRunning = 0;
    bool firstSmallWaited = false;
    bool sawTwoSmallAtOnce = false;
    RunRecorder recorder(items);
    JobCallbacks callbacks = recorder.Callbacks();
    callbacks.work = [&](size_t item, uint32_t part, bool) {
      if (item < kSmall) {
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
      }
      recorder.Work(item, part);
      return uint64_t(64) << 10;  // what a compressed result holds, say
    };
    EXPECT_TRUE(RunOrderedJobs(threads, items, callbacks));
    recorder.ExpectEveryPartOnceInOrder();
    EXPECT_TRUE(sawTwoSmallAtOnce);
  }
}

// Every work but those of the first job of the dispatch order waits until that job
// has started. If the runner handed out other jobs first, its threads would all be
// held here; the wait gives up after a long while so that such a fault fails
// instead of hanging. In each case a costly item well down the list goes out first,
// at least `threads` jobs after the first to commit.
TEST(RunOrderedJobsTest, FirstJobOfTheDispatchOrderGoesOutFirst) {
  struct Case {
    const char* what;
    std::vector<JobItem> items;
  };
  std::vector<JobItem> holdingBytes(24, Item(10, 2 * kMiB));  // 2 MiB: a job of its own each
  holdingBytes[16] = Item(2000, 2 * kMiB);
  std::vector<JobItem> holdingNothing(40, Item(10));  // grouped into runs by their cost
  holdingNothing[30] = Item(2000);
  std::vector<JobItem> ofParts(24, Item(10, 2 * kMiB));
  ofParts[16] = Item(2000, 256 << 10, kMiB, 4);
  const std::vector<Case> cases = {
      {"jobs holding bytes", holdingBytes},
      {"jobs holding nothing, bounded by count", holdingNothing},
      {"an item of several parts", ofParts},
  };
  for (const Case& c : cases) {
    for (unsigned threads : {2u, 4u, 8u}) {
      SCOPED_TRACE(testing::Message() << c.what << ", " << threads << " threads");
      JobSchedule schedule = PlanJobs(threads, c.items);
      ASSERT_GE(schedule.dispatch.at(0), threads) << "jobs handed out in commit order would start it too";
      const JobSchedule::Job first = schedule.jobs[schedule.dispatch[0]];
      std::mutex mutex;
      std::condition_variable started;
      bool firstStarted = false;
      bool heldTooLong = false;  // once a wait gave up, no other work waits
      RunRecorder recorder(c.items);
      JobCallbacks callbacks = recorder.Callbacks();
      callbacks.work = [&](size_t item, uint32_t part, bool) {
        {
          std::unique_lock<std::mutex> lock(mutex);
          if (item >= first.firstItem && item < first.endItem && part == first.part) {
            firstStarted = true;
            started.notify_all();
          } else if (!started.wait_for(lock, std::chrono::seconds(60), [&] { return firstStarted || heldTooLong; })) {
            heldTooLong = true;
            started.notify_all();
          }
        }
        return recorder.Work(item, part);
      };
      EXPECT_TRUE(RunOrderedJobs(threads, c.items, callbacks));
      recorder.ExpectEveryPartOnceInOrder();
      EXPECT_FALSE(heldTooLong);
    }
  }
}

TEST(RunOrderedJobsTest, ProgressComesOnTheCallerBetweenCommits) {
  const std::vector<JobItem> items = MixedItems(60);
  for (unsigned threads : {1u, 2u, 8u}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    RunRecorder recorder(items);
    std::thread::id caller = std::this_thread::get_id();
    bool inCommit = false;
    bool duringCommit = false;
    bool offCaller = false;
    size_t calls = 0;
    size_t commitsSeen = 0;
    bool lastCommitFollowed = false;
    JobCallbacks callbacks = recorder.Callbacks();
    callbacks.commit = [&](size_t item, uint32_t part) {
      inCommit = true;
      bool goOn = recorder.Commit(item, part);
      commitsSeen += 1;
      lastCommitFollowed = false;
      inCommit = false;
      return goOn;
    };
    callbacks.progress = [&] {
      duringCommit = duringCommit || inCommit;
      offCaller = offCaller || std::this_thread::get_id() != caller;
      calls += 1;
      lastCommitFollowed = commitsSeen > 0;
    };
    EXPECT_TRUE(RunOrderedJobs(threads, items, callbacks));
    recorder.ExpectEveryPartOnceInOrder();
    EXPECT_FALSE(duringCommit);
    EXPECT_FALSE(offCaller);
    EXPECT_TRUE(lastCommitFollowed) << "no progress after the last commits";
    if (threads == 1) {
      EXPECT_EQ(calls, commitsSeen);
    } else {
      EXPECT_GE(calls, PlanJobs(threads, items).jobs.size());
    }
  }
}

// The first item's work waits until progress has been called twice; nothing but the
// calling thread's waiting can call it then, as nothing has been committed yet. The
// wait gives up after a long while so that a runner that never calls progress while
// it waits fails instead of hanging.
TEST(RunOrderedJobsTest, ProgressIsCalledWhileALongJobRuns) {
  struct Case {
    const char* what;
    std::vector<JobItem> items;
  };
  const std::vector<Case> cases = {
      {"a long item of one job", {Item(100, kMiB), Item(1, 10), Item(1, 10), Item(5, 2 * kMiB)}},
      {"a long first part", {Item(100, kMiB, kMiB, 3), Item(1, 10), Item(5, 2 * kMiB)}},
  };
  for (unsigned threads : {2u, 8u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << ", " << threads << " threads");
      RunRecorder recorder(c.items);
      std::mutex mutex;
      std::condition_variable called;
      int calls = 0;
      bool gaveUp = false;
      JobCallbacks callbacks = recorder.Callbacks();
      callbacks.work = [&](size_t item, uint32_t part, bool) {
        if (item == 0 && part == 0) {
          std::unique_lock<std::mutex> lock(mutex);
          gaveUp = !called.wait_for(lock, std::chrono::seconds(60), [&] { return calls >= 2; });
        }
        return recorder.Work(item, part);
      };
      callbacks.progress = [&] {
        {
          std::lock_guard<std::mutex> lock(mutex);
          calls += 1;
        }
        called.notify_all();
      };
      EXPECT_TRUE(RunOrderedJobs(threads, c.items, callbacks));
      EXPECT_FALSE(gaveUp);
      recorder.ExpectEveryPartOnceInOrder();
    }
  }
}

unsigned g_hardwareThreads = 0;
unsigned FakeHardwareThreads() { return g_hardwareThreads; }

TEST(ResolveThreadCountTest, ZeroMeansTheHardwareThreadsAndNeverLessThanOne) {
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

}  // namespace
