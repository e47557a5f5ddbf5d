// Runs a numbered set of independent jobs on worker threads and hands their
// results back on the calling thread strictly in index order.
//
// How order and back-pressure work: the caller keeps one result slot per job.
// A worker runs work(i), which fills slot i and returns the bytes the result now
// holds. The calling thread waits for slot `next`, runs commit(next), which consumes
// the slot, and moves on; it is the only thread that commits, so everything a
// commit does (messages, files, the image) happens in index order, exactly as a
// sequential loop would do it.
//
// Jobs are handed out in the caller's dispatch order (biggest first, say) to
// `threads` workers, each running one job at a time, under two limits: at most
// maxOut jobs are out (running, or finished and waiting for their turn), and the
// bytes they hold (the estimate of a running job, the reported size of a finished
// one) stay within the budget. One of the maxOut places is kept for the job that is
// next to commit, and that job goes out whenever the order's own candidate has to
// wait, whatever the budget says, so the run can never stall; a single item larger
// than the budget therefore still goes through, as the next to commit.
//
// In index order a window of 2 x threads jobs keeps the workers busy without
// running far ahead of the commits. Where jobs differ much in size, or go out in
// an order of their own, some finish long before their turn; counting them would
// soon leave only the next job free to go out, so such callers lift the count
// limit and let the byte budget alone bound the waiting results.
//
// A worker is woken only when there is a job it may take: waking every idle
// worker on each commit costs the calling thread more than many a commit.
//
// commit returning false stops the run: no further job is started, running ones
// finish and their results are never committed. With one thread everything runs
// on the calling thread in index order: work(i), commit(i), work(i + 1), ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

struct OrderedJobsPlan {
  unsigned threads = 1;
  size_t count = 0;
  // A permutation of 0..count-1 giving the order in which jobs are handed out;
  // empty means index order.
  std::vector<size_t> dispatchOrder;
  // Bytes a job will hold while it runs; null counts every job as 0.
  std::function<uint64_t(size_t)> estimate;
  uint64_t budgetBytes = uint64_t(256) << 20;
  // Jobs out at once; 0 means 2 x threads, kNoCountLimit leaves only the budget.
  size_t maxOut = 0;
  static constexpr size_t kNoCountLimit = SIZE_MAX;
};

// Returns false when a commit stopped the run, true when every job was committed.
bool RunOrderedJobs(const OrderedJobsPlan& plan, const std::function<uint64_t(size_t)>& work,
                    const std::function<bool(size_t)>& commit);

// Consecutive items handed to one worker as one job.
struct JobRun {
  size_t begin;
  size_t end;
  uint64_t bytes;  // the items' bytes together
};
constexpr size_t kRunItems = 64;
constexpr uint64_t kRunBytes = uint64_t(1) << 20;

// Groups items 0..count-1 into runs of consecutive items, so that many small items
// do not each cost a hand-over: at most kRunItems items and kRunBytes bytes (by
// bytesOf) a run, an item larger than that making a run of its own. With one thread
// every item is a run of its own, as in the sequential loop, and bytes are not counted.
std::vector<JobRun> GroupIntoRuns(size_t count, unsigned threads, const std::function<uint64_t(size_t)>& bytesOf);

// The thread count to use for a requested one: 0 means the hardware threads.
unsigned ResolveThreadCount(unsigned requested);
