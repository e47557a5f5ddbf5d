// The built executable run as a child process: what a user or a script sees on
// standard output, and the exit status, for the usage text, a word that is no
// command, a missing dropped path and a dropped drive name.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/app/DriveFolders.h"
#include "tests/app/UsageText.h"
#include "tests/common/TestUtil.h"

namespace {

using test::kUsage;
using test::RunCase;

TEST(ToolExecutable, UsageAndExitStatuses) {
  test::TempDir dir;
  const std::string missing = dir / "missing.arc";
  const std::vector<RunCase> cases = {
      {{}, kUsage, 0},
      {{"-unpack", "a"}, kUsage, 2},
      {{"-pack", "a", "b", "-j", "0"}, kUsage, 2},
      {{"-PACK"}, "Couldn't determine the type of \"-PACK\".\n", 1},
      {{missing}, "Couldn't determine the type of \"" + missing + "\".\n", 1},
  };
  for (const RunCase& c : cases) test::ExpectRun(c, test::RunExecutable);
}

TEST(ToolExecutable, VersionLine) {
  test::ToolRun run = test::RunExecutable({"--version"});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(std::regex_match(run.out, std::regex(test::kVersionLine))) << run.out;
}

TEST(ToolExecutable, DroppedDriveNames) {
  test::DriveFolders folders;
  const std::string& d = folders.drive();
  const std::vector<RunCase> cases = {
      {{d + "/"}, "Can't build ARC file from drive root.\n", 1},
      {{d + "stage01"}, "Can't build ARC file from drive root.\n", 1},
      {{d + "stage01.arc"}, "", 1},
  };
  for (const RunCase& c : cases) test::ExpectRun(c, test::RunExecutable);
}

}  // namespace
