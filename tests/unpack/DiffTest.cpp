// Comparing two archives: the exact lines and status for identical archives, added,
// removed and changed entries, duplicates, streams stored differently, corrupt and
// out-of-bounds sides, unreadable archives, the whole archive's bound and -only
// patterns; that equal stored bytes are never inflated; and the memory a comparison
// of large entries holds. Each comparison runs at 1, 2 and 8 threads.
#include "unpack/Diff.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "arc/ArcFormat.h"
#include "arc/EntryPattern.h"
#include "platform/Platform.h"
#include "support/Report.h"
#include "tests/common/ArcBuilder.h"
#include "tests/common/Seams.h"
#include "tests/common/TestAllocator.h"
#include "tests/common/TestUtil.h"
#include "tests/common/TypeCodes.h"

namespace {

using test::ArcBuilder;
using test::ByteVector;
using test::kMessage;
using test::kModel;
using test::kTexture;
using test::kUnlistedHexNamed;
using Lines = std::vector<std::string>;

struct DiffRun {
  int status;
  Lines lines;  // the archives' paths as {first} and {second}
  int inflated;
};

// Writes the archives given (a null one is not written: the file is missing) and
// compares them with these patterns.
DiffRun Diff(const ArcBuilder* first, const ArcBuilder* second, unsigned threads, const Lines& patterns = {}) {
  test::TempDir root;
  const std::string firstPath = root / "first.arc";
  const std::string secondPath = root / "second.arc";
  if (first != nullptr) first->Write(firstPath);
  if (second != nullptr) second->Write(secondPath);
  CEntrySelection selection;
  for (const std::string& pattern : patterns) EXPECT_TRUE(selection.Add(pattern.c_str()));
  DiffOptions options;
  options.threads = threads;
  options.only = patterns.empty() ? nullptr : &selection;
  ReportCapture capture;
  test::InflateCounter counter;
  int status = DiffArchives(firstPath.c_str(), secondPath.c_str(), options);
  Lines lines = test::Lines(capture.text);
  for (std::string& line : lines) {
    for (const auto& [path, name] : {std::pair{firstPath, "{first}"}, std::pair{secondPath, "{second}"}}) {
      for (size_t at = line.find(path); at != std::string::npos; at = line.find(path)) {
        line.replace(at, path.size(), name);
      }
    }
  }
  EXPECT_EQ(test::ListFiles(root.path()).size(), size_t(first != nullptr) + size_t(second != nullptr))
      << "nothing is written";
  return {status, lines, counter.count()};
}

ByteVector Content(const std::string& text) { return test::Bytes(text + " " + std::string(200, 'x')); }

class DiffTest : public testing::TestWithParam<unsigned> {};

// Archives holding the same entries and contents, whatever their streams and layout.
TEST_P(DiffTest, IdenticalArchivesAreTheSame) {
  auto build = [](ArcBuilder& arc, int level) {
    for (int i = 0; i < 40; ++i) {
      arc.Add("dir\\f" + std::to_string(i), i % 3 ? kTexture : kUnlistedHexNamed, test::PatternBytes(3000, i), level);
    }
  };
  ArcBuilder plain;
  build(plain, 9);
  ArcBuilder written(test::ArcLayout::Writer);  // other offsets, the same stored bytes
  build(written, 9);
  ArcBuilder level1;  // other stored bytes, the same contents
  build(level1, 1);
  ArcBuilder empty;
  struct SameCase {
    const char* label;
    const ArcBuilder* first;
    const ArcBuilder* second;
    std::string summary;
    int inflated;
  };
  const std::vector<SameCase> cases = {
      {"one archive twice", &plain, &plain, "40 same, 0 changed, 0 removed, 0 added.", 0},
      {"other layout", &plain, &written, "40 same, 0 changed, 0 removed, 0 added.", 0},
      {"level 9 and level 1", &plain, &level1, "40 same, 0 changed, 0 removed, 0 added.", 80},
      {"two empty archives", &empty, &empty, "0 same, 0 changed, 0 removed, 0 added.", 0},
  };
  for (const SameCase& c : cases) {
    SCOPED_TRACE(c.label);
    DiffRun run = Diff(c.first, c.second, GetParam());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.lines, Lines{c.summary});
    EXPECT_EQ(run.inflated, c.inflated) << "equal stored bytes are never inflated";
  }
}

