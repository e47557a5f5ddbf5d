// Header and table checks over a loaded archive.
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
