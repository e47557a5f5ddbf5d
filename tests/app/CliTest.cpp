// The front end run in-process: the usage text and exit statuses, option errors,
// words that are no command, dropped paths that are missing or name a drive or
// another root (refused before anything is listed), and the output path a dropped
// item converts to.
#include "app/Cli.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "tests/app/DriveFolders.h"
#include "tests/app/UsageText.h"
#include "tests/common/Seams.h"
#include "tests/common/TestUtil.h"

namespace {

using test::kUsage;
using test::RunCase;

std::string CouldNotDetermine(const std::string& path) { return "Couldn't determine the type of \"" + path + "\".\n"; }
const std::string kDriveRoot = "Can't build ARC file from drive root.\n";

TEST(Cli, UsageCommandWordsAndOptionErrors) {
  test::TempDir dir;
  const std::string missing = dir / "missing.arc";
  const std::vector<RunCase> cases = {
      {{}, kUsage, 0},
      {{"-unpack"}, kUsage, 2},
      {{"-unpack", "a"}, kUsage, 2},
      {{"-pack", "a"}, kUsage, 2},
      {{"-fastpack", "a"}, kUsage, 2},
      // Commands are matched byte for byte; anything else is a dropped path.
      {{"-PACK"}, CouldNotDetermine("-PACK"), 1},
      {{"-Unpack", "a", "b"}, CouldNotDetermine("-Unpack") + CouldNotDetermine("a") + CouldNotDetermine("b"), 1},
      {{"-packx"}, CouldNotDetermine("-packx"), 1},
      {{missing}, CouldNotDetermine(missing), 1},
      // Every word after a dropped path that is no option is a dropped path too.
      {{missing, "more", "words"}, CouldNotDetermine(missing) + CouldNotDetermine("more") + CouldNotDetermine("words"), 1},
      {{missing, "-j", "4"}, CouldNotDetermine(missing), 1},
      // A -j without a thread count from 1 to 256 is a usage error, checked first.
      {{"-unpack", "a", "b", "-j"}, kUsage, 2},
      {{"-unpack", "a", "b", "-j", "0"}, kUsage, 2},
      {{"-pack", "a", "b", "-j", "257"}, kUsage, 2},
      {{"-fastpack", "a", "b", "-j", "abc"}, kUsage, 2},
      {{"-unpack", "a", "b", "-j", "4x"}, kUsage, 2},
      {{"-unpack", "a", "b", "-j", "-5"}, kUsage, 2},
      {{"-unpack", "a", "b", "-j", "+5"}, kUsage, 2},
      {{"-unpack", "a", "b", "-j", ""}, kUsage, 2},
      {{missing, "-j"}, kUsage, 2},
      {{missing, "-j", "0"}, kUsage, 2},
      {{"-diff", "a"}, kUsage, 2},
      {{"-update", "a", "b"}, kUsage, 2},
      {{"-unpack", "a", "b", "-only"}, kUsage, 2},
      {{"-list", "a", "-only", "/"}, kUsage, 2},
  };
  for (const RunCase& c : cases) test::ExpectRun(c, test::RunInProcess);
}

// -update takes its options from the line; -diff's status follows cmp: 0 the same, 1
// they differ, 2 trouble (an archive that cannot be read gives its line alone).
TEST(Cli, UpdateThenDiffStatusSaysSameDifferentOrTrouble) {
  test::TempDir dir;
  test::WriteAll(dir.path() / "src" / "a.rTexture", "a");
  ASSERT_EQ(test::RunInProcess({"-pack", dir / "src", dir / "one.arc"}).status, 0);
  test::WriteAll(dir.path() / "mod" / "a.rTexture", "changed");
  test::WriteAll(dir.path() / "mod" / "b.0ABCDEF0", "kept unknown");
  const std::string two = dir / "two.arc";
  test::ExpectRun({{"-update", dir / "one.arc", dir / "mod", two, "-j", "2", "-keep-unknown"},
                   "Updated \"a.rTexture\".\nAdded \"b.0ABCDEF0\".\nWrote \"" + two + "\".\n", 0},
                  test::RunInProcess);
  const std::string missing = dir / "missing.arc";
  const std::vector<RunCase> cases = {
      {{"-diff", dir / "one.arc", dir / "one.arc"}, "1 same, 0 changed, 0 removed, 0 added.\n", 0},
      {{"-diff", dir / "one.arc", dir / "two.arc", "-j", "2"},
       "* a.rTexture\n+ b.0ABCDEF0\n0 same, 1 changed, 0 removed, 1 added.\n", 1},
      {{"-diff", dir / "one.arc", two, "-only", "a.*"}, "* a.rTexture\n0 same, 1 changed, 0 removed, 0 added.\n", 1},
      {{"-diff", dir / "one.arc", missing}, "Failed to load \"" + missing + "\".\n", 2},
  };
  for (const RunCase& c : cases) test::ExpectRun(c, test::RunInProcess);
}

TEST(Cli, HelpWordsPrintUsageThenHelp) {
  test::ToolRun first = test::RunInProcess({"-h"});
  EXPECT_EQ(first.status, 0);
  ASSERT_GT(first.out.size(), kUsage.size() + 1);
  EXPECT_EQ(first.out.substr(0, kUsage.size() + 1), kUsage + "\n");
  std::string help = first.out.substr(kUsage.size() + 1);
  for (const char* word : {"-list", "-verify", "--version", "-j"}) {
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }
  EXPECT_EQ(help.back(), '\n');
  for (const char* word : {"--help", "/?"}) {
    SCOPED_TRACE(word);
    test::ToolRun run = test::RunInProcess({word});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, first.out);
  }
}

