// Where unpacking meets the edges of the system rather than of the format: every type
// name whole in a round trip, an archive changed while it is unpacked (cut short by
// another program, or one of its own entries written over it), an empty output folder,
// links already in the output folder, sizes just under 4 GiB, and an interrupt while a
// file is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "arc/ResourceTypes.h"
#include "pack/Pack.h"
#include "platform/Platform.h"
#include "support/OrderedJobs.h"
#include "tests/common/ArcBuilder.h"
#include "tests/common/Operations.h"
#include "tests/common/Seams.h"
#include "tests/common/TestAllocator.h"
#include "tests/common/TestUtil.h"
#include "tests/common/TypeCodes.h"
#include "unpack/Unpack.h"

namespace {

namespace fs = std::filesystem;
using test::ArcBuilder;
using test::ByteVector;

using test::RunUnpack;
using test::UnpackRun;

// The options the cases here vary.
UnpackOptions Options(unsigned threads, bool keepOrder = false) {
  UnpackOptions options;
  options.threads = threads;
  options.keepOrder = keepOrder;
  return options;
}

ByteVector Content(const std::string& name) { return test::Bytes("content of " + name); }

// Every type of the table, through a real unpack and a pack back: each file is named
// by its whole type name (the longest has 25 characters), and the pack maps each name
// back to its code.
TEST(UnpackEdgeTest, EveryTypeNameComesOutWholeAndPacksBack) {
  test::TempDir dir;
  ArcBuilder arc(test::ArcLayout::Writer);
  for (int i = 0; i < kResourceTypeCount; ++i) {
    arc.Add("t" + std::to_string(i), ResourceTypeTable[i].typeCode, Content(ResourceTypeTable[i].name));
  }
  arc.Write(dir / "in.arc");
  UnpackRun unpacked = RunUnpack(dir / "in.arc", dir / "out", Options(0, true));
  ASSERT_TRUE(unpacked.ok);
  for (int i = 0; i < kResourceTypeCount; ++i) {
    const ResourceType& type = ResourceTypeTable[i];
    SCOPED_TRACE(type.name);
    fs::path file = dir.path() / "out" / ("t" + std::to_string(i) + "." + type.name);
    EXPECT_TRUE(test::ReadBytes(file) == Content(type.name));
  }
  PackOptions options;
  options.keepOrder = true;
  ASSERT_TRUE(test::RunPack(dir / "out", dir / "again.arc", options).ok);
  EXPECT_TRUE(test::ReadBytes(dir / "again.arc") == test::ReadBytes(dir / "in.arc"))
      << "the round trip lost or changed an entry";
}

// Entry names that hold dots come back through a real unpack and a pack back: the
// file's first dot gives no type, so its last dot does (with -keep-unknown, for a
// code too).
TEST(UnpackEdgeTest, NamesWithDotsComeBackThroughUnpackAndPack) {
  struct Named {
    const char* name;
    uint32_t typeCode;
    const char* file;  // as unpacked
  };
  const std::vector<Named> entries = {
      {"a.b", test::kModel, "a.b.rModel"},
      {"x.rTexture", test::kTexture, "x.rTexture.rTexture"},
      {"c.", test::kModel, "c..rModel"},
      {"sub\\.hidden", test::kModel, "sub/.hidden.rModel"},
      {"model.tar", test::kModel, "model.tar.rModel"},
      {"v1.2", test::kUnlistedHexNamed, "v1.2.0ABCDEF0"},
      {"x.rModel", test::kUnlistedHexNamed, "x.rModel.0ABCDEF0"},
      {"plain", test::kMessage, "plain.rMessage"},
  };
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    test::TempDir dir;
    ArcBuilder arc(test::ArcLayout::Writer);
    for (const Named& e : entries) arc.Add(e.name, e.typeCode, Content(e.name));
    arc.Write(dir / "in.arc");
    UnpackOptions unpackOptions;
    unpackOptions.threads = threads;
    unpackOptions.keepUnknown = true;
    unpackOptions.keepOrder = true;
    PackOptions packOptions;
    packOptions.threads = threads;
    packOptions.keepUnknown = true;
    packOptions.keepOrder = true;
    UnpackRun unpacked = RunUnpack(dir / "in.arc", dir / "out", unpackOptions);
    ASSERT_TRUE(unpacked.ok) << testing::PrintToString(unpacked.lines);
    for (const Named& e : entries) {
      EXPECT_TRUE(test::ReadBytes(dir.path() / "out" / e.file) == Content(e.name)) << e.file;
    }
    test::PackRun packed = test::RunPack(dir / "out", dir / "again.arc", packOptions);
    ASSERT_TRUE(packed.ok) << testing::PrintToString(packed.lines);
    EXPECT_TRUE(test::ReadBytes(dir / "again.arc") == test::ReadBytes(dir / "in.arc"))
        << "the round trip lost or changed an entry:\n"
        << testing::PrintToString(unpacked.lines) << "\n"
        << testing::PrintToString(packed.lines);
  }
}

