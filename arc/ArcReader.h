// Reading an archive that is loaded whole: the header and entry table checks shared
// by unpacking, listing and verifying, and the bounds check of an entry's stored
// bytes. (Its streams are read by arc/EntryStream.)
#pragma once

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
  NotLoaded,   // (opening a file) it cannot be opened or read
};

// Takes the 8-byte header and the entry table from archive into header and entries
// (entries is emptied first).
ArcReadStatus ReadArcTable(ArcBytes archive, ArcHeader& header, TArray<ArcEntry>& entries);

// Whether offset + compressedSize stays within the archive (no 32-bit wrap-around).
inline bool ArcEntryInBounds(const ArcEntry& entry, uint32_t archiveSize) {
  return uint64_t(entry.offset) + entry.compressedSize <= archiveSize;
}

// The stored name with a NUL after it (a 64-character name has none in the record).
struct ArcEntryName {
  explicit ArcEntryName(const ArcEntry& entry);
  char text[kArcNameSize + 1];
  uint32_t length;
};
