// The tests' type codes against the tool's type table: each named code is the code
// of the row of that name, and the unlisted ones are in no row, so that a test that
// means an unknown type really makes one.
#include "tests/common/TypeCodes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "arc/ResourceTypes.h"

namespace {

TEST(TypeCodes, EachIsItsNamesRowOrInNoRow) {
  struct Case {
    uint32_t code;
    const char* name;  // null: in no row
  };
  const std::vector<Case> cases = {
      {test::kTexture, "rTexture"},
      {test::kModel, "rModel"},
      {test::kMessage, "rMessage"},
      {test::kUnlistedHexNamed, nullptr},
      {test::kUnlistedHostile, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name != nullptr ? c.name : "unlisted");
    const ResourceType* byCode = FindTypeByCode(c.code);
    const ResourceType* byName = nullptr;
    int rowsWithCode = 0;
    for (const ResourceType* row = ResourceTypeTable; row->name != nullptr; ++row) {
      if (c.name != nullptr && byName == nullptr && std::strcmp(row->name, c.name) == 0) byName = row;
      if (row->typeCode == c.code) rowsWithCode += 1;
    }
    if (c.name == nullptr) {
      EXPECT_EQ(byCode, nullptr);
      EXPECT_EQ(rowsWithCode, 0);
    } else {
      ASSERT_NE(byCode, nullptr);
      EXPECT_STREQ(byCode->name, c.name);
      ASSERT_NE(byName, nullptr);
      EXPECT_EQ(byName->typeCode, c.code);
    }
  }
}

}  // namespace
