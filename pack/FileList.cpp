// The folder scanner: lists every file below a root, files of a folder before its
// subfolders, depth first, each name recorded relative to the root with `\` between
// folder names. The descent keeps one level per folder on the way down (its subfolders
// still to enter), each folder opened relative to the one above it; only the deepest few
// stay open, and one closed is opened again by name from the nearest one held, checked
// to be the same folder.
#include "pack/FileList.h"

#include <algorithm>
#include <cstring>

#include "support/Report.h"

namespace {

bool HasBackslash(const std::string& name) { return name.find('\\') != std::string::npos; }

bool Before(const plat::FileId& a, const plat::FileId& b) {
  return a.volume != b.volume ? a.volume < b.volume : a.index < b.index;
}

}  // namespace

CFileList::~CFileList() {
  if (rootHandle_ != plat::kInvalidFolder) plat::CloseFolder(rootHandle_);
  offsets.count = 0;
  pool.size = 0;
  // The members release their own storage.
}

// One folder of the descent: its handle while it is held, what it is, and its subfolders
// still to enter.
struct CFileList::Level {
  Level() = default;
  Level(Level&& other) noexcept
      : handle(other.handle), borrowed(other.borrowed), id(other.id), name(std::move(other.name)),
        prefix(std::move(other.prefix)),
        folders(std::move(other.folders)), enterable(std::move(other.enterable)), next(other.next) {
    other.handle = plat::kInvalidFolder;
  }
  Level& operator=(Level&&) = delete;
  // A level that goes, on any path (an unwinding included), closes its folder.
  ~Level() { Close(); }
  void Close() {
    if (handle != plat::kInvalidFolder && !borrowed) plat::CloseFolder(handle);
    handle = plat::kInvalidFolder;
  }

  plat::FolderHandle handle = plat::kInvalidFolder;
  bool borrowed = false;  // the handle is the list's own (the root's)
  plat::FileId id;
  std::string name;    // its own name in the level above
  CStringBufferA prefix;  // its relative path with a `\` after it; empty for the root
  std::vector<std::string> folders;  // its subfolders, in listing order
  std::vector<bool> enterable;       // per subfolder: false for one whose name holds a `\`
  size_t next = 0;
};

namespace {

// Folders held open at once while the tree is walked.
constexpr size_t kHeldLevels = 16;

}  // namespace

void CFileList::Record(const CStringBufferA& prefix, const std::string& name, ListedKind kind, uint64_t size) {
  uint32_t o = pool.size;
  uint64_t end = uint64_t(o) + prefix.length + name.size() + 1;
  // The pool addresses names by 32-bit offsets; a bigger pool cannot exist.
  if (end > 0xFFFFFFFFull || !pool.Reserve(uint32_t(end))) OutOfMemory();
  std::memcpy(pool.data + o, prefix.c_str(), prefix.length);
  std::memcpy(pool.data + o + prefix.length, name.c_str(), name.size() + 1);
  pool.size = uint32_t(end);
  offsets.Append(o);
  // The kinds and sizes grow by half again, not one element at a time.
  uint32_t n = kinds.count;
  if (!kinds.Resize(n + 1) || !sizes.Resize(n + 1)) OutOfMemory();
  kinds[n] = uint8_t(kind);
  sizes[n] = kind == ListedKind::File ? size : 0;
}

bool CFileList::FirstVisit(const plat::FileId& id) {
  auto place = std::lower_bound(visited_.begin(), visited_.end(), id, Before);
  if (place != visited_.end() && *place == id) return false;
  visited_.insert(place, id);
  return true;
}

void CFileList::RecordFiles(const std::vector<plat::FolderEntry>& entries, const CStringBufferA& prefix,
                            Level& level) {
  for (const plat::FolderEntry& entry : entries) {
    if (entry.kind == plat::PathKind::Folder) {
      level.folders.push_back(entry.name);
      // Its files could not be named inside an entry name without changing meaning.
      level.enterable.push_back(!HasBackslash(entry.name));
      continue;
    }
    bool file = entry.kind == plat::PathKind::Regular && !HasBackslash(entry.name);
    Record(prefix, entry.name, file ? ListedKind::File : ListedKind::Refused, entry.size);
  }
}

void CFileList::LimitHeld(std::vector<Level>& levels) {
  size_t held = 0;
  for (const Level& level : levels) held += level.handle != plat::kInvalidFolder ? 1 : 0;
  for (Level& level : levels) {
    if (held <= kHeldLevels) break;
    if (&level == &levels.back() || level.handle == plat::kInvalidFolder) continue;
    level.Close();
    held -= 1;
  }
}

