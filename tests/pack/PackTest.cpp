// The pack operation, run at 1, 2 and 8 threads: every message in its place, the
// archive byte for byte against one assembled here from zlib and the writer's
// layout, the limits on names, counts and sizes, the output replaced only when it
// was written whole, and the keep-unknown and keep-order options.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "support/TestSeams.h"
#include "arc/ArcFormat.h"
#include "pack/Pack.h"
#include "platform/Platform.h"
#include "tests/common/ArcBuilder.h"
#include "tests/common/Operations.h"
#include "tests/common/Seams.h"
#include "tests/common/TestUtil.h"
#include "tests/common/TypeCodes.h"
#include "unpack/Unpack.h"

namespace {

using test::ByteVector;
using test::kMessage;
using test::kModel;
using test::kTexture;
using test::kUnlistedHexNamed;
using test::PackRun;
using test::RunPack;
using test::fs::path;

// One expected entry: its stored name, type code and the file's bytes.
struct Expected {
  // Folders are joined by backslashes and the extension is left off, so the file sub/b.rModel is
  // expected as "sub\b". The type code alone carries what the extension said.
  std::string name;
  uint32_t typeCode;
  ByteVector content;
};

// Entries go in exactly in the order given, so callers must list them in the order the pack is
// expected to choose. Comparing the result with the whole output then checks names, codes, sizes,
// offsets, padding and streams at once. The default level of 9 has to match the level a pack uses
// when its options leave it alone.
ByteVector ExpectedArchive(const std::vector<Expected>& entries, int level = 9) {
  test::ArcBuilder arc(test::ArcLayout::Writer);
  for (const Expected& e : entries) arc.Add(e.name, e.typeCode, e.content, level);
  return arc.Build();
}

// The bytes are copied rather than read through a cast pointer, so the position needs no
// alignment. The value comes out in the machine's own byte order and nothing checks the range: at
// + 4 must not pass the end, which is why tests assert the archive's size first where it is in
// doubt.
uint32_t ReadU32(const ByteVector& bytes, size_t at) {
  uint32_t value;
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

// Offset of the first entry's data, read from the built archive.
uint32_t FirstOffset(const ByteVector& archive) { return ReadU32(archive, 8 + 76); }

// The test parameter is the thread count. Each test at each count gets a fixture of its own, and
// with it a fresh folder, so no run sees the files or the archive of another.
class PackTest : public testing::TestWithParam<unsigned> {
 protected:
  // Everything but the thread count stays at its default. Tests that need another option change
  // the copy they get back.
  PackOptions Options() const {
    PackOptions options;
    options.threads = GetParam();
    return options;
  }

  // The path is taken below "src" and may name subfolders, as in "sub/b.rModel". No test makes
  // those folders beforehand, so this relies on WriteBytes to create them.
  void Write(const std::string& relative, const ByteVector& content) {
    test::WriteBytes(dir.path() / "src" / relative, content);
  }

  // The source folder and the output lie side by side. Were the archive inside "src", a second
  // pack in the same test would find it as one more file and print a line for it.
  std::string Src() const { return dir / "src"; }
  std::string Out() const { return dir / "out.arc"; }

  test::TempDir dir;
};

// Every TEST_P in this suite runs three times, and the expectations never mention the count:
// lines, entry order and bytes must be the same for one worker as for eight.
INSTANTIATE_TEST_SUITE_P(Threads, PackTest, testing::Values(1u, 2u, 8u), test::ThreadsName());

// ---------------------------------------------------------------------------
// Which files become entries, under which names, with which messages.

struct FolderCase {
  // Used only as the trace text that tells which case failed.
  const char* what;
  std::vector<std::pair<std::string, std::string>> files;  // relative path, content
  std::vector<std::string> lines;                          // without the final "Wrote" line
  std::vector<Expected> entries;
};

// A folder's own files come before those of its subfolders, and each group is in name order, so
// "noext" precedes "a.b\c.rModel". For the extension, the text after the first dot is tried, then
// the text after the last. "a01.orig.rTexture" fails with "orig.rTexture" but succeeds with
// "rTexture", leaving the name "a01.orig"; "d.rModel.bak" fails with both "rModel.bak" and "bak"
// and is skipped. Dots in folder names do not count.
TEST_P(PackTest, FilesBecomeEntriesInListOrder) {
  const std::vector<FolderCase> cases = {
      {"the folder of the documentation",
       {{"a.rTexture", "texture bytes"}, {"notes.txt", "notes"}, {"sub/b.rModel", "model bytes"}},
       {"Added \"a.rTexture\".", "\"notes.txt\" has an unknown file extension, skipping.", "Added \"sub\\b.rModel\"."},
       {{"a", kTexture, test::Bytes("texture bytes")}, {"sub\\b", kModel, test::Bytes("model bytes")}}},
      {"one name, two types",
       {{"x.rTexture", "t"}, {"x.rModel", "m"}},
       {"Added \"x.rModel\".", "Added \"x.rTexture\"."},
       {{"x", kModel, test::Bytes("m")}, {"x", kTexture, test::Bytes("t")}}},
      {"a bare extension gives an empty name",
       {{".rTexture", "bare"}},
       {"Added \".rTexture\"."},
       {{"", kTexture, test::Bytes("bare")}}},
      {"an earlier archive in the folder is skipped",
       {{"old.arc", "ARC"}, {"m.rMessage", "msg"}},
       {"Added \"m.rMessage\".", "\"old.arc\" has an unknown file extension, skipping."},
       {{"m", kMessage, test::Bytes("msg")}}},
      {"extensions in any letter case",
       {{"a.RTEXTURE", "1"}, {"b.rmodel", "2"}, {"c.RmOdEl", "3"}},
       {"Added \"a.RTEXTURE\".", "Added \"b.rmodel\".", "Added \"c.RmOdEl\"."},
       {{"a", kTexture, test::Bytes("1")}, {"b", kModel, test::Bytes("2")}, {"c", kModel, test::Bytes("3")}}},
      {"the extension starts at the file name's first dot, else at its last",
       {{"a.b/c.rModel", "1"}, {"d.rModel.bak", "2"}, {"noext", "3"}, {"a01.orig.rTexture", "4"}},
       {"Added \"a01.orig.rTexture\".", "\"d.rModel.bak\" has an unknown file extension, skipping.",
        "\"noext\" has an unknown file extension, skipping.", "Added \"a.b\\c.rModel\"."},
       {{"a01.orig", kTexture, test::Bytes("4")}, {"a.b\\c", kModel, test::Bytes("1")}}},
      {"an empty file",
       {{"empty.rModel", ""}},
       {"Added \"empty.rModel\"."},
       {{"empty", kModel, {}}}},
  };
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder per case, since files left over from an earlier case would become entries of
    // the next.
    test::TempDir scratch;
    for (const auto& [relative, content] : c.files) test::WriteAll(scratch.path() / "src" / relative, content);
    const std::string source = scratch / "src";
    const std::string output = scratch / "out.arc";
    PackRun run = RunPack(source, output, Options());
    std::vector<std::string> lines = c.lines;
    // The output path differs from run to run, so this last line cannot stand in the table of
    // cases.
    lines.push_back("Wrote \"" + output + "\".");
    EXPECT_EQ(run.lines, lines);
    EXPECT_TRUE(run.ok);
    EXPECT_EQ(run.entries, c.entries.size());
    // The expected count is derived from the expected lines: one skipped file for each such
    // message, for example 1 for the documented folder and 2 for the case about dots.
    EXPECT_EQ(run.skipped, size_t(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
                return line.find("has an unknown file extension, skipping.") != std::string::npos;
              })));
    EXPECT_EQ(run.reused, 0u);
    EXPECT_EQ(test::ReadBytes(output), ExpectedArchive(c.entries));
  }
}

