// The whole-file helpers: the parameters each mode string hands to the system, what
// loads and saves leave behind when a call comes back short or fails, and the
// folders a file path makes, in order, with the first real failure ending the walk.
#include "support/FileHelpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/common/Seams.h"
#include "tests/common/TestAllocator.h"
#include "tests/common/TestUtil.h"

namespace {

using plat::Access;
using plat::Create;
using plat::FileHandle;
using plat::MakeFolderResult;
namespace fs = std::filesystem;

FileHandle const kFakeHandle = reinterpret_cast<FileHandle>(intptr_t(0x5151));

// ---- what OpenFile asks of the system ----

struct OpenRecord {
  int calls = 0;
  std::string path;
  plat::OpenMode mode = {Access::Read, Create::Existing};
  std::vector<uint64_t> seeks;
  bool fail = false;
};
OpenRecord g_open;

FileHandle RecordingOpenFile(const char* path, plat::OpenMode mode) {
  g_open.calls += 1;
  g_open.path = path;
  g_open.mode = mode;
  return g_open.fail ? plat::kInvalidHandle : kFakeHandle;
}

FileHandle RecordingOpenFileAt(plat::FolderHandle, const char* name, plat::OpenMode mode) {
  return RecordingOpenFile(name, mode);
}

bool RecordingSeekFile(FileHandle file, uint64_t offset) {
  EXPECT_EQ(file, kFakeHandle);
  g_open.seeks.push_back(offset);
  return true;
}

bool SizeOfFake(FileHandle file, uint64_t* size) {
  EXPECT_EQ(file, kFakeHandle);
  *size = 1234;
  return true;
}

TEST(OpenFile, ModeStringsMapToAccessAndCreation) {
  struct Case {
    const char* mode;
    bool opens;  // the system is asked at all
    Access access;
    Create create;
    bool toEnd;
  };
  const std::vector<Case> cases = {
      {"r", true, Access::Read, Create::Existing, false},
      {"rb", true, Access::Read, Create::Existing, false},
      {"rb+", true, Access::Read, Create::Existing, false},  // only two characters count
      {"r+", true, Access::ReadWrite, Create::Existing, false},
      {"r+b", true, Access::ReadWrite, Create::Existing, false},
      {"w", true, Access::Write, Create::Truncate, false},
      {"wb", true, Access::Write, Create::Truncate, false},
      {"w+", true, Access::ReadWrite, Create::Truncate, false},
      {"a", true, Access::Write, Create::Keep, true},
      {"a+", true, Access::ReadWrite, Create::Keep, true},
      {"", false, Access::Read, Create::Existing, false},
      {"x", false, Access::Read, Create::Existing, false},
      {"R", false, Access::Read, Create::Existing, false},
      {"+r", false, Access::Read, Create::Existing, false},
  };
  test::CallsOverride override;
  override.calls().openFile = RecordingOpenFile;
  override.calls().seekFile = RecordingSeekFile;
  override.calls().fileSize = SizeOfFake;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("mode \"") + c.mode + "\"");
    g_open = OpenRecord{};
    FileHandle file = OpenFile("dir\\file.bin", c.mode);
    EXPECT_EQ(g_open.calls, c.opens ? 1 : 0);
    if (!c.opens) {
      EXPECT_EQ(file, plat::kInvalidHandle);
      EXPECT_TRUE(g_open.seeks.empty());
      continue;
    }
    EXPECT_EQ(file, kFakeHandle);
    EXPECT_EQ(g_open.path, "dir\\file.bin");
    EXPECT_EQ(g_open.mode.access, c.access);
    EXPECT_EQ(g_open.mode.create, c.create);
    // Mode strings follow links and take any kind of file, as the C runtime does.
    EXPECT_TRUE(g_open.mode.followLinks);
    EXPECT_FALSE(g_open.mode.regularOnly);
    EXPECT_EQ(g_open.seeks, c.toEnd ? std::vector<uint64_t>{1234} : std::vector<uint64_t>{});
  }
}

