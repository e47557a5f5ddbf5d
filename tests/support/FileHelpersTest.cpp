// The file helpers: what the load of a pack's file asks of the system, and the folders a
// file path makes, in order, with the first real failure ending the walk.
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

// Only the replaced slots of the test below get to see this handle: open returns it, and snapshot,
// read and close take it without using its value, so no real file has to stand behind it.
FileHandle const kFakeHandle = reinterpret_cast<FileHandle>(intptr_t(0x5151));

// ---- what a load asks of the system ----

struct OpenRecord {
  int calls = 0;
  std::string path;
  plat::OpenMode mode = {Access::Read, Create::Existing};
  bool fail = false;
};
// Shared between the recording functions and the test body, since those functions have no
// parameter that could carry the record. It outlives a case, so each case must start from a fresh
// one.
OpenRecord g_open;

FileHandle RecordingOpenFile(const char* path, plat::OpenMode mode) {
  g_open.calls += 1;
  g_open.path = path;
  g_open.mode = mode;
  return g_open.fail ? plat::kInvalidHandle : kFakeHandle;
}

// Drops the folder handle and records the name exactly as it was passed, so the test can compare
// it with the relative name it gave.
FileHandle RecordingOpenFileAt(plat::FolderHandle, const char* name, plat::OpenMode mode) {
  return RecordingOpenFile(name, mode);
}

TEST(FileHelpers, SourceAndOrderFilesAskForRegularFilesBelowTheFolder) {
  // Must exist before the first slot is replaced: it copies the table when built and puts that
  // copy back at scope end, so the fake functions don't leak into later tests.
  test::CallsOverride override;
  override.calls().openFileAt = RecordingOpenFileAt;
  override.calls().closeFile = [](FileHandle) {};
  // Succeeds with a default snapshot, so the load isn't turned away by a failed query.
  override.calls().snapshotOf = [](FileHandle, plat::FileSnapshot* snapshot) {
    *snapshot = plat::FileSnapshot();
    return true;
  };
  // Fails with zero bytes done, so no contents need faking. What the load returns is ignored
  // below; only the recorded open counts.
  override.calls().readFile = [](FileHandle, void*, uint32_t, uint32_t* done) {
    *done = 0;
    return false;
  };
  struct Case {
    const char* what;
    std::function<void()> call;
    Access access;
    Create create;
    bool followLinks;
  };
  // The case functions capture this buffer by reference, so it has to be declared before them and
  // outlive the loop.
  CByteBuffer buffer;
  // The two calls differ only in their last argument, which is expected to arrive as followLinks:
  // true for the source file, false for the order file.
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
    // Exactly one open per load; a second attempt under any name or mode would raise the count.
    EXPECT_EQ(g_open.calls, 1);
    EXPECT_EQ(g_open.path, "s\\f");
    EXPECT_EQ(g_open.mode.access, c.access);
    EXPECT_EQ(g_open.mode.create, c.create);
    EXPECT_EQ(g_open.mode.followLinks, c.followLinks);
    // Not a column of the table because it holds for both kinds of load.
    EXPECT_TRUE(g_open.mode.regularOnly);
  }
}

// ---- CreatePathDirectories ----

struct DirRecord {
  std::vector<std::string> asked;
  std::vector<MakeFolderResult> answers;  // one per call; Created past the end
  std::vector<std::string> kindsAsked;    // the folders looked at without following links
  std::string link;                       // the one of them that is a link
};
DirRecord g_dirs;

// The index is taken before the path is added, so the first call gets answers[0]. As calls past
// the end get Created, a walk that wrongly went on after Failed would show up as an extra entry in
// asked.
MakeFolderResult RecordingMakeFolder(const char* path) {
  size_t i = g_dirs.asked.size();
  g_dirs.asked.push_back(path);
  return i < g_dirs.answers.size() ? g_dirs.answers[i] : MakeFolderResult::Created;
}

// The expectation sits inside the replacement, so a look that follows links fails whichever test
// caused it.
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
    // Reset first, then set the answers: the reset empties both lists, which also restarts the
    // answer index at 0.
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
    // No answers are set, so each request reports Created and the walk runs to its end.
    g_dirs = DirRecord{};
    EXPECT_TRUE(CreatePathDirectories(c.path));
    EXPECT_EQ(g_dirs.asked, windows ? c.onWindows : c.elsewhere);
  }
}

TEST(CreatePathDirectories, PathsLongerThanTheInlineBuffer) {
  std::string path;
  std::vector<std::string> expected;
  std::string prefix;
  // Each piece is 13 characters plus a separator, so 30 of them and file.bin make 428 characters.
  // Starting at 100 keeps the numbers three digits wide.
  for (int i = 0; i < 30; ++i) {
    std::string piece = "component_" + std::to_string(100 + i);
    path += piece + "/";
    // The input uses forward slashes and the expectation backslashes, so this also checks the
    // conversion over the whole length.
    prefix += piece + "\\";
    expected.push_back(prefix);
  }
  path += "file.bin";
  // Stops the test if the pieces are ever shortened so far that the path no longer exercises the
  // long case.
  ASSERT_GT(path.size(), 300u);
  test::CallsOverride override;
  override.calls().makeFolder = RecordingMakeFolder;
  override.calls().pathKind = RecordingPathKind;
  g_dirs = DirRecord{};
  EXPECT_TRUE(CreatePathDirectories(path.c_str()));
  EXPECT_EQ(g_dirs.asked, expected);
}

// Uses no override, so the requests reach the real file system inside a temporary folder.
TEST(CreatePathDirectories, MakesRealFoldersAndStopsAtAFileInTheWay) {
  test::TempDir dir;
  std::string file = dir.str() + "/x/y\\z/file.bin";
  EXPECT_TRUE(CreatePathDirectories(file.c_str()));
  EXPECT_TRUE(fs::is_directory(dir.path() / "x" / "y" / "z"));
  EXPECT_FALSE(fs::exists(dir.path() / "x" / "y" / "z" / "file.bin"));
  // A second run finds every folder there already.
  EXPECT_TRUE(CreatePathDirectories(file.c_str()));
  // With a trailing separator there is no file name to leave out, so t2 is made as well.
  std::string trailing = dir.str() + "\\t1\\t2\\";
  EXPECT_TRUE(CreatePathDirectories(trailing.c_str()));
  EXPECT_TRUE(fs::is_directory(dir.path() / "t1" / "t2"));

  // A regular file stands where the path needs a folder. The call must return false and leave that
  // file in place with its contents.
  test::WriteAll(dir.path() / "blocker", "a file");
  std::string blocked = dir.str() + "/blocker/sub/a.bin";
  EXPECT_FALSE(CreatePathDirectories(blocked.c_str()));
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "blocker"));
  EXPECT_EQ(test::ReadAll(dir.path() / "blocker"), "a file");
}

}  // namespace