TEST_P(DiffTest, OneFileAsBothArchivesIsTheSame) {
  ArcBuilder arc;
  arc.Add("a", kTexture, Content("a"));
  arc.Add("b", kModel, Content("b"));
  test::TempDir root;
  const std::string path = root / "one.arc";
  arc.Write(path);
  DiffOptions options;
  options.threads = GetParam();
  ReportCapture capture;
  EXPECT_EQ(DiffArchives(path.c_str(), path.c_str(), options), 0);
  EXPECT_EQ(test::Lines(capture.text), Lines{"2 same, 0 changed, 0 removed, 0 added."});
}

// Lines in the first archive's table order (- and *), then the second's unpaired
// entries in its order (+), with written names: folders joined by \, an unknown type
// as its code. A name and type pair only with the same bytes and code.
TEST_P(DiffTest, AddedRemovedAndChangedEntriesInOrder) {
  ArcBuilder first;
  first.Add("stage\\a01", kTexture, Content("a01"));
  first.Add("gone", kModel, Content("gone"));
  first.Add("stage/./b02", kTexture, Content("b02"));
  first.Add("odd", kUnlistedHexNamed, Content("odd"));
  first.Add("kept", kMessage, Content("kept"));
  first.Add("retyped", kTexture, Content("retyped"));
  first.Add("q/r", kTexture, Content("q"));
  first.Add("grown", kModel, Content("grown"));
  ArcBuilder second;
  second.Add("new", kMessage, Content("new"));
  second.Add("q\\r", kTexture, Content("q"));
  second.Add("grown", kModel, Content("grown, and more"));
  second.Add("kept", kMessage, Content("kept"), 1);
  second.Add("odd", kUnlistedHexNamed, Content("odd, changed"));
  second.Add("retyped", kModel, Content("retyped"));
  second.Add("stage/./b02", kTexture, Content("b02, changed"));
  second.Add("stage\\a01", kTexture, Content("a01"));
  second.Add("Gone", kModel, Content("gone"));
  for (int i = 0; i < 30; ++i) {  // enough entries for the jobs to spread
    first.Add("filler" + std::to_string(i), kTexture, test::PatternBytes(2000, i));
    second.Add("filler" + std::to_string(i), kTexture, test::PatternBytes(2000, i), i % 2 ? 9 : 1);
  }
  DiffRun run = Diff(&first, &second, GetParam());
  EXPECT_EQ(run.lines, (Lines{
                           "- gone.rModel",
                           "* stage\\b02.rTexture",
                           "* odd.0ABCDEF0",
                           "- retyped.rTexture",
                           "- q\\r.rTexture",
                           "* grown.rModel",
                           "+ new.rMessage",
                           "+ q\\r.rTexture",
                           "+ retyped.rModel",
                           "+ Gone.rModel",
                           "32 same, 3 changed, 3 removed, 4 added.",
                       }));
  EXPECT_EQ(run.status, 1);
}

// Entries of one name and type pair in table order, the n-th with the n-th, whatever
// their contents; the extra ones are removed or added.
TEST_P(DiffTest, DuplicatesPairInTableOrder) {
  struct DuplicateCase {
    const char* label;
    std::vector<std::string> first;  // the contents of the entries "d", in table order
    std::vector<std::string> second;
    Lines lines;  // "other", in both, is the same
    int status;
  };
  const std::vector<DuplicateCase> cases = {
      {"the same duplicates", {"1", "2", "3"}, {"1", "2", "3"}, {"4 same, 0 changed, 0 removed, 0 added."}, 0},
      {"the second changed", {"1", "2", "3"}, {"1", "X", "3"},
       {"* d.rTexture", "3 same, 1 changed, 0 removed, 0 added."}, 1},
      {"swapped contents do not pair by content", {"1", "2"}, {"2", "1"},
       {"* d.rTexture", "* d.rTexture", "1 same, 2 changed, 0 removed, 0 added."}, 1},
      {"the last removed", {"1", "2", "3"}, {"1", "2"}, {"- d.rTexture", "3 same, 0 changed, 1 removed, 0 added."}, 1},
      {"one more in the second", {"1"}, {"1", "1"}, {"+ d.rTexture", "2 same, 0 changed, 0 removed, 1 added."}, 1},
  };
  for (const DuplicateCase& c : cases) {
    SCOPED_TRACE(c.label);
    ArcBuilder first;
    ArcBuilder second;
    first.Add("other", kModel, Content("other"));
    for (const std::string& content : c.first) first.Add("d", kTexture, Content(content));
    for (const std::string& content : c.second) second.Add("d", kTexture, Content(content));
    second.Add("other", kModel, Content("other"));
    DiffRun run = Diff(&first, &second, GetParam());
    EXPECT_EQ(run.lines, c.lines);
    EXPECT_EQ(run.status, c.status);
  }
}

