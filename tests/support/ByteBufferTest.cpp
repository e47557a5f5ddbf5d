// The byte buffer: growth in steps of the granularity, zero fill behind the old
// capacity with every old byte kept, refusal of sizes past 32 bits, and a failed
// allocation that leaves the buffer as it was.
#include "support/ByteBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/support/AllocHooks.h"

namespace {

using test::AllocHooks;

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
  AllocHooks hooks;
  CByteBuffer b;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.n);
    uint32_t oldCapacity = b.capacity;
    uint8_t* oldData = b.data;
    // Mark every byte of the old storage, not only the used ones: growth copies
    // the whole capacity.
    if (b.data != nullptr) std::memset(b.data, 0xA5, b.capacity);
    size_t mallocs = AllocHooks::mallocs;
    EXPECT_TRUE(b.Reserve(s.n));
    size_t taken = AllocHooks::mallocs - mallocs;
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

TEST(ByteBuffer, SizesWhoseRoundingPassesFourGiBAreRefused) {
  struct Case {
    uint32_t n;
    bool reachesTheAllocator;  // the rounded size still fits in 32 bits
  };
  const std::vector<Case> cases = {
      {0xFFFFFFFFu, false},
      {0xFFFFE001u, false},
      {0xFFFFE000u, true},  // fits; the (failing) allocator is asked for it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    AllocHooks hooks;
    CByteBuffer b;
    ASSERT_TRUE(b.Reserve(10));
    std::memcpy(b.data, "contents", 8);
    b.size = 8;
    uint8_t* data = b.data;
    hooks.FailFrom(uint32_t(1) << 30);  // nothing that large is really taken
    AllocHooks::largestRequest = 0;
    EXPECT_FALSE(b.Reserve(c.n));
    EXPECT_FALSE(b.Resize(c.n));
    hooks.FailNothing();
    EXPECT_EQ(AllocHooks::largestRequest.load() >= 0xFFFFE000u, c.reachesTheAllocator);
    EXPECT_EQ(b.data, data);
    EXPECT_EQ(b.capacity, 8192u);
    EXPECT_EQ(b.size, 8u);
    EXPECT_EQ(std::memcmp(b.data, "contents", 8), 0);
  }
}

TEST(ByteBuffer, FailedAllocationLeavesTheBufferUsable) {
  AllocHooks hooks;
  CByteBuffer b;
  ASSERT_TRUE(b.Resize(5));
  std::memcpy(b.data, "hello", 5);
  uint8_t* data = b.data;
  int watch = hooks.Watch(data);
  hooks.FailFrom(1u << 20);
  EXPECT_FALSE(b.Reserve(2u << 20));
  EXPECT_FALSE(b.Resize(2u << 20));
  hooks.FailNothing();
  EXPECT_EQ(b.data, data);
  EXPECT_EQ(b.capacity, 8192u);
  EXPECT_EQ(b.size, 5u);
  EXPECT_EQ(std::memcmp(b.data, "hello", 5), 0);
  EXPECT_EQ(hooks.FreesOf(watch), 0);
  // Once memory is there again it grows as usual, and the old block goes once.
  EXPECT_TRUE(b.Resize(2u << 20));
  EXPECT_EQ(b.size, 2u << 20);
  EXPECT_EQ(std::memcmp(b.data, "hello", 5), 0);
  EXPECT_EQ(hooks.FreesOf(watch), 1);
}

TEST(ByteBuffer, DestructionAndMovesFreeEachBlockOnce) {
  AllocHooks hooks;
  int first = -1;
  int second = -1;
  {
    CByteBuffer a;
    ASSERT_TRUE(a.Resize(3));
    first = hooks.Watch(a.data);
    CByteBuffer b(std::move(a));
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(a.capacity, 0u);
    EXPECT_EQ(a.size, 0u);
    EXPECT_EQ(b.size, 3u);
    CByteBuffer c;
    ASSERT_TRUE(c.Resize(1));
    second = hooks.Watch(c.data);
    c = std::move(b);  // c's own block goes now, b's moves over
    EXPECT_EQ(hooks.FreesOf(second), 1);
    EXPECT_EQ(hooks.FreesOf(first), 0);
    EXPECT_EQ(c.size, 3u);
  }
  EXPECT_EQ(hooks.FreesOf(first), 1);
  EXPECT_EQ(hooks.FreesOf(second), 1);
}

}  // namespace