TEST(Cli, VersionLine) {
  test::ToolRun run = test::RunInProcess({"--version"});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(std::regex_match(run.out, std::regex(test::kVersionLine))) << run.out;
}

TEST(Cli, DroppedDriveNamesHaveNoFinalComponent) {
  test::DriveFolders folders;
  const std::string& d = folders.drive();
  const std::vector<RunCase> cases = {
      {{d}, kDriveRoot, 1},
      {{d + "\\"}, kDriveRoot, 1},
      {{d + "/"}, kDriveRoot, 1},
      {{d + "stage01"}, kDriveRoot, 1},
      {{d + "stage01", "-j", "2"}, kDriveRoot, 1},
      // A file named that way has nowhere to unpack to: nothing is printed or done.
      {{d + "stage01.arc"}, "", 1},
  };
  for (const RunCase& c : cases) test::ExpectRun(c, test::RunInProcess);
  EXPECT_EQ(test::ReadAll(d + "stage01.arc"), "not an archive");
}

// What the drop asks of the system: any path is a folder, and none may be opened to be
// listed.
std::vector<std::string> g_listed;
plat::PathKind EverythingIsAFolder(const char*, bool) { return plat::PathKind::Folder; }
plat::FolderHandle RecordingOpenFolder(const char* path) {
  g_listed.push_back(path);
  return plat::kInvalidFolder;
}

// A root in any of its forms names no folder to give the archive: the drop stops before
// anything is listed, where packing the whole drive or share would begin.
TEST(Cli, DroppedRootsInEveryFormAreRefusedBeforeAnythingIsListed) {
  const bool windows = test::fs::path::preferred_separator == '\\';
  std::vector<std::string> roots = {"/", "\\", "//"};
  if (windows) {
    roots.insert(roots.end(), {"\\\\?\\D:\\", "\\\\?\\D:", "//?/D:/", "\\\\server\\share\\", "\\\\server\\share",
                               "\\\\?\\UNC\\server\\share\\", "\\\\?\\unc\\server\\share", "\\\\.\\C:\\",
                               "\\\\server", "D:\\\\"});
  }
  test::CallsOverride calls;
  calls.calls().pathKind = &EverythingIsAFolder;
  calls.calls().openFolder = &RecordingOpenFolder;
  for (const std::string& root : roots) {
    g_listed.clear();
    test::ExpectRun({{root}, kDriveRoot, 1}, test::RunInProcess);
    EXPECT_EQ(g_listed, std::vector<std::string>{}) << root;
  }
  // Below a root there is a name: the folder is listed (and here found empty).
  std::vector<std::string> named = {"/mods"};
  if (windows) named = {"\\\\?\\D:\\mods", "\\\\server\\share\\mods\\"};
  for (const std::string& folder : named) {
    g_listed.clear();
    test::ExpectRun({{folder}, "No files found.\n", 1}, test::RunInProcess);
    EXPECT_EQ(g_listed.size(), 1u) << folder;
  }
}

