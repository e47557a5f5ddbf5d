// Where packing meets the edges of the system rather than of the format: output names
// as long as the file system takes, an archive's rights kept across a replace, trees
// holding FIFOs, links and names with a backslash, names Windows cannot hold as entry
// names, an order file that is a link, an empty source folder, a device output that
// fails midway, and large files made in blocks (the same bytes at every thread count,
// by the rule).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "arc/ArcFormat.h"
#include "arc/ArcReader.h"
#include "arc/EntryStream.h"
#include "pack/Pack.h"
#include "support/FileHelpers.h"
#include "platform/Platform.h"
#include "support/Report.h"
#include "tests/common/ArcBuilder.h"
#include "tests/common/Seams.h"
#include "tests/common/TestAllocator.h"
#include "tests/common/TestUtil.h"
#include "tests/common/TypeCodes.h"
#include "unpack/Unpack.h"

namespace {

namespace fs = std::filesystem;
using test::ByteVector;

struct PackRun {
  bool ok;
  std::vector<std::string> lines;
};

PackRun RunPack(const std::string& source, const std::string& output, PackOptions options = {}) {
  ReportCapture capture;
  bool ok = Pack(source.c_str(), output.c_str(), options);
  return {ok, test::Lines(capture.text)};
}

// The entries of an archive file: name, type and the stored stream.
struct StoredEntry {
  std::string name;
  uint32_t typeCode;
  ByteVector stream;
  uint32_t size;
  bool operator==(const StoredEntry&) const = default;
};

std::vector<StoredEntry> ReadEntries(const std::string& path) {
  std::vector<StoredEntry> result;
  CByteBuffer archive;
  EXPECT_TRUE(LoadFile(path.c_str(), archive)) << path;
  ArcHeader header;
  TArray<ArcEntry> entries;
  EXPECT_EQ(ReadArcTable(archive, header, entries), ArcReadStatus::Ok) << path;
  for (uint32_t i = 0; i < entries.count; ++i) {
    const ArcEntry& e = entries[i];
    EXPECT_LE(uint64_t(e.offset) + e.compressedSize, archive.size);
    result.push_back({ArcEntryName(e).text, e.typeCode,
                      ByteVector(archive.data + e.offset, archive.data + e.offset + e.compressedSize), e.size});
  }
  return result;
}

// What an entry's stream inflates to.
ByteVector Inflated(const StoredEntry& entry) {
  ArcEntry record{};
  record.compressedSize = uint32_t(entry.stream.size());
  record.size = entry.size;
  CByteBuffer out;
  EXPECT_EQ(InflateEntry(entry.stream.data(), record, out), StreamStatus::Ok) << entry.name;
  return ByteVector(out.data, out.data + out.size);
}

// Bytes that do not compress (and compress fast).
ByteVector NoiseBytes(size_t n, uint32_t seed) {
  ByteVector bytes(n);
  uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = 0; i < n; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    bytes[i] = uint8_t(state >> 56);
  }
  return bytes;
}

// ---- Output names as long as the file system takes ----

TEST(PackEdgeTest, OutputNamesUpToTheFileSystemsLimitAreWritten) {
  // The file system takes names of up to 255 bytes; the temporary archive beside the
  // output has a short name of its own, so every one of them can be written.
  struct Case {
    size_t nameLength;  // of the archive's own name, ".arc" included
    bool written;
  };
  const std::vector<Case> cases = {{12, true}, {242, true}, {243, true}, {250, true}, {255, true}, {256, false}};
  test::TempDir dir;
  test::WriteAll(dir.path() / "src" / "a.rModel", "content");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nameLength);
    const std::string output = dir / (std::string(c.nameLength - 4, 'n') + ".arc");
    PackRun run = RunPack(dir / "src", output);
    std::vector<std::string> expected = {"Added \"a.rModel\".",
                                         (c.written ? "Wrote \"" : "Failed to write \"") + output + "\"."};
    EXPECT_EQ(run.lines, expected);
    EXPECT_EQ(run.ok, c.written);
    if (c.written) {
      EXPECT_EQ(ReadEntries(output).size(), 1u);
      fs::remove(output);
    }
    // Nothing is left beside it, written or not.
    EXPECT_EQ(test::ListFiles(dir.path()), std::vector<std::string>{"src/a.rModel"});
  }
}

