// The watching allocator of the hostile-input and fault-injection tests, in slot 1
// and slot 0 of AllocTable (the other seams they use are in tests/common/Seams.h).
//
// The global operator new goes through slot 1 as well, so the allocator only counts,
// limits and fails requests while it is armed, around the operation under test, and
// it fails only what a rule picks (the nth request within a size range), never
// everything. Blocks handed out while armed are remembered until they are freed,
// so a test can tell that an operation gave back all it took, on every system.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "platform/Platform.h"
#include "support/AllocTable.h"
#include "tests/common/Seams.h"

namespace test::fault {

class WatchedAllocator {
 public:
  WatchedAllocator() : savedFree_(AllocTable.free.load()), savedMalloc_(AllocTable.malloc.load()) {
    Reset();
    AllocTable.free.store(&Free);
    AllocTable.malloc.store(&Malloc);
  }
  ~WatchedAllocator() {
    AllocTable.free.store(savedFree_);
    AllocTable.malloc.store(savedMalloc_);
  }
  WatchedAllocator(const WatchedAllocator&) = delete;
  WatchedAllocator& operator=(const WatchedAllocator&) = delete;

  // From now on requests are counted, limited and possibly failed.
  void Arm() { armed_ = true; }
  void Disarm() { armed_ = false; }

  // While armed, the nth request (1 = the first) whose size is within [low, high]
  // gets null; every other request is served.
  void FailNth(size_t n, size_t low, size_t high = SIZE_MAX) {
    failNth_ = n;
    failLow_ = low;
    failHigh_ = high;
  }
  // While armed, requests above this size get null (and are still recorded as the
  // largest), so a hostile size shows as a failed check rather than gigabytes.
  void Cap(size_t bytes) { cap_ = bytes; }

  // The largest single request made while armed, served or not.
  static size_t Largest() { return largest_; }
  // Requests made while armed, and how many of them were failed on purpose.
  static size_t Requests() { return requests_; }
  static size_t Failed() { return failed_; }
  // Requests within the failure range made while armed.
  static size_t InRange() { return inRange_; }
  // Blocks handed out while armed and not freed since.
  static size_t Live() {
    std::lock_guard<std::mutex> lock(mutex_);
    return live_;
  }

 private:
  static constexpr size_t kSlots = size_t(1) << 18;

  static void Reset() {
    armed_ = false;
    failNth_ = 0;
    failLow_ = 0;
    failHigh_ = SIZE_MAX;
    cap_ = SIZE_MAX;
    largest_ = 0;
    requests_ = 0;
    failed_ = 0;
    inRange_ = 0;
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& slot : table_) slot = nullptr;
    live_ = 0;
  }

  static size_t Hash(const void* block) { return size_t((uint64_t(uintptr_t(block)) * 0x9E3779B97F4A7C15ull) >> 46); }

  // Linear probing with backward-shift deletion, so no probe chain ever fills up.
  static void Remember(void* block) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (live_ + 1 >= kSlots) std::abort();  // more live blocks than any test makes
    size_t i = Hash(block);
    while (table_[i] != nullptr) i = (i + 1) % kSlots;
    table_[i] = block;
    live_ += 1;
  }

  static void Forget(void* block) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (live_ == 0) return;
    size_t i = Hash(block);
    while (table_[i] != nullptr && table_[i] != block) i = (i + 1) % kSlots;
    if (table_[i] == nullptr) return;  // handed out while disarmed
    live_ -= 1;
    for (size_t j = (i + 1) % kSlots; table_[j] != nullptr; j = (j + 1) % kSlots) {
      size_t home = Hash(table_[j]);
      bool staysPut = i <= j ? (i < home && home <= j) : (i < home || home <= j);
      if (staysPut) continue;
      table_[i] = table_[j];
      i = j;
    }
    table_[i] = nullptr;
  }

  static void* Malloc(size_t size) {
    if (!armed_) return std::malloc(size);
    requests_ += 1;
    size_t largest = largest_.load();
    while (size > largest && !largest_.compare_exchange_weak(largest, size)) {
    }
    if (size > cap_) return nullptr;
    if (size >= failLow_ && size <= failHigh_) {
      size_t n = ++inRange_;
      if (n == failNth_) {
        failed_ += 1;
        return nullptr;
      }
    }
    void* block = std::malloc(size);
    if (block != nullptr) Remember(block);
    return block;
  }

  static void Free(void* block) {
    if (block == nullptr) return;
    Forget(block);
    std::free(block);
  }

  FreeFunction savedFree_;
  MallocFunction savedMalloc_;

  static inline std::atomic<bool> armed_{false};
  static inline std::atomic<size_t> failNth_{0};
  static inline std::atomic<size_t> failLow_{0};
  static inline std::atomic<size_t> failHigh_{SIZE_MAX};
  static inline std::atomic<size_t> cap_{SIZE_MAX};
  static inline std::atomic<size_t> largest_{0};
  static inline std::atomic<size_t> requests_{0};
  static inline std::atomic<size_t> failed_{0};
  static inline std::atomic<size_t> inRange_{0};
  static inline std::mutex mutex_;
  static inline void* table_[kSlots];
  static inline size_t live_ = 0;
};

}  // namespace test::fault
