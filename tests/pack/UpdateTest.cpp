// The update operation, at 1 and 8 threads: which entry each file replaces and which
// files are added, with their lines in order; every other entry kept record and stored
// bytes as they were, in pack's layout; the limits, an archive that cannot be read, a
// file that cannot be loaded, and a write that fails, each leaving everything as it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "arc/ArcFormat.h"
#include "arc/ArcReader.h"
#include "pack/Pack.h"
#include "pack/Update.h"
#include "platform/Platform.h"
#include "support/FileHelpers.h"
#include "support/Report.h"
#include "support/TestSeams.h"
#include "tests/common/ArcBuilder.h"
#include "tests/common/Seams.h"
#include "tests/common/TestAllocator.h"
#include "tests/common/TestUtil.h"
#include "tests/common/TypeCodes.h"

namespace {

namespace fs = std::filesystem;
using test::ArcBuilder;
using test::ByteVector;
using test::kMessage;
using test::kModel;
using test::kTexture;
using test::kUnlistedHexNamed;
using test::kUnlistedHostile;

struct UpdateRun {
  bool ok;
  std::vector<std::string> lines;
};

UpdateRun RunUpdate(const std::string& archive, const std::string& folder, const std::string& output,
                    const UpdateOptions& options) {
  ReportCapture capture;
  bool ok = Update(archive.c_str(), folder.c_str(), output.c_str(), options);
  return {ok, test::Lines(capture.text)};
}

// An entry of an archive as a test expects it: its whole record (the offset aside) and
// its stored bytes.
struct Stored {
  ArcEntry record;
  ByteVector stream;
};

// The records and streams of an archive file.
std::vector<Stored> ReadStored(const std::string& path) {
  const ByteVector bytes = test::ReadBytes(path);
  CByteBuffer archive;
  EXPECT_TRUE(test::ReadInto(path, archive));
  ArcHeader header;
  TArray<ArcEntry> entries;
  EXPECT_EQ(ReadArcTable(archive, header, entries), ArcReadStatus::Ok);
  std::vector<Stored> stored;
  for (uint32_t i = 0; i < entries.count; ++i) {
    const ArcEntry& e = entries[i];
    ByteVector stream;
    if (ArcEntryInBounds(e, uint32_t(bytes.size()))) {
      stream.assign(bytes.begin() + e.offset, bytes.begin() + e.offset + e.compressedSize);
    }
    stored.push_back({e, stream});
  }
  return stored;
}

// The entry with its content replaced: the record's sizes and a level-9 stream of it.
Stored Replaced(Stored entry, const ByteVector& content) {
  entry.stream = test::ZlibStream(content, 9);
  entry.record.size = uint32_t(content.size());
  entry.record.compressedSize = uint32_t(entry.stream.size());
  return entry;
}

// A new entry of this name, type and content.
Stored Added(const std::string& name, uint32_t typeCode, const ByteVector& content) {
  Stored entry;
  std::memset(&entry.record, 0, sizeof entry.record);
  std::memcpy(entry.record.name, name.data(), name.size());
  entry.record.typeCode = typeCode;
  return Replaced(entry, content);
}

// The archive these entries make in pack's layout: every record as it is (its whole name
// field included) with the offset of its stream, the streams back to back in order.
ByteVector LaidOut(const std::vector<Stored>& entries) {
  ArcBuilder arc(test::ArcLayout::Writer);
  for (const Stored& e : entries) {
    ArcBuilder::Entry& entry =
        arc.AddStream(std::string(e.record.name, kArcNameSize), e.record.typeCode, e.stream, e.record.size);
    entry.compressedSize = e.record.compressedSize;
  }
  return arc.Build();
}

std::string Wrote(const std::string& path) { return "Wrote \"" + path + "\"."; }

class UpdateTest : public testing::TestWithParam<unsigned> {
 protected:
  UpdateOptions Options(bool keepUnknown = false) const {
    UpdateOptions options;
    options.threads = GetParam();
    options.keepUnknown = keepUnknown;
    return options;
  }
  UpdateRun Run(const std::string& output, const UpdateOptions& options) {
    return RunUpdate(Arc(), Mod(), output, options);
  }
  UpdateRun Run(bool keepUnknown = false) { return Run(Out(), Options(keepUnknown)); }

  void Write(const std::string& relative, const ByteVector& content) {
    test::WriteBytes(dir.path() / "mod" / relative, content);
  }
  // A fresh folder of these files.
  void WriteMod(const std::map<std::string, ByteVector>& files) {
    fs::remove_all(dir.path() / "mod");
    fs::create_directories(dir.path() / "mod");
    for (const auto& [relative, content] : files) Write(relative, content);
  }

  std::string Arc() const { return dir / "game.arc"; }
  std::string Mod() const { return dir / "mod"; }
  std::string Out() const { return dir / "new.arc"; }