TEST(OpenFile, FailedOpenIsNotMovedToTheEnd) {
  test::CallsOverride override;
  override.calls().openFile = RecordingOpenFile;
  override.calls().seekFile = RecordingSeekFile;
  override.calls().fileSize = SizeOfFake;
  for (const char* mode : {"a", "a+", "r", "w"}) {
    SCOPED_TRACE(mode);
    g_open = OpenRecord{};
    g_open.fail = true;
    EXPECT_EQ(OpenFile("missing\\file.bin", mode), plat::kInvalidHandle);
    EXPECT_EQ(g_open.calls, 1);
    EXPECT_TRUE(g_open.seeks.empty());
  }
}

// What the helper for a pack's files asks for: its source and order files are regular
// files only (the order file no link), each by its name below the folder.
TEST(FileHelpers, SourceAndOrderFilesAskForRegularFilesBelowTheFolder) {
  test::CallsOverride override;
  override.calls().openFileAt = RecordingOpenFileAt;
  override.calls().closeFile = [](FileHandle) {};
  override.calls().snapshotOf = [](FileHandle, plat::FileSnapshot* snapshot) {
    *snapshot = plat::FileSnapshot();
    return true;
  };
  override.calls().readFile = [](FileHandle, void*, uint32_t, uint32_t* done) {
    *done = 0;
    return false;
  };
  override.calls().writeFile = [](FileHandle, const void*, uint32_t n, uint32_t* done) {
    *done = n;
    return true;
  };
  struct Case {
    const char* what;
    std::function<void()> call;
    Access access;
    Create create;
    bool followLinks;
  };
  CByteBuffer buffer;
  const std::vector<Case> cases = {
      {"a source file", [&] { LoadRegularFileAt(plat::kInvalidFolder, "s\\f", buffer, true); }, Access::Read,
       Create::Existing, true},
      {"the order file", [&] { LoadRegularFileAt(plat::kInvalidFolder, "s\\f", buffer, false); }, Access::Read,
       Create::Existing, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_open = OpenRecord{};
    c.call();
    EXPECT_EQ(g_open.calls, 1);
    EXPECT_EQ(g_open.path, "s\\f");
    EXPECT_EQ(g_open.mode.access, c.access);
    EXPECT_EQ(g_open.mode.create, c.create);
    EXPECT_EQ(g_open.mode.followLinks, c.followLinks);
    EXPECT_TRUE(g_open.mode.regularOnly);
  }
}

// ---- real files ----

std::string ReadHandle(FileHandle file) {
  std::string text(64, '\0');
  uint32_t done = 0;
  if (!plat::ReadFile(file, text.data(), uint32_t(text.size()), &done)) done = 0;
  text.resize(done);
  return text;
}

TEST(OpenFile, RealFilesAreTruncatedAppendedOrKept) {
  struct Case {
    const char* mode;
    std::optional<std::string> existing;  // nullopt: no file there
    bool opens;
    const char* write;
    uint32_t written;
    std::string afterWrite;  // the whole file read back from the start, where readable
    bool readable;
    std::string final;  // the file's contents afterwards
  };
  const std::vector<Case> cases = {
      {"w", std::string("0123456789"), true, "ab", 2, "", false, "ab"},
      {"w", std::nullopt, true, "ab", 2, "", false, "ab"},
      {"w+", std::string("0123"), true, "ab", 2, "ab", true, "ab"},
      {"a", std::string("0123"), true, "ab", 2, "", false, "0123ab"},
      {"a", std::nullopt, true, "ab", 2, "", false, "ab"},
      {"a+", std::string("0123"), true, "ab", 2, "0123ab", true, "0123ab"},
      {"r+", std::string("0123"), true, "ab", 2, "ab23", true, "ab23"},
      {"r+", std::nullopt, false, "", 0, "", false, ""},
      {"r", std::nullopt, false, "", 0, "", false, ""},
      {"r", std::string("0123"), true, "ab", 0, "0123", true, "0123"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + (c.existing ? " over a file" : " with no file"));
    test::TempDir dir;
    std::string path = dir / "file.bin";
    if (c.existing) test::WriteAll(path, *c.existing);
    FileHandle file = OpenFile(path.c_str(), c.mode);
    if (!c.opens) {
      EXPECT_EQ(file, plat::kInvalidHandle);
      EXPECT_FALSE(fs::exists(path));
      continue;
    }
    ASSERT_NE(file, plat::kInvalidHandle);
    uint32_t done = 99;
    plat::WriteFile(file, c.write, uint32_t(std::string(c.write).size()), &done);
    EXPECT_EQ(done, c.written);
    ASSERT_TRUE(plat::SeekFile(file, 0));
    std::string back = ReadHandle(file);
    if (c.readable) {
      EXPECT_EQ(back, c.afterWrite);
    } else {
      EXPECT_EQ(back, "");
    }
    plat::CloseFile(file);
    EXPECT_EQ(test::ReadAll(path), c.final);
  }
}

// ---- LoadFile and SaveFile with faults put in ----

enum class Fault { None, ShortTransfer, ErrorWithFullCount, NothingTransferred, SizeOf4GiB, SizeUnknown };

struct Faults {
  Fault fault = Fault::None;
  int opened = 0;
  int closed = 0;
};
Faults g_faults;
plat::CallTable g_system;

FileHandle CountingOpenFile(const char* path, plat::OpenMode mode) {
  FileHandle file = g_system.openFile(path, mode);
  if (file != plat::kInvalidHandle) g_faults.opened += 1;
  return file;
}

void CountingClose(FileHandle file) {
  g_faults.closed += 1;
  g_system.closeFile(file);
}

// A read or a write (the system's own, in transfer) as the fault in force makes it.
template <typename Buffer>
bool FaultyTransfer(bool (*transfer)(FileHandle, Buffer, uint32_t, uint32_t*), FileHandle file, Buffer buffer,
                    uint32_t n, uint32_t* done) {
  switch (g_faults.fault) {
    case Fault::ShortTransfer:
      return transfer(file, buffer, n == 0 ? 0 : n - 1, done);
    case Fault::ErrorWithFullCount:
      transfer(file, buffer, n, done);
      *done = n;
      return false;
    case Fault::NothingTransferred:
      *done = 0;
      return false;
    default:
      return transfer(file, buffer, n, done);
  }
}

bool FaultyRead(FileHandle file, void* buffer, uint32_t n, uint32_t* done) {
  return FaultyTransfer(g_system.readFile, file, buffer, n, done);
}

bool FaultyWrite(FileHandle file, const void* buffer, uint32_t n, uint32_t* done) {
  return FaultyTransfer(g_system.writeFile, file, buffer, n, done);
}

bool FaultySize(FileHandle file, uint64_t* size) {
  if (g_faults.fault == Fault::SizeOf4GiB) {
    *size = uint64_t(1) << 32;
    return true;
  }
  if (g_faults.fault == Fault::SizeUnknown) return false;
  return g_system.fileSize(file, size);
}

class FaultyFiles {
 public:
  explicit FaultyFiles(Fault fault) {
    g_system = override_.saved();
    g_faults = Faults{};
    g_faults.fault = fault;
    plat::CallTable& calls = override_.calls();
    calls.openFile = CountingOpenFile;
    calls.closeFile = CountingClose;
    calls.readFile = FaultyRead;
    calls.writeFile = FaultyWrite;
    calls.fileSize = FaultySize;
  }

 private:
  test::CallsOverride override_;
};

TEST(LoadFile, LoadsWholeFilesAndFailsOnEveryShortfall) {
  struct Case {
    const char* what;
    std::optional<std::string> content;  // nullopt: the file is missing
    Fault fault;
    bool memoryShort;  // large requests from slot 1 fail
    bool ok;
    std::optional<uint32_t> size;  // checked when given
  };
  const std::string large((1u << 20) + 1, 'L');
  const std::vector<Case> cases = {
      {"a small file", std::string("hello"), Fault::None, false, true, 5u},
      {"an empty file", std::string(""), Fault::None, false, true, 0u},
      {"a missing file", std::nullopt, Fault::None, false, false, 0u},
      {"a read one byte short", std::string("hello"), Fault::ShortTransfer, false, false, std::nullopt},
      {"a read error with a full count", std::string("hello"), Fault::ErrorWithFullCount, false, false,
       std::nullopt},
      {"a read that gets nothing", std::string("hello"), Fault::NothingTransferred, false, false, std::nullopt},
      {"a file of 4 GiB", std::string("hello"), Fault::SizeOf4GiB, false, false, 0u},
      {"a size that cannot be read", std::string("hello"), Fault::SizeUnknown, false, false, 0u},
      {"no memory for the file", large, Fault::None, true, false, 0u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    std::string path = dir / "in.bin";
    if (c.content) test::WriteAll(path, *c.content);
    // A buffer that held something before: the load must wipe it whatever happens.
    CByteBuffer buffer;
    ASSERT_TRUE(buffer.Resize(100));
    std::memset(buffer.data, 0xAB, buffer.capacity);
    test::TestAllocator allocator;
    if (c.memoryShort) allocator.FailFrom(1u << 20);
    bool ok;
    {
      FaultyFiles faulty(c.fault);
      allocator.Arm();
      ok = LoadFile(path.c_str(), buffer);
      allocator.Disarm();
    }
    EXPECT_EQ(ok, c.ok);
    if (c.size) {
      EXPECT_EQ(buffer.size, *c.size);
    }
    EXPECT_EQ(g_faults.opened, g_faults.closed) << "a handle was left open";
    EXPECT_EQ(g_faults.opened, c.content ? 1 : 0);
    bool oldBytesLeft = false;
    for (uint32_t i = 0; i < buffer.capacity; ++i) oldBytesLeft = oldBytesLeft || buffer.data[i] == 0xAB;
    EXPECT_FALSE(oldBytesLeft);
    if (c.ok) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data), buffer.size), *c.content);
      EXPECT_GE(buffer.capacity, buffer.size);
    }
  }
}

