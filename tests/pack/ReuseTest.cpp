// Packing with an earlier archive to reuse: unchanged files take their old streams as
// they are, the rest are compressed; the archive's layout, lines and status are those
// of the same pack without it; an archive that cannot be used is never fatal.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "arc/ArcFormat.h"
#include "arc/ArcReader.h"
#include "pack/Pack.h"
#include "support/FileHelpers.h"
#include "tests/common/ArcBuilder.h"
#include "tests/common/Operations.h"
#include "tests/common/TestAllocator.h"
#include "tests/common/TestUtil.h"
#include "tests/common/TypeCodes.h"
#include "unpack/Unpack.h"

namespace {

namespace fs = std::filesystem;
using test::ArcBuilder;
using test::ByteVector;
using test::PackRun;

// A pack that takes streams from `reuse` ("" for none), at these settings (keep: both
// keep options).
PackRun PackReusing(const std::string& source, const std::string& output, const std::string& reuse,
                    unsigned threads = 0, int level = 9, bool keep = false) {
  PackOptions options;
  options.threads = threads;
  options.level = level;
  options.keepOrder = keep;
  options.keepUnknown = keep;
  options.reuse = reuse.empty() ? nullptr : reuse.c_str();
  return test::RunPack(source, output, options);
}

struct Table {
  std::vector<ArcEntry> entries;
  ByteVector bytes;
  ByteVector Stored(const ArcEntry& e) const {
    return ByteVector(bytes.begin() + e.offset, bytes.begin() + e.offset + e.compressedSize);
  }
};

Table ReadTable(const std::string& path) {
  Table table;
  table.bytes = test::ReadBytes(path);
  CByteBuffer archive;
  EXPECT_TRUE(test::ReadInto(path, archive));
  ArcHeader header;
  TArray<ArcEntry> entries;
  EXPECT_EQ(ReadArcTable(archive, header, entries), ArcReadStatus::Ok);
  for (uint32_t i = 0; i < entries.count; ++i) table.entries.push_back(entries[i]);
  return table;
}

void WriteTree(const fs::path& src, const std::map<std::string, ByteVector>& files) {
  for (const auto& [name, content] : files) test::WriteBytes(src / name, content);
}

const std::map<std::string, ByteVector> kTree = {
    {"a.rTexture", test::PatternBytes(40000, 1)},
    {"b.rModel", test::PatternBytes(70000, 2)},
    {"sub/c.rTexture", test::PatternBytes(5000, 3)},
    {"sub/c.rModel", test::PatternBytes(9000, 4)},
    {"empty.rModel", {}},
};

TEST(ReuseTest, AnArchiveOfThisToolGivesTheSameArchiveByteForByte) {
  test::TempDir dir;
  WriteTree(dir.path() / "src", kTree);
  for (int level : {9, 1}) {
    SCOPED_TRACE(level);
    ASSERT_TRUE(PackReusing(dir / "src", dir / "first.arc", "", 0, level).ok);
    const ByteVector first = test::ReadBytes(dir / "first.arc");
    for (unsigned threads : {1u, 2u, 8u}) {
      SCOPED_TRACE(threads);
      PackRun run = PackReusing(dir / "src", dir / "again.arc", dir / "first.arc", threads, level);
      EXPECT_TRUE(run.ok);
      EXPECT_EQ(run.reused, kTree.size()) << "every stream was taken as it was";
      EXPECT_TRUE(test::ReadBytes(dir / "again.arc") == first);
    }
  }
}

TEST(ReuseTest, TheOutputItselfMayBeTheArchiveToReuse) {
  test::TempDir dir;
  WriteTree(dir.path() / "src", kTree);
  ASSERT_TRUE(PackReusing(dir / "src", dir / "stage.arc", "").ok);
  const ByteVector first = test::ReadBytes(dir / "stage.arc");
  test::WriteBytes(dir.path() / "src" / "b.rModel", test::PatternBytes(70000, 99));
  PackRun run = PackReusing(dir / "src", dir / "stage.arc", dir / "stage.arc", 4);
  EXPECT_TRUE(run.ok);
  EXPECT_EQ(run.reused, kTree.size() - 1);
  // The same as a pack of the changed tree without reuse.
  ASSERT_TRUE(PackReusing(dir / "src", dir / "plain.arc", "").ok);
  EXPECT_TRUE(test::ReadBytes(dir / "stage.arc") == test::ReadBytes(dir / "plain.arc"));
  EXPECT_EQ(test::ListFiles(dir.path()).size(), kTree.size() + 2) << "no temporary file is left";
}

// The modding workflow: an archive made elsewhere at another level, unpacked with both
// keep options, one file changed, packed again with both and the original to reuse.
TEST(ReuseTest, ForeignLevelRoundTripKeepsEveryUntouchedStream) {
  test::TempDir dir;
  ArcBuilder original(test::ArcLayout::Writer);
  original.Add("stage\\a01", test::kTexture, test::PatternBytes(30000, 5), 6);
  original.Add("msg\\intro", test::kModel, test::PatternBytes(12000, 6), 6);
  original.Add("odd", test::kUnlistedHexNamed, test::PatternBytes(7000, 7), 6);
  original.Add("stage\\a02", test::kTexture, test::PatternBytes(25000, 8), 6);
  original.Write(dir / "game.arc");
  UnpackOptions unpack;
  unpack.keepOrder = true;
  unpack.keepUnknown = true;
  ASSERT_TRUE(test::RunUnpack(dir / "game.arc", dir / "mod", unpack).ok);
  const ByteVector changed = test::PatternBytes(31000, 50);
  test::WriteBytes(dir.path() / "mod" / "msg" / "intro.rModel", changed);
  for (unsigned threads : {1u, 8u}) {
    SCOPED_TRACE(threads);
    PackRun run = PackReusing(dir / "mod", dir / "new.arc", dir / "game.arc", threads, 9, true);
    EXPECT_TRUE(run.ok);
    EXPECT_EQ(run.reused, 3u);
    Table before = ReadTable(dir / "game.arc");
    Table after = ReadTable(dir / "new.arc");
    ASSERT_EQ(after.entries.size(), before.entries.size());
    for (size_t i = 0; i < before.entries.size(); ++i) {
      const ArcEntry& old = before.entries[i];
      const ArcEntry& now = after.entries[i];
      SCOPED_TRACE(ArcEntryName(old).text);
      EXPECT_STREQ(ArcEntryName(now).text, ArcEntryName(old).text);
      EXPECT_EQ(now.typeCode, old.typeCode);
      if (i == 1) {
        EXPECT_EQ(now.size, changed.size());
        EXPECT_TRUE(after.Stored(now) == test::ZlibStream(changed, 9)) << "the changed file is compressed anew";
      } else {
        EXPECT_EQ(now.size, old.size);
        EXPECT_EQ(now.compressedSize, old.compressedSize);
        EXPECT_TRUE(after.Stored(now) == before.Stored(old)) << "the untouched stream is the original's";
      }
    }
    EXPECT_TRUE(test::RunVerify(dir / "new.arc", 2).ok);
  }
}

TEST(ReuseTest, AnArchiveThatCannotBeUsedIsNeverFatal) {
  test::TempDir dir;
  WriteTree(dir.path() / "src", kTree);
  ASSERT_TRUE(PackReusing(dir / "src", dir / "plain.arc", "").ok);
  const ByteVector plain = test::ReadBytes(dir / "plain.arc");
  test::WriteAll(dir.path() / "bad-magic.arc", "XYZ\0\4\0\0\0");
  ArcBuilder shortTable;
  shortTable.AddRecord("a", test::kTexture, 10, 10, 0);
  shortTable.fileSize = 20;
  shortTable.Write(dir / "short-table.arc");
  fs::create_directory(dir.path() / "a-folder.arc");
  for (const char* name : {"missing.arc", "bad-magic.arc", "short-table.arc", "a-folder.arc"}) {
    SCOPED_TRACE(name);
    const std::string reuse = dir / name;
    PackRun run = PackReusing(dir / "src", dir / "out.arc", reuse, 2);
    EXPECT_TRUE(run.ok);
    EXPECT_EQ(run.reused, 0u);
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.front(), "Can't reuse \"" + reuse + "\", packing every file.");
    EXPECT_EQ(run.lines.size(), kTree.size() + 2) << "one line more than a plain pack";
    EXPECT_TRUE(test::ReadBytes(dir / "out.arc") == plain);
  }
}

