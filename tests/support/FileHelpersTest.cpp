// The whole-file helpers: the parameters each mode string hands to the system, what
// loads and saves leave behind when a call comes back short or fails, and the
// folders a file path makes, in order, with the first real failure ending the walk.
#include "support/FileHelpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/common/TestUtil.h"
#include "tests/support/AllocHooks.h"
#include "tests/common/Seams.h"

namespace {

using plat::Disposition;
using plat::FileHandle;
using plat::MakeDirResult;
namespace fs = std::filesystem;

const uint32_t kRead = plat::kAccessRead;
const uint32_t kWrite = plat::kAccessWrite;
const uint32_t kReadWrite = plat::kAccessRead | plat::kAccessWrite;
FileHandle const kFakeHandle = reinterpret_cast<FileHandle>(intptr_t(0x5151));

// ---- what OpenFile asks of the system ----

struct OpenRecord {
  int calls = 0;
  std::string path;
  uint32_t access = 0;
  uint32_t share = 0;
  Disposition disposition = Disposition::OpenExisting;
  int seeksToEnd = 0;
  int seeksToBegin = 0;
  bool fail = false;
};
OpenRecord g_open;

FileHandle RecordingCreateFile(const char* path, uint32_t access, uint32_t share, Disposition disposition) {
  g_open.calls += 1;
  g_open.path = path;
  g_open.access = access;
  g_open.share = share;
  g_open.disposition = disposition;
  return g_open.fail ? plat::kInvalidHandle : kFakeHandle;
}

bool RecordingSetFilePointer(FileHandle file, plat::SeekOrigin origin) {
  EXPECT_EQ(file, kFakeHandle);
  (origin == plat::SeekOrigin::End ? g_open.seeksToEnd : g_open.seeksToBegin) += 1;
  return true;
}

TEST(OpenFile, ModeStringsMapToAccessShareAndDisposition) {
  struct Case {
    const char* mode;
    bool opens;  // the system is asked at all
    uint32_t access;
    uint32_t share;
    Disposition disposition;
    bool toEnd;
  };
  const std::vector<Case> cases = {
      {"r", true, kRead, plat::kShareRead, Disposition::OpenExisting, false},
      {"rb", true, kRead, plat::kShareRead, Disposition::OpenExisting, false},
      {"rb+", true, kRead, plat::kShareRead, Disposition::OpenExisting, false},  // only two characters count
      {"r+", true, kReadWrite, plat::kShareNone, Disposition::OpenExisting, false},
      {"r+b", true, kReadWrite, plat::kShareNone, Disposition::OpenExisting, false},
      {"w", true, kWrite, plat::kShareNone, Disposition::CreateAlways, false},
      {"wb", true, kWrite, plat::kShareNone, Disposition::CreateAlways, false},
      {"w+", true, kReadWrite, plat::kShareNone, Disposition::CreateAlways, false},
      {"a", true, kWrite, plat::kShareNone, Disposition::OpenAlways, true},
      {"a+", true, kReadWrite, plat::kShareNone, Disposition::OpenAlways, true},
      {"", false, 0, 0, Disposition::OpenExisting, false},
      {"x", false, 0, 0, Disposition::OpenExisting, false},
      {"R", false, 0, 0, Disposition::OpenExisting, false},
      {"+r", false, 0, 0, Disposition::OpenExisting, false},
  };
  test::CallsOverride override;
  override.calls().createFile = RecordingCreateFile;
  override.calls().setFilePointer = RecordingSetFilePointer;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("mode \"") + c.mode + "\"");
    g_open = OpenRecord{};
    FileHandle file = OpenFile("dir\\file.bin", c.mode);
    EXPECT_EQ(g_open.calls, c.opens ? 1 : 0);
    if (!c.opens) {
      EXPECT_EQ(file, plat::kInvalidHandle);
      EXPECT_EQ(g_open.seeksToEnd + g_open.seeksToBegin, 0);
      continue;
    }
    EXPECT_EQ(file, kFakeHandle);
    EXPECT_EQ(g_open.path, "dir\\file.bin");
    EXPECT_EQ(g_open.access, c.access);
    EXPECT_EQ(g_open.share, c.share);
    EXPECT_EQ(g_open.disposition, c.disposition);
    EXPECT_EQ(g_open.seeksToEnd, c.toEnd ? 1 : 0);
    EXPECT_EQ(g_open.seeksToBegin, 0);
  }
}