TEST(PackEdgeTest, DroppedFolderWithANameNearTheLimitPacksBesideItself) {
  test::TempDir dir;
  for (size_t length : {size_t(248), size_t(251)}) {
    SCOPED_TRACE(length);
    const std::string name(length, 'f');
    test::WriteAll(dir.path() / name / "a.rModel", "content");
    test::ToolRun run = test::RunInProcess({dir / name});
    const std::string archive = dir / (name + ".arc");
    EXPECT_EQ(test::Lines(run.out), (std::vector<std::string>{"Added \"a.rModel\".", "Wrote \"" + archive + "\"."}));
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(fs::is_regular_file(archive));
  }
}

// ---- An empty source folder ----

TEST(PackEdgeTest, EmptySourceFolderIsNoFolder) {
  test::TempDir dir;
  const std::string output = dir / "out.arc";
  PackRun run = RunPack("", output);
  EXPECT_EQ(run.lines, std::vector<std::string>{"No files found."});
  EXPECT_FALSE(run.ok);
  EXPECT_FALSE(fs::exists(output));
  test::ToolRun tool = test::RunInProcess({"-pack", "", output});
  EXPECT_EQ(tool.out, "No files found.\n");
  EXPECT_EQ(tool.status, 1);
}

// ---- A device that fails midway ----

// The output "dev.arc" is taken for a device, whose writes fail once a few bytes are
// out: the streams held for it are written after the header, and the failure on one
// of them must leave every later one alone (they were freed under the loop before).
struct FailingDevice {
  static inline std::atomic<plat::FileHandle> handle{nullptr};
  static inline std::atomic<uint64_t> written{0};
  static inline uint64_t failAfter = 0;

  static plat::PathKind Kind(const char* path, bool follow) {
    if (std::string(path).find("dev.arc") != std::string::npos) return plat::PathKind::Other;
    return plat::SystemCalls().pathKind(path, follow);
  }
  static plat::FileHandle Open(const char* path, plat::OpenMode mode) {
    plat::FileHandle file = plat::SystemCalls().openFile(path, mode);
    if (std::string(path).find("dev.arc") != std::string::npos) handle = file;
    return file;
  }
  static bool Write(plat::FileHandle file, const void* buffer, uint32_t n, uint32_t* done) {
    if (file != handle.load()) return plat::SystemCalls().writeFile(file, buffer, n, done);
    if (written + n > failAfter) {
      *done = 0;
      return false;
    }
    written += n;
    return plat::SystemCalls().writeFile(file, buffer, n, done);
  }
};

TEST(PackEdgeTest, DeviceThatFailsMidwayLosesOnlyItsOwnWrite) {
  test::TempDir dir;
  // Incompressible, so the streams held fill more than one of the writer's pieces.
  for (int i = 0; i < 5; ++i) {
    test::WriteBytes(dir.path() / "src" / ("f" + std::to_string(i) + ".rModel"), NoiseBytes(8u << 20, i + 1));
  }
  for (uint64_t failAfter : {uint64_t(0), uint64_t(40000), uint64_t(36) << 20}) {
    SCOPED_TRACE(failAfter);
    test::CallsOverride calls;
    calls.calls().pathKind = &FailingDevice::Kind;
    calls.calls().openFile = &FailingDevice::Open;
    calls.calls().writeFile = &FailingDevice::Write;
    FailingDevice::handle = nullptr;
    FailingDevice::written = 0;
    FailingDevice::failAfter = failAfter;
    PackOptions options;
    options.level = 1;
    options.threads = 4;
    const std::string output = dir / "dev.arc";
    PackRun run = RunPack(dir / "src", output, options);
    EXPECT_FALSE(run.ok);
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.back(), "Failed to write \"" + output + "\".");
    EXPECT_GT(FailingDevice::written.load() + 1, failAfter / 2) << "the device was written to";
  }
}

// ---- Large files in blocks ----

// Noise with stretches of text and zeros repeated across the file, so that blocks find
// matches in the bytes before them.
ByteVector MixedBytes(size_t n, uint32_t seed) {
  ByteVector bytes = NoiseBytes(n, seed);
  const ByteVector text = test::PatternBytes(8192, seed);
  for (size_t at = 0; at + 12288 < n; at += 200003) {
    std::memset(bytes.data() + at, 0, 4096);
    std::memcpy(bytes.data() + at + 4096, text.data(), text.size());
  }
  return bytes;
}

