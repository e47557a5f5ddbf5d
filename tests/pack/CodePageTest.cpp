// Packing and unpacking on Windows under the system code page the run has (the Windows
// test run goes again under 932 and 1251): names the code page holds become entry names
// in its bytes and come back as they were; a file whose name it cannot hold is reported,
// never left out without a word; an entry name whose bytes the code page cannot read is
// passed over as unsafe, and its pieces are found in the text the code page gives it;
// the codes of one character come back as the code Windows chooses; and folders named
// outside the code page, or past 260 characters, work as source, output and archive
// paths.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "arc/ArcFormat.h"
#include "arc/ArcReader.h"
#include "support/FileHelpers.h"
#include "tests/common/ArcBuilder.h"
#include "tests/common/Operations.h"
#include "tests/common/TestUtil.h"
#include "tests/common/TypeCodes.h"

namespace {

namespace fs = std::filesystem;

// UTF-8 text as a path std::filesystem takes on Windows.
fs::path P(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

struct Name {
  const char* text;  // UTF-8
  // The name's bytes in the code pages the tests run under; empty: it holds no such name.
  std::string cp1252;
  std::string cp1251;
  std::string cp932;
};

const std::vector<Name>& Names() {
  static const std::vector<Name> names = {
      {"plain", "plain", "plain", "plain"},
      {"caf\xC3\xA9", "caf\xE9", "", ""},                                                // café
      {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "", "\xCF\xF0\xE8\xE2\xE5\xF2",  // Привет
       "\x84\x50\x84\x82\x84\x79\x84\x72\x84\x75\x84\x84"},
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "", "", "\x93\xFA\x96\x7B\x8C\xEA"},       // 日本語
      {"\xC5\x82\xC3\xB3" "d" "\xC5\xBA", "", "", ""},                                          // łódź
  };
  return names;
}

// The name's bytes under the run's code page; false when it has none or the code page
// is not one the table knows.
bool BytesIn(const Name& name, std::string* bytes) {
  switch (GetACP()) {
    case 1252:
      *bytes = name.cp1252;
      break;
    case 1251:
      *bytes = name.cp1251;
      break;
    case 932:
      *bytes = name.cp932;
      break;
    default:
      return false;
  }
  return !bytes->empty();
}

bool KnownCodePage() {
  unsigned cp = GetACP();
  return cp == 1252 || cp == 1251 || cp == 932;
}

struct Entry {
  std::string name;  // the raw bytes of the name field
  uint32_t typeCode;
};

std::vector<Entry> TableOf(const std::string& path) {
  CByteBuffer archive;
  EXPECT_TRUE(test::ReadInto(P(path), archive));
  ArcHeader header;
  TArray<ArcEntry> entries;
  EXPECT_EQ(ReadArcTable(archive, header, entries), ArcReadStatus::Ok);
  std::vector<Entry> result;
  for (uint32_t i = 0; i < entries.count; ++i) result.push_back({ArcEntryName(entries[i]).text, entries[i].typeCode});
  return result;
}

TEST(PackCodePageTest, NamesTheCodePageHoldsRoundTripAndTheOthersAreReported) {
  if (!KnownCodePage()) GTEST_SKIP() << "no names table for code page " << GetACP();
  SCOPED_TRACE(testing::Message() << "code page " << GetACP());
  // The scratch folder itself is named outside every code page: source, archive and
  // output all live in it.
  test::TempDir scratch;
  const std::string root = scratch.str() + "/\xC5\x82\xE2\x9A\xA1 mods";  // "ł⚡ mods"
  const std::string source = root + "/src";
  std::vector<std::string> expected;
  std::vector<Entry> entries;
  for (const Name& name : Names()) {
    // A folder and a file of each name; the listing's order is the names' (upper
    // case first), which the expectations take from the sorted list below.
    test::WriteAll(P(source) / P(std::string(name.text) + ".rTexture"), name.text);
  }
  test::PackRun packed = test::RunPack(source, root + "/out.arc");
  size_t added = 0;
  for (const Name& name : Names()) {
    std::string bytes;
    std::string file = std::string(name.text) + ".rTexture";
    bool held = BytesIn(name, &bytes);
    std::string line = held ? "Added \"" + file + "\"." : "Couldn't load \"" + source + "\\" + file + "\".";
    EXPECT_NE(std::find(packed.lines.begin(), packed.lines.end(), line), packed.lines.end()) << line;
    if (held) {
      added += 1;
      entries.push_back({bytes, test::kTexture});
    }
  }
  EXPECT_EQ(packed.lines.size(), Names().size() + 1) << "a line for every file, then the archive's";
  EXPECT_FALSE(packed.ok) << "some names cannot be held";
  EXPECT_EQ(packed.entries, added);
  std::vector<Entry> table = TableOf(root + "/out.arc");
  ASSERT_EQ(table.size(), added);
  for (const Entry& want : entries) {
    bool found = false;
    for (const Entry& got : table) found = found || got.name == want.name;
    EXPECT_TRUE(found) << "an entry name is not the code page's bytes";
  }

  // Back out into a folder named outside the code page: every name as it was.
  const std::string out = root + "/\xE2\x9A\xA1out";
  test::UnpackRun unpacked = test::RunUnpack(root + "/out.arc", out);
  EXPECT_TRUE(unpacked.ok);
  EXPECT_EQ(unpacked.lines.size(), added);
  for (const Name& name : Names()) {
    std::string bytes;
    if (!BytesIn(name, &bytes)) continue;
    EXPECT_EQ(test::ReadAll(P(out) / P(std::string(name.text) + ".rTexture")), name.text) << name.text;
  }
  // And packed again, the same archive.
  EXPECT_TRUE(test::RunPack(out, root + "/again.arc").ok);
  EXPECT_TRUE(test::ReadBytes(P(root + "/again.arc")) == test::ReadBytes(P(root + "/out.arc")));
  // The listing shows the names as text.
  test::InspectRun listed = test::RunList(root + "/out.arc");
  EXPECT_TRUE(listed.ok);
  for (const Name& name : Names()) {
    std::string bytes;
    if (!BytesIn(name, &bytes)) continue;
    bool shown = false;
    for (const std::string& line : listed.lines) shown = shown || line.find(std::string(name.text) + ".rTexture") != std::string::npos;
    EXPECT_TRUE(shown) << name.text;
  }
}

TEST(UnpackCodePageTest, AnEntryNameTheCodePageCannotReadIsPassedOver) {
  if (GetACP() != 932) GTEST_SKIP() << "every byte is a character under code page " << GetACP();
  test::TempDir dir;
  test::ArcBuilder arc;
  arc.Add("\x82", test::kTexture, test::Bytes("lone lead byte"));   // a lead byte with nothing after it
  arc.Add("a\x82 b", test::kTexture, test::Bytes("no trail byte"));  // a lead byte before a space
  arc.Add("ok", test::kTexture, test::Bytes("fine"));
  arc.Write(dir / "in.arc");
  test::UnpackRun unpacked = test::RunUnpack(dir / "in.arc", dir / "out");
  const std::vector<std::string>& lines = unpacked.lines;
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("has an unsafe name, skipping."), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("has an unsafe name, skipping."), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2], "Extracting ok");
  EXPECT_TRUE(unpacked.ok);
  EXPECT_EQ(test::ListFiles(dir.path() / "out"), std::vector<std::string>{"ok.rTexture"});
  test::InspectRun verified = test::RunVerify(dir / "in.arc", 2);
  EXPECT_FALSE(verified.ok);
  ASSERT_FALSE(verified.lines.empty());
  EXPECT_EQ(verified.lines.back(), "3 entries checked, 2 bad.");
}

