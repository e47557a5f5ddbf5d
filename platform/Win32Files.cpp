// Files and folders on Windows, through the wide (UTF-16) Win32 API: files opened for
// what is done with them, folders held open and what is done below them, a temporary
// file put in the place of an output through its handle, and where a registered file is
// for the clean-up.
#ifdef _WIN32

#include "platform/CleanupPlace.h"
#include "platform/Win32Internal.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

namespace plat {
namespace win {

// ---- Files ----

namespace {

// Reparse points that lead elsewhere (junctions, symbolic links, mount points) are
// name surrogates; other kinds (a cloud file's placeholder, a deduplicated file) are the
// file itself. Wine reports its links with no tag at all, which counts as a link too.
bool IsLinkTag(DWORD tag) { return tag == 0 || IsReparseTagNameSurrogate(tag); }

enum class Reparse : uint8_t { None, Link, Other };

// What reparse point, if any, is at the path (not followed).
Reparse ReparseAt(const std::wstring& path) {
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return Reparse::None;
  WIN32_FIND_DATAW found;
  HANDLE find = ::FindFirstFileExW(path.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  // A tag that cannot be had (a path with a trailing separator, say) counts as a link.
  if (find == INVALID_HANDLE_VALUE) return Reparse::Link;
  ::FindClose(find);
  return IsLinkTag(found.dwReserved0) ? Reparse::Link : Reparse::Other;
}

// Whether an open handle is a link itself (opened with FILE_FLAG_OPEN_REPARSE_POINT);
// false when the system cannot tell (a device has no such information).
bool HandleIsLink(HANDLE file) {
  FILE_ATTRIBUTE_TAG_INFO info;
  if (!::GetFileInformationByHandleEx(file, FileAttributeTagInfo, &info, sizeof info)) return false;
  return (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsLinkTag(info.ReparseTag);
}

// Opens a path in the system's form for the mode.
FileHandle OpenWide(const std::wstring& systemPath, OpenMode mode) {
  DWORD desired = 0;
  DWORD share = 0;
  switch (mode.access) {
    case Access::Read:
      desired = GENERIC_READ;
      share = FILE_SHARE_READ;
      break;
    case Access::Write:
      desired = GENERIC_WRITE;
      break;
    case Access::ReadWrite:
      desired = GENERIC_READ | GENERIC_WRITE;
      break;
  }
  DWORD creation = OPEN_EXISTING;
  switch (mode.create) {
    case Create::Existing:
      break;
    case Create::Truncate:
      creation = CREATE_ALWAYS;
      break;
    case Create::Keep:
      creation = OPEN_ALWAYS;
      break;
    case Create::New:
      creation = CREATE_NEW;
      // Removed through the handle should its write fail or the process be interrupted;
      // nobody else may open it meanwhile.
      desired |= DELETE;
      share = 0;
      break;
  }
  DWORD flags = 0;
  if (!mode.followLinks) {
    // A link at the path is refused. Where there is none, the open takes whatever it
    // finds as itself, so a link put there meanwhile is refused below and nothing is
    // read or written through it.
    switch (ReparseAt(systemPath)) {
      case Reparse::Link:
        return kInvalidHandle;
      case Reparse::None:
        flags |= FILE_FLAG_OPEN_REPARSE_POINT;
        break;
      case Reparse::Other:
        break;
    }
  }
  HANDLE file = ::CreateFileW(systemPath.c_str(), desired, share, nullptr, creation, flags, nullptr);
  if (file == INVALID_HANDLE_VALUE) return kInvalidHandle;
  // A device (NUL, CON, a COM port) opens too, but is no disk file.
  bool refused = mode.regularOnly && ::GetFileType(file) != FILE_TYPE_DISK;
  if (!refused && (flags & FILE_FLAG_OPEN_REPARSE_POINT)) refused = HandleIsLink(file);
  if (refused) {
    ::CloseHandle(file);
    return kInvalidHandle;
  }
  return static_cast<FileHandle>(file);
}

}  // namespace

FileHandle Win32OpenFile(const char* path, OpenMode mode) {
  std::wstring systemPath;
  if (!SystemPath(path, kFileLimit, &systemPath)) return kInvalidHandle;
  return OpenWide(systemPath, mode);
}

namespace {

// Reads until n bytes are in or the file ends, at the file position (at null) or at
// an offset; *done is the count obtained. False on an error.
bool ReadFully(FileHandle file, const uint64_t* offset, void* buffer, uint32_t n, uint32_t* done) {
  uint32_t total = 0;
  // One call takes what the file gives; a pipe may give less than asked at a time.
  while (total < n) {
    // A synchronous handle reads at the offset given; the file position it leaves
    // behind is nobody's concern.
    OVERLAPPED at = {};
    if (offset != nullptr) {
      uint64_t from = *offset + total;
      at.Offset = DWORD(from);
      at.OffsetHigh = DWORD(from >> 32);
    }
    DWORD got = 0;
    if (!::ReadFile(static_cast<HANDLE>(file), static_cast<char*>(buffer) + total, n - total, &got,
                    offset != nullptr ? &at : nullptr)) {
      *done = total;
      return offset != nullptr && ::GetLastError() == ERROR_HANDLE_EOF;
    }
    if (got == 0) break;
    total += got;
  }
  *done = total;
  return true;
}

}  // namespace

bool Win32ReadFile(FileHandle file, void* buffer, uint32_t n, uint32_t* done) {
  return ReadFully(file, nullptr, buffer, n, done);
}

bool Win32ReadFileAt(FileHandle file, uint64_t offset, void* buffer, uint32_t n, uint32_t* done) {
  return ReadFully(file, &offset, buffer, n, done);
}

bool Win32WriteFile(FileHandle file, const void* buffer, uint32_t n, uint32_t* done) {
  DWORD put = 0;
  BOOL ok = ::WriteFile(static_cast<HANDLE>(file), buffer, n, &put, nullptr);
  *done = uint32_t(put);
  return ok != 0;
}

bool Win32WriteFileAt(FileHandle file, uint64_t offset, const void* buffer, uint32_t n, uint32_t* done) {
  // A synchronous handle writes at the offset given; its position is not used after.
  OVERLAPPED at = {};
  at.Offset = DWORD(offset);
  at.OffsetHigh = DWORD(offset >> 32);
  DWORD put = 0;
  BOOL ok = ::WriteFile(static_cast<HANDLE>(file), buffer, n, &put, &at);
  *done = uint32_t(put);
  return ok != 0;
}

bool Win32FileSize(FileHandle file, uint64_t* size) {
  LARGE_INTEGER value;
  if (!::GetFileSizeEx(static_cast<HANDLE>(file), &value)) {
    // A pipe or a device has no size: it reads as empty.
    if (::GetFileType(static_cast<HANDLE>(file)) == FILE_TYPE_DISK) return false;
    *size = 0;
    return true;
  }
  *size = uint64_t(value.QuadPart);
  return true;
}

bool Win32CutFile(FileHandle file, uint64_t size) {
  LARGE_INTEGER distance;
  distance.QuadPart = LONGLONG(size);
  return size <= uint64_t(INT64_MAX) &&
         ::SetFilePointerEx(static_cast<HANDLE>(file), distance, nullptr, FILE_BEGIN) != 0 &&
         ::SetEndOfFile(static_cast<HANDLE>(file)) != 0;
}

void Win32CloseFile(FileHandle file) { ::CloseHandle(static_cast<HANDLE>(file)); }

// ---- Folders and paths ----

MakeFolderResult Win32MakeFolder(const char* path) {
  std::wstring systemPath;
  if (!SystemPath(path, kFolderLimit, &systemPath)) return MakeFolderResult::Failed;
  if (::CreateDirectoryW(systemPath.c_str(), nullptr)) return MakeFolderResult::Created;
  return ::GetLastError() == ERROR_ALREADY_EXISTS ? MakeFolderResult::AlreadyExists : MakeFolderResult::Failed;
}

namespace {

// The kind of what is at a path that exists, from its attributes (links followed); a
// file that cannot be opened to be looked at counts as a regular file.
PathKind KindOfExisting(const std::wstring& path, DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return PathKind::Folder;
  // A device name such as NUL has attributes too, but is no disk file.
  HANDLE file = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return PathKind::Regular;
  DWORD type = ::GetFileType(file);
  ::CloseHandle(file);
  return type == FILE_TYPE_DISK ? PathKind::Regular : PathKind::Other;
}

// What a reparse point at the path leads to: the attributes of a link are its own, so
// the target is opened to learn its kind; Missing when it leads nowhere.
PathKind KindOfTarget(const std::wstring& path, uint64_t* size = nullptr) {
  HANDLE target = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (target == INVALID_HANDLE_VALUE) return PathKind::Missing;
  BY_HANDLE_FILE_INFORMATION info;
  BOOL ok = ::GetFileInformationByHandle(target, &info);
  // The size of what the link leads to, not of the link.
  if (ok && size != nullptr) *size = (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  DWORD type = ::GetFileType(target);
  ::CloseHandle(target);
  if (!ok) return type == FILE_TYPE_DISK ? PathKind::Missing : PathKind::Other;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return PathKind::Folder;
  return type == FILE_TYPE_DISK ? PathKind::Regular : PathKind::Other;
}

}  // namespace

PathKind Win32PathKind(const char* path, bool followLinks) {
  std::wstring systemPath;
  // A path that cannot be examined counts as missing: nothing can be done with it.
  if (!SystemPath(path, kFileLimit, &systemPath)) return PathKind::Missing;
  DWORD attributes = ::GetFileAttributesW(systemPath.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::Missing;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    if (!followLinks && ReparseAt(systemPath) == Reparse::Link) return PathKind::Link;
    return KindOfTarget(systemPath);
  }
  return KindOfExisting(systemPath, attributes);
}

namespace {

// An entry found, with its wide name for the ordering.
struct FoundEntry {
  std::wstring wide;
  FolderEntry entry;
};

// The order NTFS keeps a folder in (names compared with their letters folded to upper
// case, ties by the names themselves), which other volumes (FAT, a network share) and
// Wine do not keep: the listing is sorted so a tree packs the same from any of them.
bool NtfsLess(const FoundEntry& left, const FoundEntry& right) {
  const std::wstring& a = left.wide;
  const std::wstring& b = right.wide;
  int folded = ::CompareStringOrdinal(a.data(), int(a.size()), b.data(), int(b.size()), TRUE);
  if (folded != CSTR_EQUAL) return folded == CSTR_LESS_THAN;
  return a < b;
}

// Lists the folder of a search pattern in the system's form (the folder, `\`, `*`).
bool ListWide(const std::wstring& search, std::vector<FolderEntry>* entries) {
  entries->clear();
  WIN32_FIND_DATAW found;
  HANDLE find =
      ::FindFirstFileExW(search.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  // A drive's root without entries has not even `.` and `..`.
  if (find == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_FILE_NOT_FOUND;
  // The folder's own part of the search, ahead of the `*`, for the entries' paths.
  const std::wstring folder = search.substr(0, search.size() - 1);
  std::vector<FoundEntry> list;
  do {
    const wchar_t* name = found.cFileName;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    FoundEntry item;
    item.wide = name;
    // A name with a lone surrogate keeps U+FFFD in its place: it then fails to open,
    // where it shows, instead of going missing from the listing.
    WideToUtf8(item.wide.data(), item.wide.size(), &item.entry.name);
    if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      // Links followed: a junction to a folder is a folder.
      std::wstring entryPath = folder + item.wide;
      UseLongFormWhenLong(&entryPath, kFileLimit);
      uint64_t size = 0;
      PathKind kind = KindOfTarget(entryPath, &size);
      item.entry.kind = kind == PathKind::Folder || kind == PathKind::Missing ? kind : PathKind::Regular;
      item.entry.size = item.entry.kind == PathKind::Regular ? size : 0;
    } else {
      item.entry.kind = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Folder : PathKind::Regular;
      if (item.entry.kind == PathKind::Regular) {
        item.entry.size = (uint64_t(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
      }
    }
    list.push_back(std::move(item));
  } while (::FindNextFileW(find, &found));
  bool complete = ::GetLastError() == ERROR_NO_MORE_FILES;
  ::FindClose(find);
  if (!complete) return false;
  std::sort(list.begin(), list.end(), NtfsLess);
  entries->reserve(list.size());
  for (FoundEntry& item : list) entries->push_back(std::move(item.entry));
  return true;
}

}  // namespace

// Replacing a file renames over the link itself here; links to files are rare on
// Windows and the rename keeps the target's folder untouched.
std::string Win32ResolveLink(const char* path) { return path; }

// ---- Folders held open ----

namespace {

// A folder held open: the handle keeps it from being renamed or removed (it is opened
// without delete sharing), and its full path in the `\\?\` form, which the system takes
// as it is, names what is below it.
struct HeldFolder {
  HANDLE handle;
  std::wstring path;  // without a separator at its end, unless it is a root
};

HeldFolder* Held(FolderHandle folder) { return static_cast<HeldFolder*>(folder); }

// The path of name below a held folder.
bool Below(FolderHandle folder, const char* name, std::wstring* path) {
  std::wstring wide;
  if (!Utf8ToWide(name, strlen(name), &wide)) return false;
  std::replace(wide.begin(), wide.end(), L'/', L'\\');
  *path = Held(folder)->path;
  if (path->empty() || path->back() != L'\\') *path += L'\\';
  *path += wide;
  return true;
}

FileId IdOfInfo(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber, (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// Opens the folder at a path in the system's form, refusing a link unless followLinks;
// *result tells what was there when it fails.
FolderHandle HoldFolder(const std::wstring& path, bool followLinks, bool created, FolderOpen* result) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE handle = ::CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      *result = FolderOpen::Failed;
    } else if (!followLinks && ReparseAt(path) == Reparse::Link) {
      *result = FolderOpen::Link;
    } else {
      *result = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? FolderOpen::Failed : FolderOpen::NotFolder;
    }
    return kInvalidFolder;
  }
  BY_HANDLE_FILE_INFORMATION info;
  FolderOpen found = created ? FolderOpen::Created : FolderOpen::Opened;
  if (!::GetFileInformationByHandle(handle, &info)) {
    found = FolderOpen::Failed;
  } else if (!followLinks && HandleIsLink(handle)) {
    found = FolderOpen::Link;
  } else if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    found = FolderOpen::NotFolder;
  }
  *result = found;
  if (found != FolderOpen::Opened && found != FolderOpen::Created) {
    ::CloseHandle(handle);
    return kInvalidFolder;
  }
  HeldFolder* folder = new (std::nothrow) HeldFolder{handle, path};
  if (folder == nullptr) {
    ::CloseHandle(handle);
    *result = FolderOpen::Failed;
    return kInvalidFolder;
  }
  return folder;
}

}  // namespace

FolderHandle Win32OpenFolder(const char* path) {
  std::wstring systemPath;
  std::wstring full;
  if (!SystemPath(path, kFileLimit, &systemPath)) return kInvalidFolder;
  // A path in the `\\?\` form is full already, and is never trimmed.
  if (StartsWith(systemPath, L"\\\\?\\")) {
    full = systemPath;
  } else if (!FullPath(systemPath, &full)) {
    return kInvalidFolder;
  }
  std::wstring held = LongForm(full);
  // A root keeps its separator (`\\?\C:\`); any other folder goes without.
  while (held.size() > 1 && held.back() == L'\\' && held[held.size() - 2] != L':' && held.size() > 8) held.pop_back();
  FolderOpen result;
  return HoldFolder(held, true, false, &result);
}

FolderHandle Win32OpenFolderAt(FolderHandle parent, const char* name, bool make, bool followLinks,
                               FolderOpen* result) {
  std::wstring path;
  if (!Below(parent, name, &path)) {
    *result = FolderOpen::Failed;
    return kInvalidFolder;
  }
  bool created = false;
  if (make) {
    if (::CreateDirectoryW(path.c_str(), nullptr)) {
      created = true;
    } else if (::GetLastError() != ERROR_ALREADY_EXISTS) {
      *result = FolderOpen::Failed;
      return kInvalidFolder;
    }
  }
  return HoldFolder(path, followLinks, created, result);
}

void Win32CloseFolder(FolderHandle folder) {
  ::CloseHandle(Held(folder)->handle);
  delete Held(folder);
}

bool Win32FolderIdOf(FolderHandle folder, FileId* id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(Held(folder)->handle, &info)) return false;
  *id = IdOfInfo(info);
  return true;
}

bool Win32ListFolderAt(FolderHandle folder, std::vector<FolderEntry>* entries) {
  std::wstring search = Held(folder)->path;
  if (search.empty() || search.back() != L'\\') search += L'\\';
  search += L'*';
  return ListWide(search, entries);
}

FileHandle Win32OpenFileAt(FolderHandle folder, const char* name, OpenMode mode) {
  std::wstring path;
  if (!Below(folder, name, &path)) return kInvalidHandle;
  return OpenWide(path, mode);
}

bool Win32InspectAt(FolderHandle folder, const char* name, NameInfo* info) {
  *info = NameInfo();
  std::wstring path;
  if (!Below(folder, name, &path)) return false;
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  info->kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Folder : PathKind::Regular;
  info->readOnly = info->kind == PathKind::Regular && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  HANDLE file = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && ReparseAt(path) == Reparse::Link) info->kind = PathKind::Link;
    return true;
  }
  BY_HANDLE_FILE_INFORMATION found;
  if (::GetFileInformationByHandle(file, &found)) {
    info->id = IdOfInfo(found);
    if (info->kind == PathKind::Regular) info->size = (uint64_t(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
  }
  if (HandleIsLink(file)) {
    info->kind = PathKind::Link;
  } else if (info->kind == PathKind::Regular && ::GetFileType(file) != FILE_TYPE_DISK) {
    info->kind = PathKind::Other;
  }
  ::CloseHandle(file);
  if (info->kind != PathKind::Regular) info->readOnly = false;
  return true;
}

namespace {

// A name for a temporary file: ~arc, 8 hex digits, .tmp.
std::wstring TemporaryName() {
  static std::atomic<uint64_t> counter{0};
  LARGE_INTEGER now;
  ::QueryPerformanceCounter(&now);
  uint64_t seed = uint64_t(now.QuadPart) ^ (uint64_t(::GetCurrentProcessId()) << 32) ^
                  (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  seed = seed * 6364136223846793005ull + 1442695040888963407ull;
  wchar_t name[20];
  swprintf(name, 20, L"~arc%08x.tmp", unsigned(seed >> 32));
  return name;
}

}  // namespace

FileHandle Win32CreateTemporaryAt(FolderHandle folder, std::string* name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::wstring wide = TemporaryName();
    std::wstring path = Held(folder)->path;
    if (path.empty() || path.back() != L'\\') path += L'\\';
    path += wide;
    // Shared with nobody: no other process opens, renames or removes it while it is held.
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      WideToUtf8(wide.data(), wide.size(), name);
      return static_cast<FileHandle>(file);
    }
    // Only a name that is taken is worth another try.
    DWORD error = ::GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  name->clear();
  return kInvalidHandle;
}

bool Win32PutInPlace(FileHandle file, FolderHandle folder, const char*, const char* target, bool) {
  HANDLE handle = static_cast<HANDLE>(file);
  std::wstring targetPath;
  if (!Below(folder, target, &targetPath)) return false;
  // The attributes the old file had (hidden, say); the new contents keep their own archive
  // bit, and a read-only file is never replaced.
  constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  DWORD old = ::GetFileAttributesW(targetPath.c_str());
  if (old != INVALID_FILE_ATTRIBUTES && !(old & FILE_ATTRIBUTE_DIRECTORY) && (old & kKept) != 0) {
    FILE_BASIC_INFO basic = {};  // times of 0 stay as they are
    basic.FileAttributes = FILE_ATTRIBUTE_ARCHIVE | (old & kKept);
    ::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
  }
  // Renamed through the handle: no name but the target's is used.
  size_t bytes = targetPath.size() * sizeof(wchar_t);
  std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + bytes + sizeof(wchar_t), 0);
  FILE_RENAME_INFO* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = DWORD(bytes);
  memcpy(rename->FileName, targetPath.c_str(), bytes);
  return ::SetFileInformationByHandle(handle, FileRenameInfo, rename, DWORD(buffer.size())) != 0;
}

bool Win32DiscardFile(FileHandle file, FolderHandle folder, const char* name) {
  HANDLE handle = static_cast<HANDLE>(file);
  FILE_DISPOSITION_INFO disposition = {TRUE};
  if (::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition)) {
    ::CloseHandle(handle);
    return true;
  }
  // A handle without the right to delete: by the name, while it still leads to this file.
  NameInfo there;
  BY_HANDLE_FILE_INFORMATION mine;
  bool ours = ::GetFileInformationByHandle(handle, &mine) && Win32InspectAt(folder, name, &there) &&
              there.id == IdOfInfo(mine);
  ::CloseHandle(handle);
  std::wstring path;
  return ours && Below(folder, name, &path) && ::DeleteFileW(path.c_str()) != 0;
}

bool Win32SnapshotOf(FileHandle file, FileSnapshot* snapshot) {
  HANDLE handle = static_cast<HANDLE>(file);
  BY_HANDLE_FILE_INFORMATION info;
  FILE_BASIC_INFO basic;
  if (!::GetFileInformationByHandle(handle, &info) ||
      !::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
    return false;
  }
  snapshot->size = (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  snapshot->modified = basic.LastWriteTime.QuadPart;
  snapshot->changed = basic.ChangeTime.QuadPart;
  snapshot->id = IdOfInfo(info);
  return true;
}

// ---- The clean-up of registered temporary files ----

}  // namespace win

namespace detail {

// A place is the file's full path below its folder, in the `\\?\` form: the console
// handler, on a thread of its own, needs nothing else to remove it.
void* MakeCleanupPlace(FolderHandle folder, const char* name) {
  std::wstring path;
  if (folder == kInvalidFolder || !win::Below(folder, name, &path) || path.size() > win::kLongestPath) return nullptr;
  wchar_t* storage = new (std::nothrow) wchar_t[path.size() + 1];
  if (storage == nullptr) return nullptr;
  memcpy(storage, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
  return storage;
}

// Through the handle when the slot has one (nobody else may open the file meanwhile),
// which it closes; by the path when it has none, or the handle has no right to delete.
void RemoveAtCleanupPlace(void* place, std::atomic<FileHandle>& handle) {
  HANDLE open = static_cast<HANDLE>(handle.exchange(kInvalidHandle));
  bool removed = false;
  if (open != INVALID_HANDLE_VALUE) {
    FILE_DISPOSITION_INFO disposition = {TRUE};
    removed = ::SetFileInformationByHandle(open, FileDispositionInfo, &disposition, sizeof disposition) != 0;
    ::CloseHandle(open);
  }
  if (!removed) ::DeleteFileW(static_cast<const wchar_t*>(place));
}

void FreeCleanupPlace(void* place) { delete[] static_cast<wchar_t*>(place); }

}  // namespace detail

}  // namespace plat

#endif  // _WIN32
