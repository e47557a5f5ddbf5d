// The zlib stream unit: one-call streams checked against zlib's own one-shot, blocked
// streams against a reference made here straight from zlib by the same rule, the bounds
// against what deflate really writes, and the readers (and the comparison of two
// streams) against one table of good and bad streams.
#include "support/TestSeams.h"
#include "arc/EntryStream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/ArcBuilder.h"
#include "tests/common/TestAllocator.h"

namespace {

using test::ByteVector;
using test::TestAllocator;

constexpr uint32_t kMiB = uint32_t(1) << 20;

// ---- Inputs ----

// Prose-like text: words of a 400-word vocabulary, the common ones more often, with
// numbers, commas and line breaks.
ByteVector Text(size_t n, uint32_t seed = 1) {
  std::mt19937 rng(seed);
  std::vector<std::string> words(400);
  for (std::string& word : words) {
    word.resize(2 + rng() % 9);
    for (char& c : word) c = char('a' + rng() % 26);
  }
  ByteVector out;
  out.reserve(n + 16);
  while (out.size() < n) {
    uint32_t r = uint32_t(rng());
    if (r % 11 == 0) {
      for (uint32_t number = 1 + uint32_t(rng() % 99999); number != 0; number /= 10) {
        out.push_back(uint8_t('0' + number % 10));
      }
    } else {
      const std::string& word = words[(r % 400) * (r % 400) / 400];
      out.insert(out.end(), word.begin(), word.end());
    }
    uint32_t mark = (r >> 20) % 13;
    if (mark == 0) out.push_back('.');
    if (mark == 1) out.push_back(',');
    out.push_back(mark == 0 ? '\n' : ' ');
  }
  out.resize(n);
  return out;
}

ByteVector Random(size_t n, uint32_t seed = 1) {
  std::mt19937 rng(seed);
  ByteVector out(n);
  for (uint8_t& b : out) b = uint8_t(rng() >> 24);
  return out;
}

ByteVector Zeros(size_t n) { return ByteVector(n, 0); }

// What a folder of game resources holds, in runs of 16 to 256 KiB: text, mesh vertices
// (floats of a few magnitudes), records of slowly drifting numbers (animation tracks),
// already compressed data (random bytes) and zero padding.
ByteVector Mixed(size_t n, uint32_t seed = 1) {
  std::mt19937 rng(seed);
  ByteVector out;
  out.reserve(n);
  auto put32 = [&](uint32_t value, size_t& length) {
    for (int k = 0; k < 4 && length > 0; ++k, --length) out.push_back(uint8_t(value >> (8 * k)));
  };
  while (out.size() < n) {
    size_t length = std::min<size_t>(n - out.size(), 16384 + rng() % (240 * 1024));
    switch (rng() % 8) {
      case 0:
      case 1: {
        ByteVector text = Text(length, uint32_t(rng()));
        out.insert(out.end(), text.begin(), text.end());
        break;
      }
      case 2:
      case 3:
        // Position x, y, z as floats near 8, 32 and 2, and a 12-bit texture index.
        while (length > 0) {
          put32((uint32_t(rng()) & 0x3FFFFF) | 0x41000000u, length);
          put32((uint32_t(rng()) & 0x3FFFFF) | 0x42000000u, length);
          put32((uint32_t(rng()) & 0x3FFFFF) | 0x40000000u, length);
          put32(uint32_t(rng() % 4096), length);
        }
        break;
      case 4: {
        // An index, three values that drift, flags in the top bits.
        int32_t x = int32_t(rng() % 1000), y = int32_t(rng() % 1000), z = int32_t(rng() % 1000);
        for (uint32_t i = 0; length > 0; ++i) {
          x += int32_t(rng() % 7) - 3;
          y += int32_t(rng() % 5) - 2;
          z += int32_t(rng() % 3) - 1;
          put32(i, length);
          put32(uint32_t(x), length);
          put32(uint32_t(y), length);
          put32(uint32_t(z) ^ ((i & 3) << 28), length);
        }
        break;
      }
      case 5:
      case 6: {
        ByteVector random = Random(length, uint32_t(rng()));
        out.insert(out.end(), random.begin(), random.end());
        break;
      }
      default:
        out.insert(out.end(), length, 0);
        break;
    }
  }
  return out;
}

// A text, random bytes and zeros, in that order, n bytes in all.
ByteVector TextRandomZeros(size_t n) {
  ByteVector out = Text(n / 2, 5);
  ByteVector random = Random(n / 4, 6);
  out.insert(out.end(), random.begin(), random.end());
  out.resize(n, 0);
  return out;
}

ByteVector ToVector(const CByteBuffer& buffer) { return ByteVector(buffer.data, buffer.data + buffer.size); }

// A buffer already used for something else: a capacity of n bytes of junk.
CByteBuffer UsedBuffer(uint32_t n) {
  CByteBuffer buffer;
  EXPECT_TRUE(buffer.Resize(n));
  std::memset(buffer.data, 0xA5, buffer.capacity);
  buffer.size = 17;
  return buffer;
}

// ---- zlib straight, as the references ----

// zlib's one-shot: deflateInit(level), one deflate with Z_FINISH.
ByteVector Compress2(const ByteVector& data, int level) {
  uLongf length = compressBound(uLong(data.size()));
  ByteVector out(length);
  const uint8_t none = 0;
  EXPECT_EQ(compress2(out.data(), &length, data.empty() ? &none : data.data(), uLong(data.size()), level), Z_OK);
  out.resize(length);
  return out;
}

// Whether stream inflates with zlib's one-shot to exactly data.
::testing::AssertionResult UncompressesTo(const ByteVector& stream, const ByteVector& data) {
  ByteVector out(data.size() + 1);
  uLongf length = uLongf(out.size());
  int result = uncompress(out.data(), &length, stream.data(), uLong(stream.size()));
  if (result != Z_OK) return ::testing::AssertionFailure() << "uncompress gave " << result;
  out.resize(length);
  if (out != data) return ::testing::AssertionFailure() << "inflated " << length << " other bytes";
  return ::testing::AssertionSuccess();
}

// The blocked stream of file by the rule, made here from zlib calls alone.
ByteVector ReferenceBlockedStream(const ByteVector& file, int level) {
  ByteVector out = Compress2({}, level);
  out.resize(2);  // the header zlib writes for the level
  for (size_t start = 0; start < file.size(); start += kMiB) {
    size_t n = std::min<size_t>(kMiB, file.size() - start);
    bool last = start + n == file.size();
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    EXPECT_EQ(deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    if (start > 0) {
      EXPECT_EQ(deflateSetDictionary(&stream, &file[start - 32768], 32768), Z_OK);
    }
    ByteVector area(deflateBound(&stream, uLong(n)) + 64);
    stream.next_in = const_cast<Bytef*>(&file[start]);
    stream.avail_in = uInt(n);
    stream.next_out = area.data();
    stream.avail_out = uInt(area.size());
    EXPECT_EQ(deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH), last ? Z_STREAM_END : Z_OK);
    EXPECT_EQ(stream.avail_in, 0u);
    EXPECT_NE(stream.avail_out, 0u);  // one call, so no second flush marker
    area.resize(stream.total_out);
    deflateEnd(&stream);
    out.insert(out.end(), area.begin(), area.end());
  }
  uLong adler = adler32(adler32(0, nullptr, 0), file.data(), uInt(file.size()));
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(adler >> shift));
  return out;
}