// The pieces of an entry name are found in the text the code page gives it. Under 932
// the second byte of ソ (83 5C) and of 表 (95 5C) is no separator, and that of ポ (83 7C)
// no `|`; under 1252 and 1251 each of those bytes is a character of its own, and a
// `\` or a `|` is what it looks like. What is unsafe stays unsafe under either reading.
TEST(UnpackCodePageTest, PiecesAreFoundInTheTextOfTheCodePage) {
  if (!KnownCodePage()) GTEST_SKIP() << "no names table for code page " << GetACP();
  SCOPED_TRACE(testing::Message() << "code page " << GetACP());
  const bool dbcs = GetACP() == 932;
  struct Case {
    std::string bytes;
    bool safe;  // under the run's code page
  };
  const std::vector<Case> cases = {
      {"\x83\x5C" "CON", dbcs},  // ソCON, or a folder and the console
      {"\x95\x5C" "NUL", dbcs},  // 表NUL
      {"d\\\x95\x5C" "aux", dbcs},  // d\表aux
      {"a\x83\x7C", dbcs},  // aポ, or a `|`
      {"\x95\x5C..\\x", false},  // 表..\x: its piece ends in a dot, or a `..` piece
      {"\x95\x5C\\..\\x", false},  // 表\..\x: a real separator after the character
      {"\x93\xFA\x96\x7B", true},  // 日本, or four characters
  };
  test::TempDir dir;
  test::ArcBuilder arc;
  for (const Case& c : cases) arc.Add(c.bytes, test::kTexture, test::Bytes(c.bytes));
  arc.Write(dir / "in.arc");
  std::vector<std::string> expected;
  size_t unsafe = 0;
  for (const Case& c : cases) {
    std::string text = test::EntryText(c.bytes);
    expected.push_back(c.safe ? "Extracting " + text : "Entry \"" + text + "\" has an unsafe name, skipping.");
    unsafe += c.safe ? 0 : 1;
  }
  const std::string out = dir / "out";
  test::UnpackRun unpacked = test::RunUnpack(dir / "in.arc", out);
  EXPECT_EQ(unpacked.lines, expected);
  EXPECT_TRUE(unpacked.ok);
  for (const Case& c : cases) {
    if (!c.safe) continue;
    std::string text = test::EntryText(c.bytes);
    std::replace(text.begin(), text.end(), '\\', '/');
    EXPECT_EQ(test::ReadAll(P(out) / P(text + ".rTexture")), c.bytes) << text;
  }
  test::InspectRun verified = test::RunVerify(dir / "in.arc", 2);
  EXPECT_EQ(verified.ok, unsafe == 0);
  ASSERT_FALSE(verified.lines.empty());
  EXPECT_EQ(verified.lines.back(), std::to_string(cases.size()) + " entries checked, " + std::to_string(unsafe) + " bad.");

  // Packed again, every file is an entry of its own bytes.
  test::PackRun again = test::RunPack(out, dir / "again.arc");
  EXPECT_TRUE(again.ok) << (again.lines.empty() ? "" : again.lines.front());
  std::vector<std::string> packed;
  for (const Entry& entry : TableOf(dir / "again.arc")) packed.push_back(entry.name);
  std::vector<std::string> safe;
  for (const Case& c : cases) {
    if (c.safe) safe.push_back(c.bytes);
  }
  std::sort(packed.begin(), packed.end());
  std::sort(safe.begin(), safe.end());
  EXPECT_EQ(packed, safe);
}