TEST(LoadFile, EmptyFileIntoNewBuffer) {
  test::TempDir dir;
  std::string path = dir / "empty.bin";
  test::WriteAll(path, "");
  CByteBuffer buffer;
  EXPECT_TRUE(LoadFile(path.c_str(), buffer));
  EXPECT_EQ(buffer.size, 0u);
}

// The load that zeroes nothing fails as LoadFile does, and reads into the storage it
// is given when that is large enough.
TEST(LoadFileRaw, LoadsLikeLoadFileIntoStorageAlreadyThere) {
  struct Case {
    const char* what;
    std::optional<std::string> content;  // nullopt: the file is missing
    Fault fault;
    uint32_t capacityBefore;
    bool ok;
    bool allocates;
  };
  const std::string small = "hello";
  const std::string large(20000, 'L');
  const std::vector<Case> cases = {
      {"a file that fits", small, Fault::None, 8192, true, false},
      {"a file larger than the storage", large, Fault::None, 8192, true, true},
      {"an empty file", std::string(""), Fault::None, 0, true, false},
      {"a missing file", std::nullopt, Fault::None, 8192, false, false},
      {"a read one byte short", small, Fault::ShortTransfer, 8192, false, false},
      {"a read error with a full count", small, Fault::ErrorWithFullCount, 8192, false, false},
      {"a file of 4 GiB", small, Fault::SizeOf4GiB, 8192, false, false},
      {"a size that cannot be read", small, Fault::SizeUnknown, 8192, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    std::string path = dir / "in.bin";
    if (c.content) {
      test::WriteAll(path, *c.content);
    }
    CByteBuffer buffer;
    if (c.capacityBefore != 0) {
      ASSERT_TRUE(buffer.Resize(c.capacityBefore));
    }
    uint8_t* before = buffer.data;
    test::TestAllocator allocator;
    int watch = before != nullptr ? allocator.Watch(before) : -1;
    bool ok;
    {
      FaultyFiles faulty(c.fault);
      ok = LoadFileRaw(path.c_str(), buffer);
    }
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(g_faults.opened, g_faults.closed) << "a handle was left open";
    if (c.ok) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data), buffer.size), *c.content);
      if (watch >= 0) {
        EXPECT_EQ(allocator.FreesOf(watch), c.allocates ? 1 : 0);
      }
      if (!c.allocates) {
        EXPECT_EQ(buffer.data, before);
      }
    }
  }
}

