// The folder scanner: the order of the list, the spellings of the root, failed
// listings at every level, rescans, and links that lead back up the tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "pack/FileList.h"
#include "platform/Platform.h"
#include "tests/common/Seams.h"
#include "tests/common/TestUtil.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

using test::fs::path;

// Every name of the list, in order.
std::vector<std::string> Drain(const CFileList& list) {
  std::vector<std::string> names;
  for (uint32_t i = 0; i < list.Count(); ++i) names.push_back(list.Name(i));
  return names;
}

// The pool holds the names back to back, each with its NUL, at the recorded offsets.
void ExpectPoolMatchesOffsets(const CFileList& list) {
  uint32_t expected = 0;
  for (uint32_t i = 0; i < list.offsets.count; ++i) {
    ASSERT_EQ(list.offsets[i], expected) << "name " << i;
    const char* name = reinterpret_cast<const char*>(list.pool.data) + expected;
    expected += uint32_t(std::string(name).size()) + 1;
  }
  EXPECT_EQ(list.pool.size, expected);
}

// The path with every `/` turned into `\`, as a Windows user would type it.
std::string Backslashed(std::string text) {
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}


struct TreeCase {
  const char* what;
  std::vector<std::string> files;    // created with a little content
  std::vector<std::string> folders;  // created empty
  std::vector<std::string> expected;
};

TEST(FileListTest, FilesComeBeforeFoldersDepthFirst) {
  const std::vector<TreeCase> cases = {
      {"the folder walk of the documentation",
       {"a.bin", "sub1/c.bin", "sub1/deep/d.bin", "b.bin", "sub2/e.bin"},
       {},
       {"a.bin", "b.bin", "sub1\\c.bin", "sub1\\deep\\d.bin", "sub2\\e.bin"}},
      {"a root of folders only", {"x/1.bin", "y/2.bin"}, {}, {"x\\1.bin", "y\\2.bin"}},
      {"no file at any depth", {}, {"p/q/r", "s"}, {}},
      {"a file three folders down", {"a/b/c/name.ext"}, {}, {"a\\b\\c\\name.ext"}},
      {"dot folders are entered, files without extension kept",
       {".cache/x.bin", "noext", ".hidden"},
       {},
       {".hidden", "noext", ".cache\\x.bin"}},
      {"names of any length",
       {std::string(100, 'n') + ".bin"},
       {},
       {std::string(100, 'n') + ".bin"}},
      {"a folder's files before a deeper folder's, letter case folded in the order",
       {"B/z.bin", "a/y.bin", "a/Z/x.bin", "a/b.bin"},
       {},
       {"a\\b.bin", "a\\y.bin", "a\\Z\\x.bin", "B\\z.bin"}},
  };
  for (const TreeCase& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    for (const std::string& file : c.files) test::WriteAll(dir.path() / file, "x");
    for (const std::string& folder : c.folders) test::fs::create_directories(dir.path() / folder);
    CFileList list;
    ASSERT_TRUE(list.Scan(dir.str().c_str()));
    EXPECT_EQ(list.Count(), c.expected.size());
    ExpectPoolMatchesOffsets(list);
    EXPECT_EQ(Drain(list), c.expected);
  }
}

// The listings a scan makes, counted.
int g_listings = 0;
bool CountingListFolderAt(plat::FolderHandle folder, std::vector<plat::FolderEntry>* entries) {
  g_listings += 1;
  return plat::SystemCalls().listFolderAt(folder, entries);
}

TEST(FileListTest, RootSpellingsGiveTheSameNames) {
  test::TempDir dir;
  test::WriteAll(dir.path() / "src/a.bin", "a");
  test::WriteAll(dir.path() / "src/sub/b.bin", "b");
  const std::string root = dir / "src";
  const std::vector<std::string> roots = {root, root + "\\", root + "/", Backslashed(root), Backslashed(root) + "\\",
                                          root + "\\\\"};
  for (const std::string& spelling : roots) {
    SCOPED_TRACE(spelling);
    test::CallsOverride restore;
    plat::Calls().listFolderAt = CountingListFolderAt;
    g_listings = 0;
    CFileList list;
    ASSERT_TRUE(list.Scan(spelling.c_str()));
    EXPECT_EQ(g_listings, 2) << "each folder is listed once";
    EXPECT_EQ(Drain(list), (std::vector<std::string>{"a.bin", "sub\\b.bin"}));
  }
}

TEST(FileListTest, RootThatCannotBeListedFailsAndEmptyRootDoesNot) {
  test::TempDir dir;
  test::WriteAll(dir.path() / "file.bin", "x");
  test::fs::create_directories(dir.path() / "empty");
  struct RootCase {
    std::string root;
    bool listed;
  };
  const std::vector<RootCase> cases = {
      {dir / "missing", false},
      {dir / "file.bin", false},
      {dir / "empty", true},
      // An empty root names no folder: not the top of the file system.
      {"", false},
  };
  for (const RootCase& c : cases) {
    SCOPED_TRACE(c.root);
    CFileList list;
    EXPECT_EQ(list.Scan(c.root.c_str()), c.listed);
    EXPECT_EQ(list.Count(), 0u);
  }
}