TEST_P(PackTest, DocumentedFolderHasItsHeaderBlockAndFirstData) {
  Write("a.rTexture", test::PatternBytes(5000, 1));
  Write("notes.txt", test::Bytes("notes"));
  Write("sub/b.rModel", test::PatternBytes(3000, 2));
  ASSERT_TRUE(RunPack(Src(), Out(), Options()).ok);
  ByteVector archive = test::ReadBytes(Out());
  // Guards the fixed positions read below. Two streams follow the header block, and even an empty
  // zlib stream takes 8 bytes, hence the 16.
  ASSERT_GE(archive.size(), 32768u + 16u);
  // Stored low byte first, this value is the bytes 41 52 43 00, the letters "ARC" and a zero.
  EXPECT_EQ(ReadU32(archive, 0), 0x00435241u);
  EXPECT_EQ(ReadU32(archive, 4), 4u | (2u << 16)) << "version 4, two entries";
  EXPECT_EQ(FirstOffset(archive), 32768u);
  // The table starts after an 8-byte header and each entry takes 80 bytes, so the second one
  // starts at 88. The type code sits at 64 within an entry, behind the name.
  EXPECT_EQ(ReadU32(archive, 8 + 64), kTexture);
  EXPECT_EQ(ReadU32(archive, 88 + 64), kModel);
  // The two entries end at 8 + 2 * 80 = 168, and the rest up to the first data must be padding.
  EXPECT_TRUE(std::all_of(archive.begin() + 168, archive.begin() + 32768, [](uint8_t b) { return b == 0; }))
      << "the header block is zero after the table";
}

// An empty file still gets an entry and a stream. The eight bytes are the two-byte zlib header for
// level 9, an empty final block in two bytes, and the Adler-32 checksum of no data, which is 1,
// high byte first. The archive ends right after them, with no padding.
TEST_P(PackTest, EmptyFileIsTheEightByteEmptyStream) {
  Write("e.rModel", {});
  ASSERT_TRUE(RunPack(Src(), Out(), Options()).ok);
  ByteVector archive = test::ReadBytes(Out());
  const ByteVector emptyStream = {0x78, 0xDA, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01};
  ASSERT_EQ(archive.size(), 32768u + emptyStream.size());
  EXPECT_EQ(ReadU32(archive, 8 + 68), 8u) << "compressedSize";
  EXPECT_EQ(ReadU32(archive, 8 + 72), 0u) << "size";
  EXPECT_EQ(ByteVector(archive.begin() + 32768, archive.end()), emptyStream);
}

// Opens fail for names holding "locked", as for a file another program holds.
plat::FileHandle LockedOpenFile(plat::FolderHandle folder, const char* name, plat::OpenMode mode) {
  if (std::strstr(name, "locked") != nullptr) return plat::kInvalidHandle;
  // Goes to the system's own table, not to plat::Calls(), where this very function is installed
  // during the test and would call itself without end.
  return plat::SystemCalls().openFileAt(folder, name, mode);
}