// An archive whose first entry, a, is of type rTexture, unpacked from out/a.rTexture
// into out: writing that entry replaces the archive itself.
TEST(UnpackEdgeTest, AnEntryWrittenOverTheArchiveChangesNothingOfTheRun) {
  ArcBuilder arc;
  for (const char* name : {"a", "b", "c", "d", "e", "f"}) arc.Add(name, test::kTexture, test::PatternBytes(300000, name[0]));
  for (unsigned threads : {1u, 2u, 16u}) {
    SCOPED_TRACE(threads);
    test::TempDir dir;
    const std::string out = dir / "out";
    arc.Write(dir.path() / "out" / "a.rTexture");
    UnpackRun run = RunUnpack(dir / "out/a.rTexture", out, Options(threads));
    EXPECT_TRUE(run.ok);
    EXPECT_EQ(run.lines, (std::vector<std::string>{"Extracting a", "Extracting b", "Extracting c", "Extracting d",
                                                   "Extracting e", "Extracting f"}));
    for (const char* name : {"a", "b", "c", "d", "e", "f"}) {
      EXPECT_TRUE(test::ReadBytes(dir.path() / "out" / (std::string(name) + ".rTexture")) ==
                  test::PatternBytes(300000, name[0]))
          << name;
    }
  }
}

// Another program cuts the archive short once it has been read.
struct CutAfterRead {
  static inline std::string path;
  static inline std::atomic<plat::FileHandle> handle{nullptr};
  static plat::FileHandle Open(const char* file, plat::OpenMode mode) {
    plat::FileHandle opened = plat::SystemCalls().openFile(file, mode);
    if (std::string(file) == path) handle = opened;
    return opened;
  }
  static void Close(plat::FileHandle file) {
    plat::SystemCalls().closeFile(file);
    if (file == handle.exchange(nullptr)) fs::resize_file(path, 0);
  }
};

TEST(UnpackEdgeTest, AnArchiveCutShortAfterItWasReadChangesNothing) {
  ArcBuilder arc;
  for (const char* name : {"a", "b", "c"}) arc.Add(name, test::kModel, test::PatternBytes(200000, name[0]));
  for (unsigned threads : {1u, 2u, 16u}) {
    SCOPED_TRACE(threads);
    test::TempDir dir;
    arc.Write(dir / "in.arc");
    test::CallsOverride calls;
    CutAfterRead::path = dir / "in.arc";
    calls.calls().openFile = &CutAfterRead::Open;
    calls.calls().closeFile = &CutAfterRead::Close;
    UnpackRun run = RunUnpack(dir / "in.arc", dir / "out", Options(threads));
    EXPECT_TRUE(run.ok);
    EXPECT_EQ(test::ListFiles(dir.path() / "out"), (std::vector<std::string>{"a.rModel", "b.rModel", "c.rModel"}));
    EXPECT_EQ(fs::file_size(dir.path() / "in.arc"), 0u) << "the archive was cut while the run went on";
  }
}

// Where a write has put half of the second file, the interrupt's clean-up runs (what
// the handler does before the process ends) and the run is broken off there.
struct InterruptMidway {
  struct Interrupted {};
  static inline plat::CallTable saved;
  static inline int writes = 0;
  static inline std::string path;
  static inline bool leftBehind = false;

