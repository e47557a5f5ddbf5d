// A count that only grows, published by one job and waited for by others of the same
// item: the bytes of a large file loaded so far, which the jobs compressing its blocks
// need before they can start. Waiting is only ever for a job that is already running
// (the job runner hands an item's parts out in order), so it cannot wait for ever.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

class CWatermark {
 public:
  // Raises the count to value (never lowers it) and wakes the waiters it satisfies.
  void Raise(uint64_t value) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (value <= value_) return;
      value_ = value;
    }
    changed_.notify_all();
  }
  // No more raising: every waiter returns.
  void Close() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
  }
  // Waits until the count reaches atLeast or the publisher closes; returns the count.
  uint64_t WaitFor(uint64_t atLeast) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return value_ >= atLeast || closed_; });
    return value_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t value_ = 0;
  bool closed_ = false;
};
