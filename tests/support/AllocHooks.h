// Counting (and, on request, failing) functions in slots 0 and 1 of AllocTable for
// the life of one object, so tests can see what a buffer takes and gives back. The
// global operator new/delete go through the same slots, so tests count only what
// they need: the calls made inside a short region, or the frees of watched blocks.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "support/AllocTable.h"
#include "tests/common/Seams.h"

namespace test {

class AllocHooks {
 public:
  AllocHooks() : savedFree_(AllocTable.free.load()), savedMalloc_(AllocTable.malloc.load()) {
    mallocs = 0;
    frees = 0;
    failFrom = SIZE_MAX;
    largestRequest = 0;
    for (auto& w : watched) {
      w.block = nullptr;
      w.frees = 0;
      w.used = false;
    }
    AllocTable.free.store(&CountingFree);
    AllocTable.malloc.store(&CountingMalloc);
  }
  ~AllocHooks() {
    AllocTable.free.store(savedFree_);
    AllocTable.malloc.store(savedMalloc_);
  }
  AllocHooks(const AllocHooks&) = delete;
  AllocHooks& operator=(const AllocHooks&) = delete;

  // Requests of at least this many bytes get null from slot 1 (small ones, such as
  // those of the test framework itself, still succeed).
  void FailFrom(size_t bytes) { failFrom = bytes; }
  void FailNothing() { failFrom = SIZE_MAX; }

  // Counts the free of this block from now on; returns its watch slot.
  int Watch(const void* block) {
    for (int i = 0; i < kWatchSlots; ++i) {
      if (!watched[i].used) {
        watched[i].used = true;
        watched[i].frees = 0;
        watched[i].block = block;
        return i;
      }
    }
    std::abort();
  }
  int FreesOf(int slot) const { return watched[slot].frees.load(); }

  static constexpr int kWatchSlots = 8;
  struct Watched {
    std::atomic<const void*> block;  // null once it was freed
    std::atomic<int> frees;
    std::atomic<bool> used;
  };

  static inline std::atomic<size_t> mallocs{0};
  static inline std::atomic<size_t> frees{0};
  static inline std::atomic<size_t> failFrom{SIZE_MAX};
  static inline std::atomic<size_t> largestRequest{0};
  static inline Watched watched[kWatchSlots];

 private:
  static void* CountingMalloc(size_t size) {
    mallocs += 1;
    size_t largest = largestRequest.load();
    while (size > largest && !largestRequest.compare_exchange_weak(largest, size)) {
    }
    if (size >= failFrom.load()) return nullptr;
    return std::malloc(size);
  }
  static void CountingFree(void* block) {
    frees += 1;
    // Once freed, the address may be handed out again for another block, so the
    // watch ends with the first free (a second free of the same block is the
    // sanitizer build's to catch).
    for (auto& w : watched) {
      const void* expected = block;
      if (block != nullptr && w.block.compare_exchange_strong(expected, nullptr)) w.frees += 1;
    }
    std::free(block);
  }

  FreeFunction savedFree_;
  MallocFunction savedMalloc_;
};

}  // namespace test