TEST(OpenFile, FailedOpenIsNotMovedToTheEnd) {
  test::CallsOverride override;
  override.calls().createFile = RecordingCreateFile;
  override.calls().setFilePointer = RecordingSetFilePointer;
  for (const char* mode : {"a", "a+", "r", "w"}) {
    SCOPED_TRACE(mode);
    g_open = OpenRecord{};
    g_open.fail = true;
    EXPECT_EQ(OpenFile("missing\\file.bin", mode), plat::kInvalidHandle);
    EXPECT_EQ(g_open.calls, 1);
    EXPECT_EQ(g_open.seeksToEnd, 0);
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
    ASSERT_TRUE(plat::SetFilePointer(file, plat::SeekOrigin::Begin));
    std::string back = ReadHandle(file);
    if (c.readable) {
      EXPECT_EQ(back, c.afterWrite);
    } else {
      EXPECT_EQ(back, "");
    }
    plat::CloseHandle(file);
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

FileHandle CountingCreateFile(const char* path, uint32_t access, uint32_t share, Disposition disposition) {
  FileHandle file = g_system.createFile(path, access, share, disposition);
  if (file != plat::kInvalidHandle) g_faults.opened += 1;
  return file;
}

void CountingClose(FileHandle file) {
  g_faults.closed += 1;
  g_system.closeHandle(file);
}

bool FaultyRead(FileHandle file, void* buffer, uint32_t n, uint32_t* done) {
  switch (g_faults.fault) {
    case Fault::ShortTransfer:
      return g_system.readFile(file, buffer, n == 0 ? 0 : n - 1, done);
    case Fault::ErrorWithFullCount:
      g_system.readFile(file, buffer, n, done);
      *done = n;
      return false;
    case Fault::NothingTransferred:
      *done = 0;
      return false;
    default:
      return g_system.readFile(file, buffer, n, done);
  }
}

bool FaultyWrite(FileHandle file, const void* buffer, uint32_t n, uint32_t* done) {
  switch (g_faults.fault) {
    case Fault::ShortTransfer:
      return g_system.writeFile(file, buffer, n == 0 ? 0 : n - 1, done);
    case Fault::ErrorWithFullCount:
      g_system.writeFile(file, buffer, n, done);
      *done = n;
      return false;
    case Fault::NothingTransferred:
      *done = 0;
      return false;
    default:
      return g_system.writeFile(file, buffer, n, done);
  }
}

bool FaultySize(FileHandle file, uint64_t* size) {
  if (g_faults.fault == Fault::SizeOf4GiB) {
    *size = uint64_t(1) << 32;
    return true;
  }
  if (g_faults.fault == Fault::SizeUnknown) return false;
  return g_system.getFileSize(file, size);
}

class FaultyFiles {
 public:
  explicit FaultyFiles(Fault fault) {
    g_system = override_.saved();
    g_faults = Faults{};
    g_faults.fault = fault;
    plat::CallTable& calls = override_.calls();
    calls.createFile = CountingCreateFile;
    calls.closeHandle = CountingClose;
    calls.readFile = FaultyRead;
    calls.writeFile = FaultyWrite;
    calls.getFileSize = FaultySize;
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
    test::AllocHooks hooks;
    if (c.memoryShort) hooks.FailFrom(1u << 20);
    bool ok;
    {
      FaultyFiles faulty(c.fault);
      ok = LoadFile(path.c_str(), buffer);
    }
    hooks.FailNothing();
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
    test::AllocHooks hooks;
    int watch = before != nullptr ? hooks.Watch(before) : -1;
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
        EXPECT_EQ(hooks.FreesOf(watch), c.allocates ? 1 : 0);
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
  std::vector<MakeDirResult> answers;  // one per call; Created past the end
};
DirRecord g_dirs;

MakeDirResult RecordingCreateDirectory(const char* path) {
  size_t i = g_dirs.asked.size();
  g_dirs.asked.push_back(path);
  return i < g_dirs.answers.size() ? g_dirs.answers[i] : MakeDirResult::Created;
}

TEST(CreatePathDirectories, AsksForEachLeadingFolderInOrder) {
  using R = MakeDirResult;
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
      {"\\top\\a.bin", {}, {"\\", "\\top\\"}, true},
      {"/top/a.bin", {}, {"\\", "\\top\\"}, true},
      {"out\\sub\\", {}, {"out\\", "out\\sub\\"}, true},
      {"C:\\", {}, {}, true},
      {"C:out\\a.bin", {}, {}, true},  // the first component of a drive path is never made
      {"x:\\a\\b\\c", {}, {"x:\\a\\", "x:\\a\\b\\"}, true},
      {"out\\\\\\sub\\\\a.bin", {}, {"out\\", "out\\sub\\"}, true},
      {"out\\sub\\a.bin", {R::AlreadyExists, R::AlreadyExists}, {"out\\", "out\\sub\\"}, true},
      {"out\\sub\\a.bin", {R::AlreadyExists, R::Created}, {"out\\", "out\\sub\\"}, true},
      {"a\\b\\c\\d.bin", {R::Created, R::Failed}, {"a\\", "a\\b\\"}, false},
      {"a\\b\\c\\d.bin", {R::Failed}, {"a\\"}, false},
      {"C:\\out\\a.bin", {R::Failed}, {"C:\\out\\"}, false},
      {"\\top\\a.bin", {R::AlreadyExists}, {"\\", "\\top\\"}, true},
  };
  test::CallsOverride override;
  override.calls().createDirectory = RecordingCreateDirectory;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    g_dirs = DirRecord{};
    g_dirs.answers = c.answers;
    EXPECT_EQ(CreatePathDirectories(c.path), c.ok);
    EXPECT_EQ(g_dirs.asked, c.asked);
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
  override.calls().createDirectory = RecordingCreateDirectory;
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
