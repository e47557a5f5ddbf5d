// A count that only grows, raised by one job and waited for by others: how far the
// reading of one part of an archive has come, which the jobs that need its bytes wait
// for. The runner hands the parts of a read out before any other job, so a wait is only
// ever for a read that is running; Close, when the read is over or failed, ends every
// wait, and the count then tells whether the bytes came.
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
