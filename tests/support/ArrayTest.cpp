// The record array: exact Reserve, Resize by half again with zeroed new elements,
// Append by exactly one, and refusal of sizes whose bytes pass 32 bits.
#include "support/Array.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace {

struct Record80 {
  uint8_t bytes[80];
};
static_assert(sizeof(Record80) == 80);

TEST(Array, NewArrayHoldsNothing) {
  TArray<uint32_t> a;
  EXPECT_EQ(a.data, nullptr);
  EXPECT_EQ(a.count, 0u);
  EXPECT_EQ(a.capacity, 0u);
}

TEST(Array, ResizeGrowsByHalfAgainAndZeroFillsNewElements) {
  struct Step {
    uint32_t n;
    uint32_t capacity;
  };
  const std::vector<Step> steps = {
      {10, 15}, {3, 15}, {15, 15}, {16, 24}, {1, 24}, {24, 24}, {0, 24}, {25, 37},
  };
  TArray<uint32_t> a;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.n);
    uint32_t oldCount = a.count;
    // Dirty every element the storage holds, so zeroing is seen, not assumed.
    for (uint32_t i = 0; i < a.capacity; ++i) a.data[i] = 0xDEADBEEFu + i;
    ASSERT_TRUE(a.Resize(s.n));
    EXPECT_EQ(a.count, s.n);
    EXPECT_EQ(a.capacity, s.capacity);
    for (uint32_t i = 0; i < s.n; ++i) {
      uint32_t expected = i < oldCount ? 0xDEADBEEFu + i : 0u;
      ASSERT_EQ(a.data[i], expected) << "element " << i;
    }
  }
}

TEST(Array, ResizeOfOneOnNewArray) {
  TArray<Record80> a;
  ASSERT_TRUE(a.Resize(1));
  EXPECT_EQ(a.capacity, 1u);
  EXPECT_EQ(a.count, 1u);
  for (uint8_t byte : a.data[0].bytes) {
    EXPECT_EQ(byte, 0);
  }
}

TEST(Array, AppendGrowsByExactlyOneAndKeepsElements) {
  TArray<Record80> a;
  for (uint32_t i = 0; i < 5; ++i) {
    Record80 r;
    std::memset(r.bytes, int(0x10 + i), sizeof r.bytes);
    a.Append(r);
    EXPECT_EQ(a.count, i + 1);
    EXPECT_EQ(a.capacity, i + 1);
  }
  for (uint32_t i = 0; i < 5; ++i) {
    for (uint8_t byte : a.data[i].bytes) {
      ASSERT_EQ(byte, 0x10 + i);
    }
  }
  // After a Resize leaves room, appends fill it before growing again.
  TArray<uint32_t> b;
  ASSERT_TRUE(b.Resize(2));  // capacity 3
  b.count = 0;
  b.Append(7);
  b.Append(8);
  b.Append(9);
  EXPECT_EQ(b.capacity, 3u);
  b.Append(10);
  EXPECT_EQ(b.capacity, 4u);
  EXPECT_EQ(b[0], 7u);
  EXPECT_EQ(b[3], 10u);
}

TEST(Array, ReserveIsExactAndNeverShrinks) {
  TArray<uint32_t> a;
  a.Append(42);
  ASSERT_TRUE(a.Reserve(7));
  EXPECT_EQ(a.capacity, 7u);
  EXPECT_EQ(a.count, 1u);
  EXPECT_EQ(a[0], 42u);
  uint32_t* data = a.data;
  ASSERT_TRUE(a.Reserve(5));
  EXPECT_EQ(a.capacity, 7u);
  EXPECT_EQ(a.data, data);
}

TEST(Array, ByteSizesPastThirtyTwoBitsAreRefusedUnchanged) {
  // Each request needs more than 4 GiB of storage, directly or after Resize adds
  // half again; none may be granted, whatever the machine could allocate.
  struct Case {
    const char* what;
    std::function<bool(TArray<Record80>&)> grow80;
    std::function<bool(TArray<uint8_t>&)> grow8;
  };
  const std::vector<Case> cases = {
      {"Reserve of 2^26 records of 80 bytes", [](TArray<Record80>& a) { return a.Reserve(1u << 26); }, nullptr},
      {"Reserve of 0xFFFFFFFF records", [](TArray<Record80>& a) { return a.Reserve(0xFFFFFFFFu); }, nullptr},
      {"Resize whose half-again passes 32 bits of bytes", [](TArray<Record80>& a) { return a.Resize(40000000u); },
       nullptr},
      {"Resize whose half-again count wraps 32 bits", nullptr,
       [](TArray<uint8_t>& a) { return a.Resize(0xAAAAAAACu); }},
      {"Resize of 3 GiB single bytes", nullptr, [](TArray<uint8_t>& a) { return a.Resize(0xC0000000u); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.grow80) {
      TArray<Record80> a;
      Record80 r{};
      r.bytes[0] = 9;
      a.Append(r);
      Record80* data = a.data;
      EXPECT_FALSE(c.grow80(a));
      EXPECT_EQ(a.data, data);
      EXPECT_EQ(a.count, 1u);
      EXPECT_EQ(a.capacity, 1u);
      EXPECT_EQ(a.data[0].bytes[0], 9);
    } else {
      TArray<uint8_t> a;
      a.Append(9);
      uint8_t* data = a.data;
      EXPECT_FALSE(c.grow8(a));
      EXPECT_EQ(a.data, data);
      EXPECT_EQ(a.count, 1u);
      EXPECT_EQ(a.capacity, 1u);
      EXPECT_EQ(a.data[0], 9);
    }
  }
}

}  // namespace