  static bool Write(plat::FileHandle file, const void* bytes, uint32_t n, uint32_t* done) {
    if (++writes < 2) return saved.writeFile(file, bytes, n, done);
    saved.writeFile(file, bytes, n / 2, done);
    plat::RemoveCleanupFiles();
    leftBehind = fs::exists(path);
    throw Interrupted{};
  }
};

// An interrupt in the middle of writing a file removes that file: only the files
// written whole are left, never a part of one that a later pack would take as it is.
TEST(UnpackEdgeTest, AnInterruptWhileAFileIsWrittenRemovesThatFile) {
  ArcBuilder arc;
  for (const char* name : {"a", "b", "c"}) arc.Add(name, test::kModel, test::PatternBytes(300000, name[0]));
  test::TempDir dir;
  arc.Write(dir / "in.arc");
  test::CallsOverride calls;
  InterruptMidway::saved = calls.saved();
  InterruptMidway::writes = 0;
  InterruptMidway::path = (dir.path() / "out" / "b.rModel").string();
  calls.calls().writeFile = &InterruptMidway::Write;
  EXPECT_THROW(RunUnpack(dir / "in.arc", dir / "out", Options(1)), InterruptMidway::Interrupted);
  EXPECT_EQ(InterruptMidway::writes, 2);
  EXPECT_FALSE(InterruptMidway::leftBehind) << "the file being written was left in part";
  EXPECT_EQ(test::ListFiles(dir.path() / "out"), std::vector<std::string>{"a.rModel"});
  EXPECT_EQ(test::ReadBytes(dir.path() / "out" / "a.rModel"), test::PatternBytes(300000, 'a'));
  // The process would have ended here; the test goes on, so the slot the thrown-through
  // run left taken is given back (with the handle the clean-up left, on POSIX).
  for (int slot = 0; slot < plat::kCleanupSlots; ++slot) {
    plat::FileHandle file = plat::UnregisterCleanupFile(slot);
    if (file != plat::kInvalidHandle) plat::CloseFile(file);
  }
}

// No folder at all: the files would go to the top of the file system.
TEST(UnpackEdgeTest, AnEmptyOutputFolderIsRefusedBeforeTheArchiveIsRead) {
  test::TempDir dir;
  // A name nothing else has, to look for where it must not be.
  const std::string unique = "lumoarc-empty-output-" + std::to_string(std::hash<std::string>()(dir.str()));
  ArcBuilder arc;
  arc.Add(unique, test::kModel, Content("x"));
  arc.Write(dir / ".arc");
  UnpackRun run = RunUnpack(dir / ".arc", "");
  EXPECT_EQ(run.lines, std::vector<std::string>{"Failed to make directiory."});
  EXPECT_FALSE(run.ok);
  // Dropped from inside its folder, an archive named .arc has no name to give a folder.
  fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  test::ToolRun dropped = test::RunInProcess({".arc"});
  fs::current_path(previous);
  EXPECT_EQ(dropped.out, "Failed to make directiory.\n");
  EXPECT_EQ(dropped.status, 1);
  EXPECT_EQ(test::ListFiles(dir.path()), std::vector<std::string>{".arc"});
  EXPECT_FALSE(fs::exists(fs::path("/") / (unique + ".rModel")));
}


