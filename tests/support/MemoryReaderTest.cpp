// Sequential reads from a loaded buffer: a read may end exactly at the size, never
// past it, and a refused read copies nothing and leaves the position alone.
#include "support/MemoryReader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(MemoryReader, ReadsUpToTheSizeAndNoFurther) {
  struct Read {
    uint32_t n;
    bool ok;
    uint32_t position;  // after the read
  };
  struct Case {
    const char* what;
    std::vector<Read> reads;
  };
  const std::vector<Case> cases = {
      {"all eight at once, then nothing more", {{8, true, 8}, {1, false, 8}, {0, true, 8}}},
      {"nine is one too many", {{9, false, 0}, {8, true, 8}}},
      {"header then the rest", {{3, true, 3}, {6, false, 3}, {5, true, 8}, {0, true, 8}}},
      {"byte by byte", {{1, true, 1}, {1, true, 2}, {1, true, 3}, {1, true, 4}, {1, true, 5}, {1, true, 6},
                        {1, true, 7}, {1, true, 8}, {1, false, 8}}},
      // A count that would wrap a 32-bit position back into range.
      {"huge count after one byte", {{1, true, 1}, {0xFFFFFFFFu, false, 1}, {7, true, 8}}},
  };
  CByteBuffer source;
  ASSERT_TRUE(source.Reserve(8));
  for (uint32_t i = 0; i < 8; ++i) source.data[i] = uint8_t(0x30 + i);
  source.size = 8;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CMemoryReader reader(&source);
    EXPECT_EQ(reader.position, 0u);
    uint32_t position = 0;
    for (const Read& r : c.reads) {
      SCOPED_TRACE(r.n);
      uint8_t out[16];
      std::memset(out, 0xEE, sizeof out);
      EXPECT_EQ(reader.Read(out, r.n), r.ok);
      EXPECT_EQ(reader.position, r.position);
      uint32_t copied = r.ok ? r.n : 0;
      for (uint32_t i = 0; i < copied; ++i) {
        EXPECT_EQ(out[i], 0x30 + position + i);
      }
      for (uint32_t i = copied; i < sizeof out; ++i) {
        EXPECT_EQ(out[i], 0xEE) << "byte " << i << " was written";
      }
      position = r.position;
    }
  }
}

TEST(MemoryReader, SizeNotCapacityBoundsTheReads) {
  CByteBuffer source;
  ASSERT_TRUE(source.Resize(4));  // capacity 8192, size 4
  CMemoryReader reader(&source);
  uint8_t out[8];
  EXPECT_FALSE(reader.Read(out, 5));
  EXPECT_TRUE(reader.Read(out, 4));
  EXPECT_EQ(reader.position, 4u);
}

TEST(MemoryReader, EmptySourceAllowsOnlyEmptyReads) {
  CByteBuffer source;  // no storage at all
  CMemoryReader reader(&source);
  uint8_t out[1] = {0xEE};
  EXPECT_TRUE(reader.Read(out, 0));
  EXPECT_FALSE(reader.Read(out, 1));
  EXPECT_EQ(out[0], 0xEE);
  EXPECT_EQ(reader.position, 0u);
}

}  // namespace