// A side that cannot be inflated or lies outside its file gets -verify's line (with
// the stored name, the first archive's side first) before its pair's `*` line, and the
// comparison goes on; such trouble wins over a difference. A bad stream stored the same
// in both is the same, as nothing is inflated for it; entries only one archive holds are
// only listed.
TEST_P(DiffTest, CorruptAndOutOfBoundsSidesAreTrouble) {
  const ByteVector content = test::PatternBytes(40000, 3);
  const uint32_t n = uint32_t(content.size());
  ByteVector early = content;
  early[0] ^= 1;
  using AddSide = std::function<void(ArcBuilder&)>;
  const char* kName = "dir/x";
  const AddSide good = [&](ArcBuilder& arc) { arc.Add(kName, kTexture, content); };
  const AddSide level1 = [&](ArcBuilder& arc) { arc.Add(kName, kTexture, content, 1); };
  const AddSide differs = [&](ArcBuilder& arc) { arc.Add(kName, kTexture, early); };
  const AddSide shorter = [&](ArcBuilder& arc) {
    arc.Add(kName, kTexture, ByteVector(content.begin(), content.end() - 9));
  };
  const AddSide badAdler = [&](ArcBuilder& arc) {
    arc.AddStream(kName, kTexture, test::WithBadAdler(test::ZlibStream(content)), n);
  };
  const AddSide cut = [&](ArcBuilder& arc) {
    arc.AddStream(kName, kTexture, test::Truncated(test::ZlibStream(content, 1), 10), n);
  };
  const AddSide claimsTooMuch = [&](ArcBuilder& arc) {
    arc.AddStream(kName, kTexture, test::ZlibStream({0, 0, 0}), 0x7FFFFFFFu);
  };
  const AddSide outside = [&](ArcBuilder& arc) { arc.AddRecord(kName, kTexture, 100, n, 0xFFFFFF00u); };
  const std::string corrupt = "Entry \"dir/x\": corrupt stream.";
  const std::string bounds = "Entry \"dir/x\": out of file bounds.";
  struct FaultCase {
    const char* label;
    AddSide first;
    AddSide second;
    Lines faults;  // before the pair's * line; none: the pair is the same
  };
  const std::vector<FaultCase> cases = {
      {"first corrupt", badAdler, good, {corrupt}},
      {"second corrupt", level1, cut, {corrupt}},
      {"both corrupt, stored differently", badAdler, cut, {corrupt, corrupt}},
      {"the same corrupt stream in both", badAdler, badAdler, {}},
      {"corrupt beside another size", cut, shorter, {corrupt}},
      {"bad only past the first difference", differs, badAdler, {corrupt}},
      {"claims more than its stream can give", claimsTooMuch, good, {corrupt}},
      {"first out of bounds", outside, good, {bounds}},
      {"second out of bounds", good, outside, {bounds}},
      {"both out of bounds", outside, outside, {bounds, bounds}},
      {"out of bounds, then corrupt", outside, cut, {bounds, corrupt}},
      {"corrupt, then out of bounds", badAdler, outside, {corrupt, bounds}},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.label);
    ArcBuilder first;
    ArcBuilder second;
    for (ArcBuilder* arc : {&first, &second}) arc->Add("before", kModel, Content("before"));
    c.first(first);
    c.second(second);
    first.Add("after", kModel, Content("after"));
    second.Add("after", kModel, Content("after, changed"));
    // Only listed, never checked.
    first.AddRecord("only first", kTexture, 100, n, 0xFFFFFF00u);
    second.AddStream("only second", kTexture, test::WithBadAdler(test::ZlibStream(content)), n);
    Lines expected = c.faults;
    if (!c.faults.empty()) expected.push_back("* dir\\x.rTexture");
    expected.push_back("* after.rModel");
    expected.push_back("- only first.rTexture");
    expected.push_back("+ only second.rTexture");
    expected.push_back(c.faults.empty() ? "2 same, 1 changed, 1 removed, 1 added."
                                        : "1 same, 2 changed, 1 removed, 1 added.");
    DiffRun run = Diff(&first, &second, GetParam());
    EXPECT_EQ(run.lines, expected);
    EXPECT_EQ(run.status, c.faults.empty() ? 1 : 2);
  }
}

