#include "pack/ReuseArchive.h"

#include "arc/ArcReader.h"
#include "arc/EntryStream.h"
#include "support/FileHelpers.h"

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
  ArcHeader header;
  if (!LoadFileRaw(path, bytes_) || ReadArcTable(bytes_, header, entries_) != ArcReadStatus::Ok) {
    bytes_.Release();
    return false;
  }
  for (uint32_t i = 0; i < entries_.count; ++i) {
    const ArcEntry& entry = entries_[i];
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
  return &entries_[index];
}

bool CReuseArchive::Gives(const ArcEntry& entry, const uint8_t* bytes, uint32_t size) const {
  return entry.size == size && ArcEntryInBounds(entry, bytes_.size) && EntryGivesBytes(bytes_.data, entry, bytes, size);
}