// ---- The unit's blocked streams ----

struct MadeBlock {
  ByteVector bytes;
  uint32_t adler = 0;
  bool operator==(const MadeBlock& other) const { return bytes == other.bytes && adler == other.adler; }
};

MadeBlock MakeBlock(const ByteVector& file, int level, uint32_t block, CByteBuffer& out) {
  MadeBlock made;
  EXPECT_EQ(DeflateBlock(level, file.data(), file.size(), block, out, &made.adler), StreamStatus::Ok) << block;
  made.bytes = ToVector(out);
  return made;
}

// Header, blocks in file order, trailer (the Adler-32 combined from the blocks').
ByteVector Assemble(const ByteVector& file, int level, const std::vector<MadeBlock>& blocks) {
  ByteVector stream(2);
  BlockedStreamHeader(level, stream.data());
  uint32_t adler = 1;
  for (size_t k = 0; k < blocks.size(); ++k) {
    stream.insert(stream.end(), blocks[k].bytes.begin(), blocks[k].bytes.end());
    uint64_t length = std::min<uint64_t>(kMiB, file.size() - k * kMiB);
    adler = CombineAdler(adler, blocks[k].adler, length);
  }
  uint8_t trailer[4];
  BlockedStreamTrailer(adler, trailer);
  stream.insert(stream.end(), trailer, trailer + 4);
  return stream;
}

std::vector<MadeBlock> MakeBlocksInOrder(const ByteVector& file, int level) {
  std::vector<MadeBlock> blocks(StreamBlockCount(file.size()));
  CByteBuffer out;
  for (uint32_t k = 0; k < blocks.size(); ++k) blocks[k] = MakeBlock(file, level, k, out);
  return blocks;
}

ByteVector BlockedStream(const ByteVector& file, int level) {
  return Assemble(file, level, MakeBlocksInOrder(file, level));
}

ByteVector OneCallStream(const ByteVector& data, int level, const DeflateProgress& progress = nullptr) {
  CByteBuffer out;
  EXPECT_EQ(DeflateWhole(level, data.data(), uint32_t(data.size()), out, progress), StreamStatus::Ok);
  return ToVector(out);
}

// ---- Entries to read ----

// The stored bytes at a chosen offset of an otherwise meaningless file.
struct StoredEntry {
  ByteVector archive;
  ArcEntry entry{};
  StoredEntry(const ByteVector& stored, uint32_t size) {
    archive.assign(13, 0xEE);  // the stream does not start at 0
    archive.insert(archive.end(), stored.begin(), stored.end());
    entry.offset = 13;
    entry.compressedSize = uint32_t(stored.size());
    entry.size = size;
  }
};

// The set-up hook of a test: counts every set-up and refuses the chosen kind; null
// again when the scope ends.
class SetupHookScope {
 public:
  SetupHookScope(bool refuseDeflating, bool refuseInflating) {
    refuseDeflating_ = refuseDeflating;
    refuseInflating_ = refuseInflating;
    deflating_ = 0;
    inflating_ = 0;
    Seams().streamSetup = &Hook;
  }
  ~SetupHookScope() { Seams().streamSetup = nullptr; }
  SetupHookScope(const SetupHookScope&) = delete;
  SetupHookScope& operator=(const SetupHookScope&) = delete;

  static int deflating() { return deflating_; }
  static int inflating() { return inflating_; }

 private:
  static bool Hook(bool deflating) {
    (deflating ? deflating_ : inflating_) += 1;
    return deflating ? refuseDeflating_ : refuseInflating_;
  }
  static inline bool refuseDeflating_ = false;
  static inline bool refuseInflating_ = false;
  static inline int deflating_ = 0;
  static inline int inflating_ = 0;
};

// ---- Making: one call ----

TEST(EntryStreamTest, OneCallStreamIsZlibsOneShot) {
  const std::vector<std::pair<const char*, ByteVector>> inputs = {
      {"empty", {}},
      {"one byte", {0x42}},
      {"text", Text(50000)},
      {"random", Random(100000)},
      {"zeros", Zeros(kMiB)},
      {"mixed", Mixed(3 * kMiB + 7)},
  };
  for (int level : {1, 9}) {
    for (const auto& [label, data] : inputs) {
      SCOPED_TRACE(std::string(label) + ", level " + std::to_string(level));
      // Into a buffer that holds junk from an earlier use.
      CByteBuffer out = UsedBuffer(4 * kMiB);
      ASSERT_EQ(DeflateWhole(level, data.data(), uint32_t(data.size()), out), StreamStatus::Ok);
      EXPECT_EQ(ToVector(out), Compress2(data, level));
    }
  }
  const ByteVector emptyLevel9 = {0x78, 0xDA, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01};
  EXPECT_EQ(OneCallStream({}, 9), emptyLevel9);
}

