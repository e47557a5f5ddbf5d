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
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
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
#include "tests/common/ArcBuilder.h"
#include "tests/common/Operations.h"
#include "tests/common/Seams.h"
#include "tests/common/TestAllocator.h"
#include "tests/common/TestUtil.h"
#include "tests/common/TypeCodes.h"
#include "unpack/Unpack.h"

namespace {

namespace fs = std::filesystem;
using test::ByteVector;
using test::PackRun;
using test::RunPack;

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
  EXPECT_TRUE(test::ReadInto(path, archive)) << path;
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
  static plat::FileHandle Open(plat::FolderHandle folder, const char* name, plat::OpenMode mode) {
    plat::FileHandle file = plat::SystemCalls().openFileAt(folder, name, mode);
    if (std::string(name).find("big.rMovie") != std::string::npos) handle = file;
    return file;
  }
  static bool Snapshot(plat::FileHandle file, plat::FileSnapshot* snapshot) {
    bool ok = plat::SystemCalls().snapshotOf(file, snapshot);
    // The first look at the file's size finds it a byte shorter than it was listed.
    if (file == handle.load() && lies.fetch_add(1) == 0) snapshot->size -= 1;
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
    calls.calls().openFileAt = &ChangingFile::Open;
    calls.calls().snapshotOf = &ChangingFile::Snapshot;
    ChangingFile::handle = nullptr;
    ChangingFile::lies = 0;
    PackOptions options;
    options.threads = threads;
    options.level = 1;
    const std::string output = dir / "out.arc";
    PackRun run = RunPack(dir / "src", output, options);
    EXPECT_TRUE(run.ok);
    // At the first open, then before and after it is read again.
    EXPECT_EQ(ChangingFile::lies.load(), 3) << "the file was looked at again";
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
  static plat::FileHandle Open(plat::FolderHandle folder, const char* name, plat::OpenMode mode) {
    plat::FileHandle file = plat::SystemCalls().openFileAt(folder, name, mode);
    if (std::string(name).find("big.rMovie") != std::string::npos) handle = file;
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
      calls.calls().openFileAt = &ShortRead::Open;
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

#ifdef _WIN32
// On Windows the temporary archive is shared with nobody while it is written: no other
// process can open, rename or remove it to put something else in its place, and it is
// put in place through its own handle.
struct TouchTemporary {
  static inline std::string folder;
  static inline int tries = 0;
  static inline int succeeded = 0;
  static bool PutInPlace(plat::FileHandle file, plat::FolderHandle held, const char* name, const char* target,
                         bool keepOwner) {
    std::wstring path = fs::path(folder + "/" + name).wstring();
    std::wstring aside = fs::path(folder + "/aside.tmp").wstring();
    tries += 1;
    if (MoveFileExW(path.c_str(), aside.c_str(), 0)) succeeded += 1;
    HANDLE other = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
    if (other != INVALID_HANDLE_VALUE) {
      succeeded += 1;
      CloseHandle(other);
    }
    if (DeleteFileW(path.c_str())) succeeded += 1;
    return plat::SystemCalls().putInPlace(file, held, name, target, keepOwner);
  }
};

TEST(PackEdgeTest, TheTemporaryArchiveIsSharedWithNobody) {
  test::TempDir dir;
  test::WriteAll(dir.path() / "src" / "a.rModel", "content");
  const std::string output = dir / "out.arc";
  test::WriteAll(output, "old archive");
  TouchTemporary::folder = dir.str();
  TouchTemporary::tries = 0;
  TouchTemporary::succeeded = 0;
  PackRun run;
  {
    test::CallsOverride calls;
    calls.calls().putInPlace = &TouchTemporary::PutInPlace;
    run = RunPack(dir / "src", output);
  }
  EXPECT_EQ(TouchTemporary::tries, 1);
  EXPECT_EQ(TouchTemporary::succeeded, 0) << "another process reached the temporary archive";
  EXPECT_TRUE(run.ok);
  EXPECT_EQ(ReadEntries(output).size(), 1u);
  EXPECT_EQ(test::ListFiles(dir.path()), (std::vector<std::string>{"out.arc", "src/a.rModel"}));
}

// Names from the listing reach the system as they are: folders `v`, `v.` and `v..` (made
// by another program in the form Windows does not trim) each hold their own file, which
// is read under its own name or not at all. `v.\tex` and `v..\tex` are names unpacking
// would refuse on Windows: their line, never another folder's file. And a dropped
// folder named as it is written (`both.`, beside `both`) packs itself.
struct Verbatim {
  // The \\?\ form of name in a folder, the name as it is (fs::absolute would trim it).
  static std::wstring Of(const fs::path& folder, const std::wstring& name) {
    std::wstring form = L"\\\\?\\" + fs::absolute(folder).wstring() + L"\\" + name;
    std::replace(form.begin(), form.end(), L'/', L'\\');
    return form;
  }
  static void Put(const std::wstring& file, const std::string& content) {
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    DWORD put = 0;
    WriteFile(handle, content.data(), DWORD(content.size()), &put, nullptr);
    CloseHandle(handle);
  }
  // What the scratch folder's clean-up cannot remove (it goes by names the system trims).
  std::vector<std::wstring> made;
  ~Verbatim() {
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
      if (!DeleteFileW(it->c_str())) RemoveDirectoryW(it->c_str());
    }
  }
};

TEST(PackEdgeTest, NamesFromTheListingAreOpenedAsTheyAre) {
  test::TempDir dir;
  Verbatim verbatim;
  const std::wstring src = Verbatim::Of(dir.path(), L"src");
  ASSERT_TRUE(CreateDirectoryW(src.c_str(), nullptr));
  for (const std::wstring& folder : {std::wstring(L"v"), std::wstring(L"v."), std::wstring(L"v..")}) {
    ASSERT_TRUE(CreateDirectoryW((src + L"\\" + folder).c_str(), nullptr));
    verbatim.made.push_back(src + L"\\" + folder);
    Verbatim::Put(src + L"\\" + folder + L"\\tex.rTexture", "content of " + std::string(folder.begin(), folder.end()));
    verbatim.made.push_back(src + L"\\" + folder + L"\\tex.rTexture");
  }
  const std::string source = dir / "src";
  PackRun run = RunPack(source, dir / "out.arc");
  EXPECT_EQ(run.lines, (std::vector<std::string>{"Added \"v\\tex.rTexture\".",
                                                 "Couldn't load \"" + source + "\\v.\\tex.rTexture\".",
                                                 "Couldn't load \"" + source + "\\v..\\tex.rTexture\".",
                                                 "Wrote \"" + (dir / "out.arc") + "\"."}));
  EXPECT_FALSE(run.ok);
  std::vector<StoredEntry> entries = ReadEntries(dir / "out.arc");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(Inflated(entries[0]) == test::Bytes("content of v"));

  // A dropped folder `both.`, beside `both`: the drop packs the one it names.
  const std::wstring dotted = Verbatim::Of(dir.path(), L"both.");
  ASSERT_TRUE(CreateDirectoryW(dotted.c_str(), nullptr));
  verbatim.made.push_back(dotted);
  Verbatim::Put(dotted + L"\\x.rTexture", "the dotted one");
  verbatim.made.push_back(dotted + L"\\x.rTexture");
  test::WriteAll(dir.path() / "both" / "x.rTexture", "the plain one");
  test::ToolRun dropped = test::RunInProcess({dir / "both."});
  EXPECT_EQ(dropped.status, 0) << dropped.out;
  entries = ReadEntries(dir / "both.arc");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(Inflated(entries[0]) == test::Bytes("the dotted one"));
}

// A missing standard output only loses the lines: the run goes on to its end.
TEST(PackEdgeTest, AMissingStandardOutputOnlyLosesTheLines) {
  test::TempDir dir;
  test::WriteAll(dir.path() / "src" / "a.rModel", "content");
  HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, nullptr);
  bool ok = Pack((dir / "src").c_str(), (dir / "out.arc").c_str()).ok;
  SetStdHandle(STD_OUTPUT_HANDLE, saved);
  EXPECT_TRUE(ok);
  EXPECT_EQ(ReadEntries(dir / "out.arc").size(), 1u);
}
#endif

#ifndef _WIN32
// A file that another program changes while it is read: it is taken only when it is the
// same after its last byte is read as before its first, read again otherwise (at most
// twice more), so its entry is one real version of the file, or the "Couldn't load"
// line when it never holds still; never a mix of versions, never empty. (On Windows a
// file being read is opened without sharing its writing.)
enum class Change { SameSize, Truncated, Grown, RenamedOver, Always };

struct ChangingRead {
  static inline std::string path;
  static inline std::atomic<plat::FileHandle> handle{nullptr};
  static inline Change change = Change::SameSize;
  static inline std::atomic<int> changes{0};
  static inline ByteVector next;  // what the file becomes

