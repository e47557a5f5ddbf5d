// Runs the work of a list of items on worker threads and hands the results back on the
// calling thread strictly in list order. Callers say only what each item is (its cost,
// the memory it holds, its parts) and what must be read first; the runner decides how
// the items are cut into jobs, handed out and bounded. The limits named below are
// constants of OrderedJobs.cpp.
//
// Order. Every item is one or more jobs, its parts. A worker runs work(item, part),
// which leaves its result where the caller keeps it and returns the bytes that result
// holds. Only the calling thread commits, in list order (item 0 part 0, item 0 part 1,
// ..., item 1 part 0, ...), so whatever a commit does (a line, a file, the image)
// happens as a sequential loop would do it. With one thread, or a single job, there are
// no workers: the calling thread runs work, commit, work, commit, ...
//
// Jobs. A hand-over costs about as much as a small item's work, so consecutive
// one-job items are grouped into runs, bounded in items, in bytes and in their share of
// the whole cost, so that every thread still gets several runs and the threads finish
// together. An item of several parts (a large file compressed in blocks) gives one job
// per part, never grouped, handed out in part order: a part that waits for the part
// before it waits for one that is running or done.
//
// Dispatch order. A job goes out early enough to be done by its turn to commit, which
// comes once the work before it is done; with a margin kept in hand, small jobs go out
// in list order and a big one sooner, so few results wait at any thread count. The
// parts of a prelude (an archive read in parts side by side) go out before everything
// else, and any job may wait for them. An item whose first job decides whether its
// others have anything to do (a file that may take its old stream whole) keeps its
// later jobs back until that first job is done.
//
// Memory. A running job holds its bytes, the first part of an item also the item's
// holdBytes until its last part is committed, and a finished job what its work returned
// until its commit. A job goes out only while all of that fits a budget: room for the
// largest job on every thread and some slack, but never more than the largest job and a
// fixed amount (which support/TestSeams.h lowers in tests). The job next to commit goes out whatever the
// budget says, since nothing else can commit before it, so what is held is bounded by
// bytes at any thread count. Jobs that hold nothing (checking entries in place) are
// bounded by count instead, a few per thread.
//
// A worker is woken only when there is a job it may take, and passes the wake-up on.
//
// Progress. The optional progress callback runs on the calling thread after each job's
// commits and at regular intervals while it waits for a result; never during a commit.
//
// Stopping. A commit returning false ends the run: no job starts after it, running
// ones finish, and nothing more is committed. A commit (or progress) that throws
// ends the run the same way and the exception leaves RunOrderedJobs once the
// workers are joined; so does one thrown by a work, at the calling thread's next
// wait, before any further commit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// What the caller knows of one item (a file to pack, an entry to unpack or check).
struct JobItem {
  // How long the item's work takes, in a unit common to all items of the run (bytes
  // of work, say); only the cutting into runs and the order of handing out depend
  // on it. 0 counts as 1.
  uint64_t cost = 0;
  // Memory one job of the item holds while it runs (its input and output area, say).
  // Once the job is done, the bytes its work returned take its place until its commit.
  uint64_t jobBytes = 0;
  // Memory the item holds from the start of its first job to the commit of its last
  // one (an input that all of its jobs read), counted once for the item.
  uint64_t holdBytes = 0;
  // The item is split into this many jobs (parts 0 .. jobs-1), handed out in part
  // order and committed in part order, one after the other, as one item. 0 counts as 1.
  uint32_t jobs = 1;
  // The item's jobs go out before every other job of the run (leading items in list
  // order), so that any job may wait for them: the parts of an archive being read, which
  // every entry waits for. Only the first items of a run may lead.
  bool leads = false;
  // The item's later jobs go out only once its first job is done (it may find them
  // needless, and they return at once): until then no worker sits waiting for it.
  bool firstDecides = false;
};