// What the rule makes of a file: DeflateFile is checked against zlib itself in the
// stream unit's tests.
ByteVector ByTheRule(const ByteVector& content, int level, bool blocks) {
  CByteBuffer out(1);
  EXPECT_EQ(DeflateFile(level, content.data(), uint32_t(content.size()), blocks, out), StreamStatus::Ok);
  return ByteVector(out.data, out.data + out.size);
}

TEST(PackEdgeTest, LargeFilesAreMadeInBlocksTheSameAtEveryThreadCount) {
  const uint64_t eight = uint64_t(8) << 20;
  struct Case {
    const char* what;
    ByteVector content;
    uint32_t blocks;  // 0: one call
  };
  const std::vector<Case> cases = {
      {"exactly 8 MiB: one call", MixedBytes(eight, 1), 0},
      {"8 MiB and a byte: nine blocks, the last of one byte", MixedBytes(eight + 1, 2), 9},
      {"a multiple of 1 MiB", MixedBytes(10u << 20, 3), 10},
      {"all zeros", ByteVector(9u << 20, 0), 9},
      {"random bytes", NoiseBytes((9u << 20) + 12345, 4), 10},
  };
  for (int level : {1, 9}) {
    for (const Case& c : cases) {
      // Level 9 takes its time: the rule is the same, one case shows it.
      if (level == 9 && c.blocks != 10) continue;
      SCOPED_TRACE(testing::Message() << c.what << ", level " << level);
      test::TempDir dir;
      test::WriteBytes(dir.path() / "src" / "big.rMovie", c.content);
      test::WriteAll(dir.path() / "src" / "small.rModel", "small");
      EXPECT_EQ(StreamBlockCount(c.content.size()) * (MadeInBlocks(c.content.size()) ? 1 : 0), c.blocks);
      const ByteVector expected = ByTheRule(c.content, level, true);
      ByteVector first;
      for (unsigned threads : {1u, 2u, 8u}) {
        // The threads are shown at level 1; level 9 is the same rule, at one thread.
        if (level == 9 && threads != 1) continue;
        SCOPED_TRACE(threads);
        PackOptions options;
        options.threads = threads;
        options.level = level;
        const std::string output = dir / ("out" + std::to_string(threads) + ".arc");
        PackRun run = RunPack(dir / "src", output, options);
        ASSERT_TRUE(run.ok);
        std::vector<StoredEntry> entries = ReadEntries(output);
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].name, "big");
        EXPECT_TRUE(entries[0].stream == expected) << "the stream is not the rule's";
        EXPECT_TRUE(Inflated(entries[0]) == c.content);
        ByteVector archive = test::ReadBytes(output);
        if (first.empty()) first = archive;
        EXPECT_TRUE(archive == first) << "the archive differs from the one at one thread";
      }
      // One call whatever the size, when asked for.
      PackOptions single;
      single.level = level;
      single.singleStream = true;
      const std::string output = dir / "single.arc";
      ASSERT_TRUE(RunPack(dir / "src", output, single).ok);
      EXPECT_TRUE(ReadEntries(output)[0].stream == test::ZlibStream(c.content, level));
    }
  }
}

// A file that another program changes after the listing saw it is read again whole
// by its commit and made by the rule for the size it has then.
struct ChangingFile {
  static inline std::atomic<plat::FileHandle> handle{nullptr};
  static inline std::atomic<int> lies{0};
  static plat::FileHandle Open(const char* path, plat::OpenMode mode) {
    plat::FileHandle file = plat::SystemCalls().openFile(path, mode);
    if (std::string(path).find("big.rMovie") != std::string::npos) handle = file;
    return file;
  }
  static bool Size(plat::FileHandle file, uint64_t* size) {
    bool ok = plat::SystemCalls().fileSize(file, size);
    // The first look at the file's size finds it a byte shorter than it was listed.
    if (file == handle.load() && lies.fetch_add(1) == 0) *size -= 1;
    return ok;
  }
};

