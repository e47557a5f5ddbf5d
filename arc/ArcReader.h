// Reading an archive that is loaded whole: the header and entry table checks shared
// by unpacking, listing and verifying, the bounds check of an entry's stored bytes,
// and inflating one entry straight out of the loaded archive.
#pragma once

#include <zlib.h>

#include <cstdint>

#include "arc/ArcFormat.h"
#include "support/Array.h"
#include "support/ByteBuffer.h"

// The bytes of a loaded archive, wherever they are held.
struct ArcBytes {
  ArcBytes(const uint8_t* data, uint32_t size) : data(data), size(size) {}
  // A loaded buffer converts as it is, so callers holding one pass it directly.
  ArcBytes(const CByteBuffer& buffer) : data(buffer.data), size(buffer.size) {}
  const uint8_t* data;
  uint32_t size;
};

enum class ArcReadStatus {
  Ok,
  ShortHeader,  // fewer than 8 bytes
  BadMagic,
  BadVersion,  // header.version holds the version read
  ShortTable,  // fewer than 8 + 80 x entryCount bytes
  NoMemory,    // the table cannot be held in memory
};

// Takes the 8-byte header and the entry table from archive into header and entries
// (entries is emptied first).
ArcReadStatus ReadArcTable(ArcBytes archive, ArcHeader& header, TArray<ArcEntry>& entries);

// Whether offset + compressedSize stays within the archive (no 32-bit wrap-around).
inline bool ArcEntryInBounds(const ArcEntry& entry, uint32_t archiveSize) {
  return uint64_t(entry.offset) + entry.compressedSize <= archiveSize;
}

// Whether size is more than a stream of compressedSize bytes could inflate to, so
// the entry is corrupt before anything is reserved for it.
inline bool ArcEntryExceedsInflateRatio(const ArcEntry& entry) {
  return uint64_t(entry.size) > kMaxInflateRatio * entry.compressedSize;
}

// The stored name with a NUL after it (a 64-character name has none in the record).
struct ArcEntryName {
  explicit ArcEntryName(const ArcEntry& entry);
  char text[kArcNameSize + 1];
  uint32_t length;
};

enum class InflateStatus {
  Ok,
  Corrupt,   // inflate could not start, the stream is bad, or it gives other than size bytes
  NoMemory,  // the output buffer could not be had
};

// Seam for the zlib set-up call, so tests can make it fail as a lack of memory would.
struct InflateHooks {
  int (*init)(z_stream* stream);
};
// The hooks in use; tests may change them and must restore them.
InflateHooks& ArcInflateHooks();

// Inflates the entry's stored bytes, which must be within the archive, into output:
// one inflate call into exactly entry.size bytes. Ok only when the stream ends and
// has produced exactly size bytes; output.size is then entry.size.
InflateStatus InflateEntry(ArcBytes archive, const ArcEntry& entry, CByteBuffer& output);

// Checks that the entry's stored bytes (within the archive) are a zlib stream that
// inflates to exactly entry.size bytes with a matching Adler-32, without keeping the
// inflated bytes. Ok or Corrupt.
InflateStatus CheckEntryStream(ArcBytes archive, const ArcEntry& entry);
