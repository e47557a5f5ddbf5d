// `-only <pattern>` on unpack, list, verify and a dropped archive: only the entries whose
// written names a pattern selects take part, the others are passed over without any
// line; a pattern that selected nothing gets its line at the end and status 1; only the
// table and the selected entries' bytes are read; no `.entries` is written. A pack and
// a dropped folder ignore it, and a pattern without a value or of separators only is a
// usage error.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "tests/app/UsageText.h"
#include "tests/common/ArcBuilder.h"
#include "tests/common/Seams.h"
#include "tests/common/TestUtil.h"
#include "tests/common/TypeCodes.h"

namespace {

namespace fs = std::filesystem;
using test::ByteVector;

// An archive of a few folders and files, an unknown type, an unsafe name and a corrupt
// stream: none of the last three may leave a line when no pattern selects it.
void WriteArchive(const std::string& path) {
  test::ArcBuilder arc;
  arc.Add("stage\\a01", test::kTexture, test::Bytes("a01"));
  arc.Add("stage\\a02", test::kTexture, test::Bytes("a02"));
  arc.Add("stage\\deep\\b01", test::kModel, test::Bytes("b01"));
  arc.Add("Msg\\Intro", test::kModel, test::Bytes("intro"));
  arc.Add("odd", 0x0ABCDEF0, test::Bytes("odd"));
  arc.Add("..\\up", test::kTexture, test::Bytes("up"));
  arc.AddStream("broken", test::kModel, test::WithBadAdler(test::ZlibStream(test::Bytes("broken"))), 6);
  arc.Write(path);
}

TEST(OnlyTest, UnpackWritesTheSelectedEntriesAlone) {
  struct Case {
    const char* what;
    std::vector<std::string> patterns;
    std::vector<std::string> lines;  // {out} for the output folder
    int status;
    std::vector<std::string> files;
  };
  const std::vector<Case> cases = {
      {"one entry", {"stage\\a01.rTexture"}, {"Extracting stage\\a01"}, 0, {"stage/a01.rTexture"}},
      {"a star within a piece, a slash for a backslash",
       {"stage/*.rTexture"},
       {"Extracting stage\\a01", "Extracting stage\\a02"},
       0,
       {"stage/a01.rTexture", "stage/a02.rTexture"}},
      {"** across folders, and no folder at all",
       {"**\\b01.rModel", "**\\intro.*"},
       {"Extracting stage\\deep\\b01", "Extracting Msg\\Intro"},
       0,
       {"Msg/Intro.rModel", "stage/deep/b01.rModel"}},
      {"? is no separator", {"stage?a01.rTexture", "stage\\a0?.rTexture"},
       {"Extracting stage\\a01", "Extracting stage\\a02", "No entry matches \"stage?a01.rTexture\"."}, 1,
       {"stage/a01.rTexture", "stage/a02.rTexture"}},
      {"an unknown type by its code, with or without -keep-unknown", {"odd.0ABCDEF0"},
       {"Entry \"odd\" has unknown type."}, 0, {}},
      {"selected entries behave as in a full run", {"broken.rModel", "stage\\a01.rTexture"},
       {"Extracting stage\\a01", "Extracting broken", "Failed to decompress."}, 1, {"stage/a01.rTexture"}},
      {"a run that stops early says nothing of its patterns", {"broken.rModel", "nothing"},
       {"Extracting broken", "Failed to decompress."}, 1, {}},
      {"nothing selected", {"missing.*", "*.rMovie"},
       {"No entry matches \"missing.*\".", "No entry matches \"*.rMovie\"."}, 1, {}},
  };
  test::TempDir dir;
  WriteArchive(dir / "in.arc");
  for (const Case& c : cases) {
    for (const char* threads : {"1", "4"}) {
      SCOPED_TRACE(testing::Message() << c.what << ", -j " << threads);
      const std::string out = dir / (std::string("out-") + threads);
      fs::remove_all(out);
      std::vector<std::string> args = {"-unpack", dir / "in.arc", out, "-j", threads, "-keep-order"};
      for (const std::string& pattern : c.patterns) args.insert(args.end(), {"-only", pattern});
      std::string expected;
      for (const std::string& line : test::Expand(c.lines, {{"{out}", out}})) expected += line + "\n";
      test::ExpectRun({args, expected, c.status}, test::RunInProcess);
      std::vector<std::string> files = fs::exists(out) ? test::ListFiles(out) : std::vector<std::string>{};
      EXPECT_EQ(files, c.files) << "no .entries is written with -only";
    }
  }
}

// With -only an existing .entries stays as it was, and a dropped archive honours -only.
TEST(OnlyTest, AnOrderFileThereStaysAndADroppedArchiveHonoursIt) {
  test::TempDir dir;
  WriteArchive(dir / "pack.arc");
  test::WriteAll(dir.path() / "pack" / ".entries", "kept as it was\n");
  test::ExpectRun({{dir / "pack.arc", "-keep-order", "-only", "Msg\\*"}, "Extracting Msg\\Intro\n", 0},
                  test::RunInProcess);
  EXPECT_EQ(test::ReadAll(dir.path() / "pack" / ".entries"), "kept as it was\n");
  EXPECT_EQ(test::ListFiles(dir.path() / "pack"), (std::vector<std::string>{".entries", "Msg/Intro.rModel"}));
}

// Only the table and the selected entries' stored bytes are read from the file.
std::atomic<uint64_t> g_readAt{0};
bool CountingReadAt(plat::FileHandle file, uint64_t offset, void* buffer, uint32_t n, uint32_t* done) {
  bool ok = plat::SystemCalls().readFileAt(file, offset, buffer, n, done);
  g_readAt += *done;
  return ok;
}

TEST(OnlyTest, OnlyTheSelectedEntriesAreRead) {
  test::TempDir dir;
  test::ArcBuilder arc;
  // Incompressible, so that the stored bytes are as large as the content.
  ByteVector noise(200000);
  uint32_t state = 7;
  for (auto& b : noise) b = uint8_t((state = state * 1103515245u + 12345u) >> 24);
  for (int i = 0; i < 20; ++i) arc.Add("big" + std::to_string(i), test::kModel, noise);
  arc.Add("small", test::kTexture, test::Bytes("small"));
  arc.Write(dir / "in.arc");
  test::CallsOverride calls;
  calls.calls().readFileAt = &CountingReadAt;
  for (const char* command : {"-unpack", "-verify", "-list"}) {
    SCOPED_TRACE(command);
    g_readAt = 0;
    std::vector<std::string> args = {command, dir / "in.arc"};
    if (std::string(command) == "-unpack") args.push_back(dir / "out");
    args.insert(args.end(), {"-only", "small.rTexture"});
    test::ToolRun run = test::RunInProcess(args);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_LT(g_readAt.load(), 1000u) << "more than the selected entry's bytes were read";
  }
}

TEST(OnlyTest, ListAndVerifyShowTheSelectedEntriesAlone) {
  test::TempDir dir;
  WriteArchive(dir / "in.arc");
  test::ToolRun list = test::RunInProcess({"-list", dir / "in.arc", "-only", "stage\\**", "-only", "none"});
  std::vector<std::string> lines = test::Lines(list.out);
  ASSERT_EQ(lines.size(), 6u) << list.out;
  EXPECT_NE(lines[1].find("stage\\a01.rTexture"), std::string::npos);
  EXPECT_NE(lines[3].find("stage\\deep\\b01.rModel"), std::string::npos);
  EXPECT_EQ(lines[4].substr(0, 11), "3 entries, ");
  EXPECT_EQ(lines[5], "No entry matches \"none\".");
  EXPECT_EQ(list.status, 1);
  // The unsafe name and the corrupt stream are not checked unless selected.
  test::ExpectRun({{"-verify", dir / "in.arc", "-only", "stage\\**"}, "3 entries checked, 0 bad.\n", 0},
                  test::RunInProcess);
  test::ExpectRun({{"-verify", dir / "in.arc", "-only", "*.rModel", "-only", "..\\up.*"},
                   "Entry \"..\\up\": unsafe name.\nEntry \"broken\": corrupt stream.\n2 entries checked, 2 bad.\n", 1},
                  test::RunInProcess);
}

TEST(OnlyTest, PatternsWithoutValueOrOfSeparatorsAreUsageErrors) {
  test::TempDir dir;
  WriteArchive(dir / "in.arc");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-unpack", dir / "in.arc", dir / "out", "-only"},
           {"-list", dir / "in.arc", "-only", ""},
           {"-verify", dir / "in.arc", "-only", "\\"},
           {"-unpack", dir / "in.arc", dir / "out", "-only", "//"},
           {dir / "in.arc", "-only"}}) {
    test::ExpectRun({args, test::kUsage, 2}, test::RunInProcess);
  }
  EXPECT_FALSE(fs::exists(dir.path() / "out"));
  EXPECT_FALSE(fs::exists(dir.path() / "in"));
}

// A pack and a dropped folder ignore -only: every file is packed.
TEST(OnlyTest, APackIgnoresIt) {
  test::TempDir dir;
  test::WriteAll(dir.path() / "src" / "a.rTexture", "a");
  test::WriteAll(dir.path() / "src" / "b.rModel", "b");
  test::ExpectRun({{"-pack", dir / "src", dir / "out.arc", "-only", "a.rTexture"},
                   "Added \"a.rTexture\".\nAdded \"b.rModel\".\nWrote \"" + (dir / "out.arc") + "\".\n", 0},
                  test::RunInProcess);
  test::ExpectRun({{dir / "src", "-only", "a.rTexture"},
                   "Added \"a.rTexture\".\nAdded \"b.rModel\".\nWrote \"" + (dir / "src.arc") + "\".\n", 0},
                  test::RunInProcess);
}

}  // namespace
