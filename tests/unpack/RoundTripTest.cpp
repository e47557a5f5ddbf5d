// Unpacking with -keep-unknown and -keep-order and packing the folder again with
// both gives back the same entries, in the same table order, with the same bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "arc/ArcReader.h"
#include "arc/EntryStream.h"
#include "pack/Pack.h"
#include "support/FileHelpers.h"
#include "tests/common/ArcBuilder.h"
#include "tests/common/Operations.h"
#include "tests/common/TestUtil.h"
#include "tests/common/TypeCodes.h"
#include "unpack/Unpack.h"

namespace {

using test::ArcBuilder;
using test::ByteVector;

struct Item {
  std::string name;
  uint32_t typeCode;
  ByteVector content;
  bool operator==(const Item&) const = default;
};

// Every entry of an archive file, in table order, inflated.
std::vector<Item> ReadItems(const std::string& path) {
  std::vector<Item> items;
  CByteBuffer archive;
  EXPECT_TRUE(test::ReadInto(path, archive));
  ArcHeader header;
  TArray<ArcEntry> entries;
  EXPECT_EQ(ReadArcTable(archive, header, entries), ArcReadStatus::Ok);
  for (uint32_t i = 0; i < entries.count; ++i) {
    CByteBuffer output;
    EXPECT_EQ(InflateEntry(archive.data, entries[i], output), StreamStatus::Ok) << i;
    items.push_back({ArcEntryName(entries[i]).text, entries[i].typeCode,
                     ByteVector(output.data, output.data + output.size)});
  }
  return items;
}

class RoundTripTest : public testing::TestWithParam<unsigned> {};

TEST_P(RoundTripTest, KeepOptionsGiveBackTheSameTable) {
  // Not sorted by name, unknown codes among known ones, nested names both ways.
  const std::vector<Item> original = {
      {"zeta", test::kTexture, test::PatternBytes(30000, 1)},
      {"sub\\beta", test::kUnlistedHexNamed, test::PatternBytes(100, 2)},
      {"alpha", test::kModel, test::PatternBytes(5000, 3)},
      {"sub\\alpha", 0x12345678, {}},
      {"deep\\er\\x", 0x004A352B, test::PatternBytes(70000, 4)},
      {"mid", 0xFFFFFFFF, test::PatternBytes(1, 5)},
      {std::string(63, 'n'), test::kTexture, test::PatternBytes(10, 6)},
  };
  ArcBuilder arc;
  for (const Item& item : original) arc.Add(item.name, item.typeCode, item.content, 6);

  test::TempDir root;
  arc.Write(root / "in.arc");
  // The operations' own lines are checked elsewhere.
  UnpackOptions unpackOptions;
  unpackOptions.threads = GetParam();
  unpackOptions.keepUnknown = true;
  unpackOptions.keepOrder = true;
  ASSERT_TRUE(test::RunUnpack(root / "in.arc", root / "tree", unpackOptions).ok);
  PackOptions packOptions;
  packOptions.threads = GetParam();
  packOptions.keepUnknown = true;
  packOptions.keepOrder = true;
  ASSERT_TRUE(test::RunPack(root / "tree", root / "out.arc", packOptions).ok);

  EXPECT_EQ(ReadItems(root / "in.arc"), original);
  EXPECT_EQ(ReadItems(root / "out.arc"), original);
}

INSTANTIATE_TEST_SUITE_P(Threads, RoundTripTest, testing::Values(1u, 8u), test::ThreadsName());

}  // namespace
