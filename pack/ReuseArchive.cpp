#include "pack/ReuseArchive.h"

#include "arc/ArcReader.h"
#include "arc/EntryStream.h"

namespace {

// The key of a name and a type: the name's bytes, a NUL no name holds, the code.
std::string KeyOf(const char* name, uint32_t length, uint32_t typeCode) {
  std::string key(name, length);
  key.push_back('\0');
  key.append(reinterpret_cast<const char*>(&typeCode), sizeof typeCode);
  return key;
}

}  // namespace

bool CReuseArchive::Load(const char* path) {
  loaded_ = false;
  untaken_.clear();
  if (archive_.Open(path) != ArcReadStatus::Ok) return false;
  const TArray<ArcEntry>& entries = archive_.Entries();
  for (uint32_t i = 0; i < entries.count; ++i) {
    const ArcEntry& entry = entries[i];
    untaken_[KeyOf(entry.name, ArcNameLength(entry), entry.typeCode)].push_back(i);
  }
  loaded_ = true;
  return true;
}

const ArcEntry* CReuseArchive::Take(const std::string& entryName, uint32_t typeCode) {
  if (!loaded_) return nullptr;
  auto found = untaken_.find(KeyOf(entryName.data(), uint32_t(entryName.size()), typeCode));
  if (found == untaken_.end() || found->second.empty()) return nullptr;
  uint32_t index = found->second.front();
  found->second.pop_front();
  return &archive_.Entries()[index];
}

JobPrelude CReuseArchive::ReadingPrelude(std::function<void()> notReadWhole) {
  return ::ReadingPrelude(archive_, [this, notReadWhole = std::move(notReadWhole)](bool whole) {
    if (!whole) {
      loaded_ = false;
      notReadWhole();
    }
    return true;
  });
}

bool CReuseArchive::Gives(const ArcEntry& entry, const uint8_t* bytes, uint32_t size) {
  if (entry.size != size || !ArcEntryInBounds(entry, archive_.Size())) return false;
  // All of it, not only the entry's bytes: an archive that is not read whole gives
  // nothing, so no file takes a stream of it and another is compressed.
  if (!archive_.WaitForRange(0, archive_.Size())) return false;
  return EntryGivesBytes(archive_.Data(), entry, bytes, size);
}