TEST(ReuseTest, ABadEntryIsNotReusedAndNeedsNoLine) {
  const ByteVector a = test::PatternBytes(40000, 1);
  const ByteVector b = test::PatternBytes(5000, 2);
  struct Case {
    const char* what;
    std::function<void(ArcBuilder&)> build;  // adds the entries for a.rTexture (and b.rModel)
    uint32_t reused;
  };
  const std::vector<Case> cases = {
      {"a good pair", [&](ArcBuilder& arc) { arc.Add("a", test::kTexture, a, 6); }, 1},
      {"a corrupt stream", [&](ArcBuilder& arc) { arc.AddStream("a", test::kTexture, test::Truncated(test::ZlibStream(a), 9), 40000); }, 0},
      {"a wrong checksum", [&](ArcBuilder& arc) { arc.AddStream("a", test::kTexture, test::WithBadAdler(test::ZlibStream(a)), 40000); }, 0},
      {"other bytes", [&](ArcBuilder& arc) { arc.Add("a", test::kTexture, b, 6); }, 0},
      {"the right bytes under a wrong size", [&](ArcBuilder& arc) { arc.AddStream("a", test::kTexture, test::ZlibStream(a), 39999); }, 0},
      {"stored bytes past the end", [&](ArcBuilder& arc) { arc.AddRecord("a", test::kTexture, 500, 40000, 1u << 30); }, 0},
      {"the right bytes under another type", [&](ArcBuilder& arc) { arc.Add("a", test::kModel, a, 6); }, 0},
      {"a gzip stream", [&](ArcBuilder& arc) { arc.AddStream("a", test::kTexture, test::GzipStream(a), 40000); }, 0},
      // The pairing is by table order alone: a bad first entry is no reason to look
      // further, and a good second one of the same name and type is not taken.
      {"a bad first of two", [&](ArcBuilder& arc) {
         arc.AddStream("a", test::kTexture, test::WithBadAdler(test::ZlibStream(a)), 40000);
         arc.Add("a", test::kTexture, a, 6);
       }, 0},
      {"a good first of two", [&](ArcBuilder& arc) {
         arc.Add("a", test::kTexture, a, 6);
         arc.AddStream("a", test::kTexture, test::WithBadAdler(test::ZlibStream(a)), 40000);
       }, 1},
      // Two entries on one stream: the file it gives takes it, the other is compressed.
      {"one stream for two entries", [&](ArcBuilder& arc) {
         ArcBuilder::Entry& shared = arc.AddRecord("b", test::kModel, 0, 40000, 0);
         arc.Add("a", test::kTexture, a, 6);
         shared.offset = arc.StreamOffset(1);
         shared.compressedSize = uint32_t(test::ZlibStream(a, 6).size());
       }, 1},
  };
  test::TempDir dir;
  test::WriteBytes(dir.path() / "src" / "a.rTexture", a);
  test::WriteBytes(dir.path() / "src" / "b.rModel", b);
  ASSERT_TRUE(PackReusing(dir / "src", dir / "plain.arc", "").ok);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArcBuilder arc;
    c.build(arc);
    arc.Write(dir / "old.arc");
    PackRun run = PackReusing(dir / "src", dir / "out.arc", dir / "old.arc", 2);
    EXPECT_TRUE(run.ok);
    EXPECT_EQ(run.lines, (std::vector<std::string>{"Added \"a.rTexture\".", "Added \"b.rModel\".",
                                                   "Wrote \"" + (dir / "out.arc") + "\"."}));
    EXPECT_EQ(run.reused, c.reused);
    if (c.reused == 0) {
      EXPECT_TRUE(test::ReadBytes(dir / "out.arc") == test::ReadBytes(dir / "plain.arc"));
    }
    EXPECT_TRUE(test::RunVerify(dir / "out.arc", 1).ok);
  }
}

