// Seams the tests share: a guard that puts the platform call table back after a
// test has swapped slots in it, an out-of-memory exit that leaves by throwing
// (after its line was reported) so the unwinding can be checked for leaks, and a
// count of the streams inflated.
#pragma once

#include <atomic>

#include "platform/Platform.h"
#include "support/Report.h"
#include "support/TestSeams.h"

namespace test {

// Keeps a copy of the platform call table and puts it back when the object goes, so
// a test can swap single slots (a recording createFile, a short write) safely.
class CallsOverride {
 public:
  CallsOverride() : saved_(plat::Calls()) {}
  ~CallsOverride() { plat::Calls() = saved_; }
  CallsOverride(const CallsOverride&) = delete;
  CallsOverride& operator=(const CallsOverride&) = delete;

  plat::CallTable& calls() { return plat::Calls(); }
  // The slots as they were before this override.
  const plat::CallTable& saved() const { return saved_; }

 private:
  plat::CallTable saved_;
};

// While alive, the out-of-memory exit throws OutOfMemoryThrown instead of ending the
// process. Only the calling thread may meet it: a worker cannot throw across a join.
struct OutOfMemoryThrown {};

class ThrowOnOutOfMemory {
 public:
  ThrowOnOutOfMemory() { SetOutOfMemoryHandler(&Throw); }
  ~ThrowOnOutOfMemory() { SetOutOfMemoryHandler(nullptr); }
  ThrowOnOutOfMemory(const ThrowOnOutOfMemory&) = delete;
  ThrowOnOutOfMemory& operator=(const ThrowOnOutOfMemory&) = delete;

 private:
  [[noreturn]] static void Throw() { throw OutOfMemoryThrown{}; }
};

// Counts the inflate set-ups (one per stream inflated or checked, on any thread) while
// it lives.
class InflateCounter {
 public:
  InflateCounter() {
    count_ = 0;
    Seams().streamSetup = &Hook;
  }
  ~InflateCounter() { Seams().streamSetup = nullptr; }
  InflateCounter(const InflateCounter&) = delete;
  InflateCounter& operator=(const InflateCounter&) = delete;
  int count() const { return count_; }

 private:
  static bool Hook(bool deflating) {
    if (!deflating) count_ += 1;
    return false;
  }
  static inline std::atomic<int> count_{0};
};

}  // namespace test