namespace {

// Whether an open folder is the one of this identity.
bool IsFolder(plat::FolderHandle handle, const plat::FileId& id) {
  plat::FileId found;
  return handle != plat::kInvalidFolder && plat::FolderIdOf(handle, &found) && found == id;
}

}  // namespace

plat::FolderHandle CFileList::HandleOf(std::vector<Level>& levels, size_t at) {
  if (levels[at].handle != plat::kInvalidFolder) return levels[at].handle;
  size_t from = at;
  while (from > 0 && levels[from].handle == plat::kInvalidFolder) --from;
  // The root is never closed: the list keeps its handle.
  if (levels[from].handle == plat::kInvalidFolder) levels[from].handle = rootHandle_;
  // Down again by name, as the listing went, each folder checked to be the one it was.
  for (size_t k = from + 1; k <= at; ++k) {
    plat::FolderOpen how;
    plat::FolderHandle handle = plat::OpenFolderAt(levels[k - 1].handle, levels[k].name.c_str(), false, true, &how);
    if (!IsFolder(handle, levels[k].id)) {
      if (handle != plat::kInvalidFolder) plat::CloseFolder(handle);
      return plat::kInvalidFolder;
    }
    levels[k].handle = handle;
  }
  LimitHeld(levels);
  return levels[at].handle;
}

bool CFileList::Scan(const char* root) {
  offsets.count = 0;
  kinds.count = 0;
  sizes.count = 0;
  pool.size = 0;
  visited_.clear();
  if (rootHandle_ != plat::kInvalidFolder) plat::CloseFolder(rootHandle_);
  rootHandle_ = plat::kInvalidFolder;
  // An empty root names no folder (it is not the top of the drive).
  if (root == nullptr || root[0] == 0) return false;
  std::vector<plat::FolderEntry> entries;
  rootHandle_ = plat::OpenFolder(root);
  if (rootHandle_ == plat::kInvalidFolder || !plat::ListFolderAt(rootHandle_, &entries)) {
    if (rootHandle_ != plat::kInvalidFolder) plat::CloseFolder(rootHandle_);
    rootHandle_ = plat::kInvalidFolder;
    return false;
  }
  // The root level borrows the handle the list keeps for the files.
  std::vector<Level> levels(1);
  levels[0].handle = rootHandle_;
  levels[0].borrowed = true;
  // The root is the first folder of the scan, so a link back to it is recognised too.
  if (plat::FolderIdOf(levels[0].handle, &levels[0].id)) FirstVisit(levels[0].id);
  RecordFiles(entries, levels[0].prefix, levels[0]);
  while (!levels.empty()) {
    if (levels.back().next == levels.back().folders.size()) {
      levels.pop_back();
    } else {
      EnterNextFolder(levels, entries);
    }
  }
  visited_.clear();
  return true;
}

void CFileList::EnterNextFolder(std::vector<Level>& levels, std::vector<plat::FolderEntry>& entries) {
  const size_t at = levels.size() - 1;
  Level& level = levels[at];
  const std::string name = level.folders[level.next];
  const bool enterable = level.enterable[level.next];
  level.next += 1;
  const bool last = level.next == level.folders.size();
  if (!enterable) {
    Record(level.prefix, name, ListedKind::Folder, 0);
    return;
  }
  plat::FolderHandle parent = HandleOf(levels, at);
  plat::FolderOpen how;
  plat::FolderHandle child =
      parent != plat::kInvalidFolder ? plat::OpenFolderAt(parent, name.c_str(), false, true, &how) : parent;
  // A level whose last subfolder is entered is not needed again.
  if (last) levels[at].Close();
  Level next;
  next.handle = child;
  next.name = name;
  next.prefix.Assign(levels[at].prefix.c_str());
  AppendFormat(&next.prefix, "%s\\", name.c_str());
  bool listed = child != plat::kInvalidFolder && plat::FolderIdOf(child, &next.id);
  if (listed && !FirstVisit(next.id)) return;  // met before: passed over without a line
  if (!listed || !plat::ListFolderAt(child, &entries)) {
    Record(levels[at].prefix, name, ListedKind::Folder, 0);
    return;
  }
  RecordFiles(entries, next.prefix, next);
  levels.push_back(std::move(next));
  LimitHeld(levels);
}