// Hooks that bring trouble to the reads of one archive past its table, from its n-th
// read on: the file opened under a path that ends so is picked. Its reads then fail,
// or the file grows once (every byte is still there to read: only its snapshot tells).
struct TroubledReads {
  enum class Way { Fail, Grow };
  static inline std::atomic<plat::FileHandle> picked{nullptr};
  static inline std::string suffix;
  static inline std::string path;
  static inline Way way = Way::Fail;
  static inline int from = 1;
  static inline std::atomic<int> reads{0};

  // Picks the archive whose path ends in `name` and hooks the calls of this override.
  static void Pick(test::CallsOverride& calls, const std::string& name, Way how, int fromRead) {
    picked = nullptr;
    suffix = name;
    way = how;
    from = fromRead;
    reads = 0;
    calls.calls().openFile = &Open;
    calls.calls().readFileAt = &ReadAt;
  }
  static plat::FileHandle Open(const char* name, plat::OpenMode mode) {
    plat::FileHandle file = plat::SystemCalls().openFile(name, mode);
    const std::string text = name;
    if (text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0) {
      picked = file;
      path = text;
    }
    return file;
  }
  static bool ReadAt(plat::FileHandle file, uint64_t offset, void* buffer, uint32_t n, uint32_t* done) {
    if (file == picked.load()) {
      const int read = ++reads;
      if (way == Way::Fail && read >= from) {
        *done = 0;
        return false;
      }
      if (way == Way::Grow && read == from) {
        std::ofstream grow(path, std::ios::binary | std::ios::app);
        grow << "more";
      }
    }
    return plat::SystemCalls().readFileAt(file, offset, buffer, n, done);
  }
};

// An archive that cannot be read gets the line unpacking prints for it, and nothing
// else: no entry line and no summary.
TEST_P(DiffTest, UnreadableArchiveGivesItsLineAlone) {
  ArcBuilder good;
  good.Add("a", kTexture, Content("a"));
  good.Add("b", kModel, Content("b"));
  ArcBuilder other;
  other.Add("b", kModel, Content("b, changed"));
  ArcBuilder badMagic = other;
  badMagic.magic = 0x00435200;
  ArcBuilder shortTable = other;
  shortTable.fileSize = 8 + 40;
  ArcBuilder version3 = other;
  version3.version = 3;
  struct UnreadableCase {
    const char* label;
    const ArcBuilder* first;
    const ArcBuilder* second;
    const char* failingReads;  // the archive whose reads past the table fail, or ""
    std::string line;
  };
  const std::vector<UnreadableCase> cases = {
      {"first missing", nullptr, &good, "", "Failed to load \"{first}\"."},
      {"second missing", &good, nullptr, "", "Failed to load \"{second}\"."},
      {"both missing", nullptr, nullptr, "", "Failed to load \"{first}\"."},
      {"first not an archive", &badMagic, &good, "", "Unexpected header fourCC."},
      {"second of another version", &good, &version3, "", "Expected archive version 4, got 3"},
      {"second's table cut short", &good, &shortTable, "", "Failed to read entries."},
      {"first cannot be read past its table", &other, &good, "first.arc", "Failed to load \"{first}\"."},
      {"second cannot be read past its table", &good, &other, "second.arc", "Failed to load \"{second}\"."},
  };
  for (const UnreadableCase& c : cases) {
    SCOPED_TRACE(c.label);
    test::CallsOverride calls;
    if (*c.failingReads != '\0') TroubledReads::Pick(calls, c.failingReads, TroubledReads::Way::Fail, 1);
    DiffRun run = Diff(c.first, c.second, GetParam());
    EXPECT_EQ(run.lines, Lines{c.line});
    EXPECT_EQ(run.status, 2);
  }
}