struct JobCallbacks {
  // On a worker (or on the calling thread, with one thread or one job, when `inlined` is
  // true: a work that reports its progress may then tick the line itself): runs part
  // `part` of `item`; returns the bytes its result holds until it is committed, at most
  // the item's jobBytes for the memory bound to hold. A part may wait for an earlier part
  // of the same item (which is then already running or done) or for the run's prelude; it
  // must not wait for anything else. An exception ends the run (see Stopping above).
  std::function<uint64_t(size_t item, uint32_t part, bool inlined)> work;
  // On the calling thread, for every (item, part) strictly in order: item 0 part 0,
  // item 0 part 1, ..., item 1 part 0, ... False stops the run: no job starts after
  // it, running ones finish, and nothing more is committed.
  std::function<bool(size_t item, uint32_t part)> commit;
  // Optional. On the calling thread: after each job's commits and at regular intervals
  // while the calling thread waits for a result. Never at the same time as a commit.
  std::function<void()> progress;
};

// A read that goes before the items (an archive read in parts side by side): its parts
// go out before every item's job, so any item's work may wait for them, and the runner
// plans how many there are for its own thread count. A run may have several.
struct JobPrelude {
  // Its cost, in the unit of the items' costs.
  uint64_t cost = 0;
  // How many parts to read it in for this many threads, at least 1.
  std::function<uint32_t(unsigned threads)> parts;
  // On a worker (or the calling thread): reads one part, each part once.
  std::function<void(uint32_t part)> read;
  // On the calling thread, once every part is read and before any item is committed;
  // false stops the run there (the read failed).
  std::function<bool()> finish;
};

// What a run is: the thread count asked for (0: one per hardware thread), the reads
// that go first, and the caller's items, indexed from 0 in every callback.
struct JobRun {
  unsigned threads = 0;
  std::vector<JobPrelude> preludes;
  std::vector<JobItem> items;
};

// How a run is cut into jobs and handed out; derived from the items alone (and the
// thread count), so that a test can look at it without running anything.
struct JobSchedule {
  struct Job {
    size_t firstItem;    // items [firstItem, endItem): a run of whole one-job items, or
    size_t endItem;      //   one item (endItem = firstItem + 1) of a job of several parts
    uint32_t part;       // the part, for an item of several jobs; 0 otherwise
    uint64_t bytes;      // what the job holds while it runs (the items' jobBytes together)
    uint64_t cost;       // the items' cost together (a part's share of its item's cost)
    uint64_t holdBytes;  // taken on when the job starts and kept to the commit of its
                         //   item's last part: the items' holdBytes for a run, the
                         //   item's for its part 0, none for its later parts
    bool afterFirst;     // a later part of an item whose first decides: out once part 0 is done
  };
  std::vector<Job> jobs;         // in commit order
  std::vector<size_t> dispatch;  // indexes into jobs, in the order they are handed out
  uint64_t budgetBytes = 0;      // what running and waiting jobs may hold together
  size_t maxOut = SIZE_MAX;      // jobs out at once; SIZE_MAX leaves only the budget
};

// The schedule of `items` on `threads` workers (0 counts as 1), as the design note
// above describes it. Cannot fail.
JobSchedule PlanJobs(unsigned threads, const std::vector<JobItem>& items);

// Runs the preludes' parts and then every item's jobs (PlanJobs) on the run's workers;
// with one thread (or one job) everything runs on the calling thread in order: work,
// commit, work, commit, ... Returns false when a prelude's finish or a commit stopped the
// run, true when every part was committed; an exception from a callback leaves it once
// no worker runs any more.
bool RunOrderedJobs(const JobRun& run, const JobCallbacks& callbacks);
// The same for items without a prelude, on exactly `threads` workers (0 counts as 1).
bool RunOrderedJobs(unsigned threads, const std::vector<JobItem>& items, const JobCallbacks& callbacks);

// The thread count to use for a requested one: 0 means the hardware threads.
unsigned ResolveThreadCount(unsigned requested);