// What unpacking holds is bounded by bytes, not by threads: at most the archive, two of
// its largest entries and a fixed amount, at any thread count. With the fixed amount
// lowered, entries that each truly inflate to (or claim and fail after) 8 MiB show it:
// sixteen threads holding one each would be sixteen of them.
TEST(UnpackEdgeTest, WhatUnpackingHoldsIsBoundedByBytesAtAnyThreadCount) {
  const uint32_t entrySize = 8u << 20;
  const ByteVector zeros(entrySize, 0);
  struct Case {
    const char* what;
    bool good;  // the streams are whole; otherwise each fails at its very end
  };
  const std::vector<Case> cases = {{"entries that inflate", true}, {"entries that inflate and then fail", false}};
  for (const Case& c : cases) {
    test::TempDir dir;
    ArcBuilder arc;
    for (int i = 0; i < 16; ++i) {
      ByteVector stream = test::ZlibStream(zeros, 9);
      if (!c.good) stream = test::WithBadAdler(stream);
      arc.AddStream("e" + std::to_string(i), test::kModel, stream, entrySize);
    }
    arc.Write(dir / "in.arc");
    const uint64_t archiveSize = fs::file_size(dir.path() / "in.arc");
    for (unsigned threads : {1u, 16u}) {
      SCOPED_TRACE(testing::Message() << c.what << ", " << threads << " threads");
      const uint64_t kSpare = uint64_t(4) << 20;
      UnpackOptions options;
      options.threads = threads;
      bool ok = false;
      const test::PeakRun run =
          test::MeasurePeak([&] { ok = Unpack((dir / "in.arc").c_str(), (dir / "out").c_str(), options).ok; }, kSpare);
      const size_t peak = run.peak;
      EXPECT_EQ(ok, c.good) << run.lines;
      // The archive, the budget (one entry and the spare), the one job that may go past
      // it, the pool of two entries, and a little for the table and paths.
      const uint64_t bound = archiveSize + 2 * uint64_t(entrySize) + kSpare + 2 * uint64_t(entrySize) + (uint64_t(1) << 20);
      EXPECT_LE(peak, bound) << "peak " << peak;
      EXPECT_GE(peak, uint64_t(entrySize)) << "the allocator saw the entries";
      fs::remove_all(dir.path() / "out");
    }
  }
}

// ---- Files that are there already ----

