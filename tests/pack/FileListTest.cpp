// The folder scanner: the order of the list, the spellings of the root, failed
// listings at every level, rescans, and links that lead back up the tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pack/FileList.h"
#include "platform/Platform.h"
#include "tests/common/Seams.h"
#include "tests/common/TestUtil.h"

namespace {

using test::fs::path;

// Every name the list hands out, in order.
std::vector<std::string> Drain(CFileList& list) {
  std::vector<std::string> names;
  for (const char* name = list.Next(); name != nullptr; name = list.Next()) names.push_back(name);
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
    EXPECT_EQ(list.Next(), nullptr) << "the end of the list stays the end";
  }
}

// The first search of a scan, with the names found under each root spelling.
std::vector<std::string> g_searches;
plat::FindHandle RecordingFindFirst(const char* search, plat::FindData* data, plat::FindError* error) {
  g_searches.push_back(search);
  return plat::SystemCalls().findFirstFile(search, data, error);
}

TEST(FileListTest, RootSpellingsGiveTheSameNames) {
  test::TempDir dir;
  test::WriteAll(dir.path() / "src/a.bin", "a");
  test::WriteAll(dir.path() / "src/sub/b.bin", "b");
  const std::string root = dir / "src";
  struct RootCase {
    std::string root;
    std::string firstSearch;
  };
  const std::vector<RootCase> cases = {
      {root, root + "\\*"},
      {root + "\\", root + "\\*"},
      {root + "/", root + "/*"},
      {Backslashed(root), Backslashed(root) + "\\*"},
      {Backslashed(root) + "\\", Backslashed(root) + "\\*"},
      {root + "\\\\", root + "\\\\*"},  // two separators stay two
  };
  for (const RootCase& c : cases) {
    SCOPED_TRACE(c.root);
    test::CallsOverride restore;
    plat::Calls().findFirstFile = RecordingFindFirst;
    g_searches.clear();
    CFileList list;
    ASSERT_TRUE(list.Scan(c.root.c_str()));
    ASSERT_FALSE(g_searches.empty());
    EXPECT_EQ(g_searches.front(), c.firstSearch);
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
  };
  for (const RootCase& c : cases) {
    SCOPED_TRACE(c.root);
    CFileList list;
    EXPECT_EQ(list.Scan(c.root.c_str()), c.listed);
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(list.Next(), nullptr);
  }
}

TEST(FileListTest, RescanReplacesTheNamesAndAFailedOneEmptiesTheList) {
  test::TempDir dir;
  test::WriteAll(dir.path() / "one/a.bin", "a");
  test::WriteAll(dir.path() / "one/b.bin", "b");
  test::WriteAll(dir.path() / "two/c.bin", "c");
  CFileList list;
  ASSERT_TRUE(list.Scan((dir / "one").c_str()));
  ASSERT_STREQ(list.Next(), "a.bin");

  ASSERT_TRUE(list.Scan((dir / "two").c_str()));
  EXPECT_EQ(list.cursor, 0u) << "a successful scan rewinds";
  ExpectPoolMatchesOffsets(list);
  EXPECT_EQ(Drain(list), std::vector<std::string>{"c.bin"});

  EXPECT_FALSE(list.Scan((dir / "gone").c_str()));
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(list.pool.size, 0u);
  EXPECT_EQ(list.Next(), nullptr);
}

// Fails the listing call with the given number (1 = the first), all others go through.
int g_findCall = 0;
int g_failCall = 0;
plat::FindError g_failWith = plat::FindError::Other;
plat::FindHandle FailingFindFirst(const char* search, plat::FindData* data, plat::FindError* error) {
  if (++g_findCall == g_failCall) {
    *error = g_failWith;
    return plat::kInvalidFind;
  }
  return plat::SystemCalls().findFirstFile(search, data, error);
}

TEST(FileListTest, AFailedListingLosesOnlyItsOwnPass) {
  // Listing calls, in order: 1 root files, 2 root folders, 3 sub files, 4 sub
  // folders, 5 sub\deep files, 6 sub\deep folders, 7 zed files, 8 zed folders.
  struct FailCase {
    int call;
    plat::FindError error;
    bool listed;
    std::vector<std::string> expected;
  };
  const std::vector<FailCase> cases = {
      {0, plat::FindError::Other, true, {"a.bin", "sub\\b.bin", "sub\\deep\\c.bin", "zed\\d.bin"}},
      {1, plat::FindError::Other, false, {}},
      {1, plat::FindError::NotFound, true, {"sub\\b.bin", "sub\\deep\\c.bin", "zed\\d.bin"}},
      {2, plat::FindError::Other, true, {"a.bin"}},
      {3, plat::FindError::Other, true, {"a.bin", "sub\\deep\\c.bin", "zed\\d.bin"}},
      {4, plat::FindError::Other, true, {"a.bin", "sub\\b.bin", "zed\\d.bin"}},
      {5, plat::FindError::NotFound, true, {"a.bin", "sub\\b.bin", "zed\\d.bin"}},
      {8, plat::FindError::Other, true, {"a.bin", "sub\\b.bin", "sub\\deep\\c.bin", "zed\\d.bin"}},
  };
  test::TempDir dir;
  for (const char* file : {"a.bin", "sub/b.bin", "sub/deep/c.bin", "zed/d.bin"}) {
    test::WriteAll(dir.path() / file, "x");
  }
  for (const FailCase& c : cases) {
    SCOPED_TRACE("failing call " + std::to_string(c.call));
    test::CallsOverride restore;
    plat::Calls().findFirstFile = FailingFindFirst;
    g_findCall = 0;
    g_failCall = c.call;
    g_failWith = c.error;
    CFileList list;
    EXPECT_EQ(list.Scan(dir.str().c_str()), c.listed);
    EXPECT_EQ(Drain(list), c.expected);
  }
}

TEST(FileListTest, LinkBackUpTheTreeIsPassedOverOtherLinksAreFollowed) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links need privileges on Windows";
#else
  test::TempDir dir;
  const path root = dir.path() / "src";
  test::WriteAll(root / "a.bin", "a");
  test::WriteAll(root / "sub/b.bin", "b");
  test::WriteAll(root / "other/c.bin", "c");
  test::fs::create_directory_symlink("..", root / "sub/up");                // back to the root
  test::fs::create_directory_symlink(".", root / "sub/self");               // to itself
  test::fs::create_directory_symlink("../other", root / "sub/toOther");     // a sibling: scanned
  test::fs::create_directory_symlink(root / "sub", root / "other/toSub");   // a sibling, absolute
  CFileList list;
  ASSERT_TRUE(list.Scan(root.generic_string().c_str()));
  // A link is passed over only when it leads to a folder on the way down to it:
  // other\toSub\toOther leads back to other, sub\toOther\toSub back to sub.
  EXPECT_EQ(Drain(list), (std::vector<std::string>{"a.bin", "other\\c.bin", "other\\toSub\\b.bin", "sub\\b.bin",
                                                   "sub\\toOther\\c.bin"}));
#endif
}

}  // namespace