// Files that cannot be loaded leave fewer entries than were planned, which may take
// a smaller header block than the one first set aside for them.
TEST_P(PackTest, HeaderBlockGrowsInStepsOf32768) {
  // The table of n entries needs 8 + 80 * n bytes, rounded up to a multiple of 32768. With 409
  // entries that is 32728 and fits one block; 410 need 32808 and take two. 819 need 65528 and
  // still fit two, while 820 need 65608 and take three. The cases with locked files start just
  // above such a step and fall back below it: 821 files with 2 locked leave 819 entries, so the
  // data must start at 65536 and not at 98304.
  struct CountCase {
    uint32_t files;
    uint32_t locked;  // of those, the last ones cannot be loaded
    uint32_t headerBlock;
  };
  const std::vector<CountCase> cases = {{1, 0, 32768},   {409, 0, 32768}, {410, 0, 65536}, {819, 0, 65536},
                                        {820, 0, 98304}, {410, 1, 32768}, {821, 2, 65536}, {820, 1, 65536}};
  // Holds the call table for the whole loop and puts it back when the test ends. It has to exist
  // before the table is changed.
  test::CallsOverride restore;
  plat::Calls().openFileAt = LockedOpenFile;
  for (const CountCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.files) + " files, " + std::to_string(c.locked) + " locked");
    test::TempDir scratch;
    std::vector<Expected> entries;
    for (uint32_t i = 0; i < c.files; ++i) {
      char name[24];
      // The digits are padded with zeros so that name order equals number order, and "f" sorts
      // before "locked", so the files that fail are also the last ones listed. With 410 files and
      // 1 locked, f0000 to f0408 load and locked0409 does not.
      std::snprintf(name, sizeof name, "%s%04u", i + c.locked < c.files ? "f" : "locked", i);
      // Each file holds its own name, so an entry given another file's data would change the
      // archive.
      ByteVector content = test::Bytes(name);
      test::WriteBytes(scratch.path() / "src" / (std::string(name) + ".rModel"), content);
      if (i + c.locked < c.files) entries.push_back({name, kModel, content});
    }
    PackRun run = RunPack(scratch / "src", scratch / "out.arc", Options());
    EXPECT_EQ(run.ok, c.locked == 0);
    // One line for each file, whether added or not loaded, and then the "Wrote" line. Files that
    // fail do not stop the archive from being written, though the run as a whole counts as failed.
    ASSERT_EQ(run.lines.size(), c.files + 1);
    EXPECT_EQ(run.lines.back(), "Wrote \"" + (scratch / "out.arc") + "\".");
    ByteVector archive = test::ReadBytes(scratch / "out.arc");
    EXPECT_EQ(FirstOffset(archive), c.headerBlock);
    EXPECT_EQ(archive, ExpectedArchive(entries));
    // The locked files do exist on disk and are counted here; the one extra file is the archive.
    EXPECT_EQ(test::ListFiles(scratch.path()).size(), c.files + 1) << "no temporary file is left";
  }
}

// The name field of an entry is 64 bytes long, which leaves 63 characters and a terminating zero.
// The folder part counts too: "sub\" takes 4, so a stem of 59 just fits and one of 60 does not. A
// name that is too long costs only its own file, while the rest is still packed and written.
TEST_P(PackTest, EntryNamesHoldAtMost63Characters) {
  struct NameCase {
    std::string stem;  // relative name without the extension
    bool accepted;
  };
  const std::vector<NameCase> cases = {
      {std::string(63, 'n'), true},
      {std::string(64, 'n'), false},
      {"sub\\" + std::string(59, 's'), true},
      {"sub\\" + std::string(60, 's'), false},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.stem);
    test::TempDir scratch;
    std::string onDisk = c.stem;
    // The stem is spelled as it is stored and reported, with backslashes; on disk the same place
    // needs forward slashes.
    std::replace(onDisk.begin(), onDisk.end(), '\\', '/');
    test::WriteAll(scratch.path() / "src" / (onDisk + ".rModel"), "body");
    test::WriteAll(scratch.path() / "src" / "keep.rModel", "kept");
    const std::string output = scratch / "out.arc";
    PackRun run = RunPack(scratch / "src", output, Options());
    // "keep" is listed first in every case: it sorts before the names made of "n", and a file of
    // the root comes before the files of "sub".
    std::vector<std::string> lines = {"Added \"keep.rModel\"."};
    std::vector<Expected> entries = {{"keep", kModel, test::Bytes("kept")}};
    if (c.accepted) {
      lines.push_back("Added \"" + c.stem + ".rModel\".");
      entries.push_back({c.stem, kModel, test::Bytes("body")});
    } else {
      lines.push_back("Name too long \"" + c.stem + "\".");
    }
    lines.push_back("Wrote \"" + output + "\".");
    EXPECT_EQ(run.lines, lines);
    EXPECT_EQ(run.ok, c.accepted) << "a name too long is a failure";
    EXPECT_EQ(test::ReadBytes(output), ExpectedArchive(entries));
  }
}

TEST_P(PackTest, NothingIsWrittenWithoutUsableFiles) {
  struct EmptyCase {
    const char* what;
    // A name ending in a slash stands for a folder to create with nothing in it; the others become
    // small files.
    std::vector<std::string> files;
    bool makeFolder;
    std::vector<std::string> lines;  // "%s" stands for the source folder
  };
  const std::vector<EmptyCase> cases = {
      {"a missing folder", {}, false, {"No files found."}},
      {"an empty folder", {}, true, {"No usable files were found in \"%s\"."}},
      {"an empty tree", {"a/b/"}, true, {"No usable files were found in \"%s\"."}},
      {"only unknown extensions",
       {"notes.txt", "old.arc"},
       true,
       {"\"notes.txt\" has an unknown file extension, skipping.",
        "\"old.arc\" has an unknown file extension, skipping.", "No usable files were found in \"%s\"."}},
  };
  // A missing source folder and one without anything to pack give different messages. In the
  // second case, lines about skipped files still come first. Either way the run fails and no
  // output appears, not even an archive without entries.
  for (const EmptyCase& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir scratch;
    const std::string source = scratch / "src";
    if (c.makeFolder) test::fs::create_directories(source);
    for (const std::string& file : c.files) {
      if (file.back() == '/') {
        test::fs::create_directories(scratch.path() / "src" / file);
      } else {
        test::WriteAll(scratch.path() / "src" / file, "x");
      }
    }
    PackRun run = RunPack(source, scratch / "out.arc", Options());
    EXPECT_EQ(run.lines, test::Expand(c.lines, {{"%s", source}}));
    EXPECT_FALSE(run.ok);
    EXPECT_FALSE(test::fs::exists(scratch.path() / "out.arc"));
  }
}

