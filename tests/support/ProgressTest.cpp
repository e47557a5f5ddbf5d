// The progress line, through the platform's console seams and a clock of the test's
// own: nothing before about a second, then one line rewritten in place at most ten
// times a second, cleared before every message line and at the end; always narrower
// than the terminal, counted in display columns; nothing at all where standard error is
// no terminal; and standard output the same either way.
#include "support/Progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pack/Pack.h"
#include "platform/Platform.h"
#include "support/Report.h"
#include "tests/common/ArcBuilder.h"
#include "tests/common/Seams.h"
#include "support/TerminalText.h"
#include "tests/common/TestUtil.h"

namespace {

// What reaches the terminal, in order: "E:" for standard error, "O:" for standard
// output; and the clock.
struct Terminal {
  static inline bool isTerminal = true;
  static inline std::vector<std::string> log;
  static inline uint64_t now = 0;
  static inline uint64_t step = 0;  // the clock moves on by this much at each look
  static inline unsigned columns = 80;
  static bool IsTerminal() { return isTerminal; }
  static unsigned Columns() { return columns; }
  static void Err(const char* text, size_t n) { log.push_back("E:" + std::string(text, n)); }
  static bool Out(const char* text, size_t n) {
    log.push_back("O:" + std::string(text, n));
    return true;
  }
  static uint64_t Clock() { return now += step; }
};

class ProgressTest : public testing::Test {
 protected:
  void SetUp() override {
    calls_.calls().stderrIsTerminal = &Terminal::IsTerminal;
    calls_.calls().writeStderr = &Terminal::Err;
    calls_.calls().writeStdout = &Terminal::Out;
    calls_.calls().terminalColumns = &Terminal::Columns;
    calls_.calls().milliseconds = &Terminal::Clock;
    Terminal::isTerminal = true;
    Terminal::columns = 80;
    Terminal::log.clear();
    Terminal::now = 0;
    Terminal::step = 0;
  }

