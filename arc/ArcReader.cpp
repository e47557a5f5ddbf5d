// Header and table checks and per-entry inflating over a loaded archive.
#include "arc/ArcReader.h"

#include <cstring>

#include "support/MemoryReader.h"

ArcReadStatus ReadArcTable(ArcBytes archive, ArcHeader& header, TArray<ArcEntry>& entries) {
  entries.count = 0;
  std::memset(&header, 0, sizeof header);
  CMemoryReader reader(archive.data, archive.size);
  if (!reader.Read(&header, sizeof header)) return ArcReadStatus::ShortHeader;
  if (header.magic != kArcMagic) return ArcReadStatus::BadMagic;
  if (header.version != kArcVersion) return ArcReadStatus::BadVersion;
  if (header.entryCount == 0) return ArcReadStatus::Ok;
  // At most 65535 records (about 5 MB), so a short table costs little memory.
  if (!entries.Resize(header.entryCount)) return ArcReadStatus::NoMemory;
  if (!reader.Read(entries.data, uint32_t(sizeof(ArcEntry)) * header.entryCount)) {
    entries.count = 0;
    return ArcReadStatus::ShortTable;
  }
  return ArcReadStatus::Ok;
}

ArcEntryName::ArcEntryName(const ArcEntry& entry) : length(ArcNameLength(entry)) {
  std::memcpy(text, entry.name, length);
  text[length] = 0;
}

static int DefaultInflateInit(z_stream* stream) { return inflateInit(stream); }

InflateHooks& ArcInflateHooks() {
  static InflateHooks hooks = {DefaultInflateInit};
  return hooks;
}

// A zeroed stream record over the entry's stored bytes, set up for the zlib wrapper
// with a 15-bit window. False when zlib cannot start (a lack of memory included).
static bool StartInflate(z_stream& stream, ArcBytes archive, const ArcEntry& entry) {
  std::memset(&stream, 0, sizeof stream);
  if (ArcInflateHooks().init(&stream) != Z_OK) return false;
  // zlib only reads through next_in.
  stream.next_in = const_cast<Bytef*>(archive.data + entry.offset);
  stream.avail_in = entry.compressedSize;
  return true;
}

InflateStatus InflateEntry(ArcBytes archive, const ArcEntry& entry, CByteBuffer& output) {
  // No stream inflates to more than 1032 times its length, and an empty one is no
  // stream at all: refuse both before reserving room for size bytes.
  if (entry.compressedSize == 0 || ArcEntryExceedsInflateRatio(entry)) return InflateStatus::Corrupt;
  if (!output.Reserve(entry.size)) return InflateStatus::NoMemory;
  output.size = entry.size;
  z_stream stream;
  if (!StartInflate(stream, archive, entry)) return InflateStatus::Corrupt;
  // zlib refuses a null output area, which a buffer of 0 bytes may have.
  uint8_t empty = 0;
  stream.next_out = output.data != nullptr ? output.data : &empty;
  stream.avail_out = entry.size;
  int result = inflate(&stream, Z_FINISH);
  uLong produced = stream.total_out;
  inflateEnd(&stream);
  // A stream that ends early would leave bytes of nothing in the file.
  if (result != Z_STREAM_END || produced != entry.size) return InflateStatus::Corrupt;
  return InflateStatus::Ok;
}

InflateStatus CheckEntryStream(ArcBytes archive, const ArcEntry& entry) {
  if (entry.compressedSize == 0 || ArcEntryExceedsInflateRatio(entry)) return InflateStatus::Corrupt;
  z_stream stream;
  if (!StartInflate(stream, archive, entry)) return InflateStatus::Corrupt;
  // The inflated bytes are only counted, so a small window of them is enough.
  uint8_t window[32768];
  uint64_t produced = 0;
  int result = Z_OK;
  while (result == Z_OK) {
    stream.next_out = window;
    stream.avail_out = sizeof window;
    result = inflate(&stream, Z_NO_FLUSH);
    produced += sizeof window - stream.avail_out;
    if (produced > entry.size) break;  // longer than it claims
    // No progress with input left means the stream is cut short.
    if (result == Z_BUF_ERROR) break;
  }
  inflateEnd(&stream);
  return result == Z_STREAM_END && produced == entry.size ? InflateStatus::Ok : InflateStatus::Corrupt;
}
