/*
 * Writes files below one output folder, reaching each through open folder handles, one path piece
 * at a time. Prepare finds the parent folder and either creates the file or decides whether the
 * existing one may be replaced; Write then fills or replaces it, and Drop gives up a prepared file
 * instead. Opened folders are kept in a list bounded by recent use, and the ids of written files
 * are remembered so that a later entry landing on one of them is reported as an overwrite.
 */
#include "unpack/OutputTree.h"

#include <cstring>

#include "support/FileHelpers.h"

namespace {

// The pieces of a relative path, `\` and `/` both separating; empty pieces and `.`
// (this folder) are dropped.
std::vector<std::string> Pieces(const char* relative) {
  std::vector<std::string> pieces;
  const char* start = relative;
  // No loop condition: the terminator must also end the last piece before the loop stops. For
  // example, `a\./b//c` gives a, b and c.
  for (const char* c = relative;; ++c) {
    if (*c == '\\' || *c == '/' || *c == 0) {
      bool here = c == start + 1 && *start == '.';
      if (c > start && !here) pieces.emplace_back(start, size_t(c - start));
      if (*c == 0) break;
      start = c + 1;
    }
  }
  return pieces;
}

// Writes every byte; false on a short write.
bool WriteAllOf(plat::FileHandle file, const uint8_t* bytes, uint32_t size) {
  uint32_t done = 0;
  plat::WriteFile(file, bytes, size, &done);
  // The count alone decides, so an empty entry succeeds with nothing written.
  return done == size;
}

}  // namespace

COutputTree::~COutputTree() {
  for (auto& [path, folder] : held_) plat::CloseFolder(folder);
  // The root is closed separately because it is never put in held_, and so is never evicted
  // either.
  if (rootFolder_ != plat::kInvalidFolder) plat::CloseFolder(rootFolder_);
}

// Newest at the front. Going over the limit closes the folder at the back, so a Target, which only
// borrows its folder handle, must be written or dropped before later folders push that one out.
void COutputTree::Hold(const std::string& path, plat::FolderHandle folder) {
  held_.emplace_front(path, folder);
  byPath_[path] = held_.begin();
  if (held_.size() > plat::kFoldersHeld) {
    plat::CloseFolder(held_.back().second);
    // Erased before pop_back, as the key is read from the list node itself.
    byPath_.erase(held_.back().first);
    held_.pop_back();
  }
}

// Works up by recursion: `a/b` asks for `a`, which asks for the empty path, the root. The
// innermost failure reaches the caller, since a failed parent returns without touching *failure
// again.
plat::FolderHandle COutputTree::Folder(const std::string& path, Status* failure) {
  *failure = Status::FolderFailed;
  if (path.empty()) {
    // Tried once; after a failure every later call gets the same invalid handle.
    if (!rootTried_) {
      rootTried_ = true;
      // The output folder itself may be a link: the user named it.
      if (CreatePathDirectories((root_ + "/").c_str())) rootFolder_ = plat::OpenFolder(root_.c_str());
    }
    return rootFolder_;
  }
  auto found = byPath_.find(path);
  if (found != byPath_.end()) {
    // Moves the node to the front without invalidating the iterator byPath_ holds.
    held_.splice(held_.begin(), held_, found->second);
    return found->second->second;
  }
  size_t cut = path.rfind('/');
  std::string parentPath = cut == std::string::npos ? std::string() : path.substr(0, cut);
  std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  plat::FolderHandle parent = Folder(parentPath, failure);
  if (parent == plat::kInvalidFolder) return parent;
  plat::FolderOpen how;
  plat::FolderHandle folder = plat::OpenFolderAt(parent, name.c_str(), true, false, &how);
  if (folder == plat::kInvalidFolder) {
    // A file in the way fails the write of this entry, as it would on any system; a
    // link, or a folder that cannot be made, stops the run.
    if (how == plat::FolderOpen::NotFolder) *failure = Status::WriteFailed;
    return folder;
  }
  Hold(path, folder);
  return folder;
}

