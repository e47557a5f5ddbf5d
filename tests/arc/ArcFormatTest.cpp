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
      {"a\\...\\b", true},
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
  const std::vector<std::string> devices = {"CON", "con", "a\\NUL", "prn/x", "Aux", "COM1", "lpt9", "nul.txt"};
  for (const std::string& name : devices) {
    EXPECT_EQ(IsSafeEntryName(name.data(), uint32_t(name.size())), deviceSafe) << name;
  }
  const std::vector<std::string> ordinary = {"CONSOLE", "COM0", "COM10", "LPT", "xNUL", "a\\CON1"};
  for (const std::string& name : ordinary) {
    EXPECT_TRUE(IsSafeEntryName(name.data(), uint32_t(name.size()))) << name;
  }
}

}  // namespace
