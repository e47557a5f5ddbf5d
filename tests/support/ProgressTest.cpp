// The progress line, through the platform's console seams and a clock of the test's
// own: nothing before about a second, then one line rewritten in place at most ten
// times a second, cleared before every message line and at the end; nothing at all
// where standard error is no terminal; and standard output the same either way.
#include "support/Progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pack/Pack.h"
#include "platform/Platform.h"
#include "support/Report.h"
#include "tests/common/ArcBuilder.h"
#include "tests/common/Seams.h"
#include "tests/common/TestUtil.h"

namespace {

// What reaches the terminal, in order: "E:" for standard error, "O:" for standard
// output; and the clock.
struct Terminal {
  static inline bool isTerminal = true;
  static inline std::vector<std::string> log;
  static inline uint64_t now = 0;
  static inline uint64_t step = 0;  // the clock moves on by this much at each look
  static bool IsTerminal() { return isTerminal; }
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
    CProgress::TestClock() = &Terminal::Clock;
    Terminal::isTerminal = true;
    Terminal::log.clear();
    Terminal::now = 0;
    Terminal::step = 0;
  }
  void TearDown() override { CProgress::TestClock() = nullptr; }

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

// A pack of one large file made in one call, on one thread: the line moves while the
// file is compressed, and standard output is what it is without a terminal.
TEST_F(ProgressTest, TheLineMovesWhileALargeFileIsCompressed) {
  test::TempDir dir;
  test::ByteVector big(24u << 20);
  for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t((i * 2654435761u) >> 11);
  test::WriteBytes(dir.path() / "src" / "big.rMovie", big);
  PackOptions options;
  options.threads = 1;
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

}  // namespace