TEST_P(PackTest, OutputInAMissingFolderFailsAfterEveryAddedLine) {
  Write("a.rModel", test::Bytes("a"));
  Write("b/c.rModel", test::Bytes("c"));
  const std::string output = dir / "nowhere/out.arc";
  PackRun run = RunPack(Src(), output, Options());
  EXPECT_EQ(run.lines, (std::vector<std::string>{"Added \"a.rModel\".", "Added \"b\\c.rModel\".",
                                                 "Failed to write \"" + output + "\"."}));
  EXPECT_FALSE(run.ok);
  EXPECT_FALSE(test::fs::exists(dir.path() / "nowhere")) << "no folder is made for the output";
}

// The second byte of a zlib stream holds a hint of the level used, so it shows whether the option
// reached the compressor: 0xDA for level 9 and 0x01 for level 1. Both runs write to the same
// output, the second one replacing the first.
TEST_P(PackTest, LevelDecidesTheStreams) {
  struct LevelCase {
    int level;
    uint8_t secondByte;
  };
  const std::vector<LevelCase> cases = {{9, 0xDA}, {1, 0x01}};
  Write("a.rModel", test::PatternBytes(20000, 3));
  Write("b.rTexture", test::PatternBytes(70000, 4));
  for (const LevelCase& c : cases) {
    SCOPED_TRACE("level " + std::to_string(c.level));
    PackOptions options = Options();
    options.level = c.level;
    ASSERT_TRUE(RunPack(Src(), Out(), options).ok);
    ByteVector archive = test::ReadBytes(Out());
    EXPECT_EQ(archive, ExpectedArchive({{"a", kModel, test::PatternBytes(20000, 3)},
                                        {"b", kTexture, test::PatternBytes(70000, 4)}},
                                       c.level));
    for (size_t i = 0; i < 2; ++i) {
      // The offset field is at 76 within an 80-byte entry, so the two are read at 84 and 164.
      uint32_t offset = ReadU32(archive, 8 + 80 * i + 76);
      ASSERT_LT(offset + 1, archive.size());
      EXPECT_EQ(archive[offset], 0x78);
      EXPECT_EQ(archive[offset + 1], c.secondByte);
    }
  }
}

// The failed file is last in the lines although "b" sorts before "c", because "c.rModel" lies in
// the root and is listed before the folder's files. Its message gives the source folder followed
// by the relative path with backslashes, unlike the "Added" lines, which give the relative path
// alone.
TEST_P(PackTest, FileThatCannotBeLoadedIsReportedInItsPlace) {
  Write("a.rModel", test::Bytes("a"));
  Write("b/locked.rModel", test::Bytes("x"));
  Write("c.rModel", test::Bytes("c"));
  test::CallsOverride restore;
  plat::Calls().openFileAt = LockedOpenFile;
  PackRun run = RunPack(Src(), Out(), Options());
  EXPECT_EQ(run.lines, (std::vector<std::string>{"Added \"a.rModel\".", "Added \"c.rModel\".",
                                                 "Couldn't load \"" + Src() + "\\b\\locked.rModel\".",
                                                 "Wrote \"" + Out() + "\"."}));
  EXPECT_FALSE(run.ok);
  EXPECT_EQ(test::ReadBytes(Out()), ExpectedArchive({{"a", kModel, test::Bytes("a")}, {"c", kModel, test::Bytes("c")}}));
}

TEST_P(PackTest, LinkBackUpTheTreeIsNotFollowed) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links need privileges on Windows";
#else
  Write("a.rModel", test::Bytes("a"));
  Write("sub/b.rModel", test::Bytes("b"));
  // A relative link target is resolved from the link's own folder, so ".." in src/sub means src
  // itself. Following it would find a.rModel again as sub\loop\a.rModel, and so on downwards.
  test::fs::create_directory_symlink("..", dir.path() / "src/sub/loop");
  PackRun run = RunPack(Src(), Out(), Options());
  EXPECT_EQ(run.lines, (std::vector<std::string>{"Added \"a.rModel\".", "Added \"sub\\b.rModel\".",
                                                 "Wrote \"" + Out() + "\"."}));
  EXPECT_EQ(test::ReadBytes(Out()), ExpectedArchive({{"a", kModel, test::Bytes("a")}, {"sub\\b", kModel, test::Bytes("b")}}));
#endif
}

// ---------------------------------------------------------------------------
// The entry count limit. The trees are big, so they are made once: "many" holds
// 65535 usable files under "many/a", and one more beside that folder. The files
// are spread over 256 folders, since creating a file costs a look at every name of
// its folder on some systems.

class ManyFiles {
 public:
  // Built on the first call and kept until the program ends, so the runs at different thread
  // counts share one tree, and a program run that never calls this does not pay for it. Tests must
  // only read from it and put their output elsewhere.
  static const ManyFiles& Get() {
    static ManyFiles tree;
    return tree;
  }
  std::string Full() const { return dir / "many"; }      // 65536 usable files
  std::string Limit() const { return dir / "many/a"; }  // 65535 usable files

 private:
  ManyFiles() {
    for (uint32_t i = 0; i < 65535; ++i) {
      char name[32];
      // The folder is i / 256 in two hex digits and the file is i in five decimal ones, so listing
      // order equals number order. The last file, 65534, lands in a/ff.
      std::snprintf(name, sizeof name, "a/%02x/%05u.rModel", i / 256, i);
      // Empty files keep the expected archive easy to compute: each takes a stream of 8 bytes.
      test::WriteAll(dir.path() / "many" / name, "");
    }
    test::WriteAll(dir.path() / "many/b.rModel", "");
  }
  test::TempDir dir;
};

