// The byte buffer: growth in steps of the granularity, zero fill behind the old
// capacity with every old byte kept, refusal of sizes past 32 bits, and a failed
// allocation that leaves the buffer as it was.
#include "support/ByteBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/common/Seams.h"
#include "tests/common/TestAllocator.h"

namespace {

using test::TestAllocator;

bool AllBytesAre(const uint8_t* data, uint32_t from, uint32_t to, uint8_t value) {
  for (uint32_t i = from; i < to; ++i) {
    if (data[i] != value) return false;
  }
  return true;
}

TEST(ByteBuffer, NewBufferHoldsNothing) {
  CByteBuffer b;
  EXPECT_EQ(b.size, 0u);
  EXPECT_EQ(b.capacity, 0u);
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(b.granularity, 8192u);
}

TEST(ByteBuffer, ReserveGrowsInGranularityStepsKeepingEveryOldByte) {
  struct Step {
    uint32_t n;
    uint32_t capacity;
    bool allocates;
  };
  const std::vector<Step> steps = {
      {0, 0, false},         {1, 8192, true},   {8192, 8192, false}, {8193, 16384, true},
      {100, 16384, false},   {16385, 24576, true}, {65536, 65536, true},
  };
  TestAllocator allocator;
  CByteBuffer b;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.n);
    uint32_t oldCapacity = b.capacity;
    uint8_t* oldData = b.data;
    // Mark every byte of the old storage, not only the used ones: growth copies
    // the whole capacity.
    if (b.data != nullptr) std::memset(b.data, 0xA5, b.capacity);
    allocator.Arm();
    bool reserved = b.Reserve(s.n);
    allocator.Disarm();
    size_t taken = allocator.Requests();
    EXPECT_TRUE(reserved);
    EXPECT_EQ(b.capacity, s.capacity);
    EXPECT_EQ(b.size, 0u);  // Reserve never sets the size
    EXPECT_EQ(taken, s.allocates ? 1u : 0u);
    if (!s.allocates) {
      EXPECT_EQ(b.data, oldData);
      continue;
    }
    ASSERT_NE(b.data, nullptr);
    EXPECT_TRUE(AllBytesAre(b.data, 0, oldCapacity, 0xA5));
    EXPECT_TRUE(AllBytesAre(b.data, oldCapacity, b.capacity, 0x00));
  }
}

TEST(ByteBuffer, OtherGranularitiesRoundTheSameWay) {
  struct Case {
    uint32_t granularity;
    uint32_t n;
    uint32_t capacity;
  };
  const std::vector<Case> cases = {
      {16, 1, 16}, {16, 16, 16}, {16, 17, 32}, {1, 5, 5}, {0, 1, 8192},  // 0 falls back to the default
      {4096, 4097, 8192},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.granularity << " " << c.n);
    CByteBuffer b(c.granularity);
    EXPECT_TRUE(b.Reserve(c.n));
    EXPECT_EQ(b.capacity, c.capacity);
    EXPECT_TRUE(AllBytesAre(b.data, 0, b.capacity, 0));
  }
}