TEST(PackEdgeTest, LargeFileChangedSinceTheListingIsReadAgainWhole) {
  test::TempDir dir;
  const ByteVector content = MixedBytes((9u << 20) + 7, 5);
  test::WriteBytes(dir.path() / "src" / "big.rMovie", content);
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    test::CallsOverride calls;
    calls.calls().openFile = &ChangingFile::Open;
    calls.calls().fileSize = &ChangingFile::Size;
    ChangingFile::handle = nullptr;
    ChangingFile::lies = 0;
    PackOptions options;
    options.threads = threads;
    options.level = 1;
    const std::string output = dir / "out.arc";
    PackRun run = RunPack(dir / "src", output, options);
    EXPECT_TRUE(run.ok);
    EXPECT_EQ(ChangingFile::lies.load(), 2) << "the file was looked at again";
    std::vector<StoredEntry> entries = ReadEntries(output);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0].stream == ByTheRule(content, 1, true));
  }
}

// A large file that comes up short half way through (cut by another program while its
// blocks are read): the blocks already written are taken back, from the temporary
// file or from what is held for a device, and the file is read again whole, so the
// archive is exactly that of a pack that never saw the cut, its neighbours included.
struct ShortRead {
  static inline std::atomic<plat::FileHandle> handle{nullptr};
  static inline std::atomic<int> cuts{0};
  static plat::FileHandle Open(const char* path, plat::OpenMode mode) {
    plat::FileHandle file = plat::SystemCalls().openFile(path, mode);
    if (std::string(path).find("big.rMovie") != std::string::npos) handle = file;
    return file;
  }
  static bool ReadAt(plat::FileHandle file, uint64_t offset, void* buffer, uint32_t n, uint32_t* done) {
    bool ok = plat::SystemCalls().readFileAt(file, offset, buffer, n, done);
    // The first read from 5 MiB on finds the file's end a byte early.
    if (ok && file == handle.load() && offset >= (5u << 20) && cuts.fetch_add(1) == 0) *done -= 1;
    return ok;
  }
  static plat::PathKind Kind(const char* path, bool follow) {
    if (std::string(path).find("dev.arc") != std::string::npos) return plat::PathKind::Other;
    return plat::SystemCalls().pathKind(path, follow);
  }
};

TEST(PackEdgeTest, LargeFileCutWhileItsBlocksAreReadIsTakenBackAndReadAgain) {
  test::TempDir dir;
  test::WriteBytes(dir.path() / "src" / "a.rModel", MixedBytes(300000, 6));
  test::WriteBytes(dir.path() / "src" / "big.rMovie", MixedBytes((9u << 20) + 7, 7));
  test::WriteBytes(dir.path() / "src" / "z.rModel", MixedBytes(200000, 8));
  PackOptions options;
  options.level = 1;
  options.threads = 1;
  const std::string reference = dir / "reference.arc";
  PackRun clean = RunPack(dir / "src", reference, options);
  ASSERT_TRUE(clean.ok);
  for (const char* name : {"out.arc", "dev.arc"}) {
    for (unsigned threads : {1u, 4u}) {
      SCOPED_TRACE(testing::Message() << name << ", " << threads << " threads");
      test::CallsOverride calls;
      calls.calls().openFile = &ShortRead::Open;
      calls.calls().readFileAt = &ShortRead::ReadAt;
      calls.calls().pathKind = &ShortRead::Kind;
      ShortRead::handle = nullptr;
      ShortRead::cuts = 0;
      options.threads = threads;
      const std::string output = dir / name;
      PackRun run = RunPack(dir / "src", output, options);
      EXPECT_TRUE(run.ok);
      EXPECT_GE(ShortRead::cuts.load(), 1) << "the cut was met";
      std::vector<std::string> expected = clean.lines;
      expected.back() = "Wrote \"" + output + "\".";
      EXPECT_EQ(run.lines, expected);
      EXPECT_TRUE(test::ReadBytes(output) == test::ReadBytes(reference)) << "the archive is the one without the cut";
    }
  }
}