// A dropped folder packs into an archive beside it, named from its final component;
// a dropped archive unpacks into the folder of that name, beside it.
TEST(Cli, DroppedFoldersAndFilesConvertBesideThemselves) {
  struct DropCase {
    const char* folder;  // the folder made and dropped, relative to the scratch folder
    const char* dropped;  // what is dropped (the folder, perhaps with a separator)
    const char* archive;  // the archive expected beside it
    const char* unpacked;  // the folder that dropping that archive unpacks into
  };
  const std::vector<DropCase> cases = {
      {"stage01", "stage01", "stage01.arc", "stage01"},
      {"stage02", "stage02/", "stage02.arc", "stage02"},
      {"data.old", "data.old", "data.arc", "data"},
      {"a.b.c", "a.b.c", "a.b.arc", "a.b"},
      {"old.mods/stage03", "old.mods/stage03", "old.mods/stage03.arc", "old.mods/stage03"},
  };
  for (const DropCase& c : cases) {
    SCOPED_TRACE(c.dropped);
    test::TempDir dir;
    test::WriteAll(dir.path() / c.folder / "tex" / "a.rTexture", "texture bytes");
    const std::string dropped = dir / c.dropped;
    const std::string archive = dir / c.archive;
    test::ToolRun pack = test::RunInProcess({dropped, "-j", "2"});
    EXPECT_EQ(pack.status, 0) << pack.out;
    ASSERT_EQ(test::Lines(pack.out).size(), 2u) << pack.out;
    EXPECT_EQ(test::Lines(pack.out)[0], "Added \"tex\\a.rTexture\".");
    // The archive's name is the dropped path without one trailing separator and
    // with the final component's extension replaced.
    EXPECT_EQ(test::Lines(pack.out)[1], "Wrote \"" + archive + "\".");
    EXPECT_TRUE(test::fs::is_regular_file(archive)) << pack.out;

    test::fs::remove_all(dir.path() / c.folder);
    test::ToolRun unpack = test::RunInProcess({archive});
    EXPECT_EQ(unpack.status, 0) << unpack.out;
    EXPECT_EQ(unpack.out, "Extracting tex\\a\n");
    EXPECT_EQ(test::ReadAll(dir.path() / c.unpacked / "tex" / "a.rTexture"), "texture bytes");
  }
}

TEST(DeriveOutputPath, CutsOneTrailingSeparatorAndTheLastExtension) {
  struct Case {
    const char* path;
    bool found;
    const char* out;
  };
  const std::vector<Case> cases = {
      {"D:\\mods\\stage01.arc", true, "D:\\mods\\stage01"},
      {"D:\\mods\\stage01\\", true, "D:\\mods\\stage01"},
      {"D:\\mods\\stage01", true, "D:\\mods\\stage01"},
      {"D:/mods/stage01.arc", true, "D:/mods/stage01"},
      {"mods/stage01/", true, "mods/stage01"},
      {"C:\\", false, nullptr},
      {"C:", false, nullptr},
      {"C:/", false, nullptr},
      {"C:stage01.arc", false, nullptr},
      {"1:stage01", false, nullptr},  // the character before the colon is not looked at
      {"", false, nullptr},
      {"C:a\\b.arc", true, "C:a\\b"},
      {"data.old", true, "data"},
      {"a.b.c", true, "a.b"},
      {"D:\\old.mods\\stage01", true, "D:\\old.mods\\stage01"},
      {"D:\\old.mods\\stage01\\", true, "D:\\old.mods\\stage01"},
      {"stage01", true, "stage01"},
      {"stage.01\\", true, "stage"},
      {"D:\\mods\\.arc", true, "D:\\mods\\"},
      // Only one trailing separator goes: the final component is then empty.
      {"D:\\x\\\\", true, "D:\\x\\"},
      {"D:/x//", true, "D:/x/"},
      {"\\", true, ""},
      {"\\\\", true, "\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    TStringBufferA<260> out("untouched");
    char* data = out.data;
    EXPECT_EQ(DeriveOutputPath(c.path, out), c.found);
    if (c.found) {
      EXPECT_STREQ(out.c_str(), c.out);
      EXPECT_EQ(out.length, uint32_t(std::string(c.out).size()));
    } else {
      EXPECT_STREQ(out.c_str(), "untouched");
      EXPECT_EQ(out.data, data);
    }
  }
}

TEST(DeriveOutputPath, LongPathsPastTheInlineBuffer) {
  // A dotted parent folder, long enough to put the copy on the heap.
  const std::string folder = "D:\\" + std::string(300, 'f') + ".d\\stage01";
  struct Case {
    std::string path;
    std::string out;
  };
  const std::vector<Case> cases = {
      {folder + ".arc", folder},
      {folder + "\\", folder},
      {folder + "\\\\", folder + "\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.size());
    CStringBufferA out;
    ASSERT_TRUE(DeriveOutputPath(c.path.c_str(), out));
    EXPECT_EQ(std::string(out.c_str()), c.out);
  }
}

}  // namespace
