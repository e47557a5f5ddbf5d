// The calls on folders held open, as the platform tests use them on a path: the folder
// opened, the call made, the folder closed again.
#pragma once

#include <string>
#include <vector>

#include "platform/Platform.h"

namespace test {

// The identity of the folder at path; false when it cannot be opened or had.
inline bool FolderIdAt(const std::string& path, plat::FileId* id) {
  plat::FolderHandle folder = plat::OpenFolder(path.c_str());
  if (folder == plat::kInvalidFolder) return false;
  bool ok = plat::FolderIdOf(folder, id);
  plat::CloseFolder(folder);
  return ok;
}

// The listing of the folder at path; false when it cannot be opened or listed.
inline bool ListAt(const std::string& path, std::vector<plat::FolderEntry>* entries) {
  entries->clear();
  plat::FolderHandle folder = plat::OpenFolder(path.c_str());
  if (folder == plat::kInvalidFolder) return false;
  bool ok = plat::ListFolderAt(folder, entries);
  plat::CloseFolder(folder);
  return ok;
}

// What is at name in the folder at path (Missing when the folder cannot be opened).
inline plat::NameInfo InspectIn(const std::string& path, const std::string& name) {
  plat::NameInfo info;
  plat::FolderHandle folder = plat::OpenFolder(path.c_str());
  if (folder == plat::kInvalidFolder) return info;
  plat::InspectAt(folder, name.c_str(), &info);
  plat::CloseFolder(folder);
  return info;
}

// A temporary file holding contents, made in the folder at path and put in the place of
// target there; false when a step fails (the temporary file is then discarded).
inline bool PutNewInPlace(const std::string& path, const std::string& target, const std::string& contents,
                          bool keepOwner = false) {
  plat::FolderHandle folder = plat::OpenFolder(path.c_str());
  if (folder == plat::kInvalidFolder) return false;
  std::string name;
  plat::FileHandle file = plat::CreateTemporaryAt(folder, &name);
  bool ok = file != plat::kInvalidHandle && plat::WriteAll(file, contents.data(), uint32_t(contents.size())) &&
            plat::PutInPlace(file, folder, name.c_str(), target.c_str(), keepOwner);
  if (file != plat::kInvalidHandle) {
    if (ok) {
      plat::CloseFile(file);
    } else {
      plat::DiscardFile(file, folder, name.c_str());
    }
  }
  plat::CloseFolder(folder);
  return ok;
}

}  // namespace test
