// Unpacking as a terminal sees it, through the platform's console seams: entry names
// with control characters reach a terminal with each one as `?` and a file or a pipe
// byte for byte; and the progress line moves while a large entry is inflated.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "support/Progress.h"
#include "support/Report.h"
#include "tests/common/ArcBuilder.h"
#include "tests/common/Seams.h"
#include "tests/common/TestUtil.h"
#include "tests/common/TypeCodes.h"
#include "unpack/Unpack.h"

namespace {

// What reaches standard output and standard error, and the clock.
struct Console {
  static inline bool stdoutTerminal = false;
  static inline std::string out;
  static inline std::vector<std::string> err;
  static inline uint64_t now = 0;
  static bool StdoutIsTerminal() { return stdoutTerminal; }
  static bool StderrIsTerminal() { return true; }
  static unsigned Columns() { return 80; }
  static bool Out(const char* text, size_t n) {
    out.append(text, n);
    return true;
  }
  static void Err(const char* text, size_t n) { err.emplace_back(text, n); }
  static uint64_t Clock() { return now += 300; }
};

class UnpackTerminalTest : public testing::Test {
 protected:
  void SetUp() override {
    calls_.calls().stdoutIsTerminal = &Console::StdoutIsTerminal;
    calls_.calls().stderrIsTerminal = &Console::StderrIsTerminal;
    calls_.calls().terminalColumns = &Console::Columns;
    calls_.calls().writeStdout = &Console::Out;
    calls_.calls().writeStderr = &Console::Err;
    calls_.calls().milliseconds = &Console::Clock;
    Console::out.clear();
    Console::err.clear();
    Console::now = 0;
  }

  test::CallsOverride calls_;
};

// Each entry's name as text (UTF-8, as the lines carry it) and as a terminal must show
// it. The bytes the archive holds are the text in the system code page.
struct Named {
  std::string text;
  std::string shown;
  uint32_t type = test::kTexture;
};

TEST_F(UnpackTerminalTest, NamesShowControlCharactersAsQuestionMarksOnATerminalOnly) {
  std::vector<Named> names = {
      {"forged\nEntry \"zz", "forged?Entry \"zz"},
      {"esc\x1b[2J\x1b]0;title\x07", "esc?[2J?]0;title?"},
      {"del\x7f", "del?"},
      {"tab\tcr\r", "tab?cr?"},
      {"unknown\x1b[1m", "unknown?[1m", 0x12345678},
      {"..\\up\n", "..\\up?"},
  };
  // A C1 control, as far as the code page holds one: U+009B (C2 9B) as its own bytes
  // on POSIX, U+0081 in a Windows code page that maps it.
  for (const char* c1 : {"c1\xc2\x9b" "31m", "c1\xc2\x81x"}) {
    std::string bytes;
    if (plat::TextToEntryName(c1, std::char_traits<char>::length(c1), &bytes)) {
      names.push_back({c1, std::string("c1?") + (c1[4] == '3' ? "31m" : "x")});
      break;
    }
  }
  test::TempDir dir;
  test::ArcBuilder arc;
  for (const Named& name : names) {
    std::string bytes;
    ASSERT_TRUE(plat::TextToEntryName(name.text.data(), name.text.size(), &bytes));
    arc.Add(bytes, name.type, test::Bytes("content"));
  }
  arc.Write(dir / "in.arc");
  UnpackOptions options;
  options.threads = 1;
  auto run = [&](bool terminal, const std::string& folder) {
    Console::stdoutTerminal = terminal;
    Console::out.clear();
    Unpack((dir / "in.arc").c_str(), (dir / folder).c_str(), options);
    return Console::out;
  };
  const std::string redirected = run(false, "plain");
  const std::string shown = run(true, "shown");
  // The lines each entry gives, with its name as the output shows it. On Windows a name
  // holding a character below U+0020 is one the system cannot hold: unsafe there.
  const bool windows = test::fs::path::preferred_separator == '\\';
  std::string expectedRedirected, expectedShown;
  for (const Named& name : names) {
    bool control = false;
    for (char c : name.text) control = control || (static_cast<unsigned char>(c) < 0x20);
    auto lines = [&](const std::string& as) {
      if (name.type != test::kTexture) return "Entry \"" + as + "\" has unknown type.\n";
      if (name.text.compare(0, 2, "..") == 0 || (windows && control)) {
        return "Entry \"" + as + "\" has an unsafe name, skipping.\n";
      }
      return "Extracting " + as + "\n";
    };
    expectedRedirected += lines(name.text);
    expectedShown += lines(name.shown);
  }
  EXPECT_EQ(redirected, expectedRedirected);
  EXPECT_EQ(shown, expectedShown);
}

// One large entry on one thread: the line shows the bytes inflated so far while the
// entry is inflated, not only once it is written.
TEST_F(UnpackTerminalTest, TheLineMovesWhileALargeEntryIsInflated) {
  test::TempDir dir;
  const test::ByteVector content = test::PatternBytes(24u << 20, 5);
  test::ArcBuilder arc;
  arc.Add("big", test::kTexture, content, 1);
  arc.Write(dir / "in.arc");
  UnpackOptions options;
  options.threads = 1;
  ASSERT_TRUE(Unpack((dir / "in.arc").c_str(), (dir / "out").c_str(), options));
  EXPECT_TRUE(test::ReadBytes(dir.path() / "out" / "big.rTexture") == content);
  std::vector<double> midway;
  for (const std::string& line : Console::err) {
    size_t at = line.find("0/1 files, ");
    if (at == std::string::npos) continue;
    double mib = std::strtod(line.c_str() + at + 11, nullptr);
    if (mib > 0 && mib < 24) midway.push_back(mib);
  }
  ASSERT_GE(midway.size(), 2u) << "the line did not move during the entry";
  EXPECT_LT(midway.front(), midway.back());
}

}  // namespace