TEST(ReuseTest, LargeFilesTakeTheirOldStreamOrAreMadeInBlocks) {
  test::TempDir dir;
  ByteVector big(9u << 20);
  for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t((i * 2654435761u) >> 13);
  test::WriteBytes(dir.path() / "src" / "big.rMovie", big);
  test::WriteAll(dir.path() / "src" / "small.rModel", "small");
  ASSERT_TRUE(PackReusing(dir / "src", dir / "first.arc", "", 4, 1).ok);
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    PackRun same = PackReusing(dir / "src", dir / "same.arc", dir / "first.arc", threads, 1);
    EXPECT_EQ(same.reused, 2u);
    EXPECT_TRUE(test::ReadBytes(dir / "same.arc") == test::ReadBytes(dir / "first.arc"));
  }
  big[5u << 20] ^= 0xFF;
  test::WriteBytes(dir.path() / "src" / "big.rMovie", big);
  ASSERT_TRUE(PackReusing(dir / "src", dir / "plain.arc", "", 4, 1).ok);
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    PackRun changed = PackReusing(dir / "src", dir / "changed.arc", dir / "first.arc", threads, 1);
    EXPECT_EQ(changed.reused, 1u);
    EXPECT_TRUE(test::ReadBytes(dir / "changed.arc") == test::ReadBytes(dir / "plain.arc"));
  }
}