// The count shares a 32-bit word with the version and has only its upper 16 bits, which hold at
// most 65535. One file more must fail with the old output untouched, and exactly that many must
// work.
TEST_P(PackTest, AtMost65535EntriesAreWritten) {
#ifdef LUMOARC_TESTS_UNDER_WINE
  // Each of these runs opens 65535 files, about half a minute under Wine; the
  // limit does not depend on the thread count, so one threaded run is enough there.
  if (GetParam() != 2) GTEST_SKIP() << "run at 2 threads only under Wine";
#endif
  const ManyFiles& tree = ManyFiles::Get();
  test::WriteAll(dir.path() / "out.arc", "old archive");

  PackRun tooMany = RunPack(tree.Full(), Out(), Options());
  // 65536 "Added" lines and the error: the limit is reported only after every file has had its
  // line. The root's file takes index 0, so file 65534 of the folders is at index 65535.
  ASSERT_EQ(tooMany.lines.size(), 65537u);
  EXPECT_EQ(tooMany.lines[0], "Added \"b.rModel\".") << "the root's file before the folder's";
  EXPECT_EQ(tooMany.lines[65535], "Added \"a\\ff\\65534.rModel\".");
  EXPECT_EQ(tooMany.lines[65536], "Too many files were found in \"" + tree.Full() + "\" (65536 > 65535).");
  EXPECT_FALSE(tooMany.ok);
  EXPECT_EQ(test::ReadAll(dir.path() / "out.arc"), "old archive") << "the output is not touched";
  EXPECT_EQ(test::ListFiles(dir.path()), std::vector<std::string>{"out.arc"});

  PackRun limit = RunPack(tree.Limit(), Out(), Options());
  ASSERT_EQ(limit.lines.size(), 65536u);
  EXPECT_EQ(limit.lines[0], "Added \"00\\00000.rModel\".");
  EXPECT_EQ(limit.lines[65535], "Wrote \"" + Out() + "\".");
  EXPECT_TRUE(limit.ok);
  ByteVector archive = test::ReadBytes(Out());
  // The table needs 8 + 80 * 65535 = 5242808 bytes, which rounds up to 160 blocks of 32768, or
  // 5242880. The 65535 empty streams of 8 bytes follow without gaps.
  ASSERT_EQ(archive.size(), 160u * 32768u + 65535u * 8u);
  EXPECT_EQ(ReadU32(archive, 4), 4u | (65535u << 16));
  EXPECT_EQ(FirstOffset(archive), 160u * 32768u);
  // The table begins right after the 8-byte header. The assertion on the size above makes sure
  // that its last entry can be read.
  const ArcEntry* table = reinterpret_cast<const ArcEntry*>(archive.data() + 8);
  EXPECT_STREQ(table[65534].name, "ff\\65534");
  EXPECT_EQ(table[65534].offset, 160u * 32768u + 65534u * 8u);
}

// ---------------------------------------------------------------------------
// Writing: the old archive survives every failure.

// A write that stops halfway, as on a full disk.
// The 4 GiB limit of an image, lowered so that two small files reach it.
TEST_P(PackTest, ImagePastTheOffsetLimitIsNotWritten) {
  Write("a.rTexture", test::PatternBytes(5000, 1));
  Write("b.rModel", test::PatternBytes(7000, 2));
  // Built before the cases because its size sets their limits: an image of exactly the limit is
  // accepted, and one byte more is not.
  const ByteVector archive = ExpectedArchive(
      {{"a", kTexture, test::PatternBytes(5000, 1)}, {"b", kModel, test::PatternBytes(7000, 2)}});
  const ByteVector old = test::Bytes("the archive that was there");
  const std::vector<std::string> added = {"Added \"a.rTexture\".", "Added \"b.rModel\"."};
  struct Case {
    const char* what;
    uint64_t limit;
    bool written;
  };
  const std::vector<Case> cases = {
      {"an image of exactly the limit", archive.size(), true},
      {"one byte past the limit", archive.size() - 1, false},
      {"past it with the streams alone", 100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Written anew for each case, since the first case succeeds and replaces it.
    test::WriteBytes(Out(), old);
    const uint64_t saved = Seams().imageLimit;
    // This setting is shared by the whole process. It is put back right after the run, before any
    // check, so that later tests work with the usual limit.
    Seams().imageLimit = c.limit;
    PackRun run = RunPack(Src(), Out(), Options());
    Seams().imageLimit = saved;
    std::vector<std::string> lines = added;
    lines.push_back(c.written ? "Wrote \"" + Out() + "\"."
                              : "Too much data for one archive in \"" + Src() + "\".");
    EXPECT_EQ(run.lines, lines);
    EXPECT_EQ(run.ok, c.written);
    EXPECT_EQ(test::ReadBytes(Out()), c.written ? archive : old);
    // The two source files and the output, whether old or new.
    EXPECT_EQ(test::ListFiles(dir.path()).size(), 3u) << "a temporary file was left behind";
  }
}

// Passes on the result of a real write of half the bytes. The call can thus succeed, and only the
// count in done tells that something is missing, so the pack has to compare that count with what
// it asked for.
bool ShortWrite(plat::FileHandle file, const void* buffer, uint32_t n, uint32_t* done) {
  return plat::SystemCalls().writeFile(file, buffer, n / 2, done);
}
// Does nothing and reports failure, so the finished temporary file is still there and the pack has
// to remove it itself.
bool FailingPutInPlace(plat::FileHandle, plat::FolderHandle, const char*, const char*, bool) { return false; }
// The file's real state is looked up first and only the flag is changed, so the rest of the
// information still describes the existing archive.
bool ReadOnly(plat::FolderHandle folder, const char* name, plat::NameInfo* info) {
  bool found = plat::SystemCalls().inspectAt(folder, name, info);
  info->readOnly = true;
  return found;
}

TEST_P(PackTest, FailedWriteLeavesTheOldArchive) {
  struct FaultCase {
    const char* what;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*inject)(plat::CallTable&);
  };
  const std::vector<FaultCase> cases = {
      {"a short write", [](plat::CallTable& t) { t.writeFile = ShortWrite; }},
      {"a failed replace", [](plat::CallTable& t) { t.putInPlace = FailingPutInPlace; }},
      {"an output that may not be written", [](plat::CallTable& t) { t.inspectAt = ReadOnly; }},
  };
  Write("a.rModel", test::PatternBytes(100000, 5));
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The output gets a folder apart from the sources, so the listing at the end shows nothing but
    // the archive and whatever was left beside it.
    test::TempDir outDir;
    const std::string output = outDir / "out.arc";
    test::WriteAll(output, "old archive");
    // Declared outside the block so that the results outlive it. The block ends right after the
    // run, and the checks below then work with the real calls again.
    PackRun run;
    {
      test::CallsOverride restore;
      c.inject(plat::Calls());
      run = RunPack(Src(), output, Options());
    }
    EXPECT_EQ(run.lines, (std::vector<std::string>{"Added \"a.rModel\".", "Failed to write \"" + output + "\"."}));
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.entries, 1u) << "the counts hold for a pack that failed";
    EXPECT_EQ(test::ReadAll(output), "old archive");
    EXPECT_EQ(test::ListFiles(outDir.path()), std::vector<std::string>{"out.arc"}) << "no temporary file is left";
  }
}

