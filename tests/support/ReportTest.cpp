// The message sink: printf-style lines of any length reach the active capture
// whole, every conversion the tool's lines use formats as printf formats it, names
// passed as %s arguments stay as they are (with their control characters as `?` where
// standard output is a terminal), and captures nest.
#include "support/Report.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "tests/common/Seams.h"

namespace {

TEST(Report, FormatsWholeLinesIntoTheCapture) {
  const std::string longName(700, 'n');  // past any small fixed buffer
  struct Case {
    const char* what;
    std::function<void()> report;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"plain", [] { Report("Out of memory.\n"); }, "Out of memory.\n"},
      {"a quoted name", [] { Report("Couldn't determine the type of \"%s\".\n", "C:\\a b\\%d.arc"); },
       "Couldn't determine the type of \"C:\\a b\\%d.arc\".\n"},
      {"numbers", [] { Report("%u of %d: %08x\n", 3u, -4, 0xBEEFu); }, "3 of -4: 0000beef\n"},
      {"the table's columns", [] { Report("%10u %10u  %08X  %s%s\n", 7u, 4294967295u, 0x241F5DEBu, "a", ".b"); },
       "         7 4294967295  241F5DEB  a.b\n"},
      {"64-bit counts", [] { Report("%u entries, %llu bytes\n", 2u, 18446744073709551615ull); },
       "2 entries, 18446744073709551615 bytes\n"},
      {"every length and kind",
       [] {
         Report("%hhd %hu %ld %lld %zu %jd %td %c %.1f %5.2e %Lg %o %#x %+d|%-4d|%04d %%\n",
                static_cast<signed char>(-3), static_cast<unsigned short>(65535), -5L, -6LL, size_t(7), intmax_t(8),
                ptrdiff_t(-9), 'z', 2.75, 1500.0, 0.5L, 8u, 255u, 3, 4, 5);
       },
       "-3 65535 -5 -6 7 8 -9 z 2.8 1.50e+03 0.5 10 0xff +3|4   |0005 %\n"},
      {"widths and precisions as arguments", [] { Report("[%*d|%-*d|%.*f|%.*s]\n", 4, 1, -3, 2, 2, 0.375, -1, "all"); },
       "[   1|2  |0.38|all]\n"},
      {"a padded and a cut name", [] { Report("[%6s|%-6s|%.2s]\n", "ab", "cd", "efgh"); }, "[    ab|cd    |ef]\n"},
      // A number as wide as asked, past any small area it could be formatted into.
      {"a wide number", [] { Report("%600u\n", 9u); }, std::string(599, ' ') + "9\n"},
      {"a long line", [&] { Report("Added \"%s\".\n", longName.c_str()); }, "Added \"" + longName + "\".\n"},
      {"a line of 511 bytes", [] { Report("%s\n", std::string(510, 'a').c_str()); }, std::string(510, 'a') + "\n"},
      {"a line of 512 bytes", [] { Report("%s\n", std::string(511, 'b').c_str()); }, std::string(511, 'b') + "\n"},
      {"an empty result", [] { Report("%s", ""); }, ""},
      {"two lines", [] {
         Report("one\n");
         Report("two\n");
       },
       "one\ntwo\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReportCapture capture;
    c.report();
    EXPECT_EQ(capture.text, c.text);
  }
}

// A precision stops the read of a name: the bytes after it need not end in a zero.
TEST(Report, APrecisionReadsNoFurtherThanItSays) {
  const char unterminated[3] = {'x', 'y', 'z'};
  ReportCapture capture;
  Report("[%.3s]\n", unterminated);
  EXPECT_EQ(capture.text, "[xyz]\n");
}

// What reaches standard output, through the platform's seams.
struct Stdout {
  static inline bool isTerminal = false;
  static inline std::string text;
  static bool IsTerminal() { return isTerminal; }
  static bool Write(const char* data, size_t n) {
    text.append(data, n);
    return true;
  }
};

class ReportOnTerminal : public testing::Test {
 protected:
  void SetUp() override {
    calls_.calls().stdoutIsTerminal = &Stdout::IsTerminal;
    calls_.calls().writeStdout = &Stdout::Write;
    Stdout::text.clear();
  }
  test::CallsOverride calls_;
};

// Names with control characters: on a terminal each one is a `?` (C2 9B, U+009B, is
// one character), and the line's own end stays; to a file or a pipe every byte goes.
TEST_F(ReportOnTerminal, ControlCharactersInNamesShowAsQuestionMarksOnATerminalOnly) {
  struct Case {
    const char* what;
    std::string name;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"a newline that forges a line", "zz\".\nEntry \"zz", "zz\".?Entry \"zz"},
      {"an escape sequence", "a\x1b[2J\x1b]0;title\x07" "b", "a?[2J?]0;title?b"},
      {"DEL", "a\x7f" "b", "a?b"},
      {"C1 controls", "a\xc2\x9b" "31mb\xc2\x80\xc2\x9f", "a?31mb??"},
      {"tab and carriage return", "\ta\rb", "?a?b"},
      {"text that is no control", "caf\xc3\xa9 \xc2\xa0\xe5\x9c\xb0\xc2", "caf\xc3\xa9 \xc2\xa0\xe5\x9c\xb0\xc2"},
      {"bytes that are no UTF-8", "\x9b\xc0\x8a\xff", "\x9b\xc0\x8a\xff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool terminal : {true, false}) {
      Stdout::isTerminal = terminal;
      Stdout::text.clear();
      Report("Extracting %s %u\n", c.name.c_str(), 7u);
      EXPECT_EQ(Stdout::text, "Extracting " + (terminal ? c.shown : c.name) + " 7\n") << "terminal: " << terminal;
    }
  }
}

// The tool's own text keeps its tabs and line ends on a terminal, and a capture gets
// the bytes of every name as a file would.
TEST_F(ReportOnTerminal, OwnTextAndCapturesKeepEveryByte) {
  Stdout::isTerminal = true;
  ReportText("Commands:\n\t-unpack\n");
  EXPECT_EQ(Stdout::text, "Commands:\n\t-unpack\n");
  ReportCapture capture;
  Report("Added \"%s\".\n", "a\nb");
  EXPECT_EQ(capture.text, "Added \"a\nb\".\n");
}

TEST(Report, InnerCaptureTakesLinesUntilItEnds) {
  ReportCapture outer;
  Report("a\n");
  {
    ReportCapture inner;
    Report("b\n");
    EXPECT_EQ(inner.text, "b\n");
  }
  Report("c\n");
  EXPECT_EQ(outer.text, "a\nc\n");
}

}  // namespace