// Every size up to 4 GiB - 1 can be held: where rounding up to the granularity would
// pass 32 bits, the allocator is asked for exactly the size. (The allocator here fails
// such requests, so nothing that large is taken.)
TEST(ByteBuffer, SizesJustBelowFourGiBAreAskedForExactly) {
  struct Case {
    uint32_t n;
    uint32_t asked;  // the size slot 1 is asked for
  };
  const std::vector<Case> cases = {
      {0xFFFFFFFFu, 0xFFFFFFFFu},
      {0xFFFFE001u, 0xFFFFE001u},
      {0xFFFFC001u, 0xFFFFE000u},  // still rounds to a multiple of 8192 within 32 bits
      {0xFFFFE000u, 0xFFFFE000u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    TestAllocator allocator;
    allocator.FailFrom(uint32_t(1) << 30);
    for (bool discarding : {false, true}) {
      CByteBuffer b;
      ASSERT_TRUE(b.Reserve(10));
      std::memcpy(b.data, "contents", 8);
      b.size = 8;
      uint8_t* data = b.data;
      allocator.Arm();
      bool reserved = discarding ? b.ReserveDiscarding(c.n) : b.Reserve(c.n);
      allocator.Disarm();
      EXPECT_FALSE(reserved);
      EXPECT_EQ(allocator.Largest(), c.asked);
      if (!discarding) {
        EXPECT_EQ(b.data, data);
        EXPECT_EQ(b.capacity, 8192u);
        EXPECT_EQ(b.size, 8u);
        EXPECT_EQ(std::memcmp(b.data, "contents", 8), 0);
      }
    }
  }
}

// With an allocator that grants such a block, the buffer holds exactly the size.
TEST(ByteBuffer, AGrantedBlockJustBelowFourGiBHoldsExactlyTheSize) {
  TestAllocator allocator;  // restores the slots afterwards
  MallocFunction savedMalloc = AllocTable.malloc.load();
  FreeFunction savedFree = AllocTable.free.load();
  static uint8_t fake[16];
  AllocTable.malloc.store([](size_t size) -> void* { return size > 0xFFFF0000u ? static_cast<void*>(fake) : nullptr; });
  AllocTable.free.store([](void*) {});
  for (uint32_t n : {0xFFFFFFFFu, 0xFFFFE001u}) {
    CByteBuffer b;
    // ReserveDiscarding touches nothing of the block, which is a stand-in here.
    EXPECT_TRUE(b.ReserveDiscarding(n));
    EXPECT_EQ(b.capacity, n);
    EXPECT_EQ(b.data, fake);
    b.data = nullptr;  // not to be freed
    b.capacity = 0;
  }
  AllocTable.malloc.store(savedMalloc);
  AllocTable.free.store(savedFree);
}

TEST(ByteBuffer, FailedAllocationLeavesTheBufferUsable) {
  TestAllocator allocator;
  CByteBuffer b;
  ASSERT_TRUE(b.Resize(5));
  std::memcpy(b.data, "hello", 5);
  uint8_t* data = b.data;
  int watch = allocator.Watch(data);
  allocator.FailFrom(1u << 20);
  allocator.Arm();
  bool reserved = b.Reserve(2u << 20);
  bool resized = b.Resize(2u << 20);
  allocator.Disarm();
  EXPECT_FALSE(reserved);
  EXPECT_FALSE(resized);
  EXPECT_EQ(b.data, data);
  EXPECT_EQ(b.capacity, 8192u);
  EXPECT_EQ(b.size, 5u);
  EXPECT_EQ(std::memcmp(b.data, "hello", 5), 0);
  EXPECT_EQ(allocator.FreesOf(watch), 0);
  // Once memory is there again it grows as usual, and the old block goes once.
  EXPECT_TRUE(b.Resize(2u << 20));
  EXPECT_EQ(b.size, 2u << 20);
  EXPECT_EQ(std::memcmp(b.data, "hello", 5), 0);
  EXPECT_EQ(allocator.FreesOf(watch), 1);
}

TEST(ByteBuffer, DestructionAndMovesFreeEachBlockOnce) {
  TestAllocator allocator;
  int first = -1;
  int second = -1;
  {
    CByteBuffer a;
    ASSERT_TRUE(a.Resize(3));
    first = allocator.Watch(a.data);
    CByteBuffer b(std::move(a));
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(a.capacity, 0u);
    EXPECT_EQ(a.size, 0u);
    EXPECT_EQ(b.size, 3u);
    CByteBuffer c;
    ASSERT_TRUE(c.Resize(1));
    second = allocator.Watch(c.data);
    c = std::move(b);  // c's own block goes now, b's moves over
    EXPECT_EQ(allocator.FreesOf(second), 1);
    EXPECT_EQ(allocator.FreesOf(first), 0);
    EXPECT_EQ(c.size, 3u);
  }
  EXPECT_EQ(allocator.FreesOf(first), 1);
  EXPECT_EQ(allocator.FreesOf(second), 1);
}

// Growth that drops the old bytes: the old block goes before the new one is taken,
// and storage that is large enough is kept as it is.
TEST(ByteBuffer, ReserveDiscardingReplacesStorageOnlyWhenTooSmall) {
  struct Step {
    uint32_t n;
    uint32_t capacity;
    bool allocates;
  };
  const std::vector<Step> steps = {
      {0, 0, false}, {1, 8192, true}, {8192, 8192, false}, {8193, 16384, true}, {100, 16384, false},
  };
  TestAllocator allocator;
  CByteBuffer b;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.n);
    uint8_t* oldData = b.data;
    int watch = oldData != nullptr ? allocator.Watch(oldData) : -1;
    allocator.Arm();
    bool reserved = b.ReserveDiscarding(s.n);
    allocator.Disarm();
    EXPECT_TRUE(reserved);
    EXPECT_EQ(b.capacity, s.capacity);
    EXPECT_EQ(allocator.Requests(), s.allocates ? 1u : 0u);
    if (!s.allocates) {
      EXPECT_EQ(b.data, oldData);
    }
    if (watch >= 0) {
      EXPECT_EQ(allocator.FreesOf(watch), s.allocates ? 1 : 0);
      allocator.Unwatch(watch);  // a block kept is still watched, and a freed one's address may come back
    }
  }
}