TEST(EntryStreamTest, ProgressPiecesGiveTheOneCallBytes) {
  struct ProgressCase {
    const char* label;
    ByteVector data;
    int level;
  };
  const std::vector<ProgressCase> cases = {
      {"empty", {}, 9},
      {"less than a piece", Text(1000), 9},
      {"text, random, zeros", TextRandomZeros(5 * kMiB + 3), 9},
      {"text, random, zeros", TextRandomZeros(5 * kMiB + 3), 1},
      {"mixed", Mixed(5 * kMiB + 1000, 3), 9},
      {"random", Random(3 * kMiB + 1, 4), 1},
      {"zeros, whole pieces", Zeros(4 * kMiB), 9},
  };
  for (const ProgressCase& c : cases) {
    SCOPED_TRACE(std::string(c.label) + ", level " + std::to_string(c.level));
    std::vector<uint64_t> seen;
    ByteVector pieced = OneCallStream(c.data, c.level, [&](uint64_t consumed) { seen.push_back(consumed); });
    EXPECT_EQ(pieced, OneCallStream(c.data, c.level));
    // 1 MiB at a time, the last piece the rest; an empty input is one empty piece.
    std::vector<uint64_t> expected;
    for (uint64_t at = std::min<uint64_t>(kMiB, c.data.size());; at = std::min<uint64_t>(at + kMiB, c.data.size())) {
      expected.push_back(at);
      if (at == c.data.size()) break;
    }
    EXPECT_EQ(seen, expected);
  }
}

// ---- Making: bounds and block arithmetic ----

