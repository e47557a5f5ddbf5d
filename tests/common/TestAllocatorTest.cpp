// The tests' own allocator, where its rules are not obvious: which request the nth
// rule fails, the live bytes and their peak over allocations and frees, what a free
// of a block handed out while disarmed does, exact counts with worker threads, and
// the slots it puts back.
#include "tests/common/TestAllocator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/AllocTable.h"

namespace {

using test::TestAllocator;

// The requests below go straight through slot 1, as the buffers make them, and
// nothing else runs while the allocator is armed: what the test itself keeps is
// made beforehand, and its checks come after (gtest's traces take memory).
TEST(TestAllocator, RulesFailOnlyThePickedRequestsWhileArmed) {
  struct RuleCase {
    const char* label;
    size_t failFrom;  // SIZE_MAX: no such rule
    size_t nth;       // 0: no such rule
    size_t low;
    size_t high;
    std::vector<size_t> sizes;  // asked for in turn
    std::vector<bool> served;
  };
  const std::vector<RuleCase> cases = {
      {"no rule", SIZE_MAX, 0, 0, SIZE_MAX, {1, 4096, size_t(1) << 24}, {true, true, true}},
      // Only requests within the range count towards n; those outside are served.
      {"the second within a range", SIZE_MAX, 2, 100, 200, {50, 150, 250, 100, 200, 150},
       {true, true, true, false, true, true}},
      {"the first of one size", SIZE_MAX, 1, 8192, 8192, {8191, 8193, 8192, 8192}, {true, true, false, true}},
      {"an n the range never reaches", SIZE_MAX, 4, 10, 20, {10, 20, 15}, {true, true, true}},
      {"from a size on", 1000, 0, 0, SIZE_MAX, {999, 1000, 1 << 20, 1}, {true, false, false, true}},
      // A request refused for its size still counts towards n.
      {"both rules", 1000, 2, 500, 2000, {1500, 600, 700, 1200}, {false, false, true, false}},
  };
  TestAllocator allocator;
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.label);
    allocator.FailNothing();
    if (c.failFrom != SIZE_MAX) allocator.FailFrom(c.failFrom);
    if (c.nth != 0) allocator.FailNth(c.nth, c.low, c.high);
    // Twice over: arming again starts the count towards n again.
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      std::vector<void*> blocks(c.sizes.size());
      allocator.Arm();
      for (size_t i = 0; i < c.sizes.size(); ++i) blocks[i] = AllocBlock(c.sizes[i]);
      allocator.Disarm();
      size_t failed = 0;
      size_t largest = 0;
      for (size_t i = 0; i < c.sizes.size(); ++i) {
        EXPECT_EQ(blocks[i] != nullptr, c.served[i]) << "request " << i << " of " << c.sizes[i] << " bytes";
        if (!c.served[i]) failed += 1;
        largest = std::max(largest, c.sizes[i]);
        if (blocks[i] != nullptr) FreeBlock(blocks[i]);
      }
      EXPECT_EQ(allocator.Requests(), c.sizes.size());
      EXPECT_EQ(allocator.Failed(), failed);
      EXPECT_EQ(allocator.Largest(), largest) << "a refused request is still the largest";
    }
    // Disarmed, the same requests are all served and none is counted.
    for (size_t size : c.sizes) {
      void* block = AllocBlock(size);
      EXPECT_NE(block, nullptr) << size;
      FreeBlock(block);
    }
    EXPECT_EQ(allocator.Requests(), c.sizes.size());
  }
}

TEST(TestAllocator, LiveBytesAndTheirPeakFollowEachAllocationAndFree) {
  struct Step {
    int take;   // the block (0 to 3) to allocate, or -1
    size_t size;
    int give;   // the block to free, or -1
    size_t liveBlocks;
    size_t liveBytes;
    size_t peakBytes;
  };
  const std::vector<Step> steps = {
      {0, 100, -1, 1, 100, 100},   {1, 300, -1, 2, 400, 400},   {-1, 0, 0, 1, 300, 400},
      {2, 50, -1, 2, 350, 400},    {-1, 0, 1, 1, 50, 400},      {3, 1000, -1, 2, 1050, 1050},
      {-1, 0, 3, 1, 50, 1050},     {0, 2000, -1, 2, 2050, 2050}, {-1, 0, 2, 1, 2000, 2050},
      {-1, 0, 0, 0, 0, 2050},
  };
  struct Figures {
    size_t liveBlocks, liveBytes, peakBytes;
  };
  TestAllocator allocator;
  void* blocks[4] = {};
  std::vector<Figures> seen(steps.size());
  allocator.FailFrom(4096);
  allocator.Arm();
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    if (s.take >= 0) blocks[s.take] = AllocBlock(s.size);
    if (s.give >= 0) FreeBlock(blocks[s.give]);
    seen[i] = {allocator.LiveBlocks(), allocator.LiveBytes(), allocator.PeakBytes()};
  }
  void* refused = AllocBlock(5000);  // holds nothing
  allocator.Disarm();
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].liveBlocks, steps[i].liveBlocks);
    EXPECT_EQ(seen[i].liveBytes, steps[i].liveBytes);
    EXPECT_EQ(seen[i].peakBytes, steps[i].peakBytes);
  }
  EXPECT_EQ(refused, nullptr);
  EXPECT_EQ(allocator.LiveBytes(), 0u);
  EXPECT_EQ(allocator.PeakBytes(), 2050u) << "disarming keeps the figures for the test to read";
}

