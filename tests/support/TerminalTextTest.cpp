// Text as a terminal shows it: the columns a text takes (wide characters two, marks
// none, bad bytes one), the start that fits some columns without splitting a
// character, and a name shortened in its middle to fit.
#include "support/TerminalText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// U+5730 (a CJK ideograph, wide), U+FF21 (fullwidth A), U+0301 (a combining acute),
// U+00E9 (e acute, one column), U+1F600 (an emoji, wide).
const std::string kIdeograph = "\xe5\x9c\xb0";
const std::string kFullwidthA = "\xef\xbc\xa1";
const std::string kAcute = "\xcc\x81";
const std::string kEAcute = "\xc3\xa9";
const std::string kEmoji = "\xf0\x9f\x98\x80";

TEST(TerminalText, DisplayColumns) {
  struct Case {
    const char* what;
    std::string text;
    size_t columns;
  };
  const std::vector<Case> cases = {
      {"empty", "", 0},
      {"ASCII", "stage\\a01.rTexture", 18},
      {"two-byte letters", kEAcute + kEAcute, 2},
      {"CJK and fullwidth", kIdeograph + "x" + kFullwidthA, 5},
      {"an emoji past the first plane", kEmoji, 2},
      {"a combining mark takes none", "e" + kAcute, 1},
      {"Hangul syllables", "\xea\xb0\x80\xed\x9e\xa3", 4},
      // Each byte of a bad sequence is one column: a lone lead, a stray continuation, an
      // overlong form, a surrogate, a sequence cut at the end.
      {"bytes that are no UTF-8", "\xc3" "a\x80\xc0\xaf\xed\xa0\x80\xe5\x9c", 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DisplayColumns(c.text), c.columns);
  }
}

TEST(TerminalText, FittingStartNeverSplitsACharacter) {
  const std::string text = "ab" + kIdeograph + "c" + kAcute + "d";  // columns: 1 1 2 1 0 1
  struct Case {
    size_t columns;
    size_t bytes;
  };
  const std::vector<Case> cases = {
      {0, 0}, {2, 2}, {3, 2}, {4, 5}, {5, 8}, {6, 9}, {60, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.columns);
    EXPECT_EQ(FittingStart(text, c.columns), c.bytes);
  }
}

TEST(TerminalText, ShortenInMiddle) {
  struct Case {
    const char* what;
    std::string text;
    size_t columns;
    std::string shown;
  };
  const std::string ideographs = kIdeograph + kIdeograph + kIdeograph + kIdeograph + kIdeograph;  // 10 columns
  const std::vector<Case> cases = {
      {"fits as it is", "stage\\a01", 9, "stage\\a01"},
      {"start and end around the dots", "stage\\movies\\intro.rMovie", 13, "stage...Movie"},
      {"the start gets the odd column", "abcdefghij", 8, "abc...ij"},
      {"only the dots", "abcdefghij", 3, "..."},
      {"not even the dots", "abcdefghij", 2, ""},
      {"wide characters are not split", ideographs, 8, kIdeograph + "..." + kIdeograph},
      {"a mark is kept with its letter", "abcdefg" + kAcute + "hij", 8, "abc...ij"},
      {"a mark whose letter is cut goes too", "abcdefghe" + kAcute + "xy", 8, "abc...xy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string shown = ShortenInMiddle(c.text, c.columns);
    EXPECT_EQ(shown, c.shown);
    EXPECT_LE(DisplayColumns(shown), c.columns);
  }
}

}  // namespace