// A file at an entry's path is replaced by a whole new one, never written into: a hard
// link to it outside the output folder (a `cp -al` snapshot, say) keeps its contents,
// the new file keeps the old one's permission bits, and one that may not be written is
// kept as it is.
TEST(UnpackEdgeTest, AnExistingFileIsReplacedNeverWrittenInto) {
  test::TempDir dir;
  const fs::path out = dir.path() / "out";
  test::WriteAll(dir.path() / "outside.txt", "outside, not to be touched");
  fs::create_directories(out);
  fs::create_hard_link(dir.path() / "outside.txt", out / "linked.rTexture");
  test::WriteAll(out / "moded.rTexture", "old");
  fs::permissions(out / "moded.rTexture", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  test::WriteAll(out / "kept.rTexture", "read-only, kept");
  fs::permissions(out / "kept.rTexture", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  ArcBuilder arc;
  for (const char* name : {"linked", "moded", "kept", "after"}) arc.Add(name, test::kTexture, Content(name));
  arc.Write(dir / "in.arc");
  UnpackRun run = RunUnpack(dir / "in.arc", out.generic_string(), Options(2));
  EXPECT_EQ(run.lines, (std::vector<std::string>{"Extracting linked", "Extracting moded", "Extracting kept",
                                                 "Failed to write \"" + out.generic_string() + "//kept.rTexture\".",
                                                 "Extracting after"}));
  EXPECT_FALSE(run.ok);
  EXPECT_EQ(test::ReadAll(dir.path() / "outside.txt"), "outside, not to be touched");
  EXPECT_TRUE(test::ReadBytes(out / "linked.rTexture") == Content("linked"));
  EXPECT_TRUE(test::ReadBytes(out / "moded.rTexture") == Content("moded"));
#ifndef _WIN32
  EXPECT_EQ(fs::status(out / "moded.rTexture").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
#endif
  EXPECT_EQ(test::ReadAll(out / "kept.rTexture"), "read-only, kept");
  EXPECT_EQ(test::ListFiles(out), (std::vector<std::string>{"after.rTexture", "kept.rTexture", "linked.rTexture",
                                                            "moded.rTexture"}))
      << "no temporary file is left";
}

// A full disk while an entry is written: a file that was there stays as it was, and a
// new one is removed again, so a later pack never takes a cut file.
struct FullDisk {
  static inline int writes = 0;
  static bool Write(plat::FileHandle file, const void* bytes, uint32_t n, uint32_t* done) {
    ++writes;
    plat::SystemCalls().writeFile(file, bytes, n / 2, done);
    return false;
  }
};

TEST(UnpackEdgeTest, AFullDiskLeavesAnOldFileAsItWasAndNoNewOne) {
  test::TempDir dir;
  const fs::path out = dir.path() / "out";
  test::WriteAll(out / "old.rTexture", "the good old file");
  ArcBuilder arc;
  arc.Add("old", test::kTexture, test::PatternBytes(100000, 1));
  arc.Add("new", test::kTexture, test::PatternBytes(100000, 2));
  arc.Write(dir / "in.arc");
  UnpackRun run;
  {
    test::CallsOverride calls;
    FullDisk::writes = 0;
    calls.calls().writeFile = &FullDisk::Write;
    run = RunUnpack(dir / "in.arc", out.generic_string(), Options(1));
  }
  EXPECT_EQ(FullDisk::writes, 2);
  EXPECT_EQ(run.lines, (std::vector<std::string>{"Extracting old",
                                                 "Failed to write \"" + out.generic_string() + "//old.rTexture\".",
                                                 "Extracting new",
                                                 "Failed to write \"" + out.generic_string() + "//new.rTexture\"."}));
  EXPECT_FALSE(run.ok);
  EXPECT_EQ(test::ReadAll(out / "old.rTexture"), "the good old file");
  EXPECT_EQ(test::ListFiles(out), std::vector<std::string>{"old.rTexture"});
}

// Two entries that would be written to one file: the first stays, the later one gets its
// own line instead of its "Extracting" line, and the order file lists what was written.
TEST(UnpackEdgeTest, AnEntryThatWouldOverwriteAnEarlierOneIsPassedOver) {
  struct Case {
    const char* what;
    std::vector<std::string> names;  // of type rTexture, each with its name as content
    std::vector<std::string> lines;
    std::string file;       // the one file written for the clashing names
    std::string content;    // ... with the first one's content
  };
  std::vector<Case> cases = {
      {"a duplicate", {"dup", "dup"}, {"Extracting dup", "Entry \"dup\" would overwrite an earlier entry, skipping."},
       "dup.rTexture", "dup"},
#ifdef _WIN32
      // The file system folds letter case.
      {"names that differ in letter case", {"Mixed", "mIXED"},
       {"Extracting Mixed", "Entry \"mIXED\" would overwrite an earlier entry, skipping."}, "Mixed.rTexture", "Mixed"},
#else
      {"a slash and a backslash", {"q/r", "q\\r"},
       {"Extracting q/r", "Entry \"q\\r\" would overwrite an earlier entry, skipping."}, "q/r.rTexture", "q/r"},
#endif
  };
  for (const Case& c : cases) {
    for (unsigned threads : {1u, 4u}) {
      SCOPED_TRACE(testing::Message() << c.what << ", " << threads << " threads");
      test::TempDir dir;
      ArcBuilder arc;
      for (const std::string& name : c.names) arc.Add(name, test::kTexture, Content(name));
      arc.Add("last", test::kTexture, Content("last"));
      arc.Write(dir / "in.arc");
      UnpackRun run = RunUnpack(dir / "in.arc", dir / "out", Options(threads, true));
      std::vector<std::string> lines = c.lines;
      lines.push_back("Extracting last");
      EXPECT_EQ(run.lines, lines);
      EXPECT_TRUE(run.ok) << "a pass-over is no failure";
      EXPECT_TRUE(test::ReadBytes(dir.path() / "out" / c.file) == Content(c.content));
      std::string written = c.file;
      std::replace(written.begin(), written.end(), '/', '\\');
      EXPECT_EQ(test::ReadAll(dir.path() / "out" / ".entries"), c.names[0] + ".rTexture\nlast.rTexture\n");
    }
  }
}

#ifndef _WIN32
// Another process swaps a folder of the output for a link to a folder outside while the
// run goes on: every later file is still made relative to the folder it was opened as,
// so nothing lands outside (the entries below the swapped folder go on into the folder
// under its new name, or, once it must be opened again, meet the link and stop the run).
struct SwapFolder {
  static inline fs::path out;
  static inline fs::path outside;
  static inline std::atomic<bool> swapped{false};
  static plat::FileHandle OpenAt(plat::FolderHandle folder, const char* name, plat::OpenMode mode) {
    if (std::string(name) == "f00010.rTexture" && !swapped.exchange(true)) {
      fs::rename(out / "sub", out / "moved");
      fs::create_directory_symlink(outside, out / "sub");
    }
    return plat::SystemCalls().openFileAt(folder, name, mode);
  }
};

TEST(UnpackEdgeTest, AFolderSwappedForALinkDuringTheRunSendsNothingOutside) {
  ArcBuilder arc;
  arc.Add("x", test::kTexture, Content("x"));
  char name[32];
  for (int i = 0; i < 400; ++i) {
    std::snprintf(name, sizeof name, "sub\\f%05d", i);
    arc.Add(name, test::kTexture, Content(name));
    // Many other folders between, so that sub is no longer held and is opened again.
    if (i == 200) {
      for (int k = 0; k < 100; ++k) arc.Add("o" + std::to_string(k) + "\\f", test::kTexture, Content("o"));
    }
  }
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    test::TempDir dir;
    arc.Write(dir / "in.arc");
    SwapFolder::out = dir.path() / "out";
    SwapFolder::outside = dir.path() / "outside";
    SwapFolder::swapped = false;
    fs::create_directories(SwapFolder::outside);
    UnpackRun run;
    {
      test::CallsOverride calls;
      calls.calls().openFileAt = &SwapFolder::OpenAt;
      run = RunUnpack(dir / "in.arc", SwapFolder::out.generic_string(), Options(threads));
    }
    EXPECT_TRUE(SwapFolder::swapped.load());
    EXPECT_TRUE(fs::is_empty(SwapFolder::outside)) << "a file was written outside the output folder";
    ASSERT_FALSE(run.lines.empty());
    // Either every entry went into the folder held open, or the link stopped the run.
    if (run.ok) {
      EXPECT_EQ(test::ListFiles(SwapFolder::out / "moved").size(), 400u);
    } else {
      EXPECT_EQ(run.lines.back(), "Failed to make directiory.");
    }
  }
}
#endif

#ifdef _WIN32
// On Windows the folders the run makes or enters are held open without delete sharing:
// another process cannot rename one away (to put a junction in its place) while the
// run writes below it.
struct RenameHeld {
  static inline fs::path out;
  static inline std::atomic<int> tried{0};
  static inline std::atomic<int> renamed{0};
  static plat::FileHandle OpenAt(plat::FolderHandle folder, const char* name, plat::OpenMode mode) {
    if (std::string(name) == "f2.rTexture") {
      tried += 1;
      std::error_code error;
      fs::rename(out / "sub", out / "moved", error);
      if (!error) renamed += 1;
    }
    return plat::SystemCalls().openFileAt(folder, name, mode);
  }
};

TEST(UnpackEdgeTest, AFolderHeldByTheRunCannotBeRenamedAway) {
  ArcBuilder arc;
  for (const char* name : {"sub\\f1", "sub\\f2", "sub\\f3"}) arc.Add(name, test::kTexture, Content(name));
  test::TempDir dir;
  arc.Write(dir / "in.arc");
  RenameHeld::out = dir.path() / "out";
  RenameHeld::tried = 0;
  RenameHeld::renamed = 0;
  UnpackRun run;
  {
    test::CallsOverride calls;
    calls.calls().openFileAt = &RenameHeld::OpenAt;
    run = RunUnpack(dir / "in.arc", RenameHeld::out.generic_string(), Options(1));
  }
  EXPECT_EQ(RenameHeld::tried.load(), 1);
  EXPECT_EQ(RenameHeld::renamed.load(), 0) << "the folder was renamed while the run wrote below it";
  EXPECT_TRUE(run.ok);
  EXPECT_EQ(test::ListFiles(RenameHeld::out), (std::vector<std::string>{"sub/f1.rTexture", "sub/f2.rTexture",
                                                                        "sub/f3.rTexture"}));
}
#endif

#ifndef _WIN32
// Links already in the output folder (Wine can't make them): nothing unpack creates or
// writes goes through one; the output folder itself may be one.
TEST(UnpackEdgeTest, NothingIsWrittenThroughALinkBelowTheOutputFolder) {
  struct Case {
    const char* what;
    std::vector<std::string> entries;  // of type rTexture
    bool keepOrder;
    std::vector<std::string> lines;  // {out} for the output folder
    bool ok;
  };
  const std::vector<Case> cases = {
      {"a folder link", {"evil\\file", "after"}, false, {"Extracting evil\\file", "Failed to make directiory."}, false},
      {"a folder link further down", {"safe\\evil\\file"}, false,
       {"Extracting safe\\evil\\file", "Failed to make directiory."}, false},
      {"a file link", {"victim", "after"}, false,
       {"Extracting victim", "Failed to write \"{out}//victim.rTexture\".", "Extracting after"}, false},
      {"the order file a link", {"after"}, true, {"Extracting after", "Failed to write \"{out}//.entries\"."}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const fs::path out = dir.path() / "out";
    fs::create_directories(out / "safe");
    fs::create_directories(dir.path() / "outside");
    test::WriteAll(dir.path() / "elsewhere.txt", "not to be touched");
    fs::create_directory_symlink("../outside", out / "evil");
    fs::create_directory_symlink("../../outside", out / "safe" / "evil");
    fs::create_symlink("../elsewhere.txt", out / "victim.rTexture");
    fs::create_symlink("../elsewhere.txt", out / ".entries");
    ArcBuilder arc;
    for (const std::string& name : c.entries) arc.Add(name, test::kTexture, Content(name));
    arc.Write(dir / "in.arc");
    UnpackRun run = RunUnpack(dir / "in.arc", out.generic_string(), Options(2, c.keepOrder));
    std::vector<std::string> lines;
    for (std::string line : c.lines) {
      size_t at = line.find("{out}");
      if (at != std::string::npos) line.replace(at, 5, out.generic_string());
      lines.push_back(line);
    }
    EXPECT_EQ(run.lines, lines);
    EXPECT_EQ(run.ok, c.ok);
    EXPECT_TRUE(fs::is_empty(dir.path() / "outside"));
    EXPECT_EQ(test::ReadAll(dir.path() / "elsewhere.txt"), "not to be touched");
    EXPECT_TRUE(fs::is_symlink(out / "victim.rTexture"));
    EXPECT_TRUE(fs::is_symlink(out / ".entries"));
  }
  // The output folder itself, named by the user, may be a link.
  test::TempDir dir;
  fs::create_directories(dir.path() / "real");
  fs::create_directory_symlink("real", dir.path() / "named");
  ArcBuilder arc;
  arc.Add("sub\\a", test::kTexture, Content("a"));
  arc.Write(dir / "in.arc");
  UnpackRun run = RunUnpack(dir / "in.arc", dir / "named");
  EXPECT_TRUE(run.ok);
  EXPECT_TRUE(test::ReadBytes(dir.path() / "real" / "sub" / "a.rTexture") == Content("a"));
}

// An entry claiming a size just under 4 GiB: its output is asked for exactly (it can be
// had, as the address space is not touched), and the corrupt stream then fails as such.
TEST(UnpackEdgeTest, SizesJustUnderFourGiBTakeTheirOwnPath) {
  for (uint32_t size : {0xFFFFE001u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(size);
    test::TempDir dir;
    ArcBuilder arc;
    // Enough stored bytes to pass the 1032:1 bound, and no stream at all.
    ByteVector garbage(size / 1032 + 1, 0x5A);
    arc.AddStream("huge", test::kModel, garbage, size);
    arc.Write(dir / "in.arc");
    UnpackRun run = RunUnpack(dir / "in.arc", dir / "out", Options(1));
    EXPECT_EQ(run.lines, (std::vector<std::string>{"Extracting huge", "Failed to decompress."}));
    EXPECT_FALSE(run.ok);
  }
}
#endif

}  // namespace