// A file whose size is just under 4 GiB is loaded like any other: the buffer asks for
// exactly its size (the size reported through the platform's seam, the allocator
// refusing so large a block), where the rounding up to 8192 used to pass 32 bits and
// refuse it before asking. Only 4 GiB and more cannot be held.
struct HugeFile {
  static inline std::atomic<plat::FileHandle> handle{nullptr};
  static inline uint64_t size = 0;
  static plat::FileHandle Open(const char* path, plat::OpenMode mode) {
    plat::FileHandle file = plat::SystemCalls().openFile(path, mode);
    if (std::string(path).find("huge.rModel") != std::string::npos) handle = file;
    return file;
  }
  static bool Size(plat::FileHandle file, uint64_t* out) {
    if (file != handle.load()) return plat::SystemCalls().fileSize(file, out);
    *out = size;
    return true;
  }
};

TEST(PackEdgeTest, AFileJustUnderFourGiBIsAskedForWhole) {
  test::TempDir dir;
  test::WriteAll(dir.path() / "src" / "huge.rModel", "small really");
  struct Case {
    uint64_t size;
    uint64_t asked;  // the largest request of the run
  };
  const std::vector<Case> cases = {{4294959105ull, 4294959105ull}, {0xFFFFFFFFull, 0xFFFFFFFFull}, {uint64_t(1) << 32, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    test::CallsOverride calls;
    calls.calls().openFile = &HugeFile::Open;
    calls.calls().fileSize = &HugeFile::Size;
    HugeFile::size = c.size;
    PackOptions options;
    options.threads = 1;
    options.singleStream = true;
    PackRun run;
    size_t largest;
    {
      test::TestAllocator allocator;
      allocator.FailFrom(size_t(1) << 30);
      allocator.Arm();
      run = RunPack(dir / "src", dir / "out.arc", options);
      allocator.Disarm();
      largest = allocator.Largest();
    }
    const std::string source = dir / "src";
    EXPECT_EQ(run.lines, (std::vector<std::string>{"Couldn't load \"" + source + "\\huge.rModel\".",
                                                   "No usable files were found in \"" + source + "\"."}));
    if (c.asked != 0) {
      EXPECT_EQ(largest, c.asked);
    } else {
      EXPECT_LT(largest, size_t(1) << 30) << "4 GiB is refused before anything is asked for";
    }
  }
}

// ---- Names Windows cannot hold ----

// The files opened, in any thread.
std::mutex g_openedLock;
std::vector<std::string> g_opened;
plat::FileHandle RecordingOpen(const char* path, plat::OpenMode mode) {
  {
    std::lock_guard<std::mutex> lock(g_openedLock);
    g_opened.push_back(path);
  }
  return plat::SystemCalls().openFile(path, mode);
}
bool Opened(const std::string& piece) {
  std::lock_guard<std::mutex> lock(g_openedLock);
  for (const std::string& path : g_opened) {
    if (path.find(piece) != std::string::npos) return true;
  }
  return false;
}

// What another program (or a shared Linux folder) can put in a Windows folder: names
// holding a colon or a reserved character, a device name, a folder whose name ends in a
// dot. The listing seam adds them to the real files of the source folder.
const std::vector<plat::FolderEntry> kUnholdableFiles = {
    {"a:b.rTexture", plat::PathKind::Regular, 1},
    {"what?.rTexture", plat::PathKind::Regular, 1},
    {"CONIN$.rTexture", plat::PathKind::Regular, 1},
    {"ver1.", plat::PathKind::Folder, 0},
};
std::string g_listedSource;
bool ListingWithUnholdableNames(const char* path, std::vector<plat::FolderEntry>* entries) {
  std::string folder(path);
  if (folder.size() >= 7 && folder.compare(folder.size() - 7, 7, "\\ver1.\\") == 0) {
    *entries = {{"tex.rTexture", plat::PathKind::Regular, 1}};
    return true;
  }
  if (!plat::SystemCalls().listFolder(path, entries)) return false;
  if (folder == g_listedSource) entries->insert(entries->end(), kUnholdableFiles.begin(), kUnholdableFiles.end());
  return true;
}

// Pack never stores an entry name that unpacking on the same system would refuse: on
// Windows such a file gets its line and is never opened; on POSIX these are plain names,
// made as real files, and packed.
TEST(PackEdgeTest, NamesTheSystemCannotHoldAreNoEntryNames) {
  const bool windows = fs::path::preferred_separator == '\\';
  test::TempDir dir;
  const fs::path src = dir.path() / "src";
  test::WriteAll(src / "a.rTexture", "a");
  // A trailing space before the extension is held everywhere.
  test::WriteAll(src / "tex .rTexture", "space");
  const std::string source = dir / "src";
  const std::vector<std::string> unholdable = {"a:b.rTexture", "what?.rTexture", "CONIN$.rTexture",
                                               "ver1.\\tex.rTexture"};
  test::CallsOverride calls;
  calls.calls().openFile = &RecordingOpen;
  if (windows) {
    g_listedSource = source + "\\";
    calls.calls().listFolder = &ListingWithUnholdableNames;
  } else {
    for (std::string name : unholdable) {
      std::replace(name.begin(), name.end(), '\\', '/');
      test::WriteAll(src / name, name);
    }
  }
  g_opened.clear();
  const std::string output = dir / "out.arc";
  PackRun run = RunPack(source, output);
  std::vector<std::string> expected = {"Added \"a.rTexture\".", "Added \"tex .rTexture\"."};
  for (const std::string& name : unholdable) {
    expected.push_back(windows ? "Couldn't load \"" + source + "\\" + name + "\"." : "Added \"" + name + "\".");
  }
  expected.push_back("Wrote \"" + output + "\".");
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> lines = run.lines;
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(run.ok, !windows);
  for (const char* name : {"a:b", "what?", "CONIN$", "ver1."}) EXPECT_EQ(Opened(name), !windows) << name;
  EXPECT_EQ(ReadEntries(output).size(), windows ? 2u : 2u + unholdable.size());
}

#ifndef _WIN32
// ---- Rights, FIFOs, links and names with a backslash: POSIX only (Wine makes no
// links or FIFOs, and Windows names hold no backslash) ----

mode_t ModeOf(const std::string& path) {
  struct stat info;
  EXPECT_EQ(stat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

TEST(PackEdgeTest, ReplacedArchiveKeepsItsModeOwnerAndGroup) {
  test::TempDir dir;
  test::WriteAll(dir.path() / "src" / "a.rModel", "content");
  const std::string output = dir / "out.arc";
  for (mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0604)}) {
    SCOPED_TRACE(testing::Message() << std::oct << mode);
    test::WriteAll(output, "old archive");
    ASSERT_EQ(chmod(output.c_str(), mode), 0);
    ASSERT_TRUE(RunPack(dir / "src", output).ok);
    EXPECT_EQ(ModeOf(output), mode);
  }
  // Root may give the new archive the old one's owner and group.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(output.c_str(), 1234, 2345), 0);
    ASSERT_TRUE(RunPack(dir / "src", output).ok);
    struct stat info;
    ASSERT_EQ(stat(output.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 1234u);
    EXPECT_EQ(info.st_gid, 2345u);
  }
  // A hard link to the old archive keeps the old archive: the new one is a file of
  // its own, put in place by a rename.
  const std::string other = dir / "other-link.arc";
  ASSERT_EQ(link(output.c_str(), other.c_str()), 0);
  const ByteVector before = test::ReadBytes(other);
  test::WriteAll(dir.path() / "src" / "a.rModel", "changed content");
  ASSERT_TRUE(RunPack(dir / "src", output).ok);
  EXPECT_TRUE(test::ReadBytes(other) == before);
  EXPECT_FALSE(test::ReadBytes(output) == before);
}

// A writer for FIFOs that a pack could still be waiting on, after a while: a hang then
// ends, and the test fails on what it printed instead of timing out.
class FifoUnblocker {
 public:
  explicit FifoUnblocker(std::vector<std::string> fifos) : fifos_(std::move(fifos)) {
    thread_ = std::thread([this] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (done_.wait_for(lock, std::chrono::seconds(20), [this] { return finished_; })) return;
      for (const std::string& fifo : fifos_) {
        int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) close(fd);
      }
    });
  }
  ~FifoUnblocker() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
    }
    done_.notify_all();
    thread_.join();
  }

 private:
  std::vector<std::string> fifos_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::thread thread_;
};