  test::CallsOverride calls_;
};

TEST_F(ProgressTest, ShowsAfterASecondRewritesInPlaceAndClearsBeforeLinesAndAtTheEnd) {
  {
    CProgress progress("Packing", 3, 3u << 20);
    Terminal::now = 500;
    progress.Tick();
    EXPECT_TRUE(Terminal::log.empty()) << "nothing in the first second";
    Terminal::now = 1000;
    progress.Done(1u << 20);
    progress.Tick();
    ASSERT_EQ(Terminal::log.size(), 1u);
    EXPECT_EQ(Terminal::log[0], "E:\rPacking: 1/3 files, 1.0/3.0 MiB");
    Terminal::now = 1050;
    progress.Done(1u << 20);
    progress.Tick();
    EXPECT_EQ(Terminal::log.size(), 1u) << "at most ten times a second";
    Terminal::now = 1100;
    progress.Tick();
    ASSERT_EQ(Terminal::log.size(), 2u);
    EXPECT_EQ(Terminal::log[1], "E:\rPacking: 2/3 files, 2.0/3.0 MiB");
    // A message: the line goes first, the message is written as it is.
    Report("Added \"x\".\n");
    ASSERT_EQ(Terminal::log.size(), 4u);
    const std::string second = "Packing: 2/3 files, 2.0/3.0 MiB";
    EXPECT_EQ(Terminal::log[2], "E:\r" + std::string(second.size(), ' ') + "\r");
    EXPECT_EQ(Terminal::log[3], "O:Added \"x\".\n");
    // A message with no line shown costs nothing on the terminal.
    Report("Added \"y\".\n");
    EXPECT_EQ(Terminal::log.back(), "O:Added \"y\".\n");
    // The file in work, while it is large, with its share done.
    std::atomic<uint64_t> done{uint64_t(1) << 19};
    progress.Working("stage\\movie.rMovie", uint64_t(1) << 20, &done);
    Terminal::now = 1300;
    progress.Tick();
    const std::string longer = second + ", stage\\movie.rMovie 50%";
    EXPECT_EQ(Terminal::log.back(), "E:\r" + longer);
    // A shorter line blanks what the longer one left.
    progress.Working(nullptr, 0, nullptr);
    Terminal::now = 1400;
    progress.Tick();
    EXPECT_EQ(Terminal::log.back(), "E:\r" + second + std::string(longer.size() - second.size(), ' ') + "\r" + second);
    Terminal::now = 1600;
    progress.Working("stage\\movie.rMovie", uint64_t(1) << 20, &done);
    progress.Tick();
  }
  const std::string last = "Packing: 2/3 files, 2.0/3.0 MiB, stage\\movie.rMovie 50%";
  EXPECT_EQ(Terminal::log.back(), "E:\r" + std::string(last.size(), ' ') + "\r") << "cleared at the end";
}

// The line as it is first drawn on a terminal of some width, with a file in work.
std::string FirstLine(const std::string& name) {
  Terminal::log.clear();
  Terminal::now = 0;
  std::atomic<uint64_t> done{uint64_t(1) << 19};
  CProgress progress("Packing", 3, 3u << 20);
  progress.Done(1u << 20);
  progress.Done(1u << 20);
  progress.Working(name.c_str(), uint64_t(1) << 20, &done);
  Terminal::now = 1000;
  progress.Tick();
  EXPECT_EQ(Terminal::log.size(), 1u);
  return Terminal::log.empty() ? "" : Terminal::log[0];
}

// Never as wide as the terminal (no terminal wraps it then, so the carriage return
// always reaches its start): the name shortened in its middle, wide characters counted
// twice, control characters as `?`, and counts that do not fit cut.
TEST_F(ProgressTest, TheLineIsNarrowerThanTheTerminal) {
  const std::string counts = "Packing: 2/3 files, 2.0/3.0 MiB";  // 31 columns
  const std::string longName = "stage\\" + std::string(60, 'm') + "\\movie_0123456789.rMovie";
  std::string ideographs;
  for (int i = 0; i < 30; ++i) ideographs += "\xe5\x9c\xb0";  // 60 columns
  const std::string ideograph = "\xe5\x9c\xb0";
  auto repeat = [](const std::string& text, int n) {
    std::string all;
    for (int i = 0; i < n; ++i) all += text;
    return all;
  };
  struct Case {
    const char* what;
    unsigned columns;
    std::string name;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"a name that fits", 80, "stage\\movie.rMovie", counts + ", stage\\movie.rMovie 50%"},
      // 79 columns: the counts, ", ", " 50%" and 42 for the name.
      {"a long name at 80 columns", 80, longName,
       counts + ", " + longName.substr(0, 20) + "..." + longName.substr(longName.size() - 19) + " 50%"},
      {"no width known counts 80", 0, longName,
       counts + ", " + longName.substr(0, 20) + "..." + longName.substr(longName.size() - 19) + " 50%"},
      {"a long name at 50 columns", 50, longName, counts + ", stage...ovie 50%"},
      {"no room for the name at 40 columns", 40, longName, counts},
      {"wide characters take two columns", 80, ideographs,
       counts + ", " + repeat(ideograph, 10) + "..." + repeat(ideograph, 9) + " 50%"},
      {"control characters as ?", 80, "a\x1b[2Jb\nc", counts + ", a?[2Jb?c 50%"},
      {"counts wider than the terminal are cut", 20, longName, counts.substr(0, 19)},
      {"a terminal of one column", 1, longName, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Terminal::columns = c.columns;
    std::string line = FirstLine(c.name);
    EXPECT_EQ(line, "E:\r" + c.line);
    EXPECT_LT(DisplayColumns(c.line), c.columns == 0 ? 80u : c.columns);
  }
}

// A terminal made narrower between two draws: the blanks over the old line stop short
// of the new last column, before a message and at the end as well.
TEST_F(ProgressTest, BlanksNeverReachTheLastColumnOfANarrowerTerminal) {
  const std::string wide = "Packing: 0/3 files, 0.0/3.0 MiB, " + std::string(40, 'n') + " 0%";
  const std::string counts = "Packing: 0/3 files, 0.0/3.0 MiB";
  {
    std::atomic<uint64_t> done{0};
    CProgress progress("Packing", 3, 3u << 20);
    progress.Working(std::string(40, 'n').c_str(), 1u << 20, &done);
    Terminal::now = 1000;
    progress.Tick();
    ASSERT_EQ(Terminal::log.back(), "E:\r" + wide);
    Terminal::columns = 40;
    Terminal::now = 1200;
    progress.Tick();
    EXPECT_EQ(Terminal::log.back(), "E:\r" + counts + std::string(39 - counts.size(), ' ') + "\r" + counts);
    Terminal::columns = 30;
    Report("Added \"x\".\n");
    ASSERT_GE(Terminal::log.size(), 2u);
    EXPECT_EQ(Terminal::log[Terminal::log.size() - 2], "E:\r" + std::string(29, ' ') + "\r");
    Terminal::now = 1400;
    progress.Tick();
  }
  EXPECT_EQ(Terminal::log.back(), "E:\r" + std::string(29, ' ') + "\r");
}

TEST_F(ProgressTest, NothingWhereStandardErrorIsNoTerminal) {
  Terminal::isTerminal = false;
  {
    CProgress progress("Unpacking", 2, 100);
    for (uint64_t t = 0; t < 5000; t += 200) {
      Terminal::now = t;
      progress.Done(1);
      progress.Tick();
    }
    Report("a line\n");
  }
  EXPECT_EQ(Terminal::log, std::vector<std::string>{"O:a line\n"});
}

// A pack of one large file made in one call: the line moves while the file is
// compressed, at one thread and at several (where its one job runs on the calling
// thread too), and standard output is what it is without a terminal.
TEST_F(ProgressTest, TheLineMovesWhileALargeFileIsCompressed) {
  test::TempDir dir;
  test::ByteVector big(24u << 20);
  for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t((i * 2654435761u) >> 11);
  test::WriteBytes(dir.path() / "src" / "big.rMovie", big);
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    PackOptions options;
    options.threads = threads;
    options.level = 1;
    options.singleStream = true;
    auto run = [&](bool terminal) {
      Terminal::isTerminal = terminal;
      Terminal::log.clear();
      Terminal::now = 0;
      Terminal::step = 300;
      EXPECT_TRUE(Pack((dir / "src").c_str(), (dir / "out.arc").c_str(), options));
      std::string out;
      std::vector<std::string> err;
      for (const std::string& entry : Terminal::log) {
        if (entry.compare(0, 2, "O:") == 0) out += entry.substr(2);
        if (entry.compare(0, 2, "E:") == 0 && entry.find('%') != std::string::npos) err.push_back(entry);
      }
      return std::make_pair(out, err);
    };
    auto [plainOut, plainErr] = run(false);
    auto [shownOut, shownErr] = run(true);
    EXPECT_EQ(shownOut, plainOut);
    EXPECT_TRUE(plainErr.empty());
    ASSERT_GE(shownErr.size(), 3u) << "the line did not move during the file";
    EXPECT_NE(shownErr.front(), shownErr.back());
    for (const std::string& line : shownErr) EXPECT_NE(line.find("big.rMovie"), std::string::npos) << line;
  }
}

}  // namespace
