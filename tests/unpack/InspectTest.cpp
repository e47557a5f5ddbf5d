// Listing and verifying archives: the exact lines, the result, and that nothing is
// written. Verifying is checked at 1, 2 and 8 threads.
#include "unpack/Inspect.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/common/ArcBuilder.h"
#include "tests/common/Operations.h"
#include "tests/common/TestUtil.h"
#include "tests/common/TypeCodes.h"

namespace {

using test::ArcBuilder;
using test::ByteVector;
using test::kModel;
using test::kTexture;
using test::kUnlistedHexNamed;

// Extending the shared result with the folder's contents lets one run be checked for its outcome,
// its lines and its leftovers together.
struct InspectRun : test::InspectRun {
  std::vector<std::string> tree;  // what is in the scratch folder afterwards
};

// Lists or verifies the archive (none: a missing file) in a scratch folder of its own;
// its path shows as {arc} in the lines.
InspectRun ListOrVerify(const ArcBuilder* archive, bool verify, unsigned threads = 1) {
  test::TempDir root;
  const std::string path = root / "in.arc";
  if (archive != nullptr) archive->Write(path);
  // Aggregate initialisation fills the base part from the verify or list call and leaves `tree`
  // empty; the walk below fills it once the operation is over.
  InspectRun run = {verify ? test::RunVerify(path, threads) : test::RunList(path), {}};
  for (const auto& item : test::fs::recursive_directory_iterator(root.path()))
    run.tree.push_back(test::fs::relative(item.path(), root.path()).generic_string());
  // The scratch path differs from run to run, so it is swapped for a fixed mark before lines are
  // compared. The inner search starts again from the front after each swap, and ends because
  // `{arc}` does not contain the path.
  for (std::string& line : run.lines) {
    for (size_t at = line.find(path); at != std::string::npos; at = line.find(path)) line.replace(at, path.size(), "{arc}");
  }
  return run;
}

// A file or folder left behind by listing or verifying would appear as a further item and break
// the comparison with this.
const std::vector<std::string> kJustTheArchive = {"in.arc"};

TEST(InspectTest, ListShowsEveryEntryInTableOrder) {
  ArcBuilder arc;
  arc.Add("stage\\a01", kTexture, test::Bytes("hello, texture"));
  arc.Add("odd", kUnlistedHexNamed, test::PatternBytes(5000));
  arc.AddRecord("..\\outside", kModel, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu);  // listed as it is
  arc.Add(std::string(64, 'n'), kModel, {});
  // Stored sizes are taken from the builder, since they depend on how well zlib packs the content.
  // Entry 2 is a bare record with no stream of its own, so its numbers are written out below.
  const uint32_t s0 = uint32_t(arc.entry(0).stream.size());
  const uint32_t s1 = uint32_t(arc.entry(1).stream.size());
  const uint32_t s3 = uint32_t(arc.entry(3).stream.size());
  char line[256];
  std::vector<std::string> expected = {"      Size     Stored     Offset  Type      Name"};
  // The first stream starts at 328: 8 bytes of header and four table records of 80 bytes. The
  // second then starts at 328 + s0.
  std::snprintf(line, sizeof line, "%10u %10u %10u  3CAD8076  stage\\a01.rTexture", 14u, s0, 328u);
  expected.push_back(line);
  // A type without a known extension shows its code in the Type column, and the name stands
  // without any suffix.
  std::snprintf(line, sizeof line, "%10u %10u %10u  0ABCDEF0  odd", 5000u, s1, 328u + s0);
  expected.push_back(line);
  expected.push_back("4294967295 4294967295 4294967295  1041BD9E  ..\\outside.rModel");
  // The bare record before this one put no data in the file, so the offset adds only s0 and s1.
  // Empty content still has a zlib stream, hence size 0 beside a stored size of s3. The
  // 64-character name must come out whole.
  std::snprintf(line, sizeof line, "%10u %10u %10u  1041BD9E  %s.rModel", 0u, s3, 328u + s0 + s1,
                std::string(64, 'n').c_str());
  expected.push_back(line);
  // Sums in 64 bits: the 4 GiB entry does not wrap them.
  std::snprintf(line, sizeof line, "4 entries, %llu bytes, %llu stored.", 14ull + 5000 + 0xFFFFFFFFull,
                0ull + s0 + s1 + s3 + 0xFFFFFFFFull);
  // The byte total is 14 + 5000 + 4294967295 = 4294972309; a 32-bit sum would have come out as
  // 5013.
  expected.push_back(line);

  InspectRun run = ListOrVerify(&arc, false);
  EXPECT_TRUE(run.ok);
  EXPECT_EQ(run.lines, expected);
  EXPECT_EQ(run.tree, kJustTheArchive);
}

TEST(InspectTest, ListOfAnEmptyArchive) {
  ArcBuilder arc;
  InspectRun run = ListOrVerify(&arc, false);
  EXPECT_TRUE(run.ok);
  EXPECT_EQ(run.lines, (std::vector<std::string>{"      Size     Stored     Offset  Type      Name",
                                                 "0 entries, 0 bytes, 0 stored."}));
}

TEST(InspectTest, BadArchivesGiveTheUnpackLines) {
  struct BadCase {
    const char* label;
    std::function<void(ArcBuilder&)> spoil;  // null: no archive at all
    std::string line;
  };
  // Both entries are valid until spoiled, so each case has a single cause. The header is 8 bytes,
  // so 4 cuts it in half; the table of two records ends at 8 + 160 = 168, and 8 + 80 + 79 = 167
  // leaves it one byte short.
  const std::vector<BadCase> cases = {
      {"missing", nullptr, "Failed to load \"{arc}\"."},
      {"short header", [](ArcBuilder& a) { a.fileSize = 4; }, "Failed to read header."},
      {"wrong magic", [](ArcBuilder& a) { a.magic = 0x00435200; }, "Unexpected header fourCC."},
      {"version 5", [](ArcBuilder& a) { a.version = 5; }, "Expected archive version 4, got 5"},
      {"truncated table", [](ArcBuilder& a) { a.fileSize = 8 + 80 + 79; }, "Failed to read entries."},
  };
  for (const BadCase& c : cases) {
    // Listing and verifying must fail with the same single line, without a table heading or a
    // summary.
    for (bool verify : {false, true}) {
      SCOPED_TRACE(std::string(c.label) + (verify ? " (verify)" : " (list)"));
      ArcBuilder arc;
      arc.Add("a", kTexture, test::Bytes("a"));
      arc.Add("b", kTexture, test::Bytes("b"));
      if (c.spoil) c.spoil(arc);
      InspectRun run = ListOrVerify(c.spoil ? &arc : nullptr, verify);
      EXPECT_FALSE(run.ok);
      EXPECT_EQ(run.lines, std::vector<std::string>{c.line});
    }
  }
}

class VerifyTest : public testing::TestWithParam<unsigned> {};

TEST_P(VerifyTest, ReportsEachBadEntryInTableOrder) {
  const ByteVector content = test::PatternBytes(40000, 5);
  const uint32_t n = uint32_t(content.size());
  ArcBuilder arc;
  arc.Add("good", kTexture, content);
  arc.AddStream("adler", kTexture, test::WithBadAdler(test::ZlibStream(content)), n);
  // The claimed size must match exactly: this stream gives 40000 bytes where the entry says 40001,
  // and the next one says 39999.
  arc.AddStream("short", kModel, test::ZlibStream(content), n + 1);
  arc.AddStream("long", kModel, test::ZlibStream(content), n - 1);
  arc.AddStream("gzip", kModel, test::GzipStream(content), n);
  arc.Add("unknown but fine", kUnlistedHexNamed, content);
  arc.AddStream("unknown and cut", kUnlistedHexNamed, test::Truncated(test::ZlibStream(content), 9), n);
  // The stream is good here, so the `..` folder in the name is the only reason for its line.
  arc.Add("a\\..\\b", kTexture, content);
  // The end of this entry passes 32 bits: 0xFFFFFFC0 + 100 would wrap to 36 and seem to lie inside
  // the file, so the bounds check must not add in 32 bits.
  arc.AddRecord("bounds", kTexture, 100, 100, 0xFFFFFFC0u);
  // Zero bytes at offset 8 lie within the file, but no bytes at all are not a zlib stream, even
  // for a size of 0. "good too" below also has no content, yet passes because its stream is real.
  arc.AddRecord("empty", kTexture, 0, 0, 8);
  arc.AddStream("bomb", kTexture, test::ZlibStream({0, 0, 0}), 0x7FFFFFFFu);
  arc.Add("good too", kModel, {});
  // These good entries give several threads work to share, so the order of the lines is tested
  // when jobs can finish out of turn. With the 12 above they make the 52 checked.
  for (int i = 0; i < 40; ++i) arc.Add("filler" + std::to_string(i), kTexture, test::PatternBytes(3000, i));

  InspectRun run = ListOrVerify(&arc, true, GetParam());
  EXPECT_FALSE(run.ok);
  EXPECT_EQ(run.lines, (std::vector<std::string>{
                           "Entry \"adler\": corrupt stream.",
                           "Entry \"short\": corrupt stream.",
                           "Entry \"long\": corrupt stream.",
                           "Entry \"gzip\": corrupt stream.",
                           "Entry \"unknown and cut\": corrupt stream.",
                           "Entry \"a\\..\\b\": unsafe name.",
                           "Entry \"bounds\": out of file bounds.",
                           "Entry \"empty\": corrupt stream.",
                           "Entry \"bomb\": corrupt stream.",
                           "52 entries checked, 9 bad.",
                       }));
  EXPECT_EQ(run.tree, kJustTheArchive);
}

TEST_P(VerifyTest, CleanArchivePasses) {
  ArcBuilder arc(test::ArcLayout::Writer);
  // Sizes run from 0 to 29000 bytes and levels from 0 to 9, so an empty entry and differently
  // packed streams must all pass.
  for (int i = 0; i < 30; ++i)
    arc.Add("dir\\f" + std::to_string(i), i % 3 ? kTexture : kUnlistedHexNamed, test::PatternBytes(1000 * size_t(i), i), i % 10);
  InspectRun run = ListOrVerify(&arc, true, GetParam());
  EXPECT_TRUE(run.ok);
  EXPECT_EQ(run.lines, std::vector<std::string>{"30 entries checked, 0 bad."});
  EXPECT_EQ(run.tree, kJustTheArchive);
}

// Where the system cannot hold a name as given (on Windows a colon, a reserved
// character, a folder's trailing dot or space, a device), verifying counts it as unsafe,
// as unpacking passes it over; elsewhere such names are plain file names.
TEST_P(VerifyTest, NamesTheSystemCannotHoldAreUnsafe) {
  // Asking the path type at run time keeps both expectations in one test, compiled on each system.
  const bool windows = test::fs::path::preferred_separator == '\\';
  ArcBuilder arc;
  const std::vector<std::string> names = {"a:b", "what?", "ver1.\\tex", "space \\tex", "CONIN$"};
  arc.Add("good", kTexture, test::Bytes("good"));
  for (const std::string& name : names) arc.Add(name, kTexture, test::Bytes(name));
  // The dot is not last once the extension is added: the file would be `tex.rModel`, which can be
  // held everywhere.
  arc.Add("tex.", kModel, test::Bytes("held"));
  InspectRun run = ListOrVerify(&arc, true, GetParam());
  std::vector<std::string> expected;
  if (windows) {
    for (const std::string& name : names) expected.push_back("Entry \"" + name + "\": unsafe name.");
  }
  // The count is taken before this line joins the list, so it is the number of unsafe names: 5 on
  // Windows, otherwise 0. The 7 are "good", the five names and "tex.".
  expected.push_back("7 entries checked, " + std::to_string(expected.size()) + " bad.");
  EXPECT_EQ(run.lines, expected);
  EXPECT_EQ(run.ok, !windows);
  EXPECT_EQ(run.tree, kJustTheArchive);
}

TEST(InspectFrontEndTest, ExitStatuses) {
  test::TempDir root;
  ArcBuilder good;
  good.Add("a", kTexture, test::Bytes("a"));
  good.Add("u", kUnlistedHexNamed, test::Bytes("u"));
  good.Write(root / "good.arc");
  ArcBuilder corrupt;
  corrupt.AddStream("c", kTexture, test::WithBadAdler(test::ZlibStream(test::Bytes("c"))), 1);
  corrupt.Write(root / "corrupt.arc");
  ArcBuilder cut;
  cut.Add("a", kTexture, test::Bytes("a"));
  // The 8-byte header is whole, but only 12 bytes of the 80-byte record follow, so the failure
  // comes from the table.
  cut.fileSize = 20;
  cut.Write(root / "cut.arc");
  struct StatusCase {
    std::vector<std::string> args;
    int status;
    std::string lastLine;
  };
  // A corrupt stream fails only `-verify`; listing it still exits with 0. One byte of content is
  // stored in 9: 2 of zlib header, 3 of deflate data and 4 of checksum, which makes 18 for the two
  // entries of good.arc.
  const std::vector<StatusCase> cases = {
      {{"-list", root / "good.arc"}, 0, "2 entries, 2 bytes, 18 stored."},
      {{"-list", root / "corrupt.arc"}, 0, "1 entries, 1 bytes, 9 stored."},
      {{"-list", root / "cut.arc"}, 1, "Failed to read entries."},
      {{"-verify", root / "good.arc", "-j", "3"}, 0, "2 entries checked, 0 bad."},
      {{"-verify", root / "corrupt.arc"}, 1, "1 entries checked, 1 bad."},
      {{"-verify", root / "cut.arc"}, 1, "Failed to read entries."},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    test::ToolRun run = test::RunInProcess(c.args);
    EXPECT_EQ(run.status, c.status);
    std::vector<std::string> lines = test::Lines(run.out);
    // Stops here if nothing was printed, as `back()` on an empty vector is undefined.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.lastLine);
  }
  EXPECT_EQ(test::ListFiles(root.path()), (std::vector<std::string>{"corrupt.arc", "cut.arc", "good.arc"}));
}

// Only the `TEST_P` cases of `VerifyTest` are repeated per thread count; the plain `TEST` cases
// above run once.
INSTANTIATE_TEST_SUITE_P(Threads, VerifyTest, testing::Values(1u, 2u, 8u), test::ThreadsName());

}  // namespace
