// The whole archive's bound, as unpacking and verifying meet it: entries whose stored
// bytes do not overlap can claim no more, together, than 1032 times the archive's size,
// so entries that share one stream stop at the entry that passes it, without anything
// inflated for it or after it; distinct entries close to the bound are untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "arc/ArcFormat.h"
#include "arc/EntryStream.h"
#include "tests/common/ArcBuilder.h"
#include "tests/common/Operations.h"
#include "tests/common/Seams.h"
#include "tests/common/TestUtil.h"
#include "tests/common/TypeCodes.h"

namespace {

namespace fs = std::filesystem;
using test::ArcBuilder;
using test::ByteVector;

struct BoundRun {
  bool ok;
  std::vector<std::string> lines;
  int inflated;
};

BoundRun UnpackWith(const std::string& archive, const std::string& out, unsigned threads) {
  UnpackOptions options;
  options.threads = threads;
  test::InflateCounter counter;
  test::UnpackRun run = test::RunUnpack(archive, out, options);
  return {run.ok, run.lines, counter.count()};
}

BoundRun VerifyWith(const std::string& archive, unsigned threads) {
  test::InflateCounter counter;
  test::InspectRun run = test::RunVerify(archive, threads);
  return {run.ok, run.lines, counter.count()};
}

std::string Name(uint32_t i) { return "e" + std::to_string(i); }

class ArchiveBoundTest : public testing::TestWithParam<unsigned> {};

// 200 entries over one stream of 256 KiB of zeros, each a good entry on its own. The
// entry at which the total passes the bound is of unknown type and the next one has an
// unsafe name: both keep their own lines in unpack, and the one after them is the
// first that unpack would extract. The last entry's bytes lie outside the file.
TEST_P(ArchiveBoundTest, EntriesOnOneStreamStopAtTheEntryThatPassesTheBound) {
  const unsigned threads = GetParam();
  constexpr uint32_t kCount = 200;
  constexpr uint32_t kSize = 256 << 10;
  const ByteVector zeros(kSize, 0);
  ArcBuilder arc;
  arc.AddStream(Name(0), test::kModel, test::ZlibStream(zeros), kSize);
  const uint32_t stored = uint32_t(arc.entry(0).stream.size());
  for (uint32_t i = 1; i < kCount; ++i) arc.AddRecord(Name(i), test::kModel, stored, kSize, 0);
  for (uint32_t i = 1; i < kCount; ++i) arc.entry(i).offset = arc.StreamOffset(0);
  arc.entry(kCount - 1).offset = arc.DataEnd();
  // Every entry claims the same size, so the total passes 1032 times the file at this one.
  const uint32_t first = uint32_t(kMaxInflateRatio * arc.DataEnd() / kSize);
  ASSERT_GT(first, 0u);
  ASSERT_LT(first + 3, kCount - 1) << "the fixture must pass the bound well before its end";
  arc.entry(first).typeCode = test::kUnlistedHostile;
  arc.entry(first + 1).name = "..\\" + Name(first + 1);

  test::TempDir dir;
  arc.Write(dir / "in.arc");
  ASSERT_EQ(fs::file_size(dir / "in.arc"), arc.DataEnd());

  BoundRun unpacked = UnpackWith(dir / "in.arc", dir / "out", threads);
  std::vector<std::string> lines;
  std::vector<std::string> files;
  for (uint32_t i = 0; i < first; ++i) {
    lines.push_back("Extracting " + Name(i));
    files.push_back(Name(i) + ".rModel");
  }
  lines.push_back("Entry \"" + Name(first) + "\" has unknown type.");
  lines.push_back("Entry \"..\\" + Name(first + 1) + "\" has an unsafe name, skipping.");
  lines.push_back("Extracting " + Name(first + 2));
  lines.push_back("Failed to decompress.");
  EXPECT_EQ(unpacked.lines, lines);
  EXPECT_FALSE(unpacked.ok);
  std::sort(files.begin(), files.end());
  EXPECT_EQ(test::ListFiles(dir.path() / "out"), files);
  EXPECT_TRUE(test::ReadBytes(dir.path() / "out" / (Name(first - 1) + ".rModel")) == zeros);
  EXPECT_EQ(unpacked.inflated, int(first)) << "only the entries before the bound are inflated";

  // Verify names that entry and every later one, the unsafe name and the bytes outside
  // the file as such, and checks only the entries before it.
  BoundRun verified = VerifyWith(dir / "in.arc", threads);
  lines.clear();
  for (uint32_t i = first; i < kCount; ++i) {
    const char* fault = i == first + 1 ? "unsafe name" : i == kCount - 1 ? "out of file bounds" : "corrupt stream";
    std::string name = i == first + 1 ? "..\\" + Name(i) : Name(i);
    lines.push_back("Entry \"" + name + "\": " + fault + ".");
  }
  lines.push_back(std::to_string(kCount) + " entries checked, " + std::to_string(kCount - first) + " bad.");
  EXPECT_EQ(verified.lines, lines);
  EXPECT_FALSE(verified.ok);
  EXPECT_EQ(verified.inflated, int(first));
}

// Two distinct entries of 16 MiB of zeros each claim about 99% of what the archive can
// give: both unpack and verify as ever.
TEST_P(ArchiveBoundTest, DistinctEntriesCloseToTheBoundAreUntouched) {
  const unsigned threads = GetParam();
  const ByteVector zeros(size_t(16) << 20, 0);
  ArcBuilder arc;
  arc.Add("a", test::kModel, zeros);
  arc.Add("b", test::kTexture, zeros);
  const uint64_t total = 2 * zeros.size();
  const uint64_t bound = kMaxInflateRatio * arc.DataEnd();
  ASSERT_LE(total, bound);
  ASSERT_GT(total, bound / 100 * 98) << "the fixture must come close to the bound";

  test::TempDir dir;
  arc.Write(dir / "in.arc");
  BoundRun unpacked = UnpackWith(dir / "in.arc", dir / "out", threads);
  EXPECT_EQ(unpacked.lines, (std::vector<std::string>{"Extracting a", "Extracting b"}));
  EXPECT_TRUE(unpacked.ok);
  EXPECT_EQ(unpacked.inflated, 2);
  EXPECT_TRUE(test::ReadBytes(dir.path() / "out" / "a.rModel") == zeros);
  EXPECT_TRUE(test::ReadBytes(dir.path() / "out" / "b.rTexture") == zeros);
  BoundRun verified = VerifyWith(dir / "in.arc", threads);
  EXPECT_EQ(verified.lines, std::vector<std::string>{"2 entries checked, 0 bad."});
  EXPECT_TRUE(verified.ok);
  EXPECT_EQ(verified.inflated, 2);
}

INSTANTIATE_TEST_SUITE_P(Threads, ArchiveBoundTest, testing::Values(1u, 8u), test::ThreadsName());

}  // namespace
