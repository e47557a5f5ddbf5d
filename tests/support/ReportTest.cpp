// The message sink: printf-style lines of any length reach the active capture
// whole, names passed as %s arguments stay as they are, and captures nest.
#include "support/Report.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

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
      {"a long line", [&] { Report("Added \"%s\".\n", longName.c_str()); }, "Added \"" + longName + "\".\n"},
      // Report formats into 512 bytes on its stack and takes the heap for more.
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