TEST(FileListTest, RescanReplacesTheNamesAndAFailedOneEmptiesTheList) {
  test::TempDir dir;
  test::WriteAll(dir.path() / "one/a.bin", "a");
  test::WriteAll(dir.path() / "one/b.bin", "b");
  test::WriteAll(dir.path() / "two/c.bin", "c");
  CFileList list;
  ASSERT_TRUE(list.Scan((dir / "one").c_str()));
  ASSERT_EQ(Drain(list), (std::vector<std::string>{"a.bin", "b.bin"}));

  ASSERT_TRUE(list.Scan((dir / "two").c_str()));
  ExpectPoolMatchesOffsets(list);
  EXPECT_EQ(Drain(list), std::vector<std::string>{"c.bin"});

  EXPECT_FALSE(list.Scan((dir / "gone").c_str()));
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(list.pool.size, 0u);
}

// Fails the listing call with the given number (1 = the first), all others go through.
int g_listCall = 0;
int g_failCall = 0;
bool FailingListFolderAt(plat::FolderHandle folder, std::vector<plat::FolderEntry>* entries) {
  if (++g_listCall == g_failCall) {
    entries->clear();
    return false;
  }
  return plat::SystemCalls().listFolderAt(folder, entries);
}

// Every name with its kind, in list order.
std::vector<std::pair<std::string, ListedKind>> DrainKinds(const CFileList& list) {
  std::vector<std::pair<std::string, ListedKind>> names;
  for (uint32_t i = 0; i < list.Count(); ++i) names.emplace_back(list.Name(i), list.Kind(i));
  return names;
}

// A folder below the root that cannot be listed is recorded at its place (pack gives it
// its "Couldn't load" line there); only the root's own failure fails the scan.
TEST(FileListTest, AFailedListingIsRecordedAtItsPlace) {
  // Listing calls, in order: 1 the root, 2 sub, 3 sub\deep, 4 zed.
  using K = ListedKind;
  struct FailCase {
    int call;
    bool listed;
    std::vector<std::pair<std::string, ListedKind>> expected;
  };
  const std::vector<FailCase> cases = {
      {0, true, {{"a.bin", K::File}, {"sub\\b.bin", K::File}, {"sub\\deep\\c.bin", K::File}, {"zed\\d.bin", K::File}}},
      {1, false, {}},
      {2, true, {{"a.bin", K::File}, {"sub", K::Folder}, {"zed\\d.bin", K::File}}},
      {3, true, {{"a.bin", K::File}, {"sub\\b.bin", K::File}, {"sub\\deep", K::Folder}, {"zed\\d.bin", K::File}}},
      {4, true, {{"a.bin", K::File}, {"sub\\b.bin", K::File}, {"sub\\deep\\c.bin", K::File}, {"zed", K::Folder}}},
  };
  test::TempDir dir;
  for (const char* file : {"a.bin", "sub/b.bin", "sub/deep/c.bin", "zed/d.bin"}) {
    test::WriteAll(dir.path() / file, "x");
  }
  for (const FailCase& c : cases) {
    SCOPED_TRACE("failing call " + std::to_string(c.call));
    test::CallsOverride restore;
    plat::Calls().listFolderAt = FailingListFolderAt;
    g_listCall = 0;
    g_failCall = c.call;
    CFileList list;
    EXPECT_EQ(list.Scan(dir.str().c_str()), c.listed);
    EXPECT_EQ(DrainKinds(list), c.expected);
  }
}

// Folders open at once during a scan, and the most there were.
int g_open = 0;
int g_mostOpen = 0;
plat::FolderHandle CountingOpenFolder(const char* path) {
  plat::FolderHandle folder = plat::SystemCalls().openFolder(path);
  if (folder != plat::kInvalidFolder) g_mostOpen = std::max(g_mostOpen, ++g_open);
  return folder;
}
plat::FolderHandle CountingOpenFolderAt(plat::FolderHandle parent, const char* name, bool make, bool follow,
                                        plat::FolderOpen* result) {
  plat::FolderHandle folder = plat::SystemCalls().openFolderAt(parent, name, make, follow, result);
  if (folder != plat::kInvalidFolder) g_mostOpen = std::max(g_mostOpen, ++g_open);
  return folder;
}
void CountingCloseFolder(plat::FolderHandle folder) {
  g_open -= 1;
  plat::SystemCalls().closeFolder(folder);
}

