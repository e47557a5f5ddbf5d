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
#include "arc/ArchiveInput.h"

class CReuseArchive {
 public:
  // Opens the archive at path and indexes its entries. False, with nothing to reuse,
  // when it cannot be opened or its header or table are bad. The rest of it is read
  // afterwards, in parts (by the run's prelude): a file
  // waits in Gives until all of it is in.
  bool Load(const char* path);
  bool Loaded() const { return loaded_; }
  // The rest of it read as a prelude of the pack's job run; when it cannot be read whole,
  // notReadWhole is called and nothing is reused (the run goes on).
  JobPrelude ReadingPrelude(std::function<void()> notReadWhole);

  // The entry paired with a file of this entry name (archive bytes) and type, taken so
  // that no later file gets it; null when there is none.
  const ArcEntry* Take(const std::string& entryName, uint32_t typeCode);

  // Whether the entry's stored stream lies within the archive and inflates, as
  // unpacking checks it, to exactly these size bytes; false too when the archive could
  // not be read whole. Waits for the whole archive to be in. Never inflates more than
  // size bytes nor holds more than a small window of them.
  bool Gives(const ArcEntry& entry, const uint8_t* bytes, uint32_t size);
  // The entry's stored bytes, to be copied as they are.
  const uint8_t* Stored(const ArcEntry& entry) const { return archive_.Data() + entry.offset; }

  // The archive itself, for an operation that opens it (saying why when it cannot be
  // read) and pairs files with its entries by a rule of its own, as an update does:
  // opened through here and read by its own prelude, Gives and Stored work as after Load.
  CArchiveInput& Archive() { return archive_; }

 private:
  bool loaded_ = false;
  CArchiveInput archive_;
  // The entries not yet taken, by name and type, in table order.
  std::unordered_map<std::string, std::deque<uint32_t>> untaken_;
};