TEST(SaveFile, WritesExactlyTheSizeOrLeavesAnEmptyFile) {
  struct Case {
    const char* what;
    std::optional<std::string> existing;
    std::string data;
    Fault fault;
    bool ok;
    std::string final;
  };
  const std::vector<Case> cases = {
      {"an empty buffer makes an empty file", std::nullopt, "", Fault::None, true, ""},
      {"a new file", std::nullopt, "hello", Fault::None, true, "hello"},
      {"over a longer file", std::string("0123456789"), "abc", Fault::None, true, "abc"},
      {"an empty buffer over a file", std::string("0123456789"), "", Fault::None, true, ""},
      {"a write one byte short", std::string("0123456789"), "hello", Fault::ShortTransfer, false, ""},
      {"a write that gets nothing out", std::nullopt, "hello", Fault::NothingTransferred, false, ""},
      // Judged by the count, not by what the call returns.
      {"an error with a full count", std::nullopt, "hello", Fault::ErrorWithFullCount, true, "hello"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    std::string path = dir / "out.bin";
    if (c.existing) test::WriteAll(path, *c.existing);
    CByteBuffer buffer;
    ASSERT_TRUE(buffer.Resize(uint32_t(c.data.size())));
    if (!c.data.empty()) std::memcpy(buffer.data, c.data.data(), c.data.size());
    bool ok;
    {
      FaultyFiles faulty(c.fault);
      ok = SaveFile(path.c_str(), buffer);
    }
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(g_faults.opened, 1);
    EXPECT_EQ(g_faults.closed, 1);
    ASSERT_TRUE(fs::is_regular_file(path));
    EXPECT_EQ(test::ReadAll(path), c.final);
  }
}

TEST(SaveFile, FailsWhenTheFileCannotBeCreated) {
  test::TempDir dir;
  std::string path = dir / "missing folder/out.bin";
  CByteBuffer buffer;
  ASSERT_TRUE(buffer.Resize(3));
  FaultyFiles faulty(Fault::None);
  EXPECT_FALSE(SaveFile(path.c_str(), buffer));
  EXPECT_EQ(g_faults.opened, 0);
  EXPECT_FALSE(fs::exists(path));
}

// ---- CreatePathDirectories ----

struct DirRecord {
  std::vector<std::string> asked;
  std::vector<MakeFolderResult> answers;  // one per call; Created past the end
  std::vector<std::string> kindsAsked;    // the folders looked at without following links
  std::string link;                       // the one of them that is a link
};
DirRecord g_dirs;

MakeFolderResult RecordingMakeFolder(const char* path) {
  size_t i = g_dirs.asked.size();
  g_dirs.asked.push_back(path);
  return i < g_dirs.answers.size() ? g_dirs.answers[i] : MakeFolderResult::Created;
}

plat::PathKind RecordingPathKind(const char* path, bool followLinks) {
  EXPECT_FALSE(followLinks);
  g_dirs.kindsAsked.push_back(path);
  return g_dirs.link == path ? plat::PathKind::Link : plat::PathKind::Folder;
}

TEST(CreatePathDirectories, AsksForEachLeadingFolderInOrder) {
  using R = MakeFolderResult;
  struct Case {
    const char* path;
    std::vector<R> answers;
    std::vector<std::string> asked;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"C:\\out\\a.bin", {}, {"C:\\out\\"}, true},
      {"out/sub/a.bin", {}, {"out\\", "out\\sub\\"}, true},
      {"out//a\\b\\c.bin", {}, {"out\\", "out\\a\\", "out\\a\\b\\"}, true},
      {"a.bin", {}, {}, true},
      {"", {}, {}, true},
      {"\\top\\a.bin", {}, {"\\top\\"}, true},
      {"/top/a.bin", {}, {"\\top\\"}, true},
      {"out\\sub\\", {}, {"out\\", "out\\sub\\"}, true},
      {"C:\\", {}, {}, true},
      {"x:\\a\\b\\c", {}, {"x:\\a\\", "x:\\a\\b\\"}, true},
      {"out\\\\\\sub\\\\a.bin", {}, {"out\\", "out\\sub\\"}, true},
      {"out\\sub\\a.bin", {R::AlreadyExists, R::AlreadyExists}, {"out\\", "out\\sub\\"}, true},
      {"out\\sub\\a.bin", {R::AlreadyExists, R::Created}, {"out\\", "out\\sub\\"}, true},
      {"a\\b\\c\\d.bin", {R::Created, R::Failed}, {"a\\", "a\\b\\"}, false},
      {"a\\b\\c\\d.bin", {R::Failed}, {"a\\"}, false},
      {"C:\\out\\a.bin", {R::Failed}, {"C:\\out\\"}, false},
      {"\\top\\a.bin", {R::Failed}, {"\\top\\"}, false},
  };
  test::CallsOverride override;
  override.calls().makeFolder = RecordingMakeFolder;
  override.calls().pathKind = RecordingPathKind;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    g_dirs = DirRecord{};
    g_dirs.answers = c.answers;
    EXPECT_EQ(CreatePathDirectories(c.path), c.ok);
    EXPECT_EQ(g_dirs.asked, c.asked);
  }
}

