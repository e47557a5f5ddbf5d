// The header and table checks and the bounds rule (the streams themselves are the stream
// unit's: tests/arc/EntryStreamTest.cpp).
#include "arc/ArcReader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/Report.h"
#include "tests/common/ArcBuilder.h"
#include "tests/common/TestUtil.h"
#include "tests/common/TypeCodes.h"
#include "unpack/OpenArchive.h"

namespace {

using test::ArcBuilder;
using test::ByteVector;
using test::kTexture;

CByteBuffer ToBuffer(const ByteVector& bytes) {
  CByteBuffer buffer;
  EXPECT_TRUE(buffer.Resize(uint32_t(bytes.size())));
  if (!bytes.empty()) std::memcpy(buffer.data, bytes.data(), bytes.size());
  return buffer;
}

struct HeaderCase {
  const char* label;
  ByteVector file;
  ArcReadStatus status;
  uint32_t entries;    // entries read when Ok
  std::string report;  // what opening the archive for an operation prints
};

ByteVector Header(uint32_t magic, uint16_t version, uint16_t count) {
  ArcBuilder arc;
  arc.magic = magic;
  arc.version = version;
  arc.entryCount = count;
  return arc.Build();
}

// An archive of `count` records whose table is cut to `tableBytes` bytes.
ByteVector CutTable(uint16_t count, size_t tableBytes) {
  ArcBuilder arc;
  for (uint16_t i = 0; i < count; ++i) arc.AddRecord("e" + std::to_string(i), kTexture, 1, 1, 0);
  arc.fileSize = 8 + tableBytes;
  return arc.Build();
}

// The checks, and the line an operation prints for each when it opens such a file.
TEST(ArcReaderTest, HeaderAndTableChecks) {
  const std::vector<HeaderCase> cases = {
      {"empty file", {}, ArcReadStatus::ShortHeader, 0, "Failed to read header.\n"},
      {"seven bytes", {'A', 'R', 'C', 0, 4, 0, 0}, ArcReadStatus::ShortHeader, 0, "Failed to read header.\n"},
      // Fewer than 8 bytes is rejected before the magic is looked at.
      {"short garbage", {'X', 'Y', 'Z'}, ArcReadStatus::ShortHeader, 0, "Failed to read header.\n"},
      {"lower-case magic", Header(0x00637261, 4, 0), ArcReadStatus::BadMagic, 0, "Unexpected header fourCC.\n"},
      {"magic without NUL", Header(0x20435241, 4, 0), ArcReadStatus::BadMagic, 0, "Unexpected header fourCC.\n"},
      {"magic first byte", Header(0x00435242, 4, 0), ArcReadStatus::BadMagic, 0, "Unexpected header fourCC.\n"},
      {"version 3", Header(0x00435241, 3, 0), ArcReadStatus::BadVersion, 0, "Expected archive version 4, got 3\n"},
      {"version 5", Header(0x00435241, 5, 0), ArcReadStatus::BadVersion, 0, "Expected archive version 4, got 5\n"},
      {"version 0x0104", Header(0x00435241, 0x0104, 0), ArcReadStatus::BadVersion, 0,
       "Expected archive version 4, got 260\n"},
      {"version 65535", Header(0x00435241, 65535, 0), ArcReadStatus::BadVersion, 0,
       "Expected archive version 4, got 65535\n"},
      {"no entries in 8 bytes", Header(0x00435241, 4, 0), ArcReadStatus::Ok, 0, ""},
      {"one entry, no table", Header(0x00435241, 4, 1), ArcReadStatus::ShortTable, 0, "Failed to read entries.\n"},
      {"65535 entries, no table", Header(0x00435241, 4, 65535), ArcReadStatus::ShortTable, 0,
       "Failed to read entries.\n"},
      {"table one byte short", CutTable(3, 239), ArcReadStatus::ShortTable, 0, "Failed to read entries.\n"},
      {"table exactly there", CutTable(3, 240), ArcReadStatus::Ok, 3, ""},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.label);
    CByteBuffer archive = ToBuffer(c.file);
    ArcHeader header;
    TArray<ArcEntry> entries;
    ArcReadStatus status = ReadArcTable(archive, header, entries);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(entries.count, c.entries);
    test::TempDir dir;
    const std::string path = dir / "in.arc";
    test::WriteBytes(path, c.file);
    CArchiveInput opened;
    ReportCapture capture;
    EXPECT_EQ(OpenArchive(path.c_str(), opened), c.status == ArcReadStatus::Ok);
    EXPECT_EQ(capture.text, c.report);
    EXPECT_EQ(opened.Entries().count, c.entries);
  }
}

TEST(ArcReaderTest, TableIsCopiedFieldByField) {
  ArcBuilder arc;
  arc.AddRecord("stage\\a01", 0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00);
  arc.AddRecord(std::string(64, 'q'), kTexture, 7, 8, 9);
  CByteBuffer archive = ToBuffer(arc.Build());
  ArcHeader header;
  TArray<ArcEntry> entries;
  ASSERT_EQ(ReadArcTable(archive, header, entries), ArcReadStatus::Ok);
  ASSERT_EQ(entries.count, 2u);
  EXPECT_EQ(header.entryCount, 2u);
  EXPECT_STREQ(ArcEntryName(entries[0]).text, "stage\\a01");
  EXPECT_EQ(entries[0].typeCode, 0x11223344u);
  EXPECT_EQ(entries[0].compressedSize, 0x55667788u);
  EXPECT_EQ(entries[0].size, 0x99AABBCCu);
  EXPECT_EQ(entries[0].offset, 0xDDEEFF00u);
  // A full name field has no NUL: all 64 characters, and no more.
  ArcEntryName full(entries[1]);
  EXPECT_EQ(full.length, 64u);
  EXPECT_EQ(std::string(full.text), std::string(64, 'q'));
}

TEST(ArcReaderTest, BoundsWithoutWrapAround) {
  struct BoundsCase {
    uint32_t offset, compressedSize, fileSize;
    bool inBounds;
  };
  const std::vector<BoundsCase> cases = {
      {90, 10, 100, true},                  // ends exactly at the end
      {91, 10, 100, false},                 // one byte past
      {100, 0, 100, true},                  // nothing, at the end
      {101, 0, 100, false},                 // nothing, past the end
      {0, 100, 100, true},                  // the whole file
      {0, 101, 100, false},                 //
      {0xFFFFFFF0u, 0x20, 100, false},      // the 32-bit sum would be 0x10
      {0x10, 0xFFFFFFFFu, 100, false},      // wraps to 0x0F
      {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, false},
      {0, 0xFFFFFFFFu, 0xFFFFFFFFu, true},
  };
  for (const BoundsCase& c : cases) {
    ArcEntry entry{};
    entry.offset = c.offset;
    entry.compressedSize = c.compressedSize;
    EXPECT_EQ(ArcEntryInBounds(entry, c.fileSize), c.inBounds)
        << c.offset << " + " << c.compressedSize << " in " << c.fileSize;
  }
}

}  // namespace