TEST(PackEdgeTest, FifosAreNeverOpenedAndGetTheirLine) {
  test::TempDir dir;
  const fs::path src = dir.path() / "src";
  test::WriteAll(src / "a.rTexture", "a");
  ASSERT_EQ(mkfifo((src / "p.rTexture").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((src / "q.txt").c_str(), 0600), 0);
  FifoUnblocker unblocker({(src / "p.rTexture").string(), (src / "q.txt").string()});
  const std::string source = dir / "src";
  for (unsigned threads : {1u, 2u, 8u}) {
    SCOPED_TRACE(threads);
    test::CallsOverride calls;
    calls.calls().openFile = &RecordingOpen;
    g_opened.clear();
    PackOptions options;
    options.threads = threads;
    const std::string output = dir / "out.arc";
    PackRun run = RunPack(source, output, options);
    EXPECT_EQ(run.lines, (std::vector<std::string>{"Added \"a.rTexture\".", "Couldn't load \"" + source + "\\p.rTexture\".",
                                                   "\"q.txt\" has an unknown file extension, skipping.",
                                                   "Wrote \"" + output + "\"."}));
    EXPECT_FALSE(run.ok);
    EXPECT_FALSE(Opened("p.rTexture"));
    EXPECT_FALSE(Opened("q.txt"));
  }
}

TEST(PackEdgeTest, NamesHoldingABackslashAreNoEntryNames) {
  test::TempDir dir;
  const fs::path src = dir.path() / "src";
  // A file beside the source folder that a name with "..\" would reach, and a file
  // a\b.rModel that "a\b.rModel" would be read as.
  test::WriteAll(dir.path() / "outside.rTexture", "outside");
  test::WriteAll(src / "a" / "b.rModel", "the real a/b");
  test::WriteAll(src / "..\\outside.rTexture", "x");
  test::WriteAll(src / "a\\b.rModel", "a name with a backslash");
  test::WriteAll(src / "dir\\with" / "inner.rModel", "inner");
  const std::string source = dir / "src";
  test::CallsOverride calls;
  calls.calls().openFile = &RecordingOpen;
  g_opened.clear();
  const std::string output = dir / "out.arc";
  PackRun run = RunPack(source, output);
  EXPECT_EQ(run.lines, (std::vector<std::string>{
                           "Couldn't load \"" + source + "\\..\\outside.rTexture\".",
                           "Couldn't load \"" + source + "\\a\\b.rModel\".",
                           "Added \"a\\b.rModel\".",
                           "Couldn't load \"" + source + "\\dir\\with\".",
                           "Wrote \"" + output + "\".",
                       }));
  EXPECT_FALSE(run.ok);
  EXPECT_FALSE(Opened("outside"));
  EXPECT_FALSE(Opened("inner"));
  std::vector<StoredEntry> entries = ReadEntries(output);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "a\\b");
  EXPECT_TRUE(Inflated(entries[0]) == test::Bytes("the real a/b"));
}

