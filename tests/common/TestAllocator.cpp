// The tests' allocator: the functions it puts in slots 1 and 0, the counts and
// rules they read, and the table of live blocks with their sizes.
#include "tests/common/TestAllocator.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "support/Report.h"
#include "support/TestSeams.h"

namespace test {
namespace {

// Every piece of state is static, since the slots hold plain functions. Worker
// threads allocate while a test runs, so the counts are atomics and the table of
// live blocks is under a mutex.
std::atomic<bool> g_installed{false};
std::atomic<bool> g_armed{false};

std::atomic<size_t> g_failFrom{SIZE_MAX};
std::atomic<size_t> g_failNth{0};
std::atomic<size_t> g_failLow{0};
std::atomic<size_t> g_failHigh{SIZE_MAX};

std::atomic<size_t> g_requests{0};
std::atomic<size_t> g_frees{0};
std::atomic<size_t> g_failed{0};
std::atomic<size_t> g_largest{0};
std::atomic<size_t> g_inRange{0};

struct Watched {
  std::atomic<const void*> block{nullptr};  // null once it was freed
  std::atomic<int> frees{0};
  std::atomic<bool> used{false};
};
Watched g_watched[TestAllocator::kWatchSlots];

// The live blocks, by open addressing with linear probing and backward-shift
// deletion, so no probe chain ever fills up with deleted slots.
struct LiveBlock {
  void* block;
  size_t size;
};
constexpr size_t kTableSlots = size_t(1) << 18;
std::mutex g_mutex;
LiveBlock g_table[kTableSlots];
size_t g_liveBlocks = 0;
size_t g_liveBytes = 0;
size_t g_peakBytes = 0;

size_t Home(const void* block) { return size_t((uint64_t(uintptr_t(block)) * 0x9E3779B97F4A7C15ull) >> 46); }

void Remember(void* block, size_t size) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_liveBlocks + 1 >= kTableSlots) std::abort();  // more live blocks than any test makes
  size_t i = Home(block);
  while (g_table[i].block != nullptr) i = (i + 1) % kTableSlots;
  g_table[i] = {block, size};
  g_liveBlocks += 1;
  g_liveBytes += size;
  if (g_liveBytes > g_peakBytes) g_peakBytes = g_liveBytes;
}

void Forget(void* block) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_liveBlocks == 0) return;
  size_t i = Home(block);
  while (g_table[i].block != nullptr && g_table[i].block != block) i = (i + 1) % kTableSlots;
  if (g_table[i].block == nullptr) return;  // handed out while disarmed, or before Arm
  g_liveBlocks -= 1;
  g_liveBytes -= g_table[i].size;
  for (size_t j = (i + 1) % kTableSlots; g_table[j].block != nullptr; j = (j + 1) % kTableSlots) {
    size_t home = Home(g_table[j].block);
    bool staysPut = i <= j ? (i < home && home <= j) : (i < home || home <= j);
    if (staysPut) continue;
    g_table[i] = g_table[j];
    i = j;
  }
  g_table[i] = {nullptr, 0};
}

void* Malloc(size_t size) {
  if (!g_armed) return std::malloc(size);
  g_requests += 1;
  size_t largest = g_largest.load();
  while (size > largest && !g_largest.compare_exchange_weak(largest, size)) {
  }
  bool fail = size >= g_failFrom;
  if (size >= g_failLow && size <= g_failHigh && ++g_inRange == g_failNth) fail = true;
  if (fail) {
    g_failed += 1;
    return nullptr;
  }
  void* block = std::malloc(size);
  if (block != nullptr) Remember(block, size);
  return block;
}

void Free(void* block) {
  if (g_armed) g_frees += 1;
  if (block == nullptr) return;
  for (Watched& w : g_watched) {
    const void* expected = block;
    if (w.block.compare_exchange_strong(expected, nullptr)) w.frees += 1;
  }
  Forget(block);
  std::free(block);
}

// Zeroes the counts and forgets the live blocks, for a count from now on.
void StartCount() {
  g_requests = 0;
  g_frees = 0;
  g_failed = 0;
  g_largest = 0;
  g_inRange = 0;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_liveBlocks != 0) {
    for (LiveBlock& slot : g_table) slot = {nullptr, 0};
  }
  g_liveBlocks = 0;
  g_liveBytes = 0;
  g_peakBytes = 0;
}

}  // namespace

TestAllocator::TestAllocator() : savedFree_(AllocTable.free.load()), savedMalloc_(AllocTable.malloc.load()) {
  if (g_installed.exchange(true)) std::abort();  // the slots would not come back as they were
  g_armed = false;
  FailNothing();
  for (Watched& w : g_watched) {
    w.block = nullptr;
    w.frees = 0;
    w.used = false;
  }
  StartCount();
  AllocTable.free.store(&Free);
  AllocTable.malloc.store(&Malloc);
}

TestAllocator::~TestAllocator() {
  g_armed = false;
  AllocTable.free.store(savedFree_);
  AllocTable.malloc.store(savedMalloc_);
  g_installed = false;
}

void TestAllocator::Arm() {
  g_armed = false;
  StartCount();
  g_armed = true;
}

void TestAllocator::Disarm() { g_armed = false; }

void TestAllocator::FailFrom(size_t bytes) { g_failFrom = bytes; }

void TestAllocator::FailNth(size_t n, size_t low, size_t high) {
  g_failNth = n;
  g_failLow = low;
  g_failHigh = high;
}

void TestAllocator::FailNothing() {
  g_failFrom = SIZE_MAX;
  g_failNth = 0;
  g_failLow = 0;
  g_failHigh = SIZE_MAX;
}

size_t TestAllocator::Requests() const { return g_requests; }
size_t TestAllocator::Frees() const { return g_frees; }
size_t TestAllocator::Failed() const { return g_failed; }
size_t TestAllocator::Largest() const { return g_largest; }

size_t TestAllocator::LiveBlocks() const {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_liveBlocks;
}
size_t TestAllocator::LiveBytes() const {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_liveBytes;
}
size_t TestAllocator::PeakBytes() const {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_peakBytes;
}

int TestAllocator::Watch(const void* block) {
  for (int i = 0; i < kWatchSlots; ++i) {
    if (!g_watched[i].used) {
      g_watched[i].used = true;
      g_watched[i].frees = 0;
      g_watched[i].block = block;
      return i;
    }
  }
  std::abort();  // more watches at once than a test needs
}

int TestAllocator::FreesOf(int slot) const { return g_watched[slot].frees; }

void TestAllocator::Unwatch(int slot) {
  g_watched[slot].block = nullptr;
  g_watched[slot].used = false;
}

PeakRun MeasurePeak(const std::function<void()>& operation, std::optional<uint64_t> spareBytes) {
  uint64_t& spare = Seams().jobSpareBytes;
  const uint64_t savedSpare = spare;
  if (spareBytes) spare = *spareBytes;
  PeakRun run;
  {
    ReportCapture capture;
    capture.text.reserve(size_t(1) << 16);
    TestAllocator allocator;
    allocator.Arm();
    try {
      operation();
    } catch (...) {
      allocator.Disarm();
      spare = savedSpare;
      throw;
    }
    allocator.Disarm();
    run.peak = allocator.PeakBytes();
    run.liveBlocks = allocator.LiveBlocks();
    run.lines = capture.text;
  }
  spare = savedSpare;
  return run;
}

}  // namespace test
