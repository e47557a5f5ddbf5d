// Faults injected into unpacking and packing through the platform call table,
// AllocTable and the zlib set-up seams: failed opens, reads and writes, short reads
// and writes (a full disk), a folder that cannot be made, a rename that fails, and
// an allocation that fails at each buffer the operations use. Each fault must give
// its own line (or "Out of memory."), a false result, no partial archive (the old
// one untouched and no temporary file left), and every block back where it came
// from.
#include <gtest/gtest.h>

#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/TestSeams.h"
#include "arc/ArcFormat.h"
#include "arc/ArcReader.h"
#include "arc/EntryStream.h"
#include "pack/Pack.h"
#include "platform/Platform.h"
#include "support/Report.h"
#include "tests/common/ArcBuilder.h"
#include "tests/common/Seams.h"
#include "tests/common/TestAllocator.h"
#include "tests/common/TestUtil.h"
#include "tests/common/TypeCodes.h"
#include "unpack/Unpack.h"

namespace {

using test::ByteVector;
using test::kModel;
using test::kTexture;
using test::OutOfMemoryThrown;
using test::CallsOverride;
using test::ThrowOnOutOfMemory;
namespace fs = std::filesystem;

// The state the failing slots read: which file they pick (by a piece of its path,
// and for writes only when opened for writing), and the handle it was opened as.
struct Picked {
  static inline std::string pathPiece;
  static inline bool writesOnly = false;
  static inline std::atomic<plat::FileHandle> handle{nullptr};