// A deep and wide tree: every folder holds a file and three subfolders for the first
// levels, then a chain goes far down. Few folders are held open at any moment, and every
// one is still listed (those closed on the way are opened again by name).
TEST(FileListTest, AScanHoldsFewFoldersOpenAtOnce) {
  test::TempDir dir;
  std::vector<std::string> expected;
  std::function<void(const path&, const std::string&, int)> make = [&](const path& at, const std::string& rel,
                                                                       int depth) {
    test::WriteAll(at / "f.bin", "x");
    expected.push_back(rel + "f.bin");
    int branches = depth < 4 ? 3 : (depth < 40 ? 1 : 0);
    for (int b = 0; b < branches; ++b) {
      std::string name = "d" + std::to_string(b);
      make(at / name, rel + name + "\\", depth + 1);
    }
  };
  make(dir.path(), "", 0);
  test::CallsOverride restore;
  plat::Calls().openFolder = CountingOpenFolder;
  plat::Calls().openFolderAt = CountingOpenFolderAt;
  plat::Calls().closeFolder = CountingCloseFolder;
  g_open = 0;
  g_mostOpen = 0;
  std::vector<std::string> names;
  {
    CFileList list;
    ASSERT_TRUE(list.Scan(dir.str().c_str()));
    EXPECT_EQ(g_open, 1) << "but for the root, which the list keeps, every folder is closed again";
    EXPECT_LE(g_mostOpen, 20);
    names = Drain(list);
  }
  EXPECT_EQ(g_open, 0) << "the list's root goes with it";
  std::vector<std::string> sortedNames = names;
  std::sort(sortedNames.begin(), sortedNames.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sortedNames, expected);
}

#ifndef _WIN32
// Links, FIFOs and names with a backslash can be made only on POSIX (Wine can't make
// links, and Windows names hold no backslash).



TEST(FileListTest, EachRealFolderIsEnteredOnceUnderTheFirstPathThatReachesIt) {
  test::TempDir dir;
  const path root = dir.path() / "src";
  test::WriteAll(root / "a.bin", "a");
  test::WriteAll(root / "sub/b.bin", "b");
  test::WriteAll(root / "other/c.bin", "c");
  test::fs::create_directory_symlink("..", root / "sub/up");                // back to the root
  test::fs::create_directory_symlink(".", root / "sub/self");               // to itself
  test::fs::create_directory_symlink("../other", root / "sub/toOther");     // a sibling
  test::fs::create_directory_symlink(root / "sub", root / "other/toSub");   // a sibling, absolute
  CFileList list;
  ASSERT_TRUE(list.Scan(root.generic_string().c_str()));
  // other comes first; its link toSub reaches sub, whose files are listed there, and
  // sub itself is then passed over like every other folder met again.
  EXPECT_EQ(Drain(list), (std::vector<std::string>{"a.bin", "other\\c.bin", "other\\toSub\\b.bin"}));
}

TEST(FileListTest, LinksThatBranchWithoutACycleListEachFolderOnce) {
  // Each folder holds a file and two links to the next one: 2^depth paths, but only
  // depth + 1 folders.
  const int depth = 24;
  test::TempDir dir;
  const path root = dir.path() / "src";
  for (int i = 0; i <= depth; ++i) {
    test::WriteAll(root / ("d" + std::to_string(i)) / ("f" + std::to_string(i) + ".bin"), "x");
    if (i < depth) {
      for (const char* link : {"l1", "l2"}) {
        test::fs::create_directory_symlink("../d" + std::to_string(i + 1), root / ("d" + std::to_string(i)) / link);
      }
    }
  }
  test::CallsOverride restore;
  plat::Calls().listFolderAt = CountingListFolderAt;
  g_listings = 0;
  CFileList list;
  ASSERT_TRUE(list.Scan(root.generic_string().c_str()));
  std::vector<std::string> names = Drain(list);
  EXPECT_EQ(g_listings, depth + 2);  // the root and each folder once
  EXPECT_EQ(names.size(), size_t(depth + 1));
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(names[0], "d0\\f0.bin");
  EXPECT_EQ(names[1], "d0\\l1\\f1.bin");
  EXPECT_EQ(names[2], "d0\\l1\\l1\\f2.bin");
}

TEST(FileListTest, WhatIsNoFileOrNoEntryNameIsRecordedAsSuch) {
  test::TempDir dir;
  const path root = dir.path() / "src";
  test::WriteAll(root / "plain.rTexture", "x");
  test::WriteAll(root / "..\\outside.rTexture", "x");
  test::WriteAll(root / "a\\b.rModel", "x");
  test::WriteAll(root / "dir\\with/inner.rModel", "x");
  test::fs::create_symlink("nowhere", root / "dangling.rModel");
  test::fs::create_symlink("plain.rTexture", root / "link.rTexture");
  ASSERT_EQ(mkfifo((root / "pipe.rTexture").c_str(), 0600), 0);
  CFileList list;
  ASSERT_TRUE(list.Scan(root.generic_string().c_str()));
  using K = ListedKind;
  const std::vector<std::pair<std::string, ListedKind>> expected = {
      {"..\\outside.rTexture", K::Refused}, {"a\\b.rModel", K::Refused},     {"dangling.rModel", K::Refused},
      {"link.rTexture", K::File},           {"pipe.rTexture", K::Refused},   {"plain.rTexture", K::File},
      {"dir\\with", K::Folder},
  };
  EXPECT_EQ(DrainKinds(list), expected);
}
#endif

}  // namespace