  static plat::FileHandle Open(plat::FolderHandle folder, const char* name, plat::OpenMode mode) {
    plat::FileHandle opened = plat::SystemCalls().openFileAt(folder, name, mode);
    if (std::string(name) == "f.rModel") handle = opened;
    return opened;
  }
  static void ChangeIt() {
    if (change != Change::Always && changes.load() > 0) return;
    changes += 1;
    if (change == Change::RenamedOver) {
      test::WriteBytes(path + ".new", next);
      fs::rename(path + ".new", path);
    } else {
      ByteVector bytes = next;
      if (change == Change::Always) bytes[0] = uint8_t(changes.load());
      test::WriteBytes(path, bytes);
    }
  }
  // Half way through a whole read.
  static bool Read(plat::FileHandle file, void* buffer, uint32_t n, uint32_t* done) {
    if (file != handle.load() || n < 2) return plat::SystemCalls().readFile(file, buffer, n, done);
    uint32_t first = 0;
    uint32_t second = 0;
    bool ok = plat::SystemCalls().readFile(file, buffer, n / 2, &first);
    ChangeIt();
    ok = ok && plat::SystemCalls().readFile(file, static_cast<char*>(buffer) + first, n - first, &second);
    *done = first + second;
    return ok;
  }
  // Between two blocks: once the first has been read.
  static bool ReadAt(plat::FileHandle file, uint64_t offset, void* buffer, uint32_t n, uint32_t* done) {
    if (file == handle.load() && offset > 0) ChangeIt();
    return plat::SystemCalls().readFileAt(file, offset, buffer, n, done);
  }
};

TEST(PackEdgeTest, AFileThatChangesWhileItIsReadIsOneVersionOrNotTaken) {
  struct Case {
    const char* what;
    Change change;
    int newSize;     // the new version's size against the old one's: -1 shorter, 0, +1 longer
    bool newTaken;   // the entry is the new version (else the old one, or no entry at all)
    bool loaded;
  };
  const std::vector<Case> cases = {
      {"rewritten in place with the same size", Change::SameSize, 0, true, true},
      {"truncated", Change::Truncated, -1, true, true},
      {"grown", Change::Grown, +1, true, true},
      // The old file read through its handle is whole; its unlinking changes its change
      // time, so it is read again and the new one is taken.
      {"replaced by a rename", Change::RenamedOver, 0, true, true},
      {"changed at every read", Change::Always, 0, false, false},
  };
  for (size_t size : {size_t(300000), size_t(9u << 20) + 5}) {
    for (const Case& c : cases) {
      for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(testing::Message() << size << " bytes, " << c.what << ", " << threads << " threads");
        test::TempDir dir;
        const ByteVector old = MixedBytes(size, 11);
        size_t newLength = c.newSize < 0 ? size / 2 : c.newSize > 0 ? size + size / 3 : size;
        ChangingRead::next = MixedBytes(newLength, 12);
        ChangingRead::path = dir / "src/f.rModel";
        test::WriteBytes(ChangingRead::path, old);
        test::WriteAll(dir.path() / "src" / "g.rTexture", "neighbour");
        ChangingRead::change = c.change;
        ChangingRead::changes = 0;
        ChangingRead::handle = nullptr;
        PackOptions options;
        options.threads = threads;
        options.level = 1;
        PackRun run;
        {
          test::CallsOverride calls;
          calls.calls().openFileAt = &ChangingRead::Open;
          calls.calls().readFile = &ChangingRead::Read;
          calls.calls().readFileAt = &ChangingRead::ReadAt;
          run = RunPack(dir / "src", dir / "out.arc", options);
        }
        EXPECT_GE(ChangingRead::changes.load(), 1) << "the file was changed while it was read";
        EXPECT_EQ(run.ok, c.loaded);
        std::vector<StoredEntry> entries = ReadEntries(dir / "out.arc");
        if (!c.loaded) {
          EXPECT_EQ(run.lines.front(), "Couldn't load \"" + (dir / "src") + "\\f.rModel\".");
          ASSERT_EQ(entries.size(), 1u) << "only the neighbour";
          EXPECT_EQ(entries[0].name, "g");
          continue;
        }
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].name, "f");
        EXPECT_TRUE(Inflated(entries[0]) == (c.newTaken ? ChangingRead::next : old)) << "a mix of versions";
      }
    }
  }
}
#endif