// Pairs are read from the files as they are compared, and nothing is printed until both
// files are found to be the ones opened: a read that fails after some pairs were
// compared, or an archive that another program changes meanwhile, gives that archive's
// line alone, as if it could not be read at the start.
TEST_P(DiffTest, TroubleAfterSomePairsGivesTheArchivesLineAlone) {
  using Way = TroubledReads::Way;
  ArcBuilder first;
  ArcBuilder second;
  for (int i = 0; i < 12; ++i) {
    const std::string name = "e" + std::to_string(i);
    first.Add(name, kModel, Content(name));
    second.Add(name, kModel, Content(i % 3 == 0 ? name + ", changed" : name));
  }
  struct Case {
    const char* what;
    Way way;
    const char* file;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"a read of the first fails", Way::Fail, "first.arc", "Failed to load \"{first}\"."},
      {"a read of the second fails", Way::Fail, "second.arc", "Failed to load \"{second}\"."},
#ifndef _WIN32  // nobody may write a file that is open for reading there
      {"the first is changed meanwhile", Way::Grow, "first.arc", "Failed to load \"{first}\"."},
      {"the second is changed meanwhile", Way::Grow, "second.arc", "Failed to load \"{second}\"."},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::CallsOverride calls;
    // Five pairs' reads go through (the header and table are read before).
    TroubledReads::Pick(calls, c.file, c.way, 6);
    DiffRun run = Diff(&first, &second, GetParam());
    EXPECT_GE(TroubledReads::reads.load(), 6) << "pairs were read after the table";
    EXPECT_EQ(run.lines, Lines{c.line});
    EXPECT_EQ(run.status, 2);
  }
}

// The whole archive's bound holds in each archive: 200 entries on one stream of 256 KiB
// of zeros, against an archive of 200 streams of their own. The pairs up to the entry
// at which the first archive's total passes the bound are compared (both sides
// inflated); from it on, that side is a corrupt stream, never inflated, and only the
// other side is checked.
TEST_P(DiffTest, EntriesPastTheWholeArchivesBoundAreCorrupt) {
  constexpr uint32_t kCount = 200;
  constexpr uint32_t kSize = 256 << 10;
  const ByteVector zeros(kSize, 0);
  auto name = [](uint32_t i) { return "e" + std::to_string(i); };
  ArcBuilder shared;
  shared.AddStream(name(0), kModel, test::ZlibStream(zeros), kSize);
  const uint32_t stored = uint32_t(shared.entry(0).stream.size());
  for (uint32_t i = 1; i < kCount; ++i) shared.AddRecord(name(i), kModel, stored, kSize, 0);
  // Where the stream lands once the table is whole.
  for (uint32_t i = 1; i < kCount; ++i) shared.entry(i).offset = shared.StreamOffset(0);
  const uint32_t past = uint32_t(kMaxInflateRatio * shared.DataEnd() / kSize);
  ASSERT_GT(past, 0u);
  ASSERT_LT(past, kCount - 10) << "the fixture must pass the bound well before its end";
  ArcBuilder own;  // other stored bytes, so that every pair is inflated
  for (uint32_t i = 0; i < kCount; ++i) own.Add(name(i), kModel, zeros, 1);
  ASSERT_NE(own.entry(0).stream, shared.entry(0).stream);

  for (bool sharedFirst : {true, false}) {
    SCOPED_TRACE(sharedFirst ? "the shared stream first" : "the shared stream second");
    DiffRun run = sharedFirst ? Diff(&shared, &own, GetParam()) : Diff(&own, &shared, GetParam());
    Lines expected;
    for (uint32_t i = past; i < kCount; ++i) {
      expected.push_back("Entry \"" + name(i) + "\": corrupt stream.");
      expected.push_back("* " + name(i) + ".rModel");
    }
    expected.push_back(std::to_string(past) + " same, " + std::to_string(kCount - past) +
                       " changed, 0 removed, 0 added.");
    EXPECT_EQ(run.lines, expected);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.inflated, int(2 * past + (kCount - past)));
  }
}

