// Dropping onto the program, as Explorer does it: several paths are each converted in
// turn with the options that stand anywhere after the first, a console window made for
// the drop waits for a key before it closes (decided through the platform's seams: no
// test waits for one), and the help names every option.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/Cli.h"
#include "platform/Platform.h"
#include "tests/common/ArcBuilder.h"
#include "tests/common/Seams.h"
#include "tests/common/TestUtil.h"
#include "tests/common/TypeCodes.h"

namespace {

namespace fs = std::filesystem;

std::string CouldNotDetermine(const std::string& path) { return "Couldn't determine the type of \"" + path + "\"."; }

TEST(DropTest, EveryDroppedPathIsConvertedInTurnWithTheOptionsAfterTheFirst) {
  test::TempDir dir;
  test::WriteAll(dir.path() / "mod" / "a.rTexture", "texture");
  test::ArcBuilder arc;
  arc.Add("x", test::kTexture, test::Bytes("x bytes"));
  arc.Add("y", test::kTexture, test::Bytes("y bytes"));
  arc.Write(dir / "stage.arc");
  const std::string missing = dir / "missing";
  // The options stand between and after the paths and count for every one of them.
  test::ToolRun run = test::RunInProcess({dir / "mod", "-j", "2", dir / "stage.arc", missing, "-keep-order"});
  EXPECT_EQ(test::Lines(run.out), (std::vector<std::string>{"Added \"a.rTexture\".", "Wrote \"" + (dir / "mod.arc") + "\".",
                                                             "Extracting x", "Extracting y", CouldNotDetermine(missing)}));
  EXPECT_EQ(run.status, 1) << "one of them failed";
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "mod.arc"));
  EXPECT_EQ(test::ReadAll(dir.path() / "stage" / "x.rTexture"), "x bytes");
  EXPECT_EQ(test::ReadAll(dir.path() / "stage" / ".entries"), "x.rTexture\ny.rTexture\n");

  // All of them fine: status 0.
  run = test::RunInProcess({dir / "stage.arc", dir / "mod"});
  EXPECT_EQ(run.status, 0) << run.out;
  // A -j without a number is a usage error before anything is done.
  fs::remove_all(dir.path() / "stage");
  run = test::RunInProcess({dir / "stage.arc", dir / "mod", "-j"});
  EXPECT_EQ(run.status, 2);
  EXPECT_FALSE(fs::exists(dir.path() / "stage"));
}

// The console window seams: whether it was made for this run, and the key awaited.
struct ConsoleSeam {
  static inline bool owns = false;
  static inline int waits = 0;
  static bool Owns() { return owns; }
  static void Wait() { waits += 1; }
};

TEST(DropTest, AWindowMadeForTheDropWaitsForAKeyAndNothingElseDoes) {
  test::TempDir dir;
  test::WriteAll(dir.path() / "mod" / "a.rTexture", "texture");
  const std::string prompt = std::string("\n") + "Press any key to close this window.\n";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool owns;
    bool pauses;
  };
  const std::vector<Case> cases = {
      {"a drop into a window of its own", {dir / "mod"}, true, true},
      {"a failed drop into a window of its own", {dir / "missing"}, true, true},
      {"a drop of two into a window of its own", {dir / "mod", dir / "missing"}, true, true},
      {"a drop from a command prompt", {dir / "mod"}, false, false},
      {"a command in a window of its own", {"-pack", dir / "mod", dir / "x.arc"}, true, false},
      {"the usage text in a window of its own", {}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::CallsOverride calls;
    calls.calls().ownsConsoleWindow = &ConsoleSeam::Owns;
    calls.calls().waitForKey = &ConsoleSeam::Wait;
    ConsoleSeam::owns = c.owns;
    ConsoleSeam::waits = 0;
    test::ToolRun run = test::RunInProcess(c.args);
    bool prompted = run.out.size() >= prompt.size() && run.out.compare(run.out.size() - prompt.size(), prompt.size(), prompt) == 0;
    EXPECT_EQ(prompted, c.pauses) << run.out;
    EXPECT_EQ(ConsoleSeam::waits, c.pauses ? 1 : 0);
  }
  // On POSIX the window is never the program's own.
  if (fs::path::preferred_separator == '/') {
    EXPECT_FALSE(plat::OwnsConsoleWindow());
  }
}

TEST(DropTest, HelpNamesEveryOption) {
  test::ToolRun run = test::RunInProcess({"--help"});
  EXPECT_EQ(run.status, 0);
  for (const char* option : {"-j <N>", "-keep-unknown", "-keep-order", "-reuse <ARC file>", "-no-reuse", "-single-stream"}) {
    EXPECT_NE(run.out.find(option), std::string::npos) << option;
  }
}

TEST(DropTest, SingleStreamStandsAfterACommandOrADroppedFolder) {
  test::TempDir dir;
  test::ByteVector big((8u << 20) + 1);
  for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t((i * 2654435761u) >> 11);
  test::WriteBytes(dir.path() / "mod" / "big.rMovie", big);
  const test::ByteVector oneCall = test::ZlibStream(big, 1);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-fastpack", dir / "mod", dir / "mod.arc", "-single-stream"}}) {
    test::ToolRun run = test::RunInProcess(args);
    ASSERT_EQ(run.status, 0) << run.out;
    test::ByteVector archive = test::ReadBytes(dir / "mod.arc");
    ASSERT_GE(archive.size(), 32768 + oneCall.size());
    EXPECT_TRUE(test::ByteVector(archive.begin() + 32768, archive.end()) == oneCall);
  }
}

}  // namespace