// A file whose size is just under 4 GiB is loaded like any other: the buffer asks for
// exactly its size (the size reported through the platform's seam, the allocator
// refusing so large a block), where the rounding up to 8192 used to pass 32 bits and
// refuse it before asking. Only 4 GiB and more cannot be held.
struct HugeFile {
  static inline std::atomic<plat::FileHandle> handle{nullptr};
  static inline uint64_t size = 0;
  static plat::FileHandle Open(plat::FolderHandle folder, const char* name, plat::OpenMode mode) {
    plat::FileHandle file = plat::SystemCalls().openFileAt(folder, name, mode);
    if (std::string(name).find("huge.rModel") != std::string::npos) handle = file;
    return file;
  }
  static bool Snapshot(plat::FileHandle file, plat::FileSnapshot* snapshot) {
    bool ok = plat::SystemCalls().snapshotOf(file, snapshot);
    if (file == handle.load()) snapshot->size = size;
    return ok;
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
    calls.calls().openFileAt = &HugeFile::Open;
    calls.calls().snapshotOf = &HugeFile::Snapshot;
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

// The files opened below the source folder, by name, in any thread.
std::mutex g_openedLock;
std::vector<std::string> g_opened;
plat::FileHandle RecordingOpen(plat::FolderHandle folder, const char* name, plat::OpenMode mode) {
  {
    std::lock_guard<std::mutex> lock(g_openedLock);
    g_opened.push_back(name);
  }
  return plat::SystemCalls().openFileAt(folder, name, mode);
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
};
int g_rootListings = 0;
// The source folder's listing (the first of the scan), with names no Windows file can
// have added to it.
bool ListingWithUnholdableNames(plat::FolderHandle folder, std::vector<plat::FolderEntry>* entries) {
  if (!plat::SystemCalls().listFolderAt(folder, entries)) return false;
  if (g_rootListings++ == 0) entries->insert(entries->end(), kUnholdableFiles.begin(), kUnholdableFiles.end());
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
  calls.calls().openFileAt = &RecordingOpen;
#ifdef _WIN32
  // Removed in the form that made it: the scratch folder's clean-up goes by names that
  // the system trims.
  struct RemoveVerbatim {
    std::wstring folder;
    ~RemoveVerbatim() {
      if (folder.empty()) return;
      DeleteFileW((folder + L"\\tex.rTexture").c_str());
      RemoveDirectoryW(folder.c_str());
    }
  } verbatimFolder;
#endif
  if (windows) {
#ifdef _WIN32
    // A folder whose name ends in a dot, as another program makes it (in the form the
    // system does not trim).
    std::wstring verbatim = L"\\\\?\\" + fs::absolute(src).wstring() + L"\\ver1.";
    std::replace(verbatim.begin(), verbatim.end(), L'/', L'\\');
    ASSERT_TRUE(CreateDirectoryW(verbatim.c_str(), nullptr));
    verbatimFolder.folder = verbatim;
    HANDLE file = CreateFileW((verbatim + L"\\tex.rTexture").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
#endif
    g_rootListings = 0;
    calls.calls().listFolderAt = &ListingWithUnholdableNames;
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

// Another user who may write the output's folder swaps the temporary archive for a link
// to a file of root's just before the finish: the rights go to the temporary file through
// its descriptor, so that file keeps its owner, mode and contents. (The rename, the one
// step by name, then finds the link where the temporary file was: the pack fails.)
struct SwapTemporary {
  static inline std::string victim;
  static inline int swaps = 0;
  static bool PutInPlace(plat::FileHandle file, plat::FolderHandle folder, const char* name, const char* target,
                         bool keepOwner) {
    int dir = int(reinterpret_cast<intptr_t>(folder));
    EXPECT_EQ(renameat(dir, name, dir, "moved-away.tmp"), 0);
    EXPECT_EQ(symlinkat(victim.c_str(), dir, name), 0);
    swaps += 1;
    return plat::SystemCalls().putInPlace(file, folder, name, target, keepOwner);
  }
};

TEST(PackEdgeTest, ATemporaryArchiveSwappedForALinkGivesNoRightsAway) {
  test::TempDir dir;
  test::WriteAll(dir.path() / "src" / "a.rModel", "content");
  const std::string output = dir / "out/o.arc";
  SwapTemporary::victim = dir / "victim";
  test::WriteAll(SwapTemporary::victim, "root's own file");
  ASSERT_EQ(chmod(SwapTemporary::victim.c_str(), 0600), 0);
  test::WriteAll(output, "old archive");
  ASSERT_EQ(chmod(output.c_str(), 0666), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(output.c_str(), 1234, 2345), 0);
  }
  struct stat before;
  ASSERT_EQ(stat(SwapTemporary::victim.c_str(), &before), 0);
  PackRun run;
  {
    test::CallsOverride calls;
    SwapTemporary::swaps = 0;
    calls.calls().putInPlace = &SwapTemporary::PutInPlace;
    run = RunPack(dir / "src", output);
  }
  EXPECT_EQ(SwapTemporary::swaps, 1);
  EXPECT_FALSE(run.ok);
  EXPECT_EQ(run.lines.back(), "Failed to write \"" + output + "\".");
  struct stat after;
  ASSERT_EQ(stat(SwapTemporary::victim.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0600u);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(test::ReadAll(SwapTemporary::victim), "root's own file");
}

// The temporary archive is readable by its owner alone until it is finished; a new
// archive with none to replace gets the rights a new file gets (0666 less the umask).
struct ModeWhileWritten {
  static inline mode_t seen = 0;
  static bool PutInPlace(plat::FileHandle file, plat::FolderHandle folder, const char* name, const char* target,
                         bool keepOwner) {
    struct stat info;
    EXPECT_EQ(fstat(int(reinterpret_cast<intptr_t>(file)), &info), 0);
    seen = info.st_mode & 07777;
    return plat::SystemCalls().putInPlace(file, folder, name, target, keepOwner);
  }
};

TEST(PackEdgeTest, TheTemporaryArchiveIsItsOwnersAloneUntilFinished) {
  test::TempDir dir;
  test::WriteAll(dir.path() / "src" / "a.rModel", "content");
  const std::string output = dir / "new.arc";
  // The process's mask is read once, at its start (here by a first pack).
  ASSERT_TRUE(RunPack(dir / "src", dir / "first.arc").ok);
  mode_t mask = umask(027);
  PackRun run;
  {
    test::CallsOverride calls;
    calls.calls().putInPlace = &ModeWhileWritten::PutInPlace;
    run = RunPack(dir / "src", output);
  }
  umask(mask);
  ASSERT_TRUE(run.ok);
  EXPECT_EQ(ModeWhileWritten::seen, 0600u);
  // The mask the process was started with (read once), not the one set here.
  EXPECT_EQ(ModeOf(output), 0666u & ~mask);
}

// An output path as long as the system takes works, though the temporary name beside it
// is longer than the output's own name: it is made relative to the folder held open.
TEST(PackEdgeTest, AnOutputPathAtTheSystemsLimitIsWritten) {
  test::TempDir dir;
  test::WriteAll(dir.path() / "src" / "a.rModel", "content");
  std::string folder = dir.str();
  const std::string name = "a.arc";
  // Folders of 200 characters down to the last one, which makes the path PATH_MAX - 1 long.
  while (folder.size() + 1 + 200 + 1 + name.size() < size_t(PATH_MAX) - 1) {
    folder += "/" + std::string(200, 'd');
    ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
  }
  folder += "/" + std::string(size_t(PATH_MAX) - 1 - folder.size() - 2 - name.size(), 'e');
  ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
  const std::string output = folder + "/" + name;
  ASSERT_EQ(output.size(), size_t(PATH_MAX) - 1);
  PackRun run = RunPack(dir / "src", output);
  EXPECT_EQ(run.lines, (std::vector<std::string>{"Added \"a.rModel\".", "Wrote \"" + output + "\"."}));
  EXPECT_TRUE(run.ok);
  EXPECT_EQ(ReadEntries(output).size(), 1u);
}

// A folder that cannot be listed gets its "Couldn't load" line at its place, and the
// pack goes on with the rest but fails: run as an unprivileged user, a folder of mode
// 000; through the listing seam for any user.
int g_listings = 0;
bool SecondListingFails(plat::FolderHandle folder, std::vector<plat::FolderEntry>* entries) {
  if (++g_listings == 2) return false;
  return plat::SystemCalls().listFolderAt(folder, entries);
}

TEST(PackEdgeTest, AFolderThatCannotBeListedGetsItsLine) {
  test::TempDir dir;
  const std::string source = dir / "src";
  test::WriteAll(dir.path() / "src" / "a.rModel", "a");
  test::WriteAll(dir.path() / "src" / "closed" / "b.rModel", "b");
  test::WriteAll(dir.path() / "src" / "open" / "c.rModel", "c");
  const std::vector<std::string> expected = {"Added \"a.rModel\".", "Couldn't load \"" + source + "\\closed\".",
                                             "Added \"open\\c.rModel\".", "Wrote \"" + (dir / "out.arc") + "\"."};
  {
    test::CallsOverride calls;
    g_listings = 0;
    calls.calls().listFolderAt = &SecondListingFails;
    PackRun run = RunPack(source, dir / "out.arc");
    EXPECT_EQ(run.lines, expected);
    EXPECT_FALSE(run.ok);
  }
  if (geteuid() != 0) {
    ASSERT_EQ(chmod((dir / "src/closed").c_str(), 0), 0);
    PackRun run = RunPack(source, dir / "out.arc");
    chmod((dir / "src/closed").c_str(), 0755);
    EXPECT_EQ(run.lines, expected);
    EXPECT_FALSE(run.ok);
  }
}

// A tree deeper than the path limit is listed whole: each folder is opened relative to
// the one above it. The deep file's entry name is far too long, and says so.
TEST(PackEdgeTest, ATreeDeeperThanThePathLimitIsListedWhole) {
  test::TempDir dir;
  test::WriteAll(dir.path() / "src" / "top.rModel", "top");
  int fd = open((dir / "src").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  const int depth = 2100;
  for (int i = 0; i < depth; ++i) {
    ASSERT_EQ(mkdirat(fd, "d", 0777), 0);
    int next = openat(fd, "d", O_RDONLY | O_DIRECTORY);
    close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  int file = openat(fd, "deep.rModel", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(file, 0);
  ASSERT_EQ(write(file, "deep", 4), 4);
  close(file);
  close(fd);
  std::string deepName;
  for (int i = 0; i < depth; ++i) deepName += "d\\";
  deepName += "deep";
  PackRun run = RunPack(dir / "src", dir / "out.arc");
  EXPECT_EQ(run.lines, (std::vector<std::string>{"Added \"top.rModel\".", "Name too long \"" + deepName + "\".",
                                                 "Wrote \"" + (dir / "out.arc") + "\"."}));
  EXPECT_FALSE(run.ok);
  // Too deep for the scratch folder's own clean-up, which goes by whole paths.
  EXPECT_EQ(std::system(("rm -rf '" + (dir / "src") + "'").c_str()), 0);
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
    calls.calls().openFileAt = &RecordingOpen;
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
  calls.calls().openFileAt = &RecordingOpen;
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