// Code page 932 has two or three codes for some characters (NEC's and IBM's); a file
// name holds the character, so a round trip gives the code Windows chooses for it, as
// the README's Windows section says.
TEST(PackCodePageTest, TheCodesOfOneCharacterComeBackAsTheCodeWindowsChooses) {
  if (GetACP() != 932) GTEST_SKIP() << "every character has one code under code page " << GetACP();
  struct Case {
    std::string stored;
    std::string packed;
  };
  const std::vector<Case> cases = {
      {"\xED\x40", "\xFA\x5C"},  // 纊, NEC-selected IBM and IBM
      {"\x87\x54", "\x87\x54"},  // Ⅰ, NEC row 13 ...
      {"\xFA\x4A", "\x87\x54"},  // ... and IBM
      {"\xEE\xF9", "\x81\xCA"},  // ￢, NEC-selected IBM
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.stored));
    test::TempDir dir;
    test::ArcBuilder arc;
    arc.Add(c.stored, test::kTexture, test::Bytes("one character"));
    arc.Write(dir / "in.arc");
    ASSERT_TRUE(test::RunUnpack(dir / "in.arc", dir / "out").ok);
    ASSERT_TRUE(test::RunPack(dir / "out", dir / "again.arc").ok);
    std::vector<Entry> table = TableOf(dir / "again.arc");
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].name, c.packed);
  }
}

TEST(PackCodePageTest, PathsPastTwoHundredSixtyCharactersWork) {
  test::TempDir scratch;
  std::string deep = scratch.str();
  while (deep.size() < 300) deep += "/folder-with-a-long-name-" + std::to_string(deep.size());
  const std::string source = deep + "/src";
  test::WriteAll(P(source) / "sub" / P(std::string(40, 'n') + ".rModel"), "deep");
  const std::string archive = deep + "/" + std::string(60, 'a') + ".arc";
  test::PackRun packed = test::RunPack(source, archive);
  EXPECT_TRUE(packed.ok) << (packed.lines.empty() ? "" : packed.lines.front());
  const std::string out = deep + "/" + std::string(60, 'o');
  test::UnpackRun unpacked = test::RunUnpack(archive, out);
  EXPECT_TRUE(unpacked.ok) << (unpacked.lines.empty() ? "" : unpacked.lines.back());
  EXPECT_EQ(test::ReadAll(P(out) / "sub" / P(std::string(40, 'n') + ".rModel")), "deep");
}

}  // namespace

#endif  // _WIN32