// -only: the entries whose written name a pattern selects take part, in both archives
// (`**` across folders, `?`, `/` as `\`, ASCII letters in either case); the others give
// no line, not even a corrupt one, and count nowhere. A pattern that selected no entry
// of either archive is named after the summary, and is trouble.
TEST_P(DiffTest, OnlyTheSelectedEntriesTakePart) {
  ArcBuilder first;
  first.Add("stage\\a01", kTexture, Content("a01"));
  first.Add("stage/sub/b02", kTexture, Content("b02"));
  first.Add("STAGE\\c03", kModel, Content("c03"));
  first.Add("msg\\intro", kMessage, Content("intro"));
  first.Add("top", kTexture, Content("top"));
  first.AddStream("broken", kTexture, test::WithBadAdler(test::ZlibStream(Content("broken"))),
                  uint32_t(Content("broken").size()));
  first.AddRecord("gone", kTexture, 100, 100, 0xFFFFFF00u);
  ArcBuilder second;
  second.Add("stage\\a01", kTexture, Content("a01, changed"));
  second.Add("stage/sub/b02", kTexture, Content("b02"), 1);
  second.Add("STAGE\\c03", kModel, Content("c03, changed"));
  second.Add("msg\\intro", kMessage, Content("intro, changed"));
  second.Add("top", kTexture, Content("top, changed"));
  second.Add("broken", kTexture, Content("broken"));
  second.Add("stage\\new", kTexture, Content("new"));
  struct OnlyCase {
    Lines patterns;
    Lines lines;
    int status;
  };
  const std::vector<OnlyCase> cases = {
      {{"stage/**"},
       {"* stage\\a01.rTexture", "* STAGE\\c03.rModel", "+ stage\\new.rTexture",
        "1 same, 2 changed, 0 removed, 1 added."},
       1},
      {{"**\\*.RMESSAGE", "nothing*"},
       {"* msg\\intro.rMessage", "0 same, 1 changed, 0 removed, 0 added.", "No entry matches \"nothing*\"."},
       2},
      {{"**/b0?.rTexture"}, {"1 same, 0 changed, 0 removed, 0 added."}, 0},
      {{"\\stage\\\\new.*"}, {"+ stage\\new.rTexture", "0 same, 0 changed, 0 removed, 1 added."}, 1},
      {{"GONE.rTexture"}, {"- gone.rTexture", "0 same, 0 changed, 1 removed, 0 added."}, 1},
      {{"broken.*", "top.rModel", "x"},
       {"Entry \"broken\": corrupt stream.", "* broken.rTexture", "0 same, 1 changed, 0 removed, 0 added.",
        "No entry matches \"top.rModel\".", "No entry matches \"x\"."},
       2},
  };
  for (const OnlyCase& c : cases) {
    SCOPED_TRACE(c.patterns[0]);
    DiffRun run = Diff(&first, &second, GetParam(), c.patterns);
    EXPECT_EQ(run.lines, c.lines);
    EXPECT_EQ(run.status, c.status);
  }
}

// Comparing holds the two archives and small windows, never a whole entry: here two
// pairs of 8 MiB entries that differ only in their last byte, so that every byte of
// them is inflated and compared.
TEST_P(DiffTest, MemoryIsTheArchivesAndSmallWindows) {
  constexpr size_t kSize = size_t(8) << 20;
  ByteVector zeros(kSize, 0);
  ByteVector last = zeros;
  last.back() = 1;
  ArcBuilder first;
  ArcBuilder second;
  for (const char* name : {"a", "b"}) {
    first.Add(name, kTexture, zeros);
    second.Add(name, kTexture, last);
  }
  test::TempDir root;
  const std::string firstPath = root / "first.arc";
  const std::string secondPath = root / "second.arc";
  first.Write(firstPath);
  second.Write(secondPath);
  const size_t archives = test::BufferRequest(first.DataEnd()) + test::BufferRequest(second.DataEnd());
  DiffOptions options;
  options.threads = GetParam();
  int status = 0;
  const test::PeakRun run =
      test::MeasurePeak([&] { status = DiffArchives(firstPath.c_str(), secondPath.c_str(), options); });
  EXPECT_EQ(run.liveBlocks, 0u) << "everything taken is given back";
  EXPECT_EQ(status, 1);
  EXPECT_EQ(test::Lines(run.lines), (Lines{"* a.rTexture", "* b.rTexture", "0 same, 2 changed, 0 removed, 0 added."}));
  EXPECT_LE(run.peak, archives + (size_t(1) << 20)) << "the archives take " << archives;
}

INSTANTIATE_TEST_SUITE_P(Threads, DiffTest, testing::Values(1u, 2u, 8u), test::ThreadsName());

}  // namespace
