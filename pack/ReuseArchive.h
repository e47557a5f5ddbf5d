// An earlier archive whose streams a pack may take as they are: each file is paired,
// while planning, with the first entry of that archive (in table order) that has the
// same entry name, byte for byte, and the same type code, and that no earlier file has
// taken; so the pairing never depends on contents. When the file's turn comes its entry
// is taken only if its stored stream passes every check that unpacking makes and gives
// exactly the file's bytes; otherwise the file is compressed as usual. Nothing about
// the archive is ever fatal: what cannot be read is not reused.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

#include "arc/ArcFormat.h"
#include "support/Array.h"
#include "support/ByteBuffer.h"

class CReuseArchive {
 public:
  // Reads the archive at path whole and indexes its entries. False, with nothing to
  // reuse, when it cannot be loaded or its header or table are bad.
  bool Load(const char* path);
  bool Loaded() const { return loaded_; }

  // The entry paired with a file of this entry name (archive bytes) and type, taken so
  // that no later file gets it; null when there is none.
  const ArcEntry* Take(const std::string& entryName, uint32_t typeCode);

  // Whether the entry's stored stream lies within the archive and inflates, as
  // unpacking checks it, to exactly these size bytes. Never inflates more than size
  // bytes nor holds more than a small window of them.
  bool Gives(const ArcEntry& entry, const uint8_t* bytes, uint32_t size) const;
  // The entry's stored bytes, to be copied as they are.
  const uint8_t* Stored(const ArcEntry& entry) const { return bytes_.data + entry.offset; }

 private:
  bool loaded_ = false;
  CByteBuffer bytes_;
  TArray<ArcEntry> entries_;
  // The entries not yet taken, by name and type, in table order.
  std::unordered_map<std::string, std::deque<uint32_t>> untaken_;
};