// The root of a path is there or not: it is never made, and nothing of it is taken
// for a folder to make (`\\server` is no folder, nor is `?` of `\\?\`).
TEST(CreatePathDirectories, StartsBelowTheRootInEveryForm) {
  const bool windows = fs::path::preferred_separator == '\\';
  struct Case {
    const char* path;
    std::vector<std::string> onWindows;
    std::vector<std::string> elsewhere;
  };
  const std::vector<Case> cases = {
      {"C:\\out\\a.bin", {"C:\\out\\"}, {"C:\\out\\"}},
      // A drive-relative folder is made where the system resolves it; elsewhere the
      // first piece of such a path stays as it is.
      {"C:newdir\\a.bin", {"C:newdir\\"}, {}},
      {"C:newdir\\sub\\a.bin", {"C:newdir\\", "C:newdir\\sub\\"}, {"C:newdir\\sub\\"}},
      {"\\\\server\\share\\out\\a.bin", {"\\\\server\\share\\out\\"},
       {"\\\\server\\", "\\\\server\\share\\", "\\\\server\\share\\out\\"}},
      {"//server/share//out/a.bin", {"\\\\server\\share\\out\\"},
       {"\\\\server\\", "\\\\server\\share\\", "\\\\server\\share\\out\\"}},
      {"\\\\server\\share\\a.bin", {}, {"\\\\server\\", "\\\\server\\share\\"}},
      {"\\\\?\\C:\\mods\\out\\a.bin", {"\\\\?\\C:\\mods\\", "\\\\?\\C:\\mods\\out\\"},
       {"\\\\?\\", "\\\\?\\C:\\", "\\\\?\\C:\\mods\\", "\\\\?\\C:\\mods\\out\\"}},
      {"\\\\?\\UNC\\server\\share\\out\\a.bin", {"\\\\?\\UNC\\server\\share\\out\\"},
       {"\\\\?\\", "\\\\?\\UNC\\", "\\\\?\\UNC\\server\\", "\\\\?\\UNC\\server\\share\\",
        "\\\\?\\UNC\\server\\share\\out\\"}},
      {"\\\\?\\unc\\server\\share\\a.bin", {}, {"\\\\?\\", "\\\\?\\unc\\", "\\\\?\\unc\\server\\",
                                                   "\\\\?\\unc\\server\\share\\"}},
      {"\\\\.\\C:\\out\\a.bin", {"\\\\.\\C:\\out\\"},
       {"\\\\.\\", "\\\\.\\C:\\", "\\\\.\\C:\\out\\"}},
      {"\\\\?\\C:\\a.bin", {}, {"\\\\?\\", "\\\\?\\C:\\"}},
  };
  test::CallsOverride override;
  override.calls().makeFolder = RecordingMakeFolder;
  override.calls().pathKind = RecordingPathKind;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    g_dirs = DirRecord{};
    EXPECT_TRUE(CreatePathDirectories(c.path));
    EXPECT_EQ(g_dirs.asked, windows ? c.onWindows : c.elsewhere);
  }
}