  static bool Matches(const char* path, plat::OpenMode mode) {
    if (std::string(path).find(pathPiece) == std::string::npos) return false;
    return !writesOnly || mode.access != plat::Access::Read;
  }
};

plat::FileHandle OpenRemembering(const char* path, plat::OpenMode mode) {
  plat::FileHandle file = plat::SystemCalls().openFile(path, mode);
  if (file != plat::kInvalidHandle && Picked::Matches(path, mode)) Picked::handle = file;
  return file;
}
plat::FileHandle OpenFailing(const char* path, plat::OpenMode mode) {
  if (Picked::Matches(path, mode)) return plat::kInvalidHandle;
  return plat::SystemCalls().openFile(path, mode);
}
plat::FileHandle OpenAtRemembering(plat::FolderHandle folder, const char* name, plat::OpenMode mode) {
  plat::FileHandle file = plat::SystemCalls().openFileAt(folder, name, mode);
  if (file != plat::kInvalidHandle && Picked::Matches(name, mode)) Picked::handle = file;
  return file;
}
plat::FileHandle OpenAtFailing(plat::FolderHandle folder, const char* name, plat::OpenMode mode) {
  if (Picked::Matches(name, mode)) return plat::kInvalidHandle;
  return plat::SystemCalls().openFileAt(folder, name, mode);
}
// Temporary files are made for writing, under names that start with ~arc.
plat::FileHandle TemporaryRemembering(plat::FolderHandle folder, std::string* name) {
  plat::FileHandle file = plat::SystemCalls().createTemporaryAt(folder, name);
  if (file != plat::kInvalidHandle && Picked::Matches(name->c_str(), {plat::Access::ReadWrite, plat::Create::New})) {
    Picked::handle = file;
  }
  return file;
}
plat::FileHandle TemporaryFailing(plat::FolderHandle folder, std::string* name) {
  if (Picked::Matches("~arc", {plat::Access::ReadWrite, plat::Create::New})) return plat::kInvalidHandle;
  return plat::SystemCalls().createTemporaryAt(folder, name);
}
void CloseForgetting(plat::FileHandle file) {
  // A closed handle's value may come back for another file.
  plat::FileHandle picked = file;
  Picked::handle.compare_exchange_strong(picked, nullptr);
  plat::SystemCalls().closeFile(file);
}
bool ReadFailing(plat::FileHandle file, void* buffer, uint32_t n, uint32_t* done) {
  if (file != Picked::handle.load()) return plat::SystemCalls().readFile(file, buffer, n, done);
  *done = 0;
  return false;
}
bool ReadShort(plat::FileHandle file, void* buffer, uint32_t n, uint32_t* done) {
  return plat::SystemCalls().readFile(file, buffer, file == Picked::handle.load() ? n / 2 : n, done);
}
// The reads of the archive past its table, which the first jobs of an unpack make.
bool ReadAtFailing(plat::FileHandle file, uint64_t offset, void* buffer, uint32_t n, uint32_t* done) {
  if (file != Picked::handle.load()) return plat::SystemCalls().readFileAt(file, offset, buffer, n, done);
  *done = 0;
  return false;
}
bool ReadAtShort(plat::FileHandle file, uint64_t offset, void* buffer, uint32_t n, uint32_t* done) {
  return plat::SystemCalls().readFileAt(file, offset, buffer, file == Picked::handle.load() ? n / 2 : n, done);
}
bool SizeFailing(plat::FileHandle file, uint64_t* size) {
  if (file == Picked::handle.load()) return false;
  return plat::SystemCalls().fileSize(file, size);
}
// A full disk: half the bytes go out, and the call says so.
bool WriteShort(plat::FileHandle file, const void* buffer, uint32_t n, uint32_t* done) {
  if (file != Picked::handle.load()) return plat::SystemCalls().writeFile(file, buffer, n, done);
  plat::SystemCalls().writeFile(file, buffer, n / 2, done);
  return false;
}
bool WriteFailing(plat::FileHandle file, const void* buffer, uint32_t n, uint32_t* done) {
  if (file != Picked::handle.load()) return plat::SystemCalls().writeFile(file, buffer, n, done);
  *done = 0;
  return false;
}
plat::MakeFolderResult MakeFolderFailing(const char*) { return plat::MakeFolderResult::Failed; }
bool PutInPlaceFailing(plat::FileHandle, plat::FolderHandle, const char*, const char*, bool) { return false; }
bool InflateSetupRefused(bool deflating) { return !deflating; }
void* AlignedMallocFailing(size_t, size_t) { return nullptr; }
bool DeflateSetupRefused(bool deflating) { return deflating; }

// The faults a case puts in place, all undone when the case ends.
struct FaultScope {
  CallsOverride calls;
  test::TestAllocator allocator;
  ThrowOnOutOfMemory throwing;
  ~FaultScope() {
    Seams().streamSetup = nullptr;
    Picked::pathPiece.clear();
    Picked::writesOnly = false;
    Picked::handle = nullptr;
  }
};

// Picks the file whose path holds piece (among files opened for writing, with
// writesOnly) and remembers its handle, so read, write and size faults hit it alone.
void Pick(const std::string& piece, bool writesOnly = false) {
  Picked::pathPiece = piece;
  Picked::writesOnly = writesOnly;
  plat::Calls().openFile = &OpenRemembering;
  plat::Calls().openFileAt = &OpenAtRemembering;
  plat::Calls().createTemporaryAt = &TemporaryRemembering;
  plat::Calls().closeFile = &CloseForgetting;
}
void FailOpen(const std::string& piece, bool writesOnly = false) {
  Picked::pathPiece = piece;
  Picked::writesOnly = writesOnly;
  plat::Calls().openFile = &OpenFailing;
  plat::Calls().openFileAt = &OpenAtFailing;
  plat::Calls().createTemporaryAt = &TemporaryFailing;
}

struct RunResult {
  bool ok = false;
  bool ranOutOfMemory = false;
  std::vector<std::string> lines;
};

// Runs the operation with the allocator armed and checks that it gave back every
// block it took, unwinding from "Out of memory." included.
RunResult RunArmed(FaultScope& scope, const std::function<bool()>& operation) {
  RunResult result;
  std::string text;
  {
    ReportCapture capture;
    capture.text.reserve(size_t(1) << 16);  // so the capture does not grow while armed
    scope.allocator.Arm();
    try {
      result.ok = operation();
    } catch (const OutOfMemoryThrown&) {
      result.ranOutOfMemory = true;
    }
    scope.allocator.Disarm();
    text = capture.text;
  }
  EXPECT_EQ(scope.allocator.LiveBlocks(), 0u) << "blocks taken by the run and never given back";
  result.lines = test::Lines(text);
  return result;
}

// Deterministic bytes that do not compress, so a file's data and its stream ask for
// blocks of different sizes.
ByteVector NoiseBytes(size_t n) {
  ByteVector bytes(n);
  uint32_t state = 12345;
  for (auto& b : bytes) {
    state = state * 1664525u + 1013904223u;
    b = uint8_t(state >> 24);
  }
  return bytes;
}

// The sizes of the blocks an operation asks for, which the cases fail one at a time.
struct BlockSizes {
  uint32_t archive = 0;      // unpack: the loaded archive
  uint32_t entryOutput = 0;  // unpack: the output of entry b
  uint32_t fileData = 0;     // pack: the data of b.rModel
  uint32_t stream = 0;       // pack: the stream area of b.rModel
};

struct FaultCase {
  std::string label;
  std::function<void(const BlockSizes&, FaultScope&)> inject;
  std::vector<std::string> lines;  // {arc}, {out} and {src} stand for the paths
  bool outOfMemory = false;
  // Unpack: every file left under the output folder. Pack: the number of entries of
  // the new archive, or 0 when the old one must be left as it was.
  std::map<std::string, ByteVector> files;
  uint16_t newEntries = 0;
  // Out-of-memory cases unwind by throwing, which may only happen on the calling
  // thread, so faults met on a worker run at one thread.
  std::vector<unsigned> threads = {1, 2};
  // Where the lack of memory is met with a folder listing open, unwinding would
  // leave the listing behind (the tool itself ends at once): such a case runs in a
  // child process that ends the way the tool does, with status 1.
  bool inChildProcess = false;
};

// What the child process of an out-of-memory case checks before it ends: the lines
// up to and with "Out of memory.", and the old archive alone and unchanged in its
// folder. The child then removes the scratch folder, which on Windows is its own
// (the child runs the test again from the start) and on POSIX is no longer needed.
struct ChildCheck {
  std::string lines;
  ReportCapture* capture = nullptr;
  fs::path scratch;
  fs::path archive;
  ByteVector oldArchive;
};
ChildCheck g_child;

// Ends the child with status 1, as the tool ends, when everything was as expected,
// and with status 3 (after saying what was not) otherwise.
[[noreturn]] void ExitAfterChildCheck() {
  bool good = true;
  if (g_child.capture == nullptr || g_child.capture->text != g_child.lines) {
    std::fprintf(stderr, "printed: %s\n", g_child.capture != nullptr ? g_child.capture->text.c_str() : "(nothing)");
    good = false;
  }
  if (test::ListFiles(g_child.archive.parent_path()) != std::vector<std::string>{"out.arc"} ||
      test::ReadBytes(g_child.archive) != g_child.oldArchive) {
    std::fprintf(stderr, "the old archive was not left alone\n");
    good = false;
  }
  std::error_code error;
  fs::remove_all(g_child.scratch, error);
  std::_Exit(good ? 1 : 3);
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

const ByteVector kAlpha = test::Bytes("alpha");
const ByteVector kGamma = test::Bytes("gamma");
const ByteVector kBeta = test::PatternBytes(300000, 3);

using Inject = std::function<void(const BlockSizes&, FaultScope&)>;

// Adds a case to the list and hands it back for its remaining fields.
FaultCase& AddCase(std::vector<FaultCase>& cases, std::string label, Inject inject, std::vector<std::string> lines) {
  FaultCase& c = cases.emplace_back();
  c.label = std::move(label);
  c.inject = std::move(inject);
  c.lines = std::move(lines);
  return c;
}

std::vector<FaultCase> UnpackCases() {
  std::vector<FaultCase> cases;
  auto add = [&](std::string label, Inject inject, std::vector<std::string> lines) -> FaultCase& {
    return AddCase(cases, std::move(label), std::move(inject), std::move(lines));
  };
  const std::vector<std::string> notLoaded = {"Failed to load \"{arc}\"."};
  add("archive cannot be opened", [](const BlockSizes&, FaultScope&) { FailOpen("in.arc"); }, notLoaded);
  add("archive read fails", [](const BlockSizes&, FaultScope&) {
    Pick("in.arc");
    plat::Calls().readFile = &ReadFailing;
  }, notLoaded);
  add("archive read comes back short", [](const BlockSizes&, FaultScope&) {
    Pick("in.arc");
    plat::Calls().readFile = &ReadShort;
  }, notLoaded);
  // Past the header and table the archive is read by the run's first jobs, while the
  // others wait for their bytes: a failure there must still come before any entry.
  add("archive read fails past the table", [](const BlockSizes&, FaultScope&) {
    Pick("in.arc");
    plat::Calls().readFileAt = &ReadAtFailing;
  }, notLoaded);
  add("archive read past the table comes back short", [](const BlockSizes&, FaultScope&) {
    Pick("in.arc");
    plat::Calls().readFileAt = &ReadAtShort;
  }, notLoaded);
  add("archive size cannot be read", [](const BlockSizes&, FaultScope&) {
    Pick("in.arc");
    plat::Calls().fileSize = &SizeFailing;
  }, notLoaded);
  add("no memory for the archive", [](const BlockSizes& sizes, FaultScope& scope) {
    scope.allocator.FailNth(1, sizes.archive, sizes.archive);
  }, notLoaded);

  // A file that cannot be written is removed again, and the next entry follows.
  const std::vector<std::string> writeFailed = {"Extracting a", "Extracting b", "Failed to write \"{out}//b.rModel\".",
                                                "Extracting sub\\c"};
  add("output cannot be created", [](const BlockSizes&, FaultScope&) { FailOpen("b.rModel"); }, writeFailed).files = {
      {"a.rTexture", kAlpha}, {"sub/c.rTexture", kGamma}};
  add("disk full writing an output", [](const BlockSizes&, FaultScope&) {
    Pick("b.rModel");
    plat::Calls().writeFile = &WriteShort;
  }, writeFailed).files = {{"a.rTexture", kAlpha}, {"sub/c.rTexture", kGamma}};
  add("output write fails", [](const BlockSizes&, FaultScope&) {
    Pick("b.rModel");
    plat::Calls().writeFile = &WriteFailing;
  }, writeFailed).files = {{"a.rTexture", kAlpha}, {"sub/c.rTexture", kGamma}};

  add("folder cannot be made", [](const BlockSizes&, FaultScope&) {
    plat::Calls().makeFolder = &MakeFolderFailing;
  }, {"Extracting a", "Failed to make directiory."});
  add("inflate cannot start", [](const BlockSizes&, FaultScope&) {
    Seams().streamSetup = &InflateSetupRefused;
  }, {"Extracting a", "Failed to decompress."});

  // The entry table is the only record array an unpack makes; it is read on the
  // calling thread before any worker starts.
  add("no memory for the entry table", [](const BlockSizes&, FaultScope&) {
    plat::Calls().alignedMalloc = &AlignedMallocFailing;
  }, {"Out of memory."}).outOfMemory = true;

  FaultCase& output = add("no memory for an entry's output", [](const BlockSizes& sizes, FaultScope& scope) {
    scope.allocator.FailNth(1, sizes.entryOutput, sizes.entryOutput);
  }, {"Extracting a", "Extracting b", "Out of memory."});
  output.outOfMemory = true;
  output.files = {{"a.rTexture", kAlpha}};
  output.threads = {1};
  return cases;
}

TEST(FaultInjectionTest, UnpackMeetsEachFault) {
  test::ArcBuilder arc;
  arc.Add("a", kTexture, kAlpha);
  arc.Add("b", kModel, kBeta);
  arc.Add("sub\\c", kTexture, kGamma);
  const ByteVector bytes = arc.Build();
  BlockSizes sizes;
  sizes.archive = uint32_t(test::BufferRequest(bytes.size()));
  sizes.entryOutput = uint32_t(test::BufferRequest(kBeta.size()));
  ASSERT_NE(sizes.archive, sizes.entryOutput);

  for (const FaultCase& c : UnpackCases()) {
    for (unsigned threads : c.threads) {
      SCOPED_TRACE(c.label + " at " + std::to_string(threads) + " threads");
      test::TempDir scratch;
      const std::string archivePath = scratch / "in.arc";
      const std::string out = scratch / "out";
      test::WriteBytes(archivePath, bytes);
      UnpackOptions options;
      options.threads = threads;
      RunResult run;
      {
        FaultScope scope;
        c.inject(sizes, scope);
        run = RunArmed(scope, [&] { return Unpack(archivePath.c_str(), out.c_str(), options).ok; });
      }
      EXPECT_EQ(run.lines, test::Expand(c.lines, {{"{arc}", archivePath}, {"{out}", out}}));
      EXPECT_FALSE(run.ok);
      EXPECT_EQ(run.ranOutOfMemory, c.outOfMemory);
      std::vector<std::string> expectedFiles;
      for (const auto& [name, content] : c.files) {
        expectedFiles.push_back(name);
        EXPECT_EQ(test::ReadBytes(fs::path(out) / name), content) << name;
      }
      EXPECT_EQ(fs::exists(out) ? test::ListFiles(out) : std::vector<std::string>{}, expectedFiles);
      EXPECT_EQ(test::ReadBytes(archivePath), bytes);
    }
  }
}

std::vector<FaultCase> PackCases() {
  std::vector<FaultCase> cases;
  auto add = [&](std::string label, Inject inject, std::vector<std::string> lines) -> FaultCase& {
    return AddCase(cases, std::move(label), std::move(inject), std::move(lines));
  };
  // A file that cannot be read is passed over; the archive is written without it.
  const std::vector<std::string> notLoaded = {"Added \"a.rTexture\".", "Couldn't load \"{src}\\b.rModel\".",
                                              "Added \"sub\\c.rTexture\".", "Wrote \"{arc}\"."};
  add("a source file cannot be opened", [](const BlockSizes&, FaultScope&) { FailOpen("b.rModel"); },
      notLoaded).newEntries = 2;
  add("a source read fails", [](const BlockSizes&, FaultScope&) {
    Pick("b.rModel");
    plat::Calls().readFile = &ReadFailing;
  }, notLoaded).newEntries = 2;
  add("a source read comes back short", [](const BlockSizes&, FaultScope&) {
    Pick("b.rModel");
    plat::Calls().readFile = &ReadShort;
  }, notLoaded).newEntries = 2;
  add("no memory for a file's data", [](const BlockSizes& sizes, FaultScope& scope) {
    scope.allocator.FailNth(1, sizes.fileData, sizes.fileData);
  }, notLoaded).newEntries = 2;

  // Whatever stops the archive from being written whole leaves the old one alone. The
  // new one is written as a temporary file (~arc....tmp) beside it.
  const std::vector<std::string> notWritten = {"Added \"a.rTexture\".", "Added \"b.rModel\".",
                                               "Added \"sub\\c.rTexture\".", "Failed to write \"{arc}\"."};
  add("the archive cannot be created", [](const BlockSizes&, FaultScope&) { FailOpen("~arc", true); }, notWritten);
  add("disk full writing the archive", [](const BlockSizes&, FaultScope&) {
    Pick("~arc", true);
    plat::Calls().writeFile = &WriteShort;
  }, notWritten);
  add("the archive write fails", [](const BlockSizes&, FaultScope&) {
    Pick("~arc", true);
    plat::Calls().writeFile = &WriteFailing;
  }, notWritten);
  add("the new archive cannot replace the old one", [](const BlockSizes&, FaultScope&) {
    plat::Calls().putInPlace = &PutInPlaceFailing;
  }, notWritten);

  // The archive's write buffer is taken before the first file is worked on.
  add("no memory for the write buffer", [](const BlockSizes&, FaultScope& scope) {
    scope.allocator.FailNth(1, 1u << 20, 1u << 20);
  }, {"Out of memory."}).outOfMemory = true;
  // The scanner's name pool takes the first block of 8192 bytes, and its path
  // strings the first of 256, before any file is read.
  FaultCase& pool = add("no memory for the name pool", [](const BlockSizes&, FaultScope& scope) {
    scope.allocator.FailNth(1, 8192, 8192);
  }, {"Out of memory."});
  pool.outOfMemory = true;
  pool.inChildProcess = true;
  add("no memory for a path string", [](const BlockSizes&, FaultScope& scope) {
    scope.allocator.FailNth(1, 256, 256);
  }, {"Out of memory."}).outOfMemory = true;

  // Met on a worker, so run on the calling thread alone.
  FaultCase& deflate = add("deflate cannot start", [](const BlockSizes&, FaultScope&) {
    Seams().streamSetup = &DeflateSetupRefused;
  }, {"Out of memory."});
  deflate.outOfMemory = true;
  deflate.threads = {1};
  FaultCase& stream = add("no memory for a stream", [](const BlockSizes& sizes, FaultScope& scope) {
    scope.allocator.FailNth(1, sizes.stream, sizes.stream);
  }, {"Added \"a.rTexture\".", "Out of memory."});
  stream.outOfMemory = true;
  stream.threads = {1};
  // The same, ending the way the tool ends: the half-written archive beside the old
  // one must be gone before the process is.
  FaultCase& streamExit = add("no memory for a stream, ending at once", [](const BlockSizes& sizes, FaultScope& scope) {
    scope.allocator.FailNth(1, sizes.stream, sizes.stream);
  }, {"Added \"a.rTexture\".", "Out of memory."});
  streamExit.outOfMemory = true;
  streamExit.threads = {1};
  streamExit.inChildProcess = true;
  return cases;
}

TEST(FaultInjectionTest, PackMeetsEachFault) {
  const ByteVector noise = NoiseBytes(300000);
  const ByteVector oldArchive = test::Bytes("the user's old archive");
  BlockSizes sizes;
  sizes.fileData = uint32_t(test::BufferRequest(noise.size()));
  {
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    ASSERT_EQ(deflateInit(&stream, 9), Z_OK);
    sizes.stream = uint32_t(deflateBound(&stream, uLong(noise.size())));
    deflateEnd(&stream);
  }
  ASSERT_NE(sizes.fileData, sizes.stream);

  for (const FaultCase& c : PackCases()) {
    for (unsigned threads : c.threads) {
      SCOPED_TRACE(c.label + " at " + std::to_string(threads) + " threads");
      test::TempDir scratch;
      const std::string src = scratch / "src";
      const std::string archivePath = scratch / "dir/out.arc";
      test::WriteBytes(scratch.path() / "src" / "a.rTexture", kAlpha);
      test::WriteBytes(scratch.path() / "src" / "b.rModel", noise);
      test::WriteBytes(scratch.path() / "src" / "sub" / "c.rTexture", kGamma);
      test::WriteBytes(archivePath, oldArchive);
      PackOptions options;
      options.threads = threads;
      const std::vector<std::string> lines = test::Expand(c.lines, {{"{arc}", archivePath}, {"{src}", src}});
      if (c.inChildProcess) {
        auto child = [&] {
          FaultScope scope;
          c.inject(sizes, scope);
          ReportCapture capture;
          g_child = {JoinLines(lines), &capture, scratch.path(), fs::path(archivePath), oldArchive};
          SetOutOfMemoryHandler(&ExitAfterChildCheck);
          scope.allocator.Arm();
          Pack(src.c_str(), archivePath.c_str(), options);
          std::_Exit(2);
        };
        // The child runs the test again from its start, as it does on Windows, rather
        // than being forked from a process that has run threads.
        const std::string style = GTEST_FLAG_GET(death_test_style);
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        EXPECT_EXIT(child(), ::testing::ExitedWithCode(1), "");
        GTEST_FLAG_SET(death_test_style, style);
        continue;  // the child checked the folder and removed it
      }
      {
        RunResult run;
        {
          FaultScope scope;
          c.inject(sizes, scope);
          run = RunArmed(scope, [&] { return Pack(src.c_str(), archivePath.c_str(), options).ok; });
        }
        EXPECT_EQ(run.lines, lines);
        EXPECT_FALSE(run.ok);
        EXPECT_EQ(run.ranOutOfMemory, c.outOfMemory);
      }

      // No temporary file is left beside the archive, and the old archive is either
      // untouched or replaced whole.
      EXPECT_EQ(test::ListFiles(scratch.path() / "dir"), std::vector<std::string>{"out.arc"});
      ByteVector written = test::ReadBytes(archivePath);
      if (c.newEntries == 0) {
        EXPECT_EQ(written, oldArchive);
      } else {
        CByteBuffer archive;
        ASSERT_TRUE(archive.Resize(uint32_t(written.size())));
        std::memcpy(archive.data, written.data(), written.size());
        ArcHeader header;
        TArray<ArcEntry> entries;
        ASSERT_EQ(ReadArcTable(archive, header, entries), ArcReadStatus::Ok);
        EXPECT_EQ(header.entryCount, c.newEntries);
        for (uint32_t i = 0; i < entries.count; ++i) {
          EXPECT_EQ(CheckEntry(archive.data, entries[i]), StreamStatus::Ok) << i;
        }
      }
    }
  }
}

}  // namespace
