// The folder scanner: lists every file below a root, files of a folder before its
// subfolders, depth first, each name recorded relative to the root with `\` between
// folder names. Two working strings serve the whole descent; each level notes their
// lengths and cuts them back after a subfolder.
#include "pack/FileList.h"

#include <algorithm>
#include <cstring>

#include "support/Report.h"

namespace {

bool HasBackslash(const std::string& name) { return name.find('\\') != std::string::npos; }

bool Before(const plat::FolderId& a, const plat::FolderId& b) {
  return a.volume != b.volume ? a.volume < b.volume : a.index < b.index;
}

}  // namespace

CFileList::~CFileList() {
  offsets.count = 0;
  pool.size = 0;
  // The members release their own storage.
}

const char* CFileList::Next() {
  if (cursor >= offsets.count) return nullptr;
  const char* name = Name(cursor);
  cursor += 1;
  return name;
}

void CFileList::Record(const CStringBufferA& relativePrefix, const plat::FolderEntry& entry, ListedKind kind) {
  const std::string& name = entry.name;
  uint32_t o = pool.size;
  uint64_t end = uint64_t(o) + relativePrefix.length + name.size() + 1;
  // The pool addresses names by 32-bit offsets; a bigger pool cannot exist.
  if (end > 0xFFFFFFFFull || !pool.Reserve(uint32_t(end))) OutOfMemory();
  std::memcpy(pool.data + o, relativePrefix.c_str(), relativePrefix.length);
  std::memcpy(pool.data + o + relativePrefix.length, name.c_str(), name.size() + 1);
  pool.size = uint32_t(end);
  offsets.Append(o);
  // The kinds and sizes grow by half again, not one element at a time.
  uint32_t n = kinds.count;
  if (!kinds.Resize(n + 1) || !sizes.Resize(n + 1)) OutOfMemory();
  kinds[n] = uint8_t(kind);
  sizes[n] = kind == ListedKind::File ? entry.size : 0;
}

bool CFileList::FirstVisit(const char* folderPath) {
  plat::FolderId id;
  // A folder whose identity cannot be read is entered; it cannot be told apart.
  if (!plat::GetFolderId(folderPath, &id)) return true;
  auto place = std::lower_bound(visited_.begin(), visited_.end(), id, Before);
  if (place != visited_.end() && *place == id) return false;
  visited_.insert(place, id);
  return true;
}

bool CFileList::Scan(const char* root) {
  offsets.count = 0;
  kinds.count = 0;
  sizes.count = 0;
  pool.size = 0;
  visited_.clear();
  // An empty root names no folder (it is not the top of the drive).
  if (root == nullptr || root[0] == 0) return false;

  CStringBufferA folderPath;
  CStringBufferA relativePrefix;
  folderPath.Assign(root);
  char last = folderPath.data[folderPath.length - 1];
  if (last != '\\' && last != '/') folderPath.Append("\\");

  // The root is the first folder of the scan, so a link back to it is recognised too.
  FirstVisit(folderPath.c_str());
  bool listed = ScanFolder(folderPath, relativePrefix);
  visited_.clear();
  if (listed) cursor = 0;
  return listed;
}

bool CFileList::ScanFolder(CStringBufferA& folderPath, CStringBufferA& relativePrefix) {
  std::vector<plat::FolderEntry> entries;
  // A folder below the root that cannot be listed adds nothing.
  if (!plat::ListFolder(folderPath.c_str(), &entries)) return false;
  for (const plat::FolderEntry& entry : entries) {
    if (entry.kind == plat::PathKind::Folder) continue;
    bool file = entry.kind == plat::PathKind::Regular && !HasBackslash(entry.name);
    Record(relativePrefix, entry, file ? ListedKind::File : ListedKind::Refused);
  }
  for (const plat::FolderEntry& entry : entries) {
    if (entry.kind != plat::PathKind::Folder) continue;
    // Its files could not be named inside an entry name without changing meaning.
    if (HasBackslash(entry.name)) {
      Record(relativePrefix, entry, ListedKind::Folder);
      continue;
    }
    uint32_t folderLength = folderPath.length;
    uint32_t prefixLength = relativePrefix.length;
    AppendFormat(&folderPath, "%s\\", entry.name.c_str());
    AppendFormat(&relativePrefix, "%s\\", entry.name.c_str());
    if (FirstVisit(folderPath.c_str())) ScanFolder(folderPath, relativePrefix);
    folderPath.Truncate(folderLength);
    relativePrefix.Truncate(prefixLength);
  }
  return true;
}