// Below the trusted part (an output folder the user named), a folder that is there
// already must not be a link: what is written into it would land elsewhere.
TEST(CreatePathDirectories, FoldersPastTheTrustedPartMayNotBeLinks) {
  using R = MakeFolderResult;
  struct Case {
    const char* path;
    size_t trusted;
    std::vector<R> answers;
    const char* link;
    std::vector<std::string> asked;
    std::vector<std::string> kindsAsked;
    bool ok;
  };
  const R made = R::Created;
  const R there = R::AlreadyExists;
  const std::vector<Case> cases = {
      // The output folder itself may be a link, and so may its parents.
      {"link//a.bin", 4, {there}, "link", {"link\\"}, {}, true},
      {"top/link//sub\\a.bin", 8, {there, there, there}, "top\\link", {"top\\", "top\\link\\", "top\\link\\sub\\"},
       {"top\\link\\sub"}, true},
      {"out//evil\\a.bin", 3, {there, there}, "out\\evil", {"out\\", "out\\evil\\"}, {"out\\evil"}, false},
      {"out//evil\\deeper\\a.bin", 3, {there, there}, "out\\evil", {"out\\", "out\\evil\\"}, {"out\\evil"}, false},
      // A folder made now is the tool's own; only one found there is looked at.
      {"out//new\\a.bin", 3, {there, made}, "", {"out\\", "out\\new\\"}, {}, true},
      {"out/\\a\\b\\c.bin", 4, {there, there, there}, "", {"out\\", "out\\a\\", "out\\a\\b\\"},
       {"out\\a", "out\\a\\b"}, true},
  };
  test::CallsOverride override;
  override.calls().makeFolder = RecordingMakeFolder;
  override.calls().pathKind = RecordingPathKind;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    g_dirs = DirRecord{};
    g_dirs.answers = c.answers;
    g_dirs.link = c.link;
    EXPECT_EQ(CreatePathDirectories(c.path, c.trusted), c.ok);
    EXPECT_EQ(g_dirs.asked, c.asked);
    EXPECT_EQ(g_dirs.kindsAsked, c.kindsAsked);
  }
}