  test::TempDir dir;
};

INSTANTIATE_TEST_SUITE_P(Threads, UpdateTest, testing::Values(1u, 8u), test::ThreadsName());

const ByteVector kA01 = test::PatternBytes(3000, 1);
const ByteVector kA02 = test::PatternBytes(4000, 2);
const ByteVector kIntro = test::PatternBytes(2000, 3);
const ByteVector kOdd = test::PatternBytes(100, 4);

// An archive as a pack writes it: stage\a01, stage\a02, msg\intro, and one of unknown type.
ArcBuilder GameArchive() {
  ArcBuilder arc(test::ArcLayout::Writer);
  arc.Add("stage\\a01", kTexture, kA01);
  arc.Add("stage\\a02", kTexture, kA02);
  arc.Add("msg\\intro", kMessage, kIntro);
  arc.Add("odd", kUnlistedHexNamed, kOdd);
  return arc;
}

// ---------------------------------------------------------------------------
// What each file does, and the lines in their order.

TEST_P(UpdateTest, FilesReplaceTheirEntriesOrAreAddedAfterTheLast) {
  GameArchive().Write(Arc());
  const ByteVector input = test::ReadBytes(Arc());
  const std::vector<Stored> old = ReadStored(Arc());
  const ByteVector changed = test::PatternBytes(5000, 10);
  const ByteVector other = test::PatternBytes(700, 11);
  struct Case {
    const char* what;
    std::map<std::string, ByteVector> files;
    std::vector<std::string> lines;  // without the final "Wrote" line
    std::vector<Stored> entries;
  };
  const std::vector<Case> cases = {
      {"one file changed",
       {{"stage/a02.rTexture", changed}},
       {"Updated \"stage\\a02.rTexture\"."},
       {old[0], Replaced(old[1], changed), old[2], old[3]}},
      {"one file added",
       {{"new/x.rModel", other}},
       {"Added \"new\\x.rModel\"."},
       {old[0], old[1], old[2], old[3], Added("new\\x", kModel, other)}},
      {"a file equal to its entry keeps it, without a line",
       {{"stage/a01.rTexture", kA01}, {"msg/intro.rMessage", changed}},
       {"Updated \"msg\\intro.rMessage\"."},
       {old[0], old[1], Replaced(old[2], changed), old[3]}},
      {"skip lines first, then table order, then listing order",
       {{"z.rModel", other},
        {"notes.txt", other},
        {"a.rModel", changed},
        {"msg/intro.rMessage", other},
        {"stage/a01.rTexture", changed}},
       {"\"notes.txt\" has an unknown file extension, skipping.", "Updated \"stage\\a01.rTexture\".",
        "Updated \"msg\\intro.rMessage\".", "Added \"a.rModel\".", "Added \"z.rModel\"."},
       {Replaced(old[0], changed), old[1], Replaced(old[2], other), old[3], Added("a", kModel, changed),
        Added("z", kModel, other)}},
      {"the order file of an unpack is passed over without a line",
       {{".entries", test::Bytes("stage\\a01.rTexture\n")}, {"stage/a02.rTexture", changed}},
       {"Updated \"stage\\a02.rTexture\"."},
       {old[0], Replaced(old[1], changed), old[2], old[3]}},
      {"the type is the extension's, in any letter case, and names the entry with the rest",
       {{"stage/a01.RTEXTURE", changed}, {"stage/a01.orig.rTexture", other}},
       {"Updated \"stage\\a01.RTEXTURE\".", "Added \"stage\\a01.orig.rTexture\"."},
       {Replaced(old[0], changed), old[1], old[2], old[3], Added("stage\\a01.orig", kTexture, other)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteMod(c.files);
    fs::remove(Out());
    UpdateRun run = Run();
    std::vector<std::string> lines = c.lines;
    lines.push_back(Wrote(Out()));
    EXPECT_EQ(run.lines, lines);
    EXPECT_TRUE(run.ok);
    EXPECT_TRUE(test::ReadBytes(Out()) == LaidOut(c.entries));
    EXPECT_TRUE(test::ReadBytes(Arc()) == input) << "the archive is left as it was";
  }
}

TEST_P(UpdateTest, FilesThatAllEqualTheirEntriesGiveTheArchiveItself) {
  GameArchive().Write(Arc());
  WriteMod({{"stage/a01.rTexture", kA01}, {"stage/a02.rTexture", kA02}, {"msg/intro.rMessage", kIntro}});
  UpdateRun run = Run();
  EXPECT_EQ(run.lines, std::vector<std::string>{Wrote(Out())});
  EXPECT_TRUE(run.ok);
  EXPECT_TRUE(test::ReadBytes(Out()) == test::ReadBytes(Arc()));
}

// Entries that no file names stay as they are stored, whatever they hold; an archive of
// another layout comes out in pack's.
TEST_P(UpdateTest, EveryOtherEntryIsKeptAsItIsStored) {
  const ByteVector body = test::PatternBytes(6000, 20);
  ArcBuilder arc(test::ArcLayout::Compact);
  arc.Add(std::string("junk\0after the name's end", 25), kTexture, body);
  arc.Add("hostile", kUnlistedHostile, body);
  arc.Add("..\\outside", kTexture, body);
  arc.AddStream("corrupt", kModel, test::WithBadAdler(test::ZlibStream(body)), uint32_t(body.size()));
  arc.Add("level1", kModel, body, 1);
  arc.AddStream("gzip", kModel, test::GzipStream(body), uint32_t(body.size()));
  arc.AddStream("claims", kModel, test::ZlibStream(test::Bytes("x")), 0xFFFFFFF0u);
  arc.Add("target", kTexture, body);
  arc.Add(std::string(64, 'n'), kModel, body);
  // The stream of the first entry, shared.
  arc.AddRecord("shared", kTexture, uint32_t(test::ZlibStream(body).size()), uint32_t(body.size()), arc.DataStart());
  arc.PutAt(arc.DataEnd(), test::Bytes("bytes after the last stream"));
  arc.Write(Arc());
  const std::vector<Stored> old = ReadStored(Arc());
  const ByteVector changed = test::PatternBytes(900, 21);
  WriteMod({{"target.rTexture", changed}});
  UpdateRun run = Run();
  EXPECT_EQ(run.lines, (std::vector<std::string>{"Updated \"target.rTexture\".", Wrote(Out())}));
  EXPECT_TRUE(run.ok);
  std::vector<Stored> expected = old;
  expected[7] = Replaced(old[7], changed);
  EXPECT_TRUE(test::ReadBytes(Out()) == LaidOut(expected));
}

// A file is compared with its entry's content only where unpack would inflate that: an
// entry it would refuse is replaced, even by the bytes it was meant to hold.
TEST_P(UpdateTest, AnEntryUnpackWouldNotInflateIsReplacedByItsFile) {
  const ByteVector body = test::PatternBytes(5000, 30);
  const ByteVector stream = test::ZlibStream(body);
  struct Case {
    const char* what;
    void (*add)(ArcBuilder& arc, const ByteVector& body, const ByteVector& stream);
  };
  const std::vector<Case> cases = {
      {"a bad checksum",
       [](ArcBuilder& a, const ByteVector& b, const ByteVector& s) {
         a.AddStream("t", kTexture, test::WithBadAdler(s), uint32_t(b.size()));
       }},
      {"a stream cut short",
       [](ArcBuilder& a, const ByteVector& b, const ByteVector& s) {
         a.AddStream("t", kTexture, test::Truncated(s, 9), uint32_t(b.size()));
       }},
      {"stored bytes past the end of the file",
       [](ArcBuilder& a, const ByteVector& b, const ByteVector& s) {
         a.AddRecord("t", kTexture, uint32_t(s.size()), uint32_t(b.size()), 0xFFFFFF00u);
       }},
      {"past the whole archive's bound",
       [](ArcBuilder& a, const ByteVector& b, const ByteVector& s) {
         // Entries sharing one stream claim more than the archive can hold; "t" is past it.
         for (int i = 0; i < 1100; ++i) {
           a.AddRecord("many", kModel, uint32_t(s.size()), uint32_t(s.size()) * 1000u, 8u + 80u * 1101u);
         }
         a.AddRecord("t", kTexture, uint32_t(s.size()), uint32_t(b.size()), 8u + 80u * 1101u);
         a.PutAt(8u + 80u * 1101u, s);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArcBuilder arc;
    c.add(arc, body, stream);
    arc.Write(Arc());
    std::vector<Stored> expected = ReadStored(Arc());
    WriteMod({{"t.rTexture", body}});
    UpdateRun run = Run();
    EXPECT_EQ(run.lines, (std::vector<std::string>{"Updated \"t.rTexture\".", Wrote(Out())}));
    EXPECT_TRUE(run.ok);
    expected.back() = Replaced(expected.back(), body);
    EXPECT_TRUE(test::ReadBytes(Out()) == LaidOut(expected));
  }
}

// Each file takes the first entry of its name and type that no file before it took; the
// name is the one unpack writes the entry under, and the entry keeps its own bytes.
TEST_P(UpdateTest, EachFileTakesTheFirstEntryNoFileHasTaken) {
  const ByteVector one = test::Bytes("one");
  const ByteVector two = test::Bytes("two");
  const ByteVector first = test::PatternBytes(300, 40);
  const ByteVector second = test::PatternBytes(400, 41);
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, ByteVector>> entries;  // all of type rTexture
    std::map<std::string, ByteVector> files;
    std::vector<std::string> lines;  // without the final "Wrote" line
    // Per entry of the archive, its new content (empty: kept); then the entries added.
    std::vector<ByteVector> contents;
    std::vector<Stored> added;
  };
  // With -keep-unknown the code of rTexture in hex is a second spelling of the type.
  const std::vector<Case> cases = {
      {"two files, two entries of one name",
       {{"dup", one}, {"other", one}, {"dup", two}},
       {{"dup.3CAD8076", first}, {"dup.rTexture", second}},
       {"Updated \"dup.3CAD8076\".", "Updated \"dup.rTexture\"."},
       {first, {}, second},
       {}},
      {"two files, one entry: the second is added",
       {{"dup", one}, {"other", one}},
       {{"dup.3CAD8076", first}, {"dup.rTexture", second}},
       {"Updated \"dup.3CAD8076\".", "Added \"dup.rTexture\"."},
       {first, {}},
       {Added("dup", kTexture, second)}},
      {"a file equal to the first entry still takes it",
       {{"dup", one}, {"dup", two}},
       {{"dup.3CAD8076", one}, {"dup.rTexture", second}},
       {"Updated \"dup.rTexture\"."},
       {{}, second},
       {}},
      {"the written name: / and \\ alike, empty and . pieces left out",
       {{"q/r", one}, {"q\\r", two}, {"q\\\\.\\s", one}},
       {{"q/r.rTexture", first}, {"q/s.rTexture", second}},
       {"Updated \"q\\r.rTexture\".", "Updated \"q\\s.rTexture\"."},
       {first, {}, second},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArcBuilder arc(test::ArcLayout::Writer);
    for (const auto& [name, content] : c.entries) arc.Add(name, kTexture, content);
    arc.Write(Arc());
    const std::vector<Stored> old = ReadStored(Arc());
    WriteMod(c.files);
    UpdateRun run = Run(true);
    std::vector<std::string> lines = c.lines;
    lines.push_back(Wrote(Out()));
    EXPECT_EQ(run.lines, lines);
    EXPECT_TRUE(run.ok);
    std::vector<Stored> expected;
    for (size_t i = 0; i < old.size(); ++i) {
      expected.push_back(c.contents[i].empty() ? old[i] : Replaced(old[i], c.contents[i]));
    }
    expected.insert(expected.end(), c.added.begin(), c.added.end());
    EXPECT_TRUE(test::ReadBytes(Out()) == LaidOut(expected));
  }
}

// On Windows a name matches without regard to letter case, as the file system finds
// files; elsewhere another case is another name.
TEST_P(UpdateTest, LetterCaseMattersWhereTheFileSystemTellsItApart) {
  ArcBuilder arc(test::ArcLayout::Writer);
  arc.Add("Stage\\A01", kTexture, kA01);
  arc.Write(Arc());
  const std::vector<Stored> old = ReadStored(Arc());
  WriteMod({{"stage/a01.rTexture", kA02}});
  UpdateRun run = Run();
#ifdef _WIN32
  EXPECT_EQ(run.lines, (std::vector<std::string>{"Updated \"stage\\a01.rTexture\".", Wrote(Out())}));
  EXPECT_TRUE(test::ReadBytes(Out()) == LaidOut({Replaced(old[0], kA02)})) << "the entry keeps its own name";
#else
  EXPECT_EQ(run.lines, (std::vector<std::string>{"Added \"stage\\a01.rTexture\".", Wrote(Out())}));
  EXPECT_TRUE(test::ReadBytes(Out()) == LaidOut({old[0], Added("stage\\a01", kTexture, kA02)}));
#endif
  EXPECT_TRUE(run.ok);
}

TEST_P(UpdateTest, KeepUnknownLetsHexCodedFilesUpdateAndAdd) {
  GameArchive().Write(Arc());
  const std::vector<Stored> old = ReadStored(Arc());
  const ByteVector changed = test::PatternBytes(500, 50);
  struct Case {
    const char* what;
    bool keepUnknown;
    std::map<std::string, ByteVector> files;
    std::vector<std::string> lines;  // "Wrote" included
    std::vector<Stored> entries;     // empty: nothing written
  };
  const std::string wrote = Wrote(Out());
  const std::string skipped = "\"odd.0ABCDEF0\" has an unknown file extension, skipping.";
  const std::vector<Case> cases = {
      {"an entry of unknown type updated", true, {{"odd.0ABCDEF0", changed}},
       {"Updated \"odd.0ABCDEF0\".", wrote},
       {old[0], old[1], old[2], Replaced(old[3], changed)}},
      {"one added with its code", true, {{"new.0abcdef0", changed}},
       {"Added \"new.0abcdef0\".", wrote},
       {old[0], old[1], old[2], old[3], Added("new", kUnlistedHexNamed, changed)}},
      {"without the option such a file is skipped", false, {{"odd.0ABCDEF0", changed}, {"stage/a01.rTexture", changed}},
       {skipped, "Updated \"stage\\a01.rTexture\".", wrote},
       {Replaced(old[0], changed), old[1], old[2], old[3]}},
      {"and a folder of only such files has none to use", false, {{"odd.0ABCDEF0", changed}},
       {skipped, "No usable files were found in \"" + Mod() + "\"."},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteMod(c.files);
    fs::remove(Out());
    UpdateRun run = Run(c.keepUnknown);
    EXPECT_EQ(run.lines, c.lines);
    EXPECT_EQ(run.ok, !c.entries.empty());
    if (c.entries.empty()) {
      EXPECT_FALSE(fs::exists(Out()));
    } else {
      EXPECT_TRUE(test::ReadBytes(Out()) == LaidOut(c.entries));
    }
  }
}

// A new entry needs a name an entry can hold; a replaced one keeps its own.
TEST_P(UpdateTest, OnlyAnAddedFileNeedsANameOfAtMost63Characters) {
  const std::string name63(63, 'n');
  const std::string name64(64, 'm');
  ArcBuilder arc(test::ArcLayout::Writer);
  arc.Add(name64, kModel, kA01);  // a full name field, with no NUL
  arc.Write(Arc());
  const std::vector<Stored> old = ReadStored(Arc());
  WriteMod({{name64 + ".rModel", kA02}, {name63 + ".rModel", kIntro}});
  UpdateRun run = Run();
  EXPECT_EQ(run.lines, (std::vector<std::string>{"Updated \"" + name64 + ".rModel\".", "Added \"" + name63 + ".rModel\".",
                                                 Wrote(Out())}));
  EXPECT_TRUE(run.ok);
  EXPECT_TRUE(test::ReadBytes(Out()) == LaidOut({Replaced(old[0], kA02), Added(name63, kModel, kIntro)}));

  WriteMod({{name64 + ".rTexture", kA02}, {"a.rModel", kIntro}});
  run = Run();
  EXPECT_EQ(run.lines, (std::vector<std::string>{"Name too long \"" + name64 + "\"."}));
  EXPECT_FALSE(run.ok);
}

// ---------------------------------------------------------------------------
// Failures: a line, and nothing written.

TEST_P(UpdateTest, AFolderWithNothingToTakeWritesNothing) {
  GameArchive().Write(Arc());
  struct Case {
    const char* what;
    std::map<std::string, ByteVector> files;
    std::vector<std::string> lines;
  };
  const std::string none = "No usable files were found in \"" + Mod() + "\".";
  const std::vector<Case> cases = {
      {"an empty folder", {}, {none}},
      {"no file of a known type",
       {{"notes.txt", test::Bytes("n")}, {".entries", test::Bytes("notes.txt\n")}},
       {"\"notes.txt\" has an unknown file extension, skipping.", none}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteMod(c.files);
    UpdateRun run = Run();
    EXPECT_EQ(run.lines, c.lines);
    EXPECT_FALSE(run.ok);
    EXPECT_FALSE(fs::exists(Out()));
  }
  UpdateRun run = RunUpdate(Arc(), dir / "missing", Out(), Options());
  EXPECT_EQ(run.lines, std::vector<std::string>{"No files found."});
  EXPECT_FALSE(run.ok);
}

TEST_P(UpdateTest, AnArchiveThatCannotBeReadGetsUnpacksLine) {
  ArcBuilder good;
  good.Add("a", kTexture, kA01);
  ArcBuilder badMagic = good;
  badMagic.magic = 0x00435242;
  ArcBuilder version3 = good;
  version3.version = 3;
  ArcBuilder shortTable = good;
  shortTable.entryCount = 5;
  shortTable.fileSize = 8 + 80 + 10;
  ArcBuilder shortHeader = good;
  shortHeader.fileSize = 5;
  struct Case {
    const char* what;
    const ArcBuilder* archive;  // null: no file at all
    std::string line;
  };
  const std::vector<Case> cases = {
      {"no file", nullptr, "Failed to load \"" + Arc() + "\"."},
      {"another format", &badMagic, "Unexpected header fourCC."},
      {"another version", &version3, "Expected archive version 4, got 3"},
      {"a table cut short", &shortTable, "Failed to read entries."},
      {"a header cut short", &shortHeader, "Failed to read header."},
  };
  WriteMod({{"a.rTexture", kA02}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(Arc());
    if (c.archive != nullptr) c.archive->Write(Arc());
    UpdateRun run = Run();
    EXPECT_EQ(run.lines, std::vector<std::string>{c.line});
    EXPECT_FALSE(run.ok);
    EXPECT_FALSE(fs::exists(Out()));
  }
}

bool FailingReadAt(plat::FileHandle, uint64_t, void*, uint32_t, uint32_t* done) {
  *done = 0;
  return false;
}

// The archive's rest is read after its table: a read that fails there stops the update.
TEST_P(UpdateTest, AnArchiveWhoseRestCannotBeReadStopsTheUpdate) {
  GameArchive().Write(Arc());
  WriteMod({{"stage/a01.rTexture", kA02}});
  test::WriteAll(Out(), "the old output");
  UpdateRun run;
  {
    test::CallsOverride calls;
    calls.calls().readFileAt = &FailingReadAt;
    run = Run();
  }
  EXPECT_EQ(run.lines, std::vector<std::string>{"Failed to load \"" + Arc() + "\"."});
  EXPECT_FALSE(run.ok);
  EXPECT_EQ(test::ReadAll(Out()), "the old output");
  EXPECT_EQ(test::ListFiles(dir.path()).size(), 3u) << "no temporary file is left";
}

// Kept entries are copied from the archive as their turn comes, after the prelude read
// the entry its file is compared with (the first read at an offset): the update takes
// them only from the archive it opened. One whose bytes cannot be read then, or an
// archive that another program changes meanwhile, stops the update with the archive's
// line, and nothing is written.
struct ChangeWhileCopied {
  static inline plat::CallTable saved;
  static inline std::string archive;
  static inline bool failReads = false;  // else the archive is added to
  static inline int reads = 0;
  static bool ReadAt(plat::FileHandle file, uint64_t offset, void* buffer, uint32_t n, uint32_t* done) {
    if (++reads == 2) {
      if (failReads) {
        *done = 0;
        return false;
      }
      std::ofstream grow(archive, std::ios::binary | std::ios::app);
      grow << "more";
    }
    return saved.readFileAt(file, offset, buffer, n, done);
  }
};

TEST_P(UpdateTest, AnArchiveThatCannotBeCopiedOrChangesMeanwhileWritesNothing) {
  for (const bool failReads : {true, false}) {
    SCOPED_TRACE(failReads ? "a kept entry that cannot be read" : "the archive changed");
#ifdef _WIN32
    // Nobody may write an archive while it is open for an update.
    if (!failReads) continue;
#endif
    GameArchive().Write(Arc());
    WriteMod({{"msg/intro.rMessage", kA02}});
    test::WriteAll(Out(), "the old output");
    UpdateRun run;
    {
      test::CallsOverride calls;
      ChangeWhileCopied::saved = calls.saved();
      ChangeWhileCopied::archive = Arc();
      ChangeWhileCopied::failReads = failReads;
      ChangeWhileCopied::reads = 0;
      calls.calls().readFileAt = &ChangeWhileCopied::ReadAt;
      run = Run();
    }
    EXPECT_GE(ChangeWhileCopied::reads, 2) << "kept entries were read from the archive";
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.back(), "Failed to load \"" + Arc() + "\".");
    EXPECT_FALSE(run.ok);
    EXPECT_TRUE(test::ReadAll(Out()) == "the old output") << "the output was replaced";
    EXPECT_EQ(test::ListFiles(dir.path()).size(), 3u) << "no temporary file is left";
  }
}

TEST_P(UpdateTest, AKeptEntryWhoseBytesLieOutsideTheFileStopsTheUpdate) {
  ArcBuilder arc;
  arc.Add("a", kTexture, kA01);
  arc.AddRecord("outside", kTexture, 100, 100, 0xFFFFFF00u);
  arc.Write(Arc());
  WriteMod({{"a.rTexture", kA02}});
  UpdateRun run = Run();
  EXPECT_EQ(run.lines, std::vector<std::string>{"Entry out of file bounds."});
  EXPECT_FALSE(run.ok);
  EXPECT_FALSE(fs::exists(Out()));
  // Given its file, the entry is replaced: its old bytes are not needed.
  WriteMod({{"a.rTexture", kA02}, {"outside.rTexture", kA01}});
  run = Run();
  EXPECT_EQ(run.lines,
            (std::vector<std::string>{"Updated \"a.rTexture\".", "Updated \"outside.rTexture\".", Wrote(Out())}));
  EXPECT_TRUE(run.ok);
}

const char* g_refusedName = nullptr;
plat::FileHandle RefusingOpen(plat::FolderHandle folder, const char* name, plat::OpenMode mode) {
  if (g_refusedName != nullptr && std::string_view(name).ends_with(g_refusedName)) return plat::kInvalidHandle;
  return plat::SystemCalls().openFileAt(folder, name, mode);
}

TEST_P(UpdateTest, AFileThatCannotBeLoadedStopsTheUpdate) {
  GameArchive().Write(Arc());
  const ByteVector input = test::ReadBytes(Arc());
  WriteMod({{"stage/a01.rTexture", kA02}, {"stage/a02.rTexture", kA01}, {"x.rModel", kA01}});
  struct Case {
    const char* what;
    const char* refused;
    std::vector<std::string> lines;
  };
  const std::string a02 = "Couldn't load \"" + Mod() + "\\stage\\a02.rTexture\".";
  const std::string x = "Couldn't load \"" + Mod() + "\\x.rModel\".";
  const std::vector<Case> cases = {
      {"a file replacing an entry", "a02.rTexture", {"Updated \"stage\\a01.rTexture\".", a02}},
      {"a file to add", "x.rModel", {"Updated \"stage\\a01.rTexture\".", "Updated \"stage\\a02.rTexture\".", x}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool ownOutput : {false, true}) {
      SCOPED_TRACE(ownOutput ? "the archive is the output" : "another output");
      const std::string output = ownOutput ? Arc() : Out();
      UpdateRun run;
      {
        test::CallsOverride calls;
        g_refusedName = c.refused;
        calls.calls().openFileAt = &RefusingOpen;
        run = Run(output, Options());
        g_refusedName = nullptr;
      }
      EXPECT_EQ(run.lines, c.lines);
      EXPECT_FALSE(run.ok);
      EXPECT_TRUE(test::ReadBytes(Arc()) == input);
      EXPECT_FALSE(fs::exists(Out()));
      EXPECT_EQ(test::ListFiles(dir.path()).size(), 4u) << "no temporary file is left";
    }
  }
}

#ifndef _WIN32
// What is no regular file is never opened; the plan stops the update before any file is read.
TEST_P(UpdateTest, WhatIsNoRegularFileStopsTheUpdateBeforeAnyIsRead) {
  GameArchive().Write(Arc());
  WriteMod({{"stage/a01.rTexture", kA02}, {"z.txt", kA02}});
  ASSERT_EQ(mkfifo((dir.path() / "mod" / "pipe.rTexture").c_str(), 0600), 0);
  UpdateRun run = Run();
  EXPECT_EQ(run.lines, (std::vector<std::string>{"Couldn't load \"" + Mod() + "\\pipe.rTexture\".",
                                                 "\"z.txt\" has an unknown file extension, skipping."}));
  EXPECT_FALSE(run.ok);
  EXPECT_FALSE(fs::exists(Out()));
}
#endif

int g_listings = 0;
bool SecondListingFails(plat::FolderHandle folder, std::vector<plat::FolderEntry>* entries) {
  if (++g_listings == 2) {
    entries->clear();
    return false;
  }
  return plat::SystemCalls().listFolderAt(folder, entries);
}

// A folder whose files cannot be seen leaves the update without them: it stops.
TEST_P(UpdateTest, AFolderThatCannotBeListedStopsTheUpdate) {
  GameArchive().Write(Arc());
  WriteMod({{"a.rModel", kA01}, {"stage/a01.rTexture", kA02}});
  UpdateRun run;
  {
    test::CallsOverride calls;
    g_listings = 0;
    calls.calls().listFolderAt = &SecondListingFails;
    run = Run();
  }
  EXPECT_EQ(run.lines, std::vector<std::string>{"Couldn't load \"" + Mod() + "\\stage\"."});
  EXPECT_FALSE(run.ok);
  EXPECT_FALSE(fs::exists(Out()));
}

// An archive as a pack writes it of n empty entries of type rModel, e00000, e00001, ...
// (made here: ArcBuilder takes its time over tens of thousands of entries).
ByteVector EmptyEntries(uint32_t n) {
  const ByteVector empty = test::ZlibStream({});
  const uint32_t block = ArcHeaderBlockSize(n);
  ByteVector bytes(block + size_t(n) * empty.size(), 0);
  const ArcHeader header = {kArcMagic, kArcVersion, uint16_t(n)};
  std::memcpy(bytes.data(), &header, sizeof header);
  for (uint32_t i = 0; i < n; ++i) {
    ArcEntry entry;
    std::memset(&entry, 0, sizeof entry);
    std::snprintf(entry.name, sizeof entry.name, "e%05u", unsigned(i));
    entry.typeCode = kModel;
    entry.compressedSize = uint32_t(empty.size());
    entry.offset = block + i * uint32_t(empty.size());
    std::memcpy(bytes.data() + sizeof header + size_t(i) * sizeof entry, &entry, sizeof entry);
    std::memcpy(bytes.data() + entry.offset, empty.data(), empty.size());
  }
  return bytes;
}

// The archive holds at most 65535 entries; counted before anything is read.
TEST(UpdateLimitTest, AtMost65535EntriesInTheNewArchive) {
  test::TempDir dir;
  const std::string folder = dir / "mod";
  test::WriteAll(dir.path() / "mod" / "e00000.rModel", "changed");
  test::WriteAll(dir.path() / "mod" / "new.rModel", "added");
  struct Case {
    uint32_t entries;
    bool written;
  };
  for (const Case& c : {Case{65534, true}, Case{65535, false}}) {
    SCOPED_TRACE(c.entries);
    test::WriteBytes(dir / "game.arc", EmptyEntries(c.entries));
    fs::remove(dir / "new.arc");
    UpdateRun run = RunUpdate(dir / "game.arc", folder, dir / "new.arc", UpdateOptions());
    EXPECT_EQ(run.ok, c.written);
    if (c.written) {
      EXPECT_EQ(run.lines, (std::vector<std::string>{"Updated \"e00000.rModel\".", "Added \"new.rModel\".",
                                                     Wrote(dir / "new.arc")}));
      EXPECT_EQ(ReadStored(dir / "new.arc").size(), 65535u);
    } else {
      EXPECT_EQ(run.lines, std::vector<std::string>{"Too many files were found in \"" + folder + "\" (65536 > 65535)."});
      EXPECT_FALSE(fs::exists(dir / "new.arc"));
    }
  }
}

// The 4 GiB limit of an image, lowered so that small archives reach it: by the kept
// entries alone before any file is read, or with the new streams as they are made.
TEST_P(UpdateTest, AnImagePastTheOffsetLimitIsNotWritten) {
  GameArchive().Write(Arc());
  const std::vector<Stored> old = ReadStored(Arc());
  const ByteVector changed = test::PatternBytes(6000, 60);
  WriteMod({{"stage/a02.rTexture", changed}});
  const ByteVector archive = LaidOut({old[0], Replaced(old[1], changed), old[2], old[3]});
  const std::string tooMuch = "Too much data for one archive in \"" + Mod() + "\".";
  struct Case {
    const char* what;
    uint64_t limit;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"an image of exactly the limit", archive.size(), {"Updated \"stage\\a02.rTexture\".", Wrote(Out())}},
      {"one byte past the limit", archive.size() - 1, {"Updated \"stage\\a02.rTexture\".", tooMuch}},
      {"past it with the kept entries alone", 32768 + old[0].stream.size(), {tooMuch}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::WriteAll(Out(), "the old output");
    const uint64_t saved = Seams().imageLimit;
    Seams().imageLimit = c.limit;
    UpdateRun run = Run();
    Seams().imageLimit = saved;
    EXPECT_EQ(run.lines, c.lines);
    EXPECT_EQ(run.ok, c.lines.back() != tooMuch);
    if (run.ok) {
      EXPECT_TRUE(test::ReadBytes(Out()) == archive);
    } else {
      EXPECT_EQ(test::ReadAll(Out()), "the old output");
    }
    EXPECT_EQ(test::ListFiles(dir.path()).size(), 3u) << "no temporary file is left";
  }
}

// ---------------------------------------------------------------------------
// Writing: as a pack writes its archive.

TEST_P(UpdateTest, TheArchiveMayBeItsOwnOutput) {
  GameArchive().Write(Arc());
  const std::vector<Stored> old = ReadStored(Arc());
#ifndef _WIN32
  ASSERT_EQ(chmod(Arc().c_str(), 0640), 0);
#endif
  const ByteVector changed = test::PatternBytes(8000, 70);
  WriteMod({{"stage/a01.rTexture", changed}, {"b.rModel", kA02}});
  UpdateRun run = Run(Arc(), Options());
  EXPECT_EQ(run.lines, (std::vector<std::string>{"Updated \"stage\\a01.rTexture\".", "Added \"b.rModel\".", Wrote(Arc())}));
  EXPECT_TRUE(run.ok);
  EXPECT_TRUE(test::ReadBytes(Arc()) ==
              LaidOut({Replaced(old[0], changed), old[1], old[2], old[3], Added("b", kModel, kA02)}));
  EXPECT_EQ(test::ListFiles(dir.path()), (std::vector<std::string>{"game.arc", "mod/b.rModel", "mod/stage/a01.rTexture"}));
#ifndef _WIN32
  struct stat info;
  ASSERT_EQ(stat(Arc().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u) << "the archive's rights are kept";
#endif
}

bool ShortWrite(plat::FileHandle file, const void* buffer, uint32_t n, uint32_t* done) {
  return plat::SystemCalls().writeFile(file, buffer, n / 2, done);
}
bool FailingPutInPlace(plat::FileHandle, plat::FolderHandle, const char*, const char*, bool) { return false; }

// A write that stops halfway (a full disk) or a rename that fails: the archive and the
// output stay as they were, and no temporary file is left.
TEST_P(UpdateTest, AFailedWriteLeavesEverythingAsItWas) {
  GameArchive().Write(Arc());
  const ByteVector input = test::ReadBytes(Arc());
  WriteMod({{"stage/a01.rTexture", test::PatternBytes(9000, 80)}});
  struct FaultCase {
    const char* what;
    void (*inject)(plat::CallTable&);
  };
  const std::vector<FaultCase> cases = {
      {"a short write", [](plat::CallTable& t) { t.writeFile = ShortWrite; }},
      {"a failed rename", [](plat::CallTable& t) { t.putInPlace = FailingPutInPlace; }},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool ownOutput : {false, true}) {
      SCOPED_TRACE(ownOutput ? "the archive is the output" : "another output");
      const std::string output = ownOutput ? Arc() : Out();
      if (!ownOutput) test::WriteAll(Out(), "the old output");
      UpdateRun run;
      {
        test::CallsOverride calls;
        c.inject(calls.calls());
        run = Run(output, Options());
      }
      EXPECT_EQ(run.lines,
                (std::vector<std::string>{"Updated \"stage\\a01.rTexture\".", "Failed to write \"" + output + "\"."}));
      EXPECT_FALSE(run.ok);
      EXPECT_TRUE(test::ReadBytes(Arc()) == input);
      if (!ownOutput) {
        EXPECT_EQ(test::ReadAll(Out()), "the old output");
      }
      EXPECT_EQ(test::ListFiles(dir.path()).size(), ownOutput ? 2u : 3u) << "no temporary file is left";
      fs::remove(Out());
    }
  }
}

// ---------------------------------------------------------------------------
// New streams as pack makes them, the same at every thread count.

// The stream pack stores for a file of these bytes.
ByteVector PackedStream(const ByteVector& content, bool singleStream) {
  test::TempDir dir;
  test::WriteBytes(dir.path() / "src" / "f.rModel", content);
  PackOptions options;
  options.singleStream = singleStream;
  {
    ReportCapture capture;
    EXPECT_TRUE(Pack((dir / "src").c_str(), (dir / "f.arc").c_str(), options));
  }
  return ReadStored(dir / "f.arc")[0].stream;
}

// n bytes of zeros with a piece of text every MiB: large, and quick to compress at level 9.
ByteVector SparseBytes(size_t n, uint32_t seed) {
  ByteVector bytes(n, 0);
  for (size_t at = 0; at + 3000 < n; at += 1u << 20) {
    const ByteVector text = test::PatternBytes(3000, seed++);
    std::copy(text.begin(), text.end(), bytes.begin() + long(at));
  }
  return bytes;
}

TEST(UpdateStreamTest, NewStreamsAreThoseOfAPackAtEveryThreadCount) {
  test::TempDir dir;
  const ByteVector large = SparseBytes((9u << 20) + 123, 90);
  const ByteVector largeOld = SparseBytes(9u << 20, 91);
  ArcBuilder arc(test::ArcLayout::Writer);
  arc.Add("large", kModel, largeOld);
  arc.Add("same", kModel, large);
  for (int i = 0; i < 40; ++i) arc.Add("small" + std::to_string(i), kModel, test::PatternBytes(2000, i));
  arc.Write(dir / "game.arc");
  const std::vector<Stored> old = ReadStored(dir / "game.arc");
  test::WriteBytes(dir.path() / "mod" / "large.rModel", large);
  test::WriteBytes(dir.path() / "mod" / "same.rModel", large);
  for (int i = 0; i < 40; i += 3) test::WriteBytes(dir.path() / "mod" / ("small" + std::to_string(i) + ".rModel"), test::PatternBytes(2100, i));
  for (const bool singleStream : {false, true}) {
    SCOPED_TRACE(singleStream ? "single stream" : "in blocks");
    std::vector<Stored> expected = old;
    expected[0].stream = PackedStream(large, singleStream);
    expected[0].record.size = uint32_t(large.size());
    expected[0].record.compressedSize = uint32_t(expected[0].stream.size());
    for (int i = 0; i < 40; i += 3) expected[2 + size_t(i)] = Replaced(old[2 + size_t(i)], test::PatternBytes(2100, i));
    const ByteVector archive = LaidOut(expected);
    std::vector<std::string> first;
    for (unsigned threads : {1u, 8u}) {
      SCOPED_TRACE(threads);
      UpdateOptions options;
      options.threads = threads;
      options.singleStream = singleStream;
      UpdateRun run = RunUpdate(dir / "game.arc", dir / "mod", dir / "new.arc", options);
      EXPECT_TRUE(run.ok);
      ASSERT_EQ(run.lines.size(), 1u + 14u + 1u);
      EXPECT_EQ(run.lines[0], "Updated \"large.rModel\".") << "the equal large file has no line";
      if (first.empty()) first = run.lines;
      EXPECT_EQ(run.lines, first);
      EXPECT_TRUE(test::ReadBytes(dir / "new.arc") == archive);
    }
  }
}

}  // namespace

namespace {

// What an update holds is bounded by bytes, not by threads: at most the archive, about
// two of its largest jobs and a fixed amount (lowered here), at any thread count.
// Sixteen threads each holding a file and its stream would be eight times that.
TEST(UpdateMemoryTest, WhatAnUpdateHoldsIsBoundedByBytesAtAnyThreadCount) {
  constexpr uint32_t fileSize = 6u << 20;
  test::TempDir dir;
  ArcBuilder arc(test::ArcLayout::Writer);
  // Zeros but for a first byte of their own: quick to compress, each file other than
  // its entry.
  auto content = [](int seed) {
    ByteVector bytes(fileSize, 0);
    bytes[0] = uint8_t(seed);
    return bytes;
  };
  for (int i = 0; i < 16; ++i) {
    arc.Add("e" + std::to_string(i), kModel, content(i));
    test::WriteBytes(dir.path() / "mod" / ("e" + std::to_string(i) + ".rModel"), content(i + 100));
  }
  arc.Write(dir / "game.arc");
  const uint64_t archiveSize = test::fs::file_size(dir.path() / "game.arc");
  for (unsigned threads : {1u, 16u}) {
    SCOPED_TRACE(threads);
    const uint64_t kSpare = uint64_t(4) << 20;
    UpdateOptions options;
    options.threads = threads;
    const std::string game = dir / "game.arc", mod = dir / "mod", out = dir / "new.arc";
    bool ok = false;
    const size_t peak =
        test::MeasurePeak([&] { ok = Update(game.c_str(), mod.c_str(), out.c_str(), options); }, kSpare).peak;
    EXPECT_TRUE(ok);
    // A job holds its file and its stream area (a little more than the file again).
    const uint64_t job = 2 * uint64_t(fileSize) + (uint64_t(1) << 20);
    // The archive, the budget (one job and the spare), the one job that may go past it,
    // and a little for the table and paths.
    const uint64_t bound = archiveSize + job + kSpare + job + (uint64_t(1) << 20);
    EXPECT_LE(peak, bound) << "peak " << peak;
    EXPECT_GE(peak, uint64_t(fileSize)) << "the allocator saw the files";
  }
}

}  // namespace
