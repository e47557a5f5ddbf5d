// Fuzz target for the archive reader: the header and table checks, then for every
// entry the bounds check and, for entries within the file, both ways of reading a
// stream (checking it and inflating it). Each result is compared with a plain
// reading of the same bytes, so a check that lets a bad entry through, or one that
// refuses a good one, aborts as well as any memory fault does.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "arc/ArcFormat.h"
#include "arc/ArcReader.h"
#include "arc/EntryStream.h"
#include "arc/ResourceTypes.h"
#include "support/AllocTable.h"
#include "support/Report.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "ArcReaderFuzz: %s\n", what);
  std::abort();
}

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// The status the header and table of these bytes call for.
ArcReadStatus ExpectedStatus(const uint8_t* data, size_t size) {
  if (size < 8) return ArcReadStatus::ShortHeader;
  if (Le32(data) != kArcMagic) return ArcReadStatus::BadMagic;
  if (Le16(data + 4) != kArcVersion) return ArcReadStatus::BadVersion;
  if (size < 8 + 80 * size_t(Le16(data + 6))) return ArcReadStatus::ShortTable;
  return ArcReadStatus::Ok;
}

// Whether a piece of the name between `\` or `/` separators is `..`.
bool HasDotDotPiece(const char* name, uint32_t length) {
  uint32_t start = 0;
  for (uint32_t i = 0; i <= length; ++i) {
    if (i < length && name[i] != '\\' && name[i] != '/') continue;
    if (i - start == 2 && name[start] == '.' && name[start + 1] == '.') return true;
    start = i + 1;
  }
  return false;
}

// Inflates with zlib's one-shot helper, with room for one byte more than size: true
// when the stream ends having produced exactly size bytes, and then their bytes in
// out. (Given no room at all, the helper inflates into a byte of its own and reports
// 0 bytes whatever the stream holds, so it always gets room.)
bool ReferenceInflate(const uint8_t* stream, uint32_t length, uint32_t size, std::vector<uint8_t>& out) {
  out.assign(size_t(size) + 1, 0);
  uLongf produced = uLongf(size) + 1;
  uLong consumed = length;
  int result = uncompress2(out.data(), &produced, stream, &consumed);
  out.resize(size);
  return result == Z_OK && produced == size;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  InstallDefaultAllocFunctions();
  InitResourceTypes();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CByteBuffer archive;
  if (!archive.Resize(uint32_t(size))) Fail("no memory for the input");
  if (size != 0) std::memcpy(archive.data, data, size);

  ArcHeader header;
  TArray<ArcEntry> entries;
  ArcReadStatus status = ReadArcTable(archive, header, entries);
  if (status != ExpectedStatus(data, size)) Fail("header or table status differs from the bytes");
  if (status != ArcReadStatus::Ok) {
    if (entries.count != 0) Fail("entries left after a failed read");
    return 0;
  }
  if (entries.count != header.entryCount) Fail("entry count differs from the header");
  if (entries.count != 0 && std::memcmp(entries.data, data + 8, size_t(entries.count) * sizeof(ArcEntry)) != 0) {
    Fail("table differs from the bytes");
  }

  CByteBuffer output;
  std::vector<uint8_t> expected;
  for (uint32_t i = 0; i < entries.count; ++i) {
    const ArcEntry& entry = entries[i];
    ArcEntryName name(entry);
    if (name.length > kArcNameSize || name.text[name.length] != 0 || std::strlen(name.text) != name.length) {
      Fail("entry name not cut at its first NUL or at 64 bytes");
    }
    if (HasDotDotPiece(name.text, name.length) && IsSafeEntryName(name.text, name.length)) {
      Fail("a name with a `..` piece counted as safe");
    }
    FindTypeByCode(entry.typeCode);

    bool inBounds = uint64_t(entry.offset) + entry.compressedSize <= size;
    if (ArcEntryInBounds(entry, archive.size) != inBounds) Fail("bounds check wrong");
    if (!inBounds) continue;

    StreamStatus checked = CheckEntry(archive.data, entry);
    StreamStatus inflated = InflateEntry(archive.data, entry, output);
    if (inflated == StreamStatus::NoMemory) Fail("no memory for an entry within the inflate ratio");
    if (checked != inflated) Fail("checking and inflating disagree");
    bool plausible = entry.compressedSize != 0 && uint64_t(entry.size) <= kMaxInflateRatio * entry.compressedSize;
    if (!plausible) {
      if (inflated != StreamStatus::Corrupt) Fail("an entry past the inflate ratio accepted");
      continue;
    }
    bool good = ReferenceInflate(data + entry.offset, entry.compressedSize, entry.size, expected);
    if (good != (inflated == StreamStatus::Ok)) Fail("inflate result differs from zlib's one-shot helper");
    // Comparing with the right bytes agrees with inflating.
    if (good && !EntryGivesBytes(archive.data, entry, expected.data(), entry.size)) Fail("the entry's own bytes not given");
    if (good) {
      if (output.size != entry.size) Fail("output size differs from the entry's size");
      if (entry.size != 0 && std::memcmp(output.data, expected.data(), entry.size) != 0) Fail("inflated bytes differ");
    }
  }
  return 0;
}