TEST_P(PackTest, SuccessfulWriteReplacesTheOldArchiveWhole) {
  Write("a.rModel", test::Bytes("new"));
  test::WriteAll(Out(), std::string(100000, 'o'));  // longer than the new archive
  PackRun run = RunPack(Src(), Out(), Options());
  EXPECT_TRUE(run.ok);
  // The old file was much longer, so any part of it left behind the new data would show up in this
  // comparison.
  EXPECT_EQ(test::ReadBytes(Out()), ExpectedArchive({{"a", kModel, test::Bytes("new")}}));
  EXPECT_EQ(test::ListFiles(dir.path()), (std::vector<std::string>{"out.arc", "src/a.rModel"}));
}

TEST_P(PackTest, ReadOnlyOutputIsNotReplaced) {
  Write("a.rModel", test::Bytes("new"));
  test::WriteAll(Out(), "old archive");
  // On POSIX systems, renaming over a file asks for write access to the folder and not to the
  // file. Taking the write bits away therefore protects the archive only if the pack looks at them
  // itself.
  test::fs::permissions(Out(), test::fs::perms::owner_write | test::fs::perms::group_write | test::fs::perms::others_write,
                        test::fs::perm_options::remove);
  PackRun run = RunPack(Src(), Out(), Options());
  EXPECT_EQ(run.lines, (std::vector<std::string>{"Added \"a.rModel\".", "Failed to write \"" + Out() + "\"."}));
  EXPECT_EQ(test::ReadAll(Out()), "old archive");
}

TEST_P(PackTest, LinkedOutputIsReplacedAtItsTarget) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links need privileges on Windows";
#else
  Write("a.rModel", test::Bytes("new"));
  test::WriteAll(dir.path() / "real/target.arc", "old archive");
  // The target is relative to the link's folder, not to the current one. It also lies in another
  // folder than the link, so the listing of "real" below shows that no temporary file stayed
  // beside the target.
  test::fs::create_symlink("real/target.arc", dir.path() / "out.arc");
  PackRun run = RunPack(Src(), Out(), Options());
  EXPECT_TRUE(run.ok);
  EXPECT_TRUE(test::fs::is_symlink(dir.path() / "out.arc")) << "the link stays a link";
  EXPECT_EQ(test::ReadBytes(dir.path() / "real/target.arc"), ExpectedArchive({{"a", kModel, test::Bytes("new")}}));
  EXPECT_EQ(test::ListFiles(dir.path() / "real"), std::vector<std::string>{"target.arc"});
#endif
}

TEST_P(PackTest, DeviceOutputIsWrittenDirectly) {
#ifdef _WIN32
  const std::string device = "NUL";
#else
  const std::string device = "/dev/null";
#endif
  Write("a.rModel", test::Bytes("a"));
  // Run from a folder of its own, which must stay empty: no file of the device's name
  // is made (a name below a folder held open would be one).
  test::TempDir here;
  const test::fs::path previous = test::fs::current_path();
  // The current folder belongs to the whole process, and the source path must not depend on it. It
  // is changed back before the checks and before "here" is deleted, since Windows does not remove
  // a folder that is in use as the current one.
  test::fs::current_path(here.path());
  PackRun run = RunPack(Src(), device, Options());
  test::fs::current_path(previous);
  EXPECT_EQ(run.lines, (std::vector<std::string>{"Added \"a.rModel\".", "Wrote \"" + device + "\"."}));
  EXPECT_TRUE(run.ok);
  EXPECT_EQ(test::ListFiles(here.path()), std::vector<std::string>{}) << "a file was made for the device";
#ifndef _WIN32
  EXPECT_TRUE(test::fs::is_character_file(device)) << "never renamed over";
#endif
}

#ifndef _WIN32
// A pipe takes the archive in order, as any device does, so what comes out of it
// must be the whole archive.
TEST_P(PackTest, PipeOutputGetsTheWholeArchive) {
  std::vector<Expected> entries;
  for (int i = 0; i < 40; ++i) {
    std::string name = "f" + std::to_string(i);
    // Sizes run from 0 to 39 * 700 = 27300 bytes, so an empty file is among them.
    entries.push_back({name, kModel, test::PatternBytes(size_t(i) * 700, uint32_t(i))});
    Write(name + ".rModel", entries.back().content);
  }
  // The entries were made in number order, but the pack lists by name, where "f10" comes before
  // "f2".
  std::sort(entries.begin(), entries.end(), [](const Expected& a, const Expected& b) { return a.name < b.name; });
  const std::string pipe = dir / "pipe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  ByteVector received;
  // Opening a pipe normally waits for the other end, and a full pipe blocks its writer. The
  // reading therefore has to go on in a thread of its own while the pack runs.
  std::thread reader([&] {
    std::FILE* in = std::fopen(pipe.c_str(), "rb");
    if (in == nullptr) return;
    uint8_t buffer[65536];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;) received.insert(received.end(), buffer, buffer + got);
    std::fclose(in);
  });
  PackRun run = RunPack(Src(), pipe, Options());
  // fread reports the end once the pack has closed its side, and then the thread finishes. The
  // received bytes belong to that thread until this join and may be looked at only afterwards.
  reader.join();
  EXPECT_TRUE(run.ok);
  EXPECT_EQ(run.lines.back(), "Wrote \"" + pipe + "\".");
  EXPECT_EQ(received, ExpectedArchive(entries));
}
#endif