TEST(PackEdgeTest, OrderFileThatIsNoRegularFileOfTheFolderIsNotFollowed) {
  test::TempDir dir;
  const fs::path src = dir.path() / "src";
  test::WriteAll(src / "a.rModel", "a");
  test::WriteAll(src / "b.rModel", "b");
  // What a link would show: lines of a file the user never meant to print.
  test::WriteAll(dir.path() / "secret.txt", "b.rModel\nsecret line one\nsecret line two\n");
  const std::string source = dir / "src";
  const std::string order = source + "\\.entries";
  PackOptions options;
  options.keepOrder = true;
  for (int kind = 0; kind < 2; ++kind) {
    SCOPED_TRACE(kind == 0 ? "a link" : "a FIFO");
    fs::remove(src / ".entries");
    if (kind == 0) {
      fs::create_symlink("../secret.txt", src / ".entries");
    } else {
      ASSERT_EQ(mkfifo((src / ".entries").c_str(), 0600), 0);
    }
    FifoUnblocker unblocker({(src / ".entries").string()});
    const std::string output = dir / "out.arc";
    PackRun run = RunPack(source, output, options);
    EXPECT_EQ(run.lines, (std::vector<std::string>{"Couldn't load \"" + order + "\".", "Added \"a.rModel\".",
                                                   "Added \"b.rModel\".", "Wrote \"" + output + "\"."}));
    EXPECT_FALSE(run.ok);
  }
}
#endif

}  // namespace
