// The type table's hash and its lookups: the case-folded hash with sign-copying
// shifts, the in-place cut of an extension, a file name's type as pack reads it, and
// the code-to-name walk.
#include "arc/ResourceTypes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// The hash written out again from its description, independently of the tool's
// code: one-at-a-time over upper-cased bytes taken unsigned, on a signed 32-bit
// accumulator whose right shifts copy the sign bit. Multiplications are written as
// the shifts and adds they stand for, so the two versions share no arithmetic.
uint32_t ReferenceHash(const std::string& text) {
  int64_t h = 0;  // always kept in the signed 32-bit range
  auto wrap = [](int64_t v) { return int64_t(int32_t(uint32_t(uint64_t(v)))); };
  auto shiftRightArithmetic = [](int64_t v, int bits) {
    // Floor division by 2^bits is what a sign-copying shift does.
    int64_t d = int64_t(1) << bits;
    return v >= 0 ? v / d : -((-v + d - 1) / d);
  };
  for (unsigned char c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - ('a' - 'A'));
    h = wrap(h + c);
    h = wrap(h + h * 1024);
    h = wrap(h ^ shiftRightArithmetic(h, 6));
  }
  h = wrap(h * 8 + h);
  h = wrap(h ^ shiftRightArithmetic(h, 11));
  h = wrap(h * 32768 + h);
  return uint32_t(h);
}

TEST(NameHash, CheckValueAndEmptyTexts) {
  struct Case {
    const char* text;
    uint32_t hash;
  };
  const std::vector<Case> cases = {
      {"abc", 0x178856E1u},
      {"ABC", 0x178856E1u},
      {"aBc", 0x178856E1u},
      {"", 0u},
      {nullptr, 0u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    EXPECT_EQ(NameHash(c.text), c.hash);
  }
}

TEST(NameHash, MatchesReferenceOnNamesAndHighBytes) {
  // Texts whose bytes reach 0x80 and above (added as 128..255, not negative), long
  // texts that drive the accumulator negative, and every row's name.
  std::vector<std::string> texts = {
      "\xE9", "caf\xE9", "\x80\xFF\x7F", "\xFF\xFF\xFF\xFF", "z", "Z", "@[`{",
      "rHavokLinkCollisionLayout.rHavokLinkCollisionLayout", std::string(300, 'q'),
  };
  for (const ResourceType* row = ResourceTypeTable; row->name != nullptr; ++row) texts.push_back(row->name);
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(NameHash(text.c_str()), ReferenceHash(text));
  }
  // Only a..z fold: the bytes next to them stay apart from their neighbours.
  EXPECT_NE(NameHash("@"), NameHash("`"));
  EXPECT_NE(NameHash("["), NameHash("{"));
  EXPECT_NE(NameHash("\xE9"), NameHash("\xC9"));  // no folding beyond ASCII
}

TEST(ResourceTypeTable, SixtyNineRowsWithDistinctNonzeroHashesAfterInit) {
  InitResourceTypes();
  std::set<uint32_t> hashes;
  std::set<uint32_t> codes;
  int rows = 0;
  for (const ResourceType* row = ResourceTypeTable; row->name != nullptr; ++row, ++rows) {
    SCOPED_TRACE(row->name);
    EXPECT_NE(row->nameHash, 0u);
    EXPECT_EQ(row->nameHash, NameHash(row->name));
    EXPECT_NE(row->typeCode, 0u);
    hashes.insert(row->nameHash);
    codes.insert(row->typeCode);
  }
  EXPECT_EQ(rows, kResourceTypeCount);
  EXPECT_EQ(hashes.size(), size_t(kResourceTypeCount));
  EXPECT_EQ(codes.size(), size_t(kResourceTypeCount));
  const ResourceType& end = ResourceTypeTable[kResourceTypeCount];
  EXPECT_EQ(end.name, nullptr);
  EXPECT_EQ(end.typeCode, 0u);
  EXPECT_EQ(end.nameHash, 0u);
  // The first and last rows in their places.
  EXPECT_STREQ(ResourceTypeTable[0].name, "cResource");
  EXPECT_STREQ(ResourceTypeTable[kResourceTypeCount - 1].name, "rEffectList");
  EXPECT_EQ(ResourceTypeTable[kResourceTypeCount - 1].typeCode, 0x294488A8u);
}

TEST(FindTypeByExtension, CutsTheNameAndMapsTheExtension) {
  InitResourceTypes();
  struct Case {
    const char* name;
    uint32_t code;
    const char* left;  // the text after the call
  };
  const std::vector<Case> cases = {
      {"foo.rTexture", 0x3CAD8076u, "foo"},
      {"foo.RTEXTURE", 0x3CAD8076u, "foo"},
      {"foo.rtexture", 0x3CAD8076u, "foo"},
      {"foo.arc", 0u, "foo"},
      {"foo.", 0u, "foo"},
      {"foo", 0u, "foo"},
      {"dir.old\\model.rModel", 0x1041BD9Eu, "dir.old\\model"},
      {"dir.old/model.rModel", 0u, "dir"},
      {"model.tar.rModel", 0u, "model"},
      {".rTexture", 0x3CAD8076u, ""},
      {"sub\\.rModel", 0x1041BD9Eu, "sub\\"},
      {"a\\b.c\\d.cResource", 0x004A352Bu, "a\\b.c\\d"},
      {"sub\\foo", 0u, "sub\\foo"},
      {"sub\\", 0u, "sub\\"},
      {"stage\\a01.rEffectList", 0x294488A8u, "stage\\a01"},
      {"x.rModel ", 0u, "x"},  // a trailing space is part of the extension
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = c.name;
    text.push_back('\0');  // room and a terminator, as a scanner's pool holds it
    EXPECT_EQ(FindTypeByExtension(text.data()), c.code);
    EXPECT_STREQ(text.c_str(), c.left);
  }
}