// ---------------------------------------------------------------------------
// Options.

TEST_P(PackTest, KeepUnknownTakesTheCodeFromEightHexDigits) {
  struct CodeCase {
    std::string file;
    bool keepUnknown;
    // Zero can serve as the mark for a skipped file because the zero code itself is refused.
    uint32_t typeCode;  // 0: skipped
  };
  const std::vector<CodeCase> cases = {
      {"a.0ABCDEF0", true, kUnlistedHexNamed},
      {"a.0abcdef0", true, kUnlistedHexNamed},
      {"a.FFFFFFFF", true, 0xFFFFFFFF},
      {"a.3CAD8076", true, kTexture},
      {"a.rTexture", true, kTexture},
      {"a.00000000", true, 0},
      {"a.0ABCDEF", true, 0},
      {"a.0ABCDEF01", true, 0},
      {"a.0ABCDEFG", true, 0},
      {"a.0x123456", true, 0},
      {"a.0ABC.DEF0", true, 0},
      {"a.0ABCDEF0", false, 0},
  };
  for (const CodeCase& c : cases) {
    SCOPED_TRACE(c.file + (c.keepUnknown ? " with" : " without") + " keep-unknown");
    test::TempDir scratch;
    test::WriteAll(scratch.path() / "src" / c.file, "body");
    // Gives every case one usable file. Without it, a case that skips its only file would end with
    // no archive and a different message.
    test::WriteAll(scratch.path() / "src" / "z.rModel", "z");
    PackOptions options = Options();
    options.keepUnknown = c.keepUnknown;
    const std::string output = scratch / "out.arc";
    PackRun run = RunPack(scratch / "src", output, options);
    std::vector<Expected> entries;
    std::vector<std::string> lines;
    if (c.typeCode != 0) {
      entries.push_back({"a", c.typeCode, test::Bytes("body")});
      lines.push_back("Added \"" + c.file + "\".");
    } else {
      lines.push_back("\"" + c.file + "\" has an unknown file extension, skipping.");
    }
    entries.push_back({"z", kModel, test::Bytes("z")});
    lines.push_back("Added \"z.rModel\".");
    lines.push_back("Wrote \"" + output + "\".");
    EXPECT_EQ(run.lines, lines);
    EXPECT_TRUE(run.ok);
    EXPECT_EQ(test::ReadBytes(output), ExpectedArchive(entries));
  }
}

// Records every file opened below the source folder, by its name, to show which files
// were never touched. Workers open files too, hence the lock.
std::mutex g_openedLock;
// Cleared before each run and read afterwards without the lock, which relies on no worker still
// opening files once the run has returned.
std::vector<std::string> g_opened;
plat::FileHandle RecordingOpenFile(plat::FolderHandle folder, const char* name, plat::OpenMode mode) {
  {
    // Held only while the name is added, so the real opens below can still run side by side.
    std::lock_guard<std::mutex> lock(g_openedLock);
    g_opened.push_back(name);
  }
  return plat::SystemCalls().openFileAt(folder, name, mode);
}

