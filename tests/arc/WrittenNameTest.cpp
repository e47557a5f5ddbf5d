// The written name of an entry: its stored name as text with `\` between the pieces that
// name folders, a dot and its type name (or code).
#include "arc/WrittenName.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/common/TypeCodes.h"

namespace {

ArcEntry Entry(const std::string& name, uint32_t typeCode) {
  ArcEntry entry;
  std::memset(&entry, 0, sizeof entry);
  std::memcpy(entry.name, name.data(), std::min<size_t>(name.size(), kArcNameSize));
  entry.typeCode = typeCode;
  return entry;
}

TEST(WrittenNameTest, IsTheStoredNameWithItsTypeAsTheExtension) {
  struct Case {
    std::string stored;
    uint32_t typeCode;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"stage\\a01", test::kTexture, "stage\\a01.rTexture"},
      {"stage/a01", test::kTexture, "stage\\a01.rTexture"},
      {"a\\\\b", test::kModel, "a\\b.rModel"},
      {"\\top", test::kModel, "top.rModel"},
      {".\\x", test::kModel, "x.rModel"},
      {"a\\.\\b", test::kModel, "a\\b.rModel"},
      {"misc\\x", 0x0ABCDEF0, "misc\\x.0ABCDEF0"},
      {"", test::kTexture, ".rTexture"},
      {"dir\\", test::kTexture, "dir\\.rTexture"},
      {"a.b", test::kModel, "a.b.rModel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    std::string written;
    EXPECT_TRUE(WrittenName(Entry(c.stored, c.typeCode), &written));
    EXPECT_EQ(written, c.written);
  }
}

}  // namespace