TEST(EntryStreamTest, BoundsHoldForIncompressibleInput) {
  // Random bytes are deflate's worst case: stored blocks and their headers.
  for (int level : {1, 9}) {
    for (uint32_t n : {0u, 1u, 100u, 65536u, kMiB + 3}) {
      SCOPED_TRACE("level " + std::to_string(level) + ", " + std::to_string(n) + " bytes");
      EXPECT_LE(OneCallStream(Random(n, n), level).size(), StreamBound(n));
    }
    // Blocks with and without a dictionary, flushed and finished, of full and odd sizes.
    struct BlockCase {
      uint32_t fileSize, block;
    };
    for (BlockCase c : std::vector<BlockCase>{{1, 0}, {2, 0}, {kMiB, 0}, {3 * kMiB + 5, 0}, {3 * kMiB + 5, 1},
                                              {3 * kMiB + 5, 3}, {2 * kMiB, 1}, {kMiB + 32768, 1}}) {
      SCOPED_TRACE("level " + std::to_string(level) + ", block " + std::to_string(c.block) + " of " +
                   std::to_string(c.fileSize) + " bytes");
      const ByteVector file = Random(c.fileSize, c.fileSize);
      CByteBuffer out;
      MadeBlock made = MakeBlock(file, level, c.block, out);
      uint32_t n = uint32_t(std::min<uint64_t>(kMiB, c.fileSize - uint64_t(c.block) * kMiB));
      EXPECT_LE(made.bytes.size(), BlockBound(n));
    }
  }
  // Never below zlib's own figure for a set-up stream of the same settings.
  for (uint64_t n : {0ull, 1ull, 1000ull, 1ull << 20, 1ull << 30, 0xFF000000ull}) {
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    ASSERT_EQ(deflateInit(&stream, 9), Z_OK);
    EXPECT_GE(StreamBound(n), deflateBound(&stream, uLong(n))) << n;
    deflateEnd(&stream);
    if (n > kMiB) continue;
    ASSERT_EQ(deflateInit2(&stream, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    EXPECT_GE(BlockBound(uint32_t(n)), deflateBound(&stream, uLong(n))) << n;
    deflateEnd(&stream);
  }
  // Files this large could not be held by a 32-bit size.
  EXPECT_GT(StreamBound(0xFFFFFFFFull), 0xFFFFFFFFull);
  EXPECT_GT(StreamBound(5ull << 30), 5ull << 30);
}

TEST(EntryStreamTest, BlockCountsAndTheThreshold) {
  struct CountCase {
    uint64_t fileSize;
    uint32_t blocks;
    bool inBlocks;
  };
  const std::vector<CountCase> cases = {
      {0, 0, false},
      {1, 1, false},
      {kMiB, 1, false},
      {kMiB + 1, 2, false},
      {8ull * kMiB, 8, false},
      {8ull * kMiB + 1, 9, true},
      {10ull * kMiB, 10, true},
      {0xFFFFFFFFull, 4096, true},
      {5ull << 30, 5120, true},
  };
  for (const CountCase& c : cases) {
    EXPECT_EQ(StreamBlockCount(c.fileSize), c.blocks) << c.fileSize;
    EXPECT_EQ(MadeInBlocks(c.fileSize), c.inBlocks) << c.fileSize;
  }
}

TEST(EntryStreamTest, BlockedHeaderIsZlibsForEveryLevel) {
  const ByteVector data = Text(1000);
  for (int level = 0; level <= 9; ++level) {
    uint8_t header[2];
    BlockedStreamHeader(level, header);
    ByteVector zlibs = Compress2(data, level);
    EXPECT_EQ(ByteVector(header, header + 2), ByteVector(zlibs.begin(), zlibs.begin() + 2)) << level;
  }
}

TEST(EntryStreamTest, CombineAdlerJoinsPiecesOfAnyLength) {
  const ByteVector data = Mixed(200000, 9);
  auto adler = [](const uint8_t* p, size_t n) { return uint32_t(adler32(1, p, uInt(n))); };
  for (size_t split : {size_t(0), size_t(1), size_t(65521), size_t(100000), data.size() - 1, data.size()}) {
    uint32_t first = adler(data.data(), split);
    uint32_t second = adler(data.data() + split, data.size() - split);
    EXPECT_EQ(CombineAdler(first, second, data.size() - split), adler(data.data(), data.size())) << split;
  }
  // Past 4 GiB, with a second piece of zeros whose checksums are known without the
  // bytes: L zeros from 1 are (L mod 65521) << 16 | 1, and after them the sums of the
  // first piece are a and b + L * a.
  const uint32_t first = adler(data.data(), data.size());
  const uint64_t a = first & 0xFFFF, b = first >> 16;
  for (uint64_t zeros : {1ull << 32, (1ull << 32) + 7, 5ull << 30, 65521ull * 70000}) {
    uint32_t second = uint32_t((zeros % 65521) << 16 | 1);
    uint32_t expected = uint32_t(((b + (zeros % 65521) * a) % 65521) << 16 | a);
    EXPECT_EQ(CombineAdler(first, second, zeros), expected) << zeros;
  }
}

// ---- Making: blocked streams ----

TEST(EntryStreamTest, BlockedStreamFollowsTheRuleExactly) {
  struct BlockedCase {
    const char* label;
    ByteVector file;
    int level;
  };
  const std::vector<BlockedCase> cases = {
      {"8 MiB + 1 mixed (last block 1 byte)", Mixed(8 * kMiB + 1, 11), 9},
      {"10 MiB mixed (whole blocks)", Mixed(10 * kMiB, 12), 9},
      {"9 MiB of zeros", Zeros(9 * kMiB), 9},
      {"random", Random(9 * kMiB + 123, 13), 9},
      {"text at level 1", Text(8 * kMiB + 1, 14), 1},
      {"two blocks, the second 1 byte", Mixed(kMiB + 1, 15), 1},
      {"one block", Text(1000), 9},
  };
  for (const BlockedCase& c : cases) {
    SCOPED_TRACE(c.label);
    ByteVector stream = BlockedStream(c.file, c.level);
    EXPECT_EQ(stream, ReferenceBlockedStream(c.file, c.level));
    EXPECT_TRUE(UncompressesTo(stream, c.file));
    // And the unit's own reader takes it like any other stream.
    StoredEntry stored(stream, uint32_t(c.file.size()));
    CByteBuffer out;
    ASSERT_EQ(InflateEntry(stored.archive.data(), stored.entry, out), StreamStatus::Ok);
    EXPECT_TRUE(ToVector(out) == c.file);
  }
  // One block is the whole file: the same deflate run as one call.
  const ByteVector small = Text(1000);
  EXPECT_EQ(BlockedStream(small, 9), Compress2(small, 9));
}

TEST(EntryStreamTest, BlocksMadeInAnyOrderGiveTheSameBytes) {
  const ByteVector file = Mixed(5 * kMiB + kMiB / 2, 21);
  const int level = 9;
  const std::vector<MadeBlock> inOrder = MakeBlocksInOrder(file, level);
  const uint32_t count = uint32_t(inOrder.size());
  ASSERT_EQ(count, 6u);

  // Backwards, all into one buffer whose old bytes are the previous block's.
  std::vector<MadeBlock> backwards(count);
  CByteBuffer shared = UsedBuffer(2 * kMiB);
  for (uint32_t k = count; k-- > 0;) backwards[k] = MakeBlock(file, level, k, shared);
  EXPECT_TRUE(backwards == inOrder);

  // On four threads, each taking the next block as it is free.
  std::vector<MadeBlock> threaded(count);
  std::vector<StreamStatus> statuses(count, StreamStatus::NoMemory);
  std::atomic<uint32_t> next{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      CByteBuffer out;
      for (uint32_t k = next++; k < count; k = next++) {
        statuses[k] = DeflateBlock(level, file.data(), file.size(), k, out, &threaded[k].adler);
        threaded[k].bytes = ToVector(out);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(statuses, std::vector<StreamStatus>(count, StreamStatus::Ok));
  EXPECT_TRUE(threaded == inOrder);
  EXPECT_TRUE(UncompressesTo(Assemble(file, level, threaded), file));

  // From each block's window alone, copied out of the file into a buffer just that
  // long (so a read past either end shows under the sanitizers), backwards.
  for (const ByteVector& other : {file, Mixed(kMiB + 1, 22)}) {
    const std::vector<MadeBlock> reference = MakeBlocksInOrder(other, level);
    for (uint32_t k = uint32_t(reference.size()); k-- > 0;) {
      SCOPED_TRACE(testing::Message() << other.size() << " bytes, block " << k);
      const uint64_t offset = BlockWindowOffset(k);
      const uint32_t length = BlockWindowLength(other.size(), k);
      ASSERT_LE(offset + length, other.size());
      EXPECT_EQ(offset + length, std::min<uint64_t>(uint64_t(k + 1) * kMiB, other.size()));
      ByteVector window(other.begin() + ptrdiff_t(offset), other.begin() + ptrdiff_t(offset + length));
      MadeBlock made;
      EXPECT_EQ(DeflateBlockWindow(level, window.data(), other.size(), k, shared, &made.adler), StreamStatus::Ok);
      made.bytes = ToVector(shared);
      EXPECT_TRUE(made == reference[k]);
    }
  }
}

TEST(EntryStreamTest, BlockedStreamStaysCloseToTheOneCallSize) {
  struct SizeCase {
    const char* label;
    ByteVector file;
    bool bounded;  // held to 0.2%; the others are shown only
  };
  const std::vector<SizeCase> cases = {
      {"mixed", Mixed(12 * kMiB, 31), true},
      {"text", Text(9 * kMiB, 32), false},
      {"zeros", Zeros(9 * kMiB), false},
  };
  for (const SizeCase& c : cases) {
    size_t blocked = BlockedStream(c.file, 9).size();
    size_t whole = OneCallStream(c.file, 9).size();
    std::cout << "level 9, " << c.label << " " << c.file.size() << " bytes: one call " << whole << ", in blocks "
              << blocked << " (" << (double(blocked) - double(whole)) * 100.0 / double(whole) << "% more)\n";
    if (c.bounded) {
      EXPECT_LE(double(blocked), double(whole) * 1.002) << c.label;
    }
  }
}

TEST(EntryStreamTest, BlockPastTheLastIsRefused) {
  const ByteVector file = Text(kMiB + 10);
  CByteBuffer out = UsedBuffer(100);
  uint32_t adler = 0;
  EXPECT_EQ(DeflateBlock(9, file.data(), file.size(), 2, out, &adler), StreamStatus::Corrupt);
  EXPECT_EQ(out.size, 0u);
  EXPECT_EQ(DeflateBlock(9, nullptr, 0, 0, out, &adler), StreamStatus::Corrupt);
  EXPECT_EQ(BlockWindowLength(file.size(), 2), 0u);
  EXPECT_EQ(DeflateBlockWindow(9, file.data(), file.size(), 2, out, &adler), StreamStatus::Corrupt);
  EXPECT_EQ(out.size, 0u);
}

// ---- Reading ----

struct StreamCase {
  const char* label;
  ByteVector stored;  // the entry's stored bytes
  uint32_t size;      // what the entry claims
  bool ok;
};

std::vector<StreamCase> StreamCases() {
  const ByteVector content = test::PatternBytes(50000, 7);
  const uint32_t n = uint32_t(content.size());
  const ByteVector level9 = test::ZlibStream(content, 9);
  ByteVector trailing = level9;
  trailing.insert(trailing.end(), {1, 2, 3, 4, 5, 6, 7, 8});
  // A zlib header asking for a preset dictionary (FDICT set, check bits still right),
  // its dictionary id, then the body.
  ByteVector preset = {0x78, 0xF9, 0x12, 0x34, 0x56, 0x78};
  preset.insert(preset.end(), level9.begin() + 2, level9.end());
  return {
      {"level 9", level9, n, true},
      {"level 0 (stored blocks)", test::ZlibStream(content, 0), n, true},
      {"level 1", test::ZlibStream(content, 1), n, true},
      {"level 6", test::ZlibStream(content, 6), n, true},
      {"empty stream, size 0", test::ZlibStream({}, 9), 0, true},
      {"trailing bytes after the stream", trailing, n, true},
      {"no stored bytes, size 0", {}, 0, false},
      {"no stored bytes", {}, 10, false},
      {"inflates to more than size", level9, n - 1, false},
      {"inflates to fewer than size", level9, n + 1, false},
      {"empty stream claiming bytes", test::ZlibStream({}, 9), 1, false},
      {"gzip stream", test::GzipStream(content), n, false},
      {"raw DEFLATE stream", test::RawDeflateStream(content), n, false},
      {"bad Adler-32", test::WithBadAdler(level9), n, false},
      {"cut before the Adler-32", test::Truncated(level9, 4), n, false},
      {"cut in the middle", test::Truncated(level9, level9.size() / 2), n, false},
      {"preset dictionary", preset, n, false},
      {"not a stream", test::Bytes("plain text, not zlib"), 20, false},
  };
}

TEST(EntryStreamTest, InflateEntryAcceptsOnlyAZlibStreamOfExactlySize) {
  const ByteVector content = test::PatternBytes(50000, 7);
  for (const StreamCase& c : StreamCases()) {
    SCOPED_TRACE(c.label);
    StoredEntry stored(c.stored, c.size);
    // Into a fresh buffer, one too small and one holding junk from an earlier use.
    CByteBuffer fresh, small = UsedBuffer(100), used = UsedBuffer(60000);
    for (CByteBuffer* out : {&fresh, &small, &used}) {
      StreamStatus status = InflateEntry(stored.archive.data(), stored.entry, *out);
      EXPECT_EQ(status, c.ok ? StreamStatus::Ok : StreamStatus::Corrupt);
      if (status != StreamStatus::Ok) {
        EXPECT_EQ(out->size, 0u);
        continue;
      }
      EXPECT_TRUE(ToVector(*out) == ByteVector(content.begin(), content.begin() + c.size));
    }
  }
}

// With a progress callback the output is made in pieces of at most 1 MiB: for every
// stream, good or bad, the result and the bytes are those of the one call, and the
// pieces add up to the entry's size. The large streams end on a piece, past it and
// short of it.
TEST(EntryStreamTest, InflatingInPiecesGivesTheOneCallResult) {
  std::vector<StreamCase> cases = StreamCases();
  const ByteVector large = test::PatternBytes((3u << 20) + 17, 9);
  const ByteVector twoPieces = test::PatternBytes(2u << 20, 3);
  const ByteVector stream = test::ZlibStream(large, 6);
  const ByteVector exact = test::ZlibStream(twoPieces, 1);
  ByteVector trailing = stream;
  trailing.insert(trailing.end(), 100, 0x55);
  const uint32_t n = uint32_t(large.size());
  const uint32_t two = uint32_t(twoPieces.size());
  cases.push_back({"large", stream, n, true});
  cases.push_back({"large, with bytes after its end", trailing, n, true});
  cases.push_back({"two whole pieces", exact, two, true});
  cases.push_back({"two pieces, going on past size", exact, two - 1, false});
  cases.push_back({"two pieces, ending short of size", exact, two + 1, false});
  cases.push_back({"large, cut in the middle", test::Truncated(stream, stream.size() / 2), n, false});
  cases.push_back({"large, bad Adler-32", test::WithBadAdler(stream), n, false});
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.label);
    StoredEntry stored(c.stored, c.size);
    CByteBuffer whole, pieces = UsedBuffer(100);
    StreamStatus once = InflateEntry(stored.archive.data(), stored.entry, whole);
    std::vector<uint32_t> gave;
    StreamStatus inPieces =
        InflateEntry(stored.archive.data(), stored.entry, pieces, [&](uint32_t bytes) { gave.push_back(bytes); });
    EXPECT_EQ(once, c.ok ? StreamStatus::Ok : StreamStatus::Corrupt);
    EXPECT_EQ(inPieces, once);
    EXPECT_TRUE(ToVector(pieces) == ToVector(whole));
    uint64_t sum = 0;
    for (uint32_t bytes : gave) {
      EXPECT_LE(bytes, 1u << 20);
      sum += bytes;
    }
    if (c.ok) {
      EXPECT_EQ(sum, c.size);
      EXPECT_EQ(gave.size(), (uint64_t(c.size) + (1u << 20) - 1) >> 20);
    }
  }
}

TEST(EntryStreamTest, CheckEntryAgreesWithInflateEntry) {
  for (const StreamCase& c : StreamCases()) {
    SCOPED_TRACE(c.label);
    StoredEntry stored(c.stored, c.size);
    EXPECT_EQ(CheckEntry(stored.archive.data(), stored.entry), c.ok ? StreamStatus::Ok : StreamStatus::Corrupt);
  }
}

TEST(EntryStreamTest, EntryGivesBytesAgreesWithInflateEntry) {
  // Whether each stream gives the bytes it was made from is exactly whether it is good.
  const ByteVector content = test::PatternBytes(50000, 7);
  for (const StreamCase& c : StreamCases()) {
    SCOPED_TRACE(c.label);
    StoredEntry stored(c.stored, c.size);
    // Exactly size bytes on the heap: a look past them is caught by the address checker.
    ByteVector expected(content.begin(), content.begin() + std::min<size_t>(c.size, content.size()));
    expected.resize(c.size, 0);
    EXPECT_EQ(EntryGivesBytes(stored.archive.data(), stored.entry, expected.data(), c.size), c.ok);
  }
}

TEST(EntryStreamTest, EntryGivesBytesOnlyForExactlyTheFilesBytes) {
  // Several pieces long, so that a difference can lie in the first, a middle or the
  // last one.
  const ByteVector content = Mixed(300000, 41);
  const uint32_t n = uint32_t(content.size());
  const ByteVector level9 = test::ZlibStream(content, 9);
  auto changed = [&](size_t at) {
    ByteVector bytes = content;
    bytes[at] ^= 0x01;
    return bytes;
  };
  auto prefix = [&](size_t length) { return ByteVector(content.begin(), content.begin() + length); };
  ByteVector longer = content;
  longer.push_back(content.back());
  ByteVector trailing = level9;
  trailing.insert(trailing.end(), {0x78, 0xDA, 9, 9, 9});
  // A stream made in blocks, as a large file's is, and the file with its last byte changed.
  const ByteVector big = Mixed(2 * kMiB + 300, 42);
  const ByteVector blocked = BlockedStream(big, 1);
  ByteVector bigChanged = big;
  bigChanged.back() ^= 0x80;

  struct GivesCase {
    const char* label;
    ByteVector stored;
    uint32_t entrySize;
    ByteVector file;  // its size is the size passed
    bool gives;
  };
  const std::vector<GivesCase> cases = {
      {"the same bytes", level9, n, content, true},
      {"first byte differs", level9, n, changed(0), false},
      {"a middle byte differs", level9, n, changed(n / 2), false},
      {"last byte differs", level9, n, changed(n - 1), false},
      {"stream goes on past size", level9, n - 1, prefix(n - 1), false},
      {"stream ends before size", level9, n + 1, longer, false},
      {"bytes after the stream's end", trailing, n, content, true},
      {"bad Adler-32", test::WithBadAdler(level9), n, content, false},
      {"cut in the middle", test::Truncated(level9, level9.size() / 2), n, content, false},
      {"file shorter than the entry", level9, n, prefix(n - 1), false},
      {"file longer than the entry", level9, n, longer, false},
      {"empty file, empty stream", test::ZlibStream({}, 9), 0, {}, true},
      {"empty stream, a file of one byte", test::ZlibStream({}, 9), 1, {0}, false},
      {"stream made in blocks", blocked, uint32_t(big.size()), big, true},
      {"stream made in blocks, last byte differs", blocked, uint32_t(big.size()), bigChanged, false},
  };
  for (const GivesCase& c : cases) {
    SCOPED_TRACE(c.label);
    StoredEntry stored(c.stored, c.entrySize);
    EXPECT_EQ(EntryGivesBytes(stored.archive.data(), stored.entry, c.file.data(), uint32_t(c.file.size())), c.gives);
  }
}

// Each side of a comparison is checked exactly as CheckEntry checks it, whatever the
// other side holds: against itself, a good stream and a bad one, either way round.
TEST(EntryStreamTest, CompareEntriesChecksEachSideAsCheckEntryDoes) {
  const ByteVector content = test::PatternBytes(50000, 7);
  const StoredEntry good(test::ZlibStream(content, 9), uint32_t(content.size()));
  const StoredEntry bad(test::WithBadAdler(test::ZlibStream(content, 9)), uint32_t(content.size()));
  for (const StreamCase& c : StreamCases()) {
    SCOPED_TRACE(c.label);
    StoredEntry stored(c.stored, c.size);
    const StreamStatus status = c.ok ? StreamStatus::Ok : StreamStatus::Corrupt;
    // Every good case but the empty one gives exactly the content.
    const bool givesContent = c.ok && c.size == content.size();
    struct Other {
      const StoredEntry* entry;
      StreamStatus status;
      bool same;  // with this case's stream
    };
    for (Other other : {Other{&stored, status, c.ok}, Other{&good, StreamStatus::Ok, givesContent},
                        Other{&bad, StreamStatus::Corrupt, false}}) {
      EntryComparison there = CompareEntries(stored.archive.data(), stored.entry, other.entry->archive.data(),
                                             other.entry->entry);
      EXPECT_EQ(there.first, status);
      EXPECT_EQ(there.second, other.status);
      EXPECT_EQ(there.same, other.same);
      EntryComparison back = CompareEntries(other.entry->archive.data(), other.entry->entry, stored.archive.data(),
                                            stored.entry);
      EXPECT_EQ(back.first, other.status);
      EXPECT_EQ(back.second, status);
      EXPECT_EQ(back.same, other.same);
    }
  }
}

// Contents are compared as inflated bytes, however they were stored; a difference in
// any piece, or in the size, makes them differ and still leaves both checked to their
// ends (a bad Adler-32 is only seen there).
TEST(EntryStreamTest, CompareEntriesComparesTheInflatedBytes) {
  const ByteVector content = Mixed(300000, 43);
  const uint32_t n = uint32_t(content.size());
  auto changed = [&](size_t at) {
    ByteVector bytes = content;
    bytes[at] ^= 0x01;
    return bytes;
  };
  const ByteVector level9 = test::ZlibStream(content, 9);
  const ByteVector shorter = test::ZlibStream(ByteVector(content.begin(), content.end() - 1), 9);
  const ByteVector big = Mixed(2 * kMiB + 300, 44);
  ByteVector bigChanged = big;
  bigChanged.back() ^= 0x80;
  const uint32_t bigSize = uint32_t(big.size());
  struct CompareCase {
    const char* label;
    ByteVector first;
    uint32_t firstSize;
    ByteVector second;
    uint32_t secondSize;
    bool firstOk, secondOk, same;
  };
  const std::vector<CompareCase> cases = {
      {"the same stream", level9, n, level9, n, true, true, true},
      {"level 1 and level 9", test::ZlibStream(content, 1), n, level9, n, true, true, true},
      {"stored blocks and level 9", test::ZlibStream(content, 0), n, level9, n, true, true, true},
      {"first byte differs", test::ZlibStream(changed(0), 9), n, level9, n, true, true, false},
      {"a middle byte differs", level9, n, test::ZlibStream(changed(n / 2), 1), n, true, true, false},
      {"last byte differs", level9, n, test::ZlibStream(changed(n - 1), 9), n, true, true, false},
      {"one byte shorter", level9, n, shorter, n - 1, true, true, false},
      {"one byte longer", shorter, n - 1, level9, n, true, true, false},
      {"differs at once, second bad at its end", test::ZlibStream(changed(0), 9), n,
       test::WithBadAdler(level9), n, true, false, false},
      {"first bad at its end, other size", test::WithBadAdler(level9), n, shorter, n - 1, false, true, false},
      {"first cut short, second goes on", test::Truncated(level9, level9.size() / 2), n, level9, n, false, true,
       false},
      {"made in blocks and in one call", BlockedStream(big, 1), bigSize, test::ZlibStream(big, 9), bigSize, true,
       true, true},
      {"made in blocks, last byte differs", BlockedStream(big, 1), bigSize, test::ZlibStream(bigChanged, 6),
       bigSize, true, true, false},
  };
  for (const CompareCase& c : cases) {
    SCOPED_TRACE(c.label);
    StoredEntry first(c.first, c.firstSize);
    StoredEntry second(c.second, c.secondSize);
    EntryComparison compared = CompareEntries(first.archive.data(), first.entry, second.archive.data(), second.entry);
    EXPECT_EQ(compared.first, c.firstOk ? StreamStatus::Ok : StreamStatus::Corrupt);
    EXPECT_EQ(compared.second, c.secondOk ? StreamStatus::Ok : StreamStatus::Corrupt);
    EXPECT_EQ(compared.same, c.same);
  }
}

TEST(EntryStreamTest, RefusedEntriesAreRefusedBeforeAnythingIsSetUp) {
  // A stream of a million zeros is about a thousand bytes: right at the DEFLATE limit.
  const ByteVector zeros(kMiB, 0);
  const ByteVector stream = test::ZlibStream(zeros, 9);
  const uint32_t limit = uint32_t(kMaxInflateRatio * stream.size());
  ASSERT_GE(limit, zeros.size());
  struct RatioCase {
    const char* label;
    ByteVector stored;
    uint32_t size;
    bool refused;  // refused up front: nothing reserved, no zlib set-up
  };
  const std::vector<RatioCase> cases = {
      {"at the limit", stream, limit, false},
      {"one past the limit", stream, limit + 1, true},
      {"4 GiB - 1", stream, 0xFFFFFFFFu, true},
      {"no stored bytes", {}, 0, true},
  };
  for (const RatioCase& c : cases) {
    SCOPED_TRACE(c.label);
    StoredEntry stored(c.stored, c.size);
    EXPECT_EQ(EntryCannotInflate(stored.entry), c.refused);
    SetupHookScope hooks(false, false);
    CByteBuffer out;
    EXPECT_EQ(InflateEntry(stored.archive.data(), stored.entry, out), StreamStatus::Corrupt);
    EXPECT_EQ(out.capacity == 0, c.refused);
    EXPECT_EQ(CheckEntry(stored.archive.data(), stored.entry), StreamStatus::Corrupt);
    // Against a good stream: only that one is set up.
    const StoredEntry good(stream, uint32_t(zeros.size()));
    EntryComparison compared = CompareEntries(stored.archive.data(), stored.entry, good.archive.data(), good.entry);
    EXPECT_EQ(compared.first, StreamStatus::Corrupt);
    EXPECT_EQ(compared.second, StreamStatus::Ok);
    int setups = 4;
    if (c.size <= 2 * kMiB) {  // a file of that size to compare with
      ByteVector file(c.size, 0);
      EXPECT_FALSE(EntryGivesBytes(stored.archive.data(), stored.entry, file.data(), c.size));
      setups = 5;
    }
    EXPECT_EQ(SetupHookScope::inflating(), c.refused ? 1 : setups);
  }
}

// The whole archive's bound: the running total of the sizes of the entries that could
// be inflated at all, in table order, may reach 1032 times the archive's size but not
// pass it. Entries refused on their own (outside the file, no stored bytes, or claiming
// more than 1032 times their stored bytes) add nothing.
TEST(EntryStreamTest, TheEntryWhoseRunningTotalPassesTheArchiveBoundIsFound) {
  struct Record {
    uint32_t size;
    uint32_t compressedSize = 100;
    uint32_t offset = 0;
  };
  struct BoundCase {
    const char* label;
    uint32_t archiveSize;
    std::vector<Record> entries;
    uint32_t first;  // the entry that passes; the count for none
  };
  const uint32_t most = 1032 * 100;  // what 100 stored bytes may claim
  const std::vector<BoundCase> cases = {
      {"no entries", 100, {}, 0},
      {"exactly at the bound", 200, {{most}, {most}}, 2},
      {"one byte past it", 200, {{most}, {most - 1}, {2}}, 2},
      {"entries of size 0 add nothing", 100, {{most}, {0}, {0}, {0}}, 4},
      {"later entries past it too, whatever they claim", 100, {{most}, {1}, {0}, {most}, {0xFFFFFFFFu, 0, 0}}, 1},
      {"entries refused on their own add nothing", 200,
       {{0xFFFFFFFFu}, {most, 100, 101}, {5, 0}, {most + 1}, {most}, {most}}, 6},
      {"entries sharing stored bytes", 250, {{most}, {most}, {most, 100, 100}, {most, 100, 150}}, 2},
  };
  for (const BoundCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<ArcEntry> entries(c.entries.size());
    for (size_t i = 0; i < c.entries.size(); ++i) {
      std::memset(&entries[i], 0, sizeof entries[i]);
      entries[i].size = c.entries[i].size;
      entries[i].compressedSize = c.entries[i].compressedSize;
      entries[i].offset = c.entries[i].offset;
    }
    EXPECT_EQ(FirstEntryPastArchiveBound(entries.data(), uint32_t(entries.size()), c.archiveSize), c.first);
  }
  // 65535 entries of 4 GiB - 1 over the whole of a file of that size: the total passes
  // 32 bits at the second entry and the bound at the 1033rd, without wrapping.
  std::vector<ArcEntry> largest(65535);
  for (ArcEntry& entry : largest) {
    std::memset(&entry, 0, sizeof entry);
    entry.size = 0xFFFFFFFFu;
    entry.compressedSize = 0xFFFFFFFFu;
  }
  EXPECT_EQ(FirstEntryPastArchiveBound(largest.data(), 65535, 0xFFFFFFFFu), 1032u);
}

// ---- The set-up seam and memory ----

TEST(EntryStreamTest, RefusedSetUpIsNoMemoryWhenMakingAndCorruptWhenReading) {
  const ByteVector file = Mixed(3 * kMiB + 5, 51);
  const StoredEntry stored(test::ZlibStream(file, 1), uint32_t(file.size()));
  struct HookCase {
    bool refuseDeflating, refuseInflating;
  };
  for (HookCase c : {HookCase{true, false}, HookCase{false, true}}) {
    SCOPED_TRACE(c.refuseDeflating ? "deflating refused" : "inflating refused");
    const StreamStatus making = c.refuseDeflating ? StreamStatus::NoMemory : StreamStatus::Ok;
    const StreamStatus reading = c.refuseInflating ? StreamStatus::Corrupt : StreamStatus::Ok;
    SetupHookScope hooks(c.refuseDeflating, c.refuseInflating);
    CByteBuffer out = UsedBuffer(100);
    int progressCalls = 0;
    EXPECT_EQ(DeflateWhole(9, file.data(), uint32_t(file.size()), out), making);
    EXPECT_EQ(DeflateWhole(1, file.data(), uint32_t(file.size()), out, [&](uint64_t) { ++progressCalls; }), making);
    EXPECT_EQ(progressCalls, c.refuseDeflating ? 0 : 4);
    uint32_t adler = 0;
    EXPECT_EQ(DeflateBlock(9, file.data(), file.size(), 0, out, &adler), making);
    EXPECT_EQ(DeflateBlock(9, file.data(), file.size(), 3, out, &adler), making);
    if (c.refuseDeflating) {
      EXPECT_EQ(out.size, 0u);
    }
    EXPECT_EQ(InflateEntry(stored.archive.data(), stored.entry, out), reading);
    if (c.refuseInflating) {
      EXPECT_EQ(out.size, 0u);
    }
    EXPECT_EQ(CheckEntry(stored.archive.data(), stored.entry), reading);
    EXPECT_EQ(EntryGivesBytes(stored.archive.data(), stored.entry, file.data(), uint32_t(file.size())),
              !c.refuseInflating);
    // One call of the hook for every set-up, refused or not.
    EXPECT_EQ(SetupHookScope::deflating(), 4);
    EXPECT_EQ(SetupHookScope::inflating(), 3);
  }
  EXPECT_EQ(Seams().streamSetup, nullptr);
}

// The output area's storage refused after zlib has set up: the stream is ended and
// nothing is kept (the address checker's leak report covers zlib's own memory).
TEST(EntryStreamTest, OutputAreaThatCannotBeHadIsNoMemoryAndLeavesNothing) {
  const ByteVector file = Mixed(2 * kMiB + 9, 61);
  const StoredEntry stored(test::ZlibStream(file, 1), uint32_t(file.size()));
  struct AreaCase {
    const char* label;
    size_t request;  // the size of the output area's request
    std::function<StreamStatus(CByteBuffer&)> run;
  };
  uint32_t adler = 0;
  const std::vector<AreaCase> cases = {
      {"one call", test::BufferRequest(StreamBound(file.size())),
       [&](CByteBuffer& out) { return DeflateWhole(9, file.data(), uint32_t(file.size()), out); }},
      {"first block", test::BufferRequest(BlockBound(kMiB)),
       [&](CByteBuffer& out) { return DeflateBlock(1, file.data(), file.size(), 0, out, &adler); }},
      {"block with a dictionary", test::BufferRequest(BlockBound(kMiB)),
       [&](CByteBuffer& out) { return DeflateBlock(1, file.data(), file.size(), 1, out, &adler); }},
      {"last block", test::BufferRequest(BlockBound(9)),
       [&](CByteBuffer& out) { return DeflateBlock(1, file.data(), file.size(), 2, out, &adler); }},
      {"inflating", test::BufferRequest(file.size()),
       [&](CByteBuffer& out) { return InflateEntry(stored.archive.data(), stored.entry, out); }},
  };
  for (const AreaCase& c : cases) {
    SCOPED_TRACE(c.label);
    TestAllocator allocator;
    CByteBuffer out;
    allocator.FailNth(1, c.request, c.request);
    allocator.Arm();
    StreamStatus status = c.run(out);
    allocator.Disarm();
    EXPECT_EQ(status, StreamStatus::NoMemory);
    EXPECT_EQ(allocator.Failed(), 1u);
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
    EXPECT_EQ(out.size, 0u);
    EXPECT_EQ(out.data, nullptr);
  }
}

TEST(EntryStreamTest, NoBlockOfTheInputsSizeBesideTheOutput) {
  const ByteVector file = Mixed(9 * kMiB + 77, 71);
  const ByteVector stream = test::ZlibStream(file, 1);
  const StoredEntry stored(stream, uint32_t(file.size()));
  const StoredEntry other(test::ZlibStream(file, 9), uint32_t(file.size()));
  // Outputs that already have their room: then nothing of the input's size is taken.
  CByteBuffer whole = UsedBuffer(uint32_t(StreamBound(file.size())));
  CByteBuffer block = UsedBuffer(BlockBound(kMiB));
  CByteBuffer inflated = UsedBuffer(uint32_t(file.size()));
  uint32_t adler = 0;
  StreamStatus statuses[4];
  bool gives = false;
  TestAllocator allocator;
  allocator.Arm();
  statuses[0] = DeflateWhole(1, file.data(), uint32_t(file.size()), whole);
  statuses[1] = DeflateBlock(1, file.data(), file.size(), 5, block, &adler);
  statuses[2] = InflateEntry(stored.archive.data(), stored.entry, inflated);
  statuses[3] = CheckEntry(stored.archive.data(), stored.entry);
  gives = EntryGivesBytes(stored.archive.data(), stored.entry, file.data(), uint32_t(file.size()));
  EntryComparison compared = CompareEntries(stored.archive.data(), stored.entry, other.archive.data(), other.entry);
  allocator.Disarm();
  for (StreamStatus status : statuses) EXPECT_EQ(status, StreamStatus::Ok);
  EXPECT_TRUE(gives);
  EXPECT_TRUE(compared.same);
  EXPECT_LE(allocator.Largest(), size_t(65536));
  EXPECT_EQ(allocator.LiveBlocks(), 0u);
}

}  // namespace