// Listed files keep the order of the list, and whatever it leaves out follows in the usual listing
// order. Lines may end in CR LF or LF, the last may have no line end, and folders may be written
// with either slash. Blank lines, repeated names and the order file's own name are passed over
// silently. A listed name without a file gives a "Couldn't load" line at its place and makes the
// run fail; a listed file of unknown type is only skipped.
TEST_P(PackTest, KeepOrderPacksTheListedFilesFirst) {
  struct OrderCase {
    const char* what;
    bool keepOrder;
    std::string order;               // the .entries file; empty: none
    std::vector<std::string> lines;  // "%s" stands for the source folder
    std::vector<std::string> names;  // the entries, in order
    bool ok;
  };
  // In the first case the second "c.rModel" adds nothing, "missing.rModel" is reported between
  // "notes.txt" and "a.rModel", and "b.rModel" comes last as the only file not listed. In the
  // second, x1, x2 and x3 must each be reported at their own place, although a repeated name and
  // ".entries" stand between them.
  const std::vector<OrderCase> cases = {
      {"listed files first, then the rest in listing order",
       true,
       "sub/d.rModel\r\nc.rModel\n\nnotes.txt\nc.rModel\nmissing.rModel\na.rModel",
       {"Added \"sub\\d.rModel\".", "Added \"c.rModel\".", "\"notes.txt\" has an unknown file extension, skipping.",
        "Couldn't load \"%s\\missing.rModel\".", "Added \"a.rModel\".", "Added \"b.rModel\"."},
       {"sub\\d", "c", "a", "b"},
       false},
      {"lines naming nothing at their places, between duplicates",
       true,
       "x1\na.rModel\nx2\na.rModel\n.entries\nx3\nc.rModel\n",
       {"Couldn't load \"%s\\x1\".", "Added \"a.rModel\".", "Couldn't load \"%s\\x2\".", "Couldn't load \"%s\\x3\".",
        "Added \"c.rModel\".", "Added \"b.rModel\".", "\"notes.txt\" has an unknown file extension, skipping.",
        "Added \"sub\\d.rModel\"."},
       {"a", "c", "b", "sub\\d"},
       false},
      {"every file listed",
       true,
       "b.rModel\na.rModel\nsub\\d.rModel\nc.rModel\nnotes.txt\n",
       {"Added \"b.rModel\".", "Added \"a.rModel\".", "Added \"sub\\d.rModel\".", "Added \"c.rModel\".",
        "\"notes.txt\" has an unknown file extension, skipping."},
       {"b", "a", "sub\\d", "c"},
       true},
      {"no order file", true, "", {"Added \"a.rModel\".", "Added \"b.rModel\".", "Added \"c.rModel\".",
        "\"notes.txt\" has an unknown file extension, skipping.", "Added \"sub\\d.rModel\"."},
       {"a", "b", "c", "sub\\d"},
       true},
      {"without the option the order file is any other file",
       false,
       "c.rModel\n",
       {"\".entries\" has an unknown file extension, skipping.", "Added \"a.rModel\".", "Added \"b.rModel\".",
        "Added \"c.rModel\".", "\"notes.txt\" has an unknown file extension, skipping.", "Added \"sub\\d.rModel\"."},
       {"a", "b", "c", "sub\\d"},
       true},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir scratch;
    const path src = scratch.path() / "src";
    for (const char* file : {"a.rModel", "b.rModel", "c.rModel", "sub/d.rModel", "notes.txt"}) {
      // Each file holds its own relative path, so the expected content can be rebuilt from the
      // entry's name further down.
      test::WriteAll(src / file, file);
    }
    if (!c.order.empty()) test::WriteAll(src / ".entries", c.order);
    const std::string source = scratch / "src";
    const std::string output = scratch / "out.arc";
    PackOptions options = Options();
    options.keepOrder = c.keepOrder;
    PackRun run;
    {
      test::CallsOverride restore;
      plat::Calls().openFileAt = RecordingOpenFile;
      g_opened.clear();
      run = RunPack(source, output, options);
    }
    std::vector<std::string> lines = test::Expand(c.lines, {{"%s", source}});
    lines.push_back("Wrote \"" + output + "\".");
    EXPECT_EQ(run.lines, lines);
    EXPECT_EQ(run.ok, c.ok);
    std::vector<Expected> entries;
    for (const std::string& name : c.names) {
      // Turns the stored name back into the path that was written as the content: "sub\d" becomes
      // "sub/d.rModel".
      std::string file = name + ".rModel";
      std::replace(file.begin(), file.end(), '\\', '/');
      entries.push_back({name, kModel, test::Bytes(file)});
    }
    EXPECT_EQ(test::ReadBytes(output), ExpectedArchive(entries));
    // Names missing on disk have to be recognised from the folder listing, without trying to open
    // them.
    for (const std::string& opened : g_opened) {
      EXPECT_EQ(opened.find("missing"), std::string::npos) << "a file named only by the order file is never opened";
    }
  }
}

// ---------------------------------------------------------------------------
// Round trip: pack, unpack, pack again.

TEST_P(PackTest, RoundTripGivesTheSameArchiveAndFiles) {
  const char* const types[] = {"rTexture", "rModel", "rMessage", "rCollision", "rSoundSnd", "rEffectList"};
  // A fixed seed and a generator written out here give the same files on every platform and at
  // every thread count. The lowest bits of such a generator repeat after a few steps, so they are
  // shifted away before the remainders are taken.
  uint32_t state = 12345;
  auto next = [&] {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  };
  for (int i = 0; i < 300; ++i) {
    std::string folder;
    // The depth is drawn once, in the loop's initialiser, and gives 0 to 3 folders.
    for (uint32_t depth = next() % 4, d = 0; d < depth; ++d) {
      folder += 'd';
      folder += std::to_string(next() % 3);
      folder += '/';
    }
    std::string file = folder;
    file += 'f';
    // The running number makes each file name unique, so no two files can claim the same entry,
    // whatever folders and types are drawn.
    file += std::to_string(i);
    file += '.';
    file += types[next() % 6];
    // Mostly small files, a few large ones, some incompressible.
    size_t size = next() % 15 == 0 ? 50000 + next() % 100000 : next() % 5000;
    ByteVector content = test::PatternBytes(size, uint32_t(i));
    if (i % 7 == 0) {
      for (uint8_t& b : content) b = uint8_t(next());
    }
    Write(file, content);
  }
  PackRun first = RunPack(Src(), dir / "first.arc", Options());
  ASSERT_TRUE(first.ok);

  UnpackOptions unpackOptions;
  unpackOptions.threads = GetParam();
  test::UnpackRun unpacked = test::RunUnpack(dir / "first.arc", dir / "unpacked", unpackOptions);
  ASSERT_TRUE(unpacked.ok);
  EXPECT_EQ(unpacked.written, first.entries);
  const std::vector<std::string> originals = test::ListFiles(dir.path() / "src");
  // Compares whole file names, so every type code must have been turned back into the extension it
  // came from, and no file may be missing or added.
  ASSERT_EQ(test::ListFiles(dir.path() / "unpacked"), originals);
  for (const std::string& file : originals) {
    ASSERT_EQ(test::ReadBytes(dir.path() / "unpacked" / file), test::ReadBytes(dir.path() / "src" / file)) << file;
  }

  PackRun second = RunPack(dir / "unpacked", dir / "second.arc", Options());
  ASSERT_TRUE(second.ok);
  // The unpacked tree has the same names and contents as the source, so it is listed in the same
  // order and compressed to the same streams. Nothing else, such as file times or the folder's own
  // path, may find its way into an archive.
  EXPECT_EQ(test::ReadBytes(dir.path() / "second.arc"), test::ReadBytes(dir.path() / "first.arc"));
  EXPECT_EQ(second.lines.size(), first.lines.size());
}

}  // namespace
