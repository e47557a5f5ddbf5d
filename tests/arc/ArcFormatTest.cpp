// Which stored names may be written under the output folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arc/ArcFormat.h"

namespace {

struct NameCase {
  std::string name;
  bool safe;
};

TEST(ArcFormatTest, DotDotPieceBetweenEitherSeparatorIsUnsafe) {
  const std::vector<NameCase> cases = {
      {"..", false},
      {"..\\x", false},
      {"../x", false},
      {"a\\..\\b", false},
      {"a/../b", false},
      {"a\\../b", false},
      {"a\\..", false},
      {"a/..", false},
      {"\\..\\", false},
      {"a\\\\..\\\\b", false},
      // Only a piece of exactly two dots climbs out.
      {".", true},
      {"...", true},
      {"..a", true},
      {"a..", true},
      {".\\a", true},
      {"a..b\\c", true},
      {"", true},
      {"\\x", true},
      {"/x", true},
      {"stage\\a01", true},
      {std::string(64, 'n'), true},
      {std::string(61, 'n') + "\\..", false},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(IsSafeEntryName(c.name.data(), uint32_t(c.name.size())), c.safe) << '"' << c.name << '"';
  }
}

TEST(ArcFormatTest, OnlyTheGivenLengthIsLookedAt) {
  // The record may hold anything after the name's end; a `..` there does not count.
  const char field[] = "ab\\..";
  EXPECT_TRUE(IsSafeEntryName(field, 3));
  EXPECT_FALSE(IsSafeEntryName(field, 5));
}

TEST(ArcFormatTest, DeviceNamesAreUnsafeOnlyWhereTheSystemHasThem) {
#ifdef _WIN32
  const bool deviceSafe = false;
#else
  const bool deviceSafe = true;
#endif
  const std::vector<std::string> devices = {"CON",    "con",    "a\\NUL",  "prn/x",       "Aux",         "COM1",
                                            "lpt9",   "nul.txt", "CONIN$", "conout$.txt", "a\\Conin$.x\\b", "CONOUT$ "};
  for (const std::string& name : devices) {
    EXPECT_EQ(IsSafeEntryName(name.data(), uint32_t(name.size())), deviceSafe) << name;
  }
  const std::vector<std::string> ordinary = {"CONSOLE", "COM0", "COM10", "LPT", "xNUL", "a\\CON1", "CONIN", "CONOUT$$",
                                             "CONIN$x", "xCONOUT$"};
  for (const std::string& name : ordinary) {
    EXPECT_TRUE(IsSafeEntryName(name.data(), uint32_t(name.size()))) << name;
  }
}

// Windows keeps a file of another name than the one given, or none, when a piece holds
// a character its names may not hold (a colon names a stream of another file) or, as a
// folder, ends in a dot or a space (which it drops). Elsewhere these are plain names.
TEST(ArcFormatTest, PiecesWindowsCannotHoldAsGivenAreUnsafeThere) {
#ifdef _WIN32
  const bool windows = true;
#else
  const bool windows = false;
#endif
  struct HoldCase {
    std::string name;
    bool safeOnWindows;
    bool safeElsewhere = true;
  };
  const std::vector<HoldCase> cases = {
      {"a:b", false},
      {"dir\\a:b", false},
      {"c:\\x", false},
      {"a<b", false},
      {"a>b", false},
      {"say \"hi\"", false},
      {"a|b", false},
      {"what?", false},
      {"*", false},
      {"tab\there", false},
      {"ctl\x01", false},
      {"ctl\x1F\\x", false},
      {"ver1.\\tex", false},
      {"ver1..\\tex", false},
      {"space \\tex", false},
      {"a\\...\\b", false},
      {"a/b. ./c", false},
      // The last piece is a file's name, and its type's extension follows it.
      {"tex.", true},
      {"tex ", true},
      {"...", true},
      {"a\\b..", true},
      // `.` is judged as it always was; `..` stays unsafe everywhere.
      {".\\x", true},
      {"a\\.\\b", true},
      {"a\\..\\b", false, false},
      {" lead\\x", true},
      {"a.b\\c", true},
      {"\x7F\\x", true},
      {"a\\\\b", true},
  };
  for (const HoldCase& c : cases) {
    EXPECT_EQ(IsSafeEntryName(c.name.data(), uint32_t(c.name.size())), windows ? c.safeOnWindows : c.safeElsewhere)
        << testing::PrintToString(c.name);
  }
}

}  // namespace