// An archive made to hurt: entries that claim 4 GiB, all on one tiny stream, names that
// climb out, a table that overlaps its own data. The pack goes on as without it, and
// asks for no more memory than a plain pack does (no comparison inflates more than the
// file, nor holds what it inflates).
TEST(ReuseTest, AHostileArchiveCostsNothingAPlainPackWouldNot) {
  test::TempDir dir;
  WriteTree(dir.path() / "src", kTree);
  ArcBuilder hostile;
  const ByteVector tiny = test::ZlibStream(test::Bytes("x"));
  test::ArcBuilder::Entry& first = hostile.AddStream("a", test::kTexture, tiny, 0xFFFFFFFFu);
  (void)first;
  hostile.AddRecord("b", test::kModel, uint32_t(tiny.size()), 70000, 8);  // inside the table
  hostile.AddRecord("..\\sub\\c", test::kTexture, 5, 5000, 0);
  hostile.AddStream("sub\\c", test::kTexture, test::ZlibStream(ByteVector(1u << 20, 0)), 5000);
  hostile.AddRecord("empty", test::kModel, 0xFFFFFFFFu, 0, 0);
  hostile.Write(dir / "hostile.arc");
  auto largestOf = [&](const std::string& reuse) {
    test::TestAllocator allocator;
    allocator.Arm();
    PackRun run = PackReusing(dir / "src", dir / "out.arc", reuse, 2);
    allocator.Disarm();
    EXPECT_TRUE(run.ok);
    EXPECT_EQ(run.reused, 0u);
    return allocator.Largest();
  };
  size_t plain = largestOf("");
  const ByteVector plainArchive = test::ReadBytes(dir / "out.arc");
  size_t hurt = largestOf(dir / "hostile.arc");
  // The reuse archive itself is read whole: it is the one block allowed beyond.
  EXPECT_LE(hurt, std::max<size_t>(plain, fs::file_size(dir.path() / "hostile.arc") + 8192));
  EXPECT_TRUE(test::ReadBytes(dir / "out.arc") == plainArchive);
}

// A dropped folder reuses the archive the drop replaces, unless told not to; each of
// several folders its own.
TEST(ReuseTest, ADroppedFolderReusesItsOwnArchive) {
  test::TempDir dir;
  const ByteVector a = test::PatternBytes(20000, 1);
  for (const char* folder : {"one", "two"}) {
    test::WriteBytes(dir.path() / folder / "a.rTexture", a);
    ArcBuilder old(test::ArcLayout::Writer);
    old.Add("a", test::kTexture, a, 6);  // a level no pack of this tool makes
    old.Write(dir / (std::string(folder) + ".arc"));
  }
  const ByteVector level6 = test::ZlibStream(a, 6);
  const ByteVector level9 = test::ZlibStream(a, 9);
  auto streamOf = [&](const char* folder) {
    Table table = ReadTable(dir / (std::string(folder) + ".arc"));
    return table.Stored(table.entries.at(0));
  };
  test::ToolRun run = test::RunInProcess({dir / "one", dir / "two"});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(streamOf("one") == level6);
  EXPECT_TRUE(streamOf("two") == level6);
  run = test::RunInProcess({dir / "one", "-no-reuse"});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(streamOf("one") == level9);
  // Another archive named after the dropped folder.
  run = test::RunInProcess({dir / "one", "-reuse", dir / "two.arc"});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(streamOf("one") == level6);
  // Without a file after it, -reuse is a usage error.
  EXPECT_EQ(test::RunInProcess({dir / "one", "-reuse"}).status, 2);
  EXPECT_EQ(test::RunInProcess({"-pack", dir / "one", dir / "x.arc", "-reuse"}).status, 2);
}

}  // namespace