TEST(FindTypeByExtension, EveryRowNameMapsBackToItsCodeInAnyCase) {
  InitResourceTypes();
  for (const ResourceType* row = ResourceTypeTable; row->name != nullptr; ++row) {
    std::string lower = row->name;
    std::string upper = row->name;
    for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
    for (char& c : upper) c = (c >= 'a' && c <= 'z') ? char(c - 32) : c;
    for (const std::string& ext : {std::string(row->name), lower, upper}) {
      std::string text = "sub\\file." + ext;
      SCOPED_TRACE(text);
      EXPECT_EQ(FindTypeByExtension(text.data()), row->typeCode);
      EXPECT_STREQ(text.c_str(), "sub\\file");
    }
  }
}

// How pack reads a file's name: the first dot's extension as before, then the last
// dot's, each as a type name and (with keep-unknown) as 8 hex digits.
TEST(TypeOfFileName, TakesTheFirstDotThenTheLastDot) {
  InitResourceTypes();
  struct Case {
    const char* name;
    bool keepUnknown;
    uint32_t code;      // 0: no type
    const char* entry;  // the entry name it gives (unused without a type)
  };
  const std::vector<Case> cases = {
      // The first dot's type, as FindTypeByExtension gives it.
      {"foo.rTexture", false, 0x3CAD8076u, "foo"},
      {"dir.old\\model.RMODEL", false, 0x1041BD9Eu, "dir.old\\model"},
      {".rTexture", false, 0x3CAD8076u, ""},
      {"sub\\.rModel", false, 0x1041BD9Eu, "sub\\"},
      // The last dot's, when the first gives none.
      {"a.b.rModel", false, 0x1041BD9Eu, "a.b"},
      {"model.tar.rModel", false, 0x1041BD9Eu, "model.tar"},
      {"a01.orig.rTexture", false, 0x3CAD8076u, "a01.orig"},
      {"x.rTexture.rTexture", false, 0x3CAD8076u, "x.rTexture"},
      {"c..rModel", false, 0x1041BD9Eu, "c."},
      {"sub\\.hidden.rModel", false, 0x1041BD9Eu, "sub\\.hidden"},
      {"a.b.c.rmodel", false, 0x1041BD9Eu, "a.b.c"},
      {"d.old\\e.f.rModel", false, 0x1041BD9Eu, "d.old\\e.f"},
      // No type at either dot.
      {"d.rModel.bak", false, 0u, ""},
      {"a.b.", false, 0u, ""},
      {"foo.arc", false, 0u, ""},
      {"foo", false, 0u, ""},
      {"foo.", false, 0u, ""},
      {"dir.rModel\\file", false, 0u, ""},
      {"a.b.0ABCDEF0", false, 0u, ""},
      // Eight hex digits with keep-unknown: after the first dot before any last-dot
      // type, after the last dot when nothing else gives one.
      {"a.0ABCDEF0", true, 0x0ABCDEF0u, "a"},
      {"a.3CAD8076", true, 0x3CAD8076u, "a"},
      {"v1.2.0ABCDEF0", true, 0x0ABCDEF0u, "v1.2"},
      {"x.rModel.0abcdef0", true, 0x0ABCDEF0u, "x.rModel"},
      {"x.0ABCDEF0.rModel", true, 0x1041BD9Eu, "x.0ABCDEF0"},
      {"a.b.rModel", true, 0x1041BD9Eu, "a.b"},
      {"a.0ABC.DEF0", true, 0u, ""},
      {"a.b.00000000", true, 0u, ""},
      {"a.b.0ABCDEF01", true, 0u, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.keepUnknown ? " with" : " without") + " keep-unknown");
    FileNameType typed = TypeOfFileName(c.name, c.keepUnknown);
    EXPECT_EQ(typed.typeCode, c.code);
    if (c.code != 0) {
      EXPECT_EQ(std::string(c.name, typed.nameLength), c.entry);
    } else {
      EXPECT_EQ(typed.nameLength, std::strlen(c.name));
    }
  }
}

TEST(FindTypeByCode, FindsRowsAndNothingForZeroOrUnknown) {
  struct Case {
    uint32_t code;
    const char* name;  // null: none
  };
  const std::vector<Case> cases = {
      {0u, nullptr},
      {0x004A352Bu, "cResource"},
      {0x3CAD8076u, "rTexture"},
      {0x294488A8u, "rEffectList"},
      {0x1041BD9Eu, "rModel"},
      {0x12345678u, nullptr},
      {0xFFFFFFFFu, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const ResourceType* row = FindTypeByCode(c.code);
    if (c.name == nullptr) {
      EXPECT_EQ(row, nullptr);
    } else {
      ASSERT_NE(row, nullptr);
      EXPECT_STREQ(row->name, c.name);
      EXPECT_EQ(row->typeCode, c.code);
    }
  }
  // Every row is reachable by its own code.
  for (const ResourceType* row = ResourceTypeTable; row->name != nullptr; ++row) {
    EXPECT_EQ(FindTypeByCode(row->typeCode), row);
  }
}

}  // namespace