// Early returns that set no status leave the Target's default one, a write failure.
COutputTree::Target COutputTree::Prepare(const char* relative) {
  Target target;
  std::vector<std::string> pieces = Pieces(relative);
  if (pieces.empty()) return target;  // no name to write: a write failure
  target.name = pieces.back();
  std::string path;
  // `a\b/c` gives the name `c` and the path `a/b`, so both separators lead to the same cache key.
  for (size_t i = 0; i + 1 < pieces.size(); ++i) path.append(i == 0 ? "" : "/").append(pieces[i]);
  Status failure;
  target.folder = Folder(path, &failure);
  if (target.folder == plat::kInvalidFolder) {
    target.status = failure;
    return target;
  }
  // A new file is made at once, and removed again should anything stop its write.
  const plat::OpenMode fresh = {plat::Access::Write, plat::Create::New, false, true};
  target.file = plat::OpenFileAt(target.folder, target.name.c_str(), fresh);
  if (target.file != plat::kInvalidHandle) {
    target.slot = plat::RegisterCleanupFile(target.folder, target.name.c_str(), target.file);
    target.status = Status::Ready;
    return target;
  }
  plat::NameInfo there;
  if (!plat::InspectAt(target.folder, target.name.c_str(), &there)) return target;  // cannot be made
  if (there.kind != plat::PathKind::Regular) return target;  // a link, a folder, a device
  // Compared by file id, not by name, so two spellings that reach one file are caught, such as
  // names differing only in case where the file system ignores it.
  if (written_.count(there.id) != 0) {
    target.status = Status::Overwrite;
    return target;
  }
  if (there.readOnly) return target;
  // Ready with no open file is what makes Write choose Replace.
  target.status = Status::Ready;  // to be replaced
  return target;
}

// Needs the handle still open, so callers run it before closing.
void COutputTree::Remember(plat::FileHandle file) {
  plat::FileSnapshot snapshot;
  if (plat::SnapshotOf(file, &snapshot)) written_.insert(snapshot.id);
}

bool COutputTree::WriteNew(Target& target, const uint8_t* bytes, uint32_t size) {
  bool written = WriteAllOf(target.file, bytes, size);
  if (written) Remember(target.file);
  // Ownership comes back from the cleanup registry here; a negative slot means the file was never
  // registered and the handle is still the target's own.
  plat::FileHandle file = target.slot >= 0 ? plat::UnregisterCleanupFile(target.slot) : target.file;
  target.file = plat::kInvalidHandle;
  target.slot = -1;
  if (file == plat::kInvalidHandle) return written;
  if (written) {
    plat::CloseFile(file);
  } else {
    plat::DiscardFile(file, target.folder, target.name.c_str());
  }
  return written;
}

bool COutputTree::Replace(Target& target, const uint8_t* bytes, uint32_t size) {
  std::string temp;
  plat::FileHandle file = plat::CreateTemporaryAt(target.folder, &temp);
  if (file == plat::kInvalidHandle) return false;
  int slot = plat::RegisterCleanupFile(target.folder, temp.c_str(), file);
  // A short write skips PutInPlace, so the existing file keeps its contents until a complete one
  // takes its name.
  bool placed = WriteAllOf(file, bytes, size) &&
                plat::PutInPlace(file, target.folder, temp.c_str(), target.name.c_str(), false);
  // Records the id of the temporary's file, the one now standing under the target name.
  if (placed) Remember(file);
  plat::FileHandle owned = slot >= 0 ? plat::UnregisterCleanupFile(slot) : file;
  if (owned != plat::kInvalidHandle) {
    if (placed) {
      plat::CloseFile(owned);
    } else {
      plat::DiscardFile(owned, target.folder, temp.c_str());
    }
  }
  return placed;
}

bool COutputTree::Write(Target& target, const uint8_t* bytes, uint32_t size) {
  if (target.status != Status::Ready) return false;
  return target.file != plat::kInvalidHandle ? WriteNew(target, bytes, size) : Replace(target, bytes, size);
}

// Does nothing after Write, which clears the file, or for a target awaiting replacement, which has
// created none yet.
void COutputTree::Drop(Target& target) {
  if (target.file == plat::kInvalidHandle) return;
  plat::FileHandle file = target.slot >= 0 ? plat::UnregisterCleanupFile(target.slot) : target.file;
  if (file != plat::kInvalidHandle) plat::DiscardFile(file, target.folder, target.name.c_str());
  target.file = plat::kInvalidHandle;
  target.slot = -1;
}
