// The folder scanner: lists every file below a root, files of a folder before its
// subfolders, depth first, each name recorded relative to the root with `\` between
// folder names. Four working strings serve the whole descent; each level notes the
// lengths of the path strings and cuts them back after a subfolder.
#include "pack/FileList.h"

#include <cstring>

namespace {

// A folder whose identity cannot be read still goes on the descent, under this
// marker, so that entering and leaving stay paired; the marker never matches.
constexpr plat::FolderId kUnknownFolder = {~uint64_t(0), ~uint64_t(0)};

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

CFileList::~CFileList() {
  offsets.count = 0;
  pool.size = 0;
  // The members release their own storage.
}

const char* CFileList::Next() {
  if (cursor >= offsets.count) return nullptr;
  const char* name = reinterpret_cast<const char*>(pool.data) + offsets[cursor];
  cursor += 1;
  return name;
}

void CFileList::Record(const CStringBufferA& foundName) {
  uint32_t o = pool.size;
  uint64_t end = uint64_t(o) + foundName.length + 1;
  // The pool addresses names by 32-bit offsets; a bigger pool cannot exist.
  if (end > 0xFFFFFFFFull || !pool.Reserve(uint32_t(end))) OutOfMemory();
  std::memcpy(pool.data + o, foundName.c_str(), size_t(foundName.length) + 1);
  pool.size = uint32_t(end);
  offsets.Append(o);
}

bool CFileList::EnterFolder(const char* folderPath) {
  plat::FolderId id;
  if (!plat::GetFolderId(folderPath, &id)) {
    descent_.push_back(kUnknownFolder);
    return false;
  }
  for (const plat::FolderId& onDescent : descent_) {
    if (onDescent == id && !(onDescent == kUnknownFolder)) return true;
  }
  descent_.push_back(id);
  return false;
}

void CFileList::LeaveFolder() { descent_.pop_back(); }

bool CFileList::Scan(const char* root) {
  CStringBufferA searchPath;
  CStringBufferA folderPath;
  CStringBufferA relativePrefix;
  CStringBufferA foundName;

  searchPath.Assign(root != nullptr ? root : "");
  offsets.count = 0;
  pool.size = 0;
  descent_.clear();

  char last = searchPath.length != 0 ? searchPath.data[searchPath.length - 1] : '\0';
  if (last != '\\' && last != '/') searchPath.Append("\\");
  folderPath.Assign(searchPath.c_str());
  searchPath.Append("*");

  // File pass of the root. "Not found" means an empty root; any other error means
  // the root cannot be listed at all.
  plat::FindData found;
  plat::FindError error = plat::FindError::None;
  plat::FindHandle find = plat::FindFirstFile(searchPath.c_str(), &found, &error);
  if (find == plat::kInvalidFind) {
    if (error != plat::FindError::NotFound) return false;
  } else {
    do {
      if (found.directory) continue;
      FormatTo(&foundName, "%s%s", relativePrefix.c_str(), found.name);
      Record(foundName);
    } while (plat::FindNextFile(find, &found));
    plat::FindClose(find);
  }

  // Folder pass of the root. The root itself is the bottom of the descent, so a
  // link back to it is recognised too.
  EnterFolder(folderPath.c_str());
  FormatTo(&searchPath, "%s*", folderPath.c_str());
  find = plat::FindFirstFile(searchPath.c_str(), &found, &error);
  if (find != plat::kInvalidFind) {
    do {
      if (!found.directory || IsDotOrDotDot(found.name)) continue;
      uint32_t folderLength = folderPath.length;
      AppendFormat(&folderPath, "%s\\", found.name);
      FormatTo(&relativePrefix, "%s\\", found.name);
      if (!EnterFolder(folderPath.c_str())) {
        ScanFolder(searchPath, relativePrefix, folderPath, foundName, "*", Relative);
        LeaveFolder();
      }
      folderPath.Truncate(folderLength);
    } while (plat::FindNextFile(find, &found));
    plat::FindClose(find);
  }
  descent_.clear();

  cursor = 0;
  return true;
}

void CFileList::ScanFolder(CStringBufferA& searchPath, CStringBufferA& relativePrefix, CStringBufferA& folderPath,
                           CStringBufferA& foundName, const char* pattern, PathMode mode) {
  // Each level has its own listing record: the folder pass stays open while the
  // subfolders below it are listed.
  plat::FindData found;
  plat::FindError error = plat::FindError::None;

  FormatTo(&searchPath, "%s%s", folderPath.c_str(), pattern);
  plat::FindHandle find = plat::FindFirstFile(searchPath.c_str(), &found, &error);
  if (find != plat::kInvalidFind) {
    do {
      if (found.directory) continue;
      switch (mode) {
        case Full:
          FormatTo(&foundName, "%s%s", folderPath.c_str(), found.name);
          break;
        case Relative:
          FormatTo(&foundName, "%s%s", relativePrefix.c_str(), found.name);
          break;
        case NameOnly:
          foundName.Assign(found.name);
          break;
      }
      Record(foundName);
    } while (plat::FindNextFile(find, &found));
    plat::FindClose(find);
  }

  // The pattern selects files only: every subfolder is entered.
  FormatTo(&searchPath, "%s*", folderPath.c_str());
  find = plat::FindFirstFile(searchPath.c_str(), &found, &error);
  if (find == plat::kInvalidFind) return;
  do {
    if (!found.directory || IsDotOrDotDot(found.name)) continue;
    uint32_t folderLength = folderPath.length;
    uint32_t prefixLength = relativePrefix.length;
    AppendFormat(&folderPath, "%s\\", found.name);
    AppendFormat(&relativePrefix, "%s\\", found.name);
    if (!EnterFolder(folderPath.c_str())) {
      ScanFolder(searchPath, relativePrefix, folderPath, foundName, pattern, mode);
      LeaveFolder();
    }
    folderPath.Truncate(folderLength);
    relativePrefix.Truncate(prefixLength);
  } while (plat::FindNextFile(find, &found));
  plat::FindClose(find);
}