TEST(CreatePathDirectories, PathsLongerThanTheInlineBuffer) {
  std::string path;
  std::vector<std::string> expected;
  std::string prefix;
  for (int i = 0; i < 30; ++i) {
    std::string piece = "component_" + std::to_string(100 + i);
    path += piece + "/";
    prefix += piece + "\\";
    expected.push_back(prefix);
  }
  path += "file.bin";
  ASSERT_GT(path.size(), 300u);
  test::CallsOverride override;
  override.calls().makeFolder = RecordingMakeFolder;
  override.calls().pathKind = RecordingPathKind;
  g_dirs = DirRecord{};
  EXPECT_TRUE(CreatePathDirectories(path.c_str()));
  EXPECT_EQ(g_dirs.asked, expected);
}

TEST(CreatePathDirectories, MakesRealFoldersAndStopsAtAFileInTheWay) {
  test::TempDir dir;
  std::string file = dir.str() + "/x/y\\z/file.bin";
  EXPECT_TRUE(CreatePathDirectories(file.c_str()));
  EXPECT_TRUE(fs::is_directory(dir.path() / "x" / "y" / "z"));
  EXPECT_FALSE(fs::exists(dir.path() / "x" / "y" / "z" / "file.bin"));
  // A second run finds every folder there already.
  EXPECT_TRUE(CreatePathDirectories(file.c_str()));
  std::string trailing = dir.str() + "\\t1\\t2\\";
  EXPECT_TRUE(CreatePathDirectories(trailing.c_str()));
  EXPECT_TRUE(fs::is_directory(dir.path() / "t1" / "t2"));

  test::WriteAll(dir.path() / "blocker", "a file");
  std::string blocked = dir.str() + "/blocker/sub/a.bin";
  EXPECT_FALSE(CreatePathDirectories(blocked.c_str()));
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "blocker"));
  EXPECT_EQ(test::ReadAll(dir.path() / "blocker"), "a file");
}

}  // namespace