TEST(ByteBuffer, FailedReserveDiscardingLeavesAnEmptyBuffer) {
  TestAllocator allocator;
  CByteBuffer b;
  ASSERT_TRUE(b.Resize(5));
  int watch = allocator.Watch(b.data);
  allocator.FailFrom(1u << 20);
  allocator.Arm();
  bool reserved = b.ReserveDiscarding(2u << 20);
  allocator.Disarm();
  EXPECT_FALSE(reserved);
  EXPECT_EQ(allocator.FreesOf(watch), 1) << "the old block is not held beside the request";
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(b.capacity, 0u);
  EXPECT_EQ(b.size, 0u);
}

// A block of 4 MiB or more is about to be filled whole (a file, the archive, an inflated
// entry): the system is told of it, whole, so that it may back it with large pages, and
// of no smaller block, whose faults cost little.
TEST(ByteBuffer, LargeBlocksAreAdvisedWholeToTheSystem) {
  struct Advice {
    void* block;
    size_t size;
  };
  static std::vector<Advice> advised;
  test::CallsOverride calls;
  calls.calls().adviseLargeBlock = [](void* block, size_t size) { advised.push_back({block, size}); };
  struct Case {
    uint32_t n;
    bool discarding;
    bool advised;
  };
  const std::vector<Case> cases = {
      {1u << 20, false, false},           {(4u << 20) - 8192, false, false}, {(4u << 20) - 8191, false, true},
      {4u << 20, true, true},             {9u << 20, false, true},           {(4u << 20) - 8192, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    advised.clear();
    CByteBuffer b;
    ASSERT_TRUE(c.discarding ? b.ReserveDiscarding(c.n) : b.Reserve(c.n));
    if (c.advised) {
      ASSERT_EQ(advised.size(), 1u);
      EXPECT_EQ(advised[0].block, b.data);
      EXPECT_EQ(advised[0].size, b.capacity);
    } else {
      EXPECT_TRUE(advised.empty());
    }
  }
}

// The pool lends the closest fit, falls back to the largest kept buffer, and frees
// what would take it over its limit.
TEST(ByteBufferPool, LendsTheSmallestFitAndKeepsWithinItsLimit) {
  CByteBufferPool pool(40000);
  auto make = [](uint32_t n) {
    CByteBuffer b;
    EXPECT_TRUE(b.Reserve(n));
    return b;
  };
  EXPECT_EQ(pool.Take(1).data, nullptr) << "an empty pool lends an empty buffer";
  pool.Give(make(8192));
  pool.Give(make(24576));
  pool.Give(CByteBuffer());  // holds nothing: not kept
  CByteBuffer over = make(16384);
  TestAllocator allocator;
  int watch = allocator.Watch(over.data);
  pool.Give(std::move(over));  // 8192 + 24576 + 16384 is past 40000
  EXPECT_EQ(allocator.FreesOf(watch), 1);

  struct Lend {
    uint32_t n;
    uint32_t capacity;  // 0: nothing is left
  };
  const std::vector<Lend> lends = {{10000, 24576}, {10000, 8192}, {1, 0}};
  std::vector<CByteBuffer> lent;
  for (const Lend& l : lends) {
    SCOPED_TRACE(l.n);
    lent.push_back(pool.Take(l.n));
    EXPECT_EQ(lent.back().capacity, l.capacity);
    EXPECT_EQ(lent.back().size, 0u);
  }
  // Nothing fits 30000: the largest one comes back, for the caller to grow.
  lent.back() = make(8192);
  for (CByteBuffer& b : lent) pool.Give(std::move(b));
  EXPECT_EQ(pool.Take(30000).capacity, 24576u);
}

}  // namespace