// Only blocks handed out while armed are live: a free of one handed out while
// disarmed (or before the latest Arm) is counted as a call and changes nothing else,
// and a block handed out while armed leaves the live ones whenever it is freed.
TEST(TestAllocator, OnlyBlocksHandedOutSinceArmCountAsLive) {
  TestAllocator allocator;
  void* before = AllocBlock(64);  // disarmed
  allocator.Arm();
  void* stale = AllocBlock(128);
  allocator.Arm();  // a fresh count: the block just taken is no longer live
  size_t liveAfterArm = allocator.LiveBlocks();
  void* armed = AllocBlock(256);
  void* late = AllocBlock(512);
  size_t bytesTaken = allocator.LiveBytes();
  FreeBlock(before);
  FreeBlock(stale);
  size_t freesCounted = allocator.Frees();
  size_t liveAfterOldFrees = allocator.LiveBlocks();
  size_t bytesAfterOldFrees = allocator.LiveBytes();
  FreeBlock(armed);
  size_t bytesAfterArmedFree = allocator.LiveBytes();
  allocator.Disarm();
  EXPECT_EQ(liveAfterArm, 0u);
  EXPECT_EQ(bytesTaken, 768u);
  EXPECT_EQ(freesCounted, 2u);
  EXPECT_EQ(liveAfterOldFrees, 2u);
  EXPECT_EQ(bytesAfterOldFrees, 768u);
  EXPECT_EQ(bytesAfterArmedFree, 512u);

  void* disarmed = AllocBlock(1024);
  EXPECT_EQ(allocator.LiveBlocks(), 1u);
  FreeBlock(late);  // freed after Disarm, still given back
  FreeBlock(disarmed);
  EXPECT_EQ(allocator.LiveBlocks(), 0u);
  EXPECT_EQ(allocator.LiveBytes(), 0u);
  EXPECT_EQ(allocator.PeakBytes(), 768u);
  EXPECT_EQ(allocator.Requests(), 2u);
  EXPECT_EQ(allocator.Frees(), 3u) << "calls made while disarmed are not counted";
}

// Watches need no arming, count the first free of their block alone, and a slot
// ended by Unwatch serves another block.
TEST(TestAllocator, WatchesCountTheFirstFreeOfTheirBlock) {
  TestAllocator allocator;
  void* kept = AllocBlock(32);
  void* freed = AllocBlock(32);
  int keptSlot = allocator.Watch(kept);
  int freedSlot = allocator.Watch(freed);
  FreeBlock(freed);
  EXPECT_EQ(allocator.FreesOf(freedSlot), 1);
  EXPECT_EQ(allocator.FreesOf(keptSlot), 0);
  allocator.Unwatch(keptSlot);
  FreeBlock(kept);
  EXPECT_EQ(allocator.FreesOf(keptSlot), 0) << "the watch had ended";
  // The freed block's watch keeps its slot (its count stays readable); the other
  // seven are taken again, and one of them is ended to make room.
  const char never[TestAllocator::kWatchSlots] = {};
  std::vector<int> slots;
  for (int i = 0; i < TestAllocator::kWatchSlots - 1; ++i) slots.push_back(allocator.Watch(never + i));
  EXPECT_EQ(allocator.FreesOf(freedSlot), 1);
  allocator.Unwatch(slots[3]);
  EXPECT_EQ(allocator.Watch(never + 7), slots[3]);
}

// Worker threads allocating side by side are each counted once, and every block
// they give back leaves the live ones. The threads are started before arming, so
// that only their own requests fall within the count.
TEST(TestAllocator, CountsExactlyWithWorkerThreads) {
  constexpr int kThreads = 4;
  constexpr int kBlocks = 500;
  constexpr size_t kSize = 1000;
  TestAllocator allocator;
  std::atomic<bool> go{false};
  std::atomic<int> finished{0};
  std::atomic<bool> disarmed{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&] {
      while (!go) std::this_thread::yield();
      void* held[kBlocks];
      for (void*& block : held) block = AllocBlock(kSize);
      for (void* block : held) FreeBlock(block);
      finished += 1;
      // Whatever a thread frees on its way out comes after the count.
      while (!disarmed) std::this_thread::yield();
    });
  }
  allocator.Arm();
  go = true;
  while (finished < kThreads) std::this_thread::yield();
  allocator.Disarm();
  disarmed = true;
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(allocator.Requests(), size_t(kThreads * kBlocks));
  EXPECT_EQ(allocator.Frees(), size_t(kThreads * kBlocks));
  EXPECT_EQ(allocator.LiveBlocks(), 0u);
  EXPECT_EQ(allocator.LiveBytes(), 0u);
  // Each thread held all its blocks at once at some point.
  EXPECT_GE(allocator.PeakBytes(), kBlocks * kSize);
  EXPECT_LE(allocator.PeakBytes(), kThreads * kBlocks * kSize);
}

TEST(TestAllocator, PutsBackTheSlotsItFound) {
  const MallocFunction malloc = AllocTable.malloc.load();
  const FreeFunction free = AllocTable.free.load();
  {
    TestAllocator allocator;
    EXPECT_NE(AllocTable.malloc.load(), malloc);
    EXPECT_NE(AllocTable.free.load(), free);
  }
  EXPECT_EQ(AllocTable.malloc.load(), malloc);
  EXPECT_EQ(AllocTable.free.load(), free);
}

}  // namespace
