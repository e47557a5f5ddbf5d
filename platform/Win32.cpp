// The platform calls on Windows, through the wide (UTF-16) Win32 API. Paths arrive as
// UTF-8 text with `\` or `/` between folders; SystemPath turns them into the system's
// form, the one place a path changes form: wide text as the user spelled it, or, when
// its full path reaches the short-path limits, the `\\?\` form of that full path, so
// every call works past 260 characters. Names the system gives back become UTF-8 in
// WideToUtf8. Entry names are bytes in the ANSI code page; console text goes out wide.
//
// Divisions of this file, to keep: text and paths; files; folders and paths; console;
// the process (the console control handler and the clean-up of temporary files); names;
// the call tables.
#ifdef _WIN32

// Our own names first: <windows.h> turns CreateFile and the like into macros.
#include "platform/Platform.h"

#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

namespace plat {
namespace {

// ---- Text and paths ----

// The short-path limits, terminating zero included: MAX_PATH for files, and for a
// folder to make room left for an 8.3 name inside it.
constexpr size_t kFileLimit = MAX_PATH;
constexpr size_t kFolderLimit = MAX_PATH - 12;
// The longest path the system takes in any form, in UTF-16 units.
constexpr size_t kLongestPath = 32767;

// The UTF-8 sequence at text (at most `left` bytes) as one code point; returns the
// sequence's length, or 0 when the bytes there are no valid UTF-8 (a stray or missing
// continuation byte, an overlong form, a surrogate, a value past U+10FFFF).
size_t DecodeUtf8(const unsigned char* text, size_t left, char32_t* code) {
  unsigned char lead = text[0];
  if (lead < 0x80) {
    *code = lead;
    return 1;
  }
  size_t length;
  char32_t value;
  char32_t least;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  if (left < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((text[i] & 0xC0) != 0x80) return 0;
    value = (value << 6) | (text[i] & 0x3F);
  }
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *code = value;
  return length;
}

// Stores code as one or two UTF-16 units; returns the count.
uint32_t PutUtf16(char32_t code, wchar_t* out) {
  if (code < 0x10000) {
    out[0] = wchar_t(code);
    return 1;
  }
  code -= 0x10000;
  out[0] = wchar_t(0xD800 + (code >> 10));
  out[1] = wchar_t(0xDC00 + (code & 0x3FF));
  return 2;
}

// UTF-8 text as UTF-16. False when it is no valid UTF-8: nothing is guessed, so a path
// never reaches a file it does not name.
bool Utf8ToWide(const char* text, size_t length, std::wstring* wide) {
  wide->clear();
  wide->reserve(length);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  wchar_t units[2];
  for (size_t at = 0; at < length;) {
    char32_t code;
    size_t n = DecodeUtf8(bytes + at, length - at, &code);
    if (n == 0) return false;
    wide->append(units, PutUtf16(code, units));
    at += n;
  }
  return true;
}

// UTF-16 from the system as UTF-8. A lone surrogate (which NTFS allows in a name) has
// no UTF-8 form: it becomes U+FFFD and the result is false.
bool WideToUtf8(const wchar_t* wide, size_t length, std::string* text) {
  text->clear();
  text->reserve(length);
  bool exact = true;
  for (size_t i = 0; i < length; ++i) {
    char32_t code = char16_t(wide[i]);
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < length && char16_t(wide[i + 1]) >= 0xDC00 &&
        char16_t(wide[i + 1]) <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (char16_t(wide[i + 1]) - 0xDC00);
      ++i;
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      code = 0xFFFD;
      exact = false;
    }
    if (code < 0x80) {
      *text += char(code);
    } else if (code < 0x800) {
      *text += char(0xC0 | (code >> 6));
      *text += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      *text += char(0xE0 | (code >> 12));
      *text += char(0x80 | ((code >> 6) & 0x3F));
      *text += char(0x80 | (code & 0x3F));
    } else {
      *text += char(0xF0 | (code >> 18));
      *text += char(0x80 | ((code >> 12) & 0x3F));
      *text += char(0x80 | ((code >> 6) & 0x3F));
      *text += char(0x80 | (code & 0x3F));
    }
  }
  return exact;
}

bool StartsWith(const std::wstring& text, const wchar_t* start) { return text.rfind(start, 0) == 0; }

// The full path of path (GetFullPathNameW: `/` made `\`, doubled separators folded, `.`
// and `..` resolved); false when the system cannot make one.
bool FullPath(const std::wstring& path, std::wstring* full) {
  DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  // The current folder may change between the calls: ask again for what it takes now.
  while (size != 0) {
    full->resize(size);
    DWORD length = ::GetFullPathNameW(path.c_str(), size, full->data(), nullptr);
    if (length == 0) break;
    if (length < size) {
      full->resize(length);
      return true;
    }
    size = length;
  }
  return false;
}

// Turns a wide path into the `\\?\` form of its full path when that full path reaches
// limit; a shorter one stays as the user spelled it, so relative paths, drive-relative
// ones and device names (NUL, CON) mean what they always have.
void UseLongFormWhenLong(std::wstring* path, size_t limit) {
  // Already in the system's own namespaces, taken as they are.
  if (StartsWith(*path, L"\\\\?\\") || StartsWith(*path, L"\\\\.\\")) return;
  std::wstring full;
  if (!FullPath(*path, &full) || full.size() < limit) return;
  if (StartsWith(full, L"\\\\?\\") || StartsWith(full, L"\\\\.\\")) return;
  if (StartsWith(full, L"\\\\")) {
    *path = L"\\\\?\\UNC\\" + full.substr(2);
  } else {
    *path = L"\\\\?\\" + full;
  }
}

// The system takes a path in the `\\?\` form as it is, where `/` is no separator and
// an empty piece no name: the separators that the user or the tool put in it (`//`
// between an output folder and an entry's name) become one `\` each.
void FoldVerbatimSeparators(std::wstring* path) {
  if (!StartsWith(*path, L"\\\\?\\")) return;
  size_t kept = 4;
  for (size_t i = 4; i < path->size(); ++i) {
    wchar_t c = (*path)[i] == L'/' ? L'\\' : (*path)[i];
    if (c == L'\\' && (*path)[kept - 1] == L'\\') continue;
    (*path)[kept++] = c;
  }
  path->resize(kept);
}

// Whether a piece of the path ends in a dot or a space (but for `.` and `..`): a name
// that the system trims, unless the path is in the `\\?\` form.
bool HasTrimmedPiece(const std::wstring& path) {
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != L'\\' && path[i] != L'/') continue;
    size_t length = i - start;
    bool dots = length <= 2 && path.compare(start, length, L"..", 0, length) == 0;
    if (length > 0 && !dots && (path[i - 1] == L'.' || path[i - 1] == L' ')) return true;
    start = i + 1;
  }
  return false;
}

// The `\\?\` form of a path with every piece as written (`.` and `..` resolved, nothing
// trimmed): relative to the current folder, or absolute with a drive or on a share.
// False for the forms whose meaning depends on more (a drive-relative or rooted path).
bool VerbatimForm(const std::wstring& path, std::wstring* verbatim) {
  std::wstring prefix;
  size_t rest = 0;
  if (StartsWith(path, L"\\\\?\\") || StartsWith(path, L"\\\\.\\")) return false;
  if (path.size() >= 2 && (path[0] == L'\\' || path[0] == L'/') && (path[1] == L'\\' || path[1] == L'/')) {
    prefix = L"\\\\?\\UNC\\";
    rest = 2;
  } else if (path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/')) {
    prefix = L"\\\\?\\" + path.substr(0, 2) + L"\\";
    rest = 3;
  } else if (!path.empty() && path[0] != L'\\' && path[0] != L'/' && (path.size() < 2 || path[1] != L':')) {
    std::wstring here;
    if (!FullPath(L".", &here)) return false;
    return VerbatimForm(here + L"\\" + path, verbatim);
  } else {
    return false;
  }
  std::vector<std::wstring> pieces;
  size_t start = rest;
  for (size_t i = rest; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != L'\\' && path[i] != L'/') continue;
    std::wstring piece = path.substr(start, i - start);
    start = i + 1;
    if (piece.empty() || piece == L".") continue;
    if (piece == L"..") {
      if (!pieces.empty()) pieces.pop_back();
      continue;
    }
    pieces.push_back(piece);
  }
  *verbatim = prefix;
  for (size_t i = 0; i < pieces.size(); ++i) *verbatim += (i == 0 ? L"" : L"\\") + pieces[i];
  return true;
}

// The path in the form the system calls take, for a call whose short-path limit is
// limit. A path with a piece the system would trim (`both.`) that names an existing file
// or folder as it is written is taken as it is written (Explorer passes real names).
// False when the path is no valid UTF-8.
bool SystemPath(const char* path, size_t limit, std::wstring* wide) {
  if (!Utf8ToWide(path, strlen(path), wide)) return false;
  std::wstring verbatim;
  if (HasTrimmedPiece(*wide) && VerbatimForm(*wide, &verbatim) &&
      ::GetFileAttributesW(verbatim.c_str()) != INVALID_FILE_ATTRIBUTES) {
    *wide = verbatim;
    return true;
  }
  FoldVerbatimSeparators(wide);
  UseLongFormWhenLong(wide, limit);
  return true;
}

// ---- Files ----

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

FileHandle Win32OpenFile(const char* path, OpenMode mode) {
  std::wstring systemPath;
  if (!SystemPath(path, kFileLimit, &systemPath)) return kInvalidHandle;
  return OpenWide(systemPath, mode);
}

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

bool Win32SeekFile(FileHandle file, uint64_t offset) {
  LARGE_INTEGER distance;
  distance.QuadPart = LONGLONG(offset);
  return offset <= uint64_t(INT64_MAX) &&
         ::SetFilePointerEx(static_cast<HANDLE>(file), distance, nullptr, FILE_BEGIN) != 0;
}

bool Win32SetFileEnd(FileHandle file) { return ::SetEndOfFile(static_cast<HANDLE>(file)) != 0; }

void Win32CloseFile(FileHandle file) { ::CloseHandle(static_cast<HANDLE>(file)); }

// ---- Folders and paths ----

MakeFolderResult Win32MakeFolder(const char* path) {
  std::wstring systemPath;
  if (!SystemPath(path, kFolderLimit, &systemPath)) return MakeFolderResult::Failed;
  if (::CreateDirectoryW(systemPath.c_str(), nullptr)) return MakeFolderResult::Created;
  return ::GetLastError() == ERROR_ALREADY_EXISTS ? MakeFolderResult::AlreadyExists : MakeFolderResult::Failed;
}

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

bool Win32FolderId(const char* path, FolderId* id) {
  std::wstring systemPath;
  if (!SystemPath(path, kFileLimit, &systemPath)) return false;
  // A folder opens as a handle only with backup semantics; the volume serial and file
  // index then identify it whatever link led there.
  HANDLE folder = ::CreateFileW(systemPath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  BOOL ok = ::GetFileInformationByHandle(folder, &info);
  ::CloseHandle(folder);
  if (!ok) return false;
  id->volume = info.dwVolumeSerialNumber;
  id->index = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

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

bool Win32ListFolder(const char* path, std::vector<FolderEntry>* entries) {
  entries->clear();
  std::string pattern(path);
  if (pattern.empty()) return false;
  if (pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
  pattern += '*';
  std::wstring search;
  if (!SystemPath(pattern.c_str(), kFileLimit, &search)) return false;
  return ListWide(search, entries);
}

bool SystemReplaceKeepingRights(const wchar_t* from, const wchar_t* to) {
  return ::ReplaceFileW(to, from, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr,
                        nullptr) != 0;
}

bool Win32ReplaceFile(const char* from, const char* to) {
  std::wstring source;
  std::wstring target;
  if (!SystemPath(from, kFileLimit, &source) || !SystemPath(to, kFileLimit, &target)) return false;
  DWORD old = ::GetFileAttributesW(target.c_str());
  if (old == INVALID_FILE_ATTRIBUTES || (old & FILE_ATTRIBUTE_DIRECTORY)) {
    return ::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
  }
  if (!WindowsCalls().replaceKeepingRights(source.c_str(), target.c_str())) {
    // Where the system cannot replace (a volume without the support, say): the file is
    // moved over the old one, which may be gone already, and takes its attributes below.
    if (::GetFileAttributesW(source.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
    if (!::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return false;
  }
  // The attributes the old file had (hidden, say), which a move, and Wine's replace,
  // leave out. The new contents keep their own archive bit; a read-only file is never
  // replaced.
  constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  DWORD now = ::GetFileAttributesW(target.c_str());
  if (now != INVALID_FILE_ATTRIBUTES && (now & kKept) != (old & kKept)) {
    DWORD settable = (now & (FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY)) | (old & kKept);
    ::SetFileAttributesW(target.c_str(), settable == 0 ? FILE_ATTRIBUTE_NORMAL : settable);
  }
  return true;
}

bool Win32RemoveFile(const char* path) {
  std::wstring systemPath;
  return SystemPath(path, kFileLimit, &systemPath) && ::DeleteFileW(systemPath.c_str()) != 0;
}

// Replacing a file renames over the link itself here; links to files are rare on
// Windows and the rename keeps the target's folder untouched.
std::string Win32ResolveLink(const char* path) { return path; }

bool Win32IsReadOnly(const char* path) {
  std::wstring systemPath;
  if (!SystemPath(path, kFileLimit, &systemPath)) return false;
  DWORD attributes = ::GetFileAttributesW(systemPath.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

// ---- Folders held open ----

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

// The `\\?\` form of a full path.
std::wstring LongForm(const std::wstring& full) {
  if (StartsWith(full, L"\\\\?\\") || StartsWith(full, L"\\\\.\\")) return full;
  if (StartsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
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

unsigned Win32HardwareThreads() { return std::thread::hardware_concurrency(); }

void* Win32AlignedMalloc(size_t size, size_t alignment) { return _aligned_malloc(size == 0 ? 1 : size, alignment); }

void Win32AlignedFree(void* block) { _aligned_free(block); }

void Win32AdviseLargeBlock(void*, size_t) {}

// ---- Console ----

// UTF-16 units converted and written at a time. The buffers for them live on the stack,
// so output needs no memory of its own (the out-of-memory line goes out too).
constexpr uint32_t kPieceUnits = 2048;

// One piece of UTF-8 text for output: a run of valid UTF-8, decoded into `units` wide
// characters, or a run of bytes that are no UTF-8 (text already in the code page).
struct TextPiece {
  size_t bytes;
  uint32_t units;
  bool valid;
};

TextPiece NextPiece(const char* text, size_t length, wchar_t* wide) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  TextPiece piece = {0, 0, true};
  char32_t code;
  if (DecodeUtf8(bytes, length, &code) == 0) {
    piece.valid = false;
    while (piece.bytes < length && piece.bytes < kPieceUnits &&
           DecodeUtf8(bytes + piece.bytes, length - piece.bytes, &code) == 0) {
      ++piece.bytes;
    }
    return piece;
  }
  while (piece.bytes < length && piece.units + 2 <= kPieceUnits) {
    size_t n = DecodeUtf8(bytes + piece.bytes, length - piece.bytes, &code);
    if (n == 0) break;
    piece.units += PutUtf16(code, wide + piece.units);
    piece.bytes += n;
  }
  return piece;
}

// Writes every byte; false when a write fails or takes nothing (a closed pipe).
bool WriteAll(HANDLE out, const char* text, size_t length) {
  while (length > 0) {
    DWORD chunk = length > 0x10000000u ? 0x10000000u : DWORD(length);
    DWORD put = 0;
    if (!::WriteFile(out, text, chunk, &put, nullptr) || put == 0) return false;
    text += put;
    length -= put;
  }
  return true;
}

// Text to a console, as wide characters: every name shows as it is, whatever the code
// page. Bytes that are no UTF-8 are read in the code page. False when the console takes
// not all of it.
bool WriteToConsole(HANDLE console, const char* text, size_t length) {
  wchar_t wide[kPieceUnits];
  while (length > 0) {
    TextPiece piece = NextPiece(text, length, wide);
    uint32_t units = piece.units;
    if (!piece.valid) units = uint32_t(::MultiByteToWideChar(CP_ACP, 0, text, int(piece.bytes), wide, kPieceUnits));
    if (units > 0 && !WindowsCalls().writeConsole(console, wide, units)) return false;
    text += piece.bytes;
    length -= piece.bytes;
  }
  return true;
}

// Text to a file or a pipe, in the code page: what it holds comes out as the bytes the
// code page gives it, anything else as `?`, line ends as they are. Bytes that are no
// UTF-8 go out unchanged. False when not all of it went out.
bool WriteInCodePage(HANDLE out, const char* text, size_t length) {
  size_t ascii = 0;
  while (ascii < length && static_cast<unsigned char>(text[ascii]) < 0x80) ++ascii;
  if (ascii == length) return WriteAll(out, text, length);
  UINT codePage = ::GetACP();
  // UTF-8 takes neither flags nor a default character; nothing is missing from it.
  bool utf8 = codePage == CP_UTF8;
  wchar_t wide[kPieceUnits];
  char bytes[kPieceUnits * 3];
  while (length > 0) {
    TextPiece piece = NextPiece(text, length, wide);
    if (!piece.valid) {
      if (!WriteAll(out, text, piece.bytes)) return false;
    } else {
      int n = ::WideCharToMultiByte(codePage, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, wide, int(piece.units), bytes,
                                    int(sizeof bytes), utf8 ? nullptr : "?", nullptr);
      if (n <= 0 || !WriteAll(out, bytes, size_t(n))) return false;
    }
    text += piece.bytes;
    length -= piece.bytes;
  }
  return true;
}

// Text to a standard handle, in the form its kind takes; false when there is no such
// handle or not all of the text went out.
bool WriteText(DWORD which, const char* text, size_t length) {
  HANDLE out = ::GetStdHandle(which);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return false;
  if (WindowsCalls().isConsole(static_cast<FileHandle>(out))) return WriteToConsole(out, text, length);
  return WriteInCodePage(out, text, length);
}

bool SystemIsConsole(FileHandle handle) {
  DWORD mode = 0;
  return ::GetConsoleMode(static_cast<HANDLE>(handle), &mode) != 0;
}

bool SystemWriteConsole(FileHandle console, const wchar_t* text, uint32_t length) {
  while (length > 0) {
    DWORD put = 0;
    if (!::WriteConsoleW(static_cast<HANDLE>(console), text, length, &put, nullptr) || put == 0) return false;
    text += put;
    length -= put;
  }
  return true;
}

// Whether a standard handle is the console; false when there is no such handle.
bool StdIsConsole(DWORD which) {
  HANDLE handle = ::GetStdHandle(which);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         WindowsCalls().isConsole(static_cast<FileHandle>(handle));
}

bool Win32WriteStdout(const char* text, size_t length) { return WriteText(STD_OUTPUT_HANDLE, text, length); }

bool Win32StderrIsTerminal() { return StdIsConsole(STD_ERROR_HANDLE); }

void Win32WriteStderr(const char* text, size_t length) { WriteText(STD_ERROR_HANDLE, text, length); }

bool Win32StdoutIsTerminal() {
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  return out != nullptr && out != INVALID_HANDLE_VALUE && WindowsCalls().isConsole(static_cast<FileHandle>(out));
}

uint64_t Win32Milliseconds() { return ::GetTickCount64(); }

unsigned Win32TerminalColumns() {
  HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (err == nullptr || err == INVALID_HANDLE_VALUE || !::GetConsoleScreenBufferInfo(err, &info)) return 0;
  // The window's width: a line narrower than it never reaches the buffer's edge either.
  int columns = int(info.srWindow.Right) - int(info.srWindow.Left) + 1;
  return columns > 0 ? unsigned(columns) : 0;
}

bool SystemConsoleMadeForProcess() {
  DWORD processes[2];
  return ::GetConsoleProcessList(processes, 2) == 1;
}

// A window of its own, with nothing redirected: keys come from it and the lines show in
// it. Output into a file or a launcher's pipe has nobody at the window to press a key.
bool Win32OwnsConsoleWindow() {
  return WindowsCalls().consoleMadeForProcess() && StdIsConsole(STD_INPUT_HANDLE) && StdIsConsole(STD_OUTPUT_HANDLE);
}

void Win32WaitForKey() {
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  // Without console input (a pipe, a file, none) there is no key to wait for.
  if (in == nullptr || in == INVALID_HANDLE_VALUE || !::GetConsoleMode(in, &mode)) return;
  ::FlushConsoleInputBuffer(in);
  INPUT_RECORD record;
  DWORD read = 0;
  while (::ReadConsoleInputW(in, &record, 1, &read) && read == 1) {
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) return;
  }
}

// ---- The process ----

// The registered temporary files. A slot is taken with `used`; its path, in the form
// the system calls take, lives in storage of its own made at registration. Whoever
// takes the path out of the slot (the console handler, the clean-up, the unregistering)
// is the one who uses it, so the handler, which runs on a thread of its own, never
// meets storage that is being freed; the same holds for the handle.
struct CleanupSlot {
  std::atomic<bool> used{false};
  std::atomic<wchar_t*> path{nullptr};
  std::atomic<HANDLE> handle{INVALID_HANDLE_VALUE};
};
CleanupSlot g_cleanup[kCleanupSlots];

// Removes each registered file: through its handle when the slot has one (nobody else
// may open the file meanwhile), else by its path. The console handler keeps the storage
// (freeing is allocating's other half, and the process ends next).
void RemoveRegistered(bool freeStorage) {
  for (CleanupSlot& slot : g_cleanup) {
    wchar_t* path = slot.path.exchange(nullptr);
    if (path == nullptr) continue;
    HANDLE open = slot.handle.exchange(INVALID_HANDLE_VALUE);
    // A handle without the right to delete leaves it to the name, once it is closed.
    FILE_DISPOSITION_INFO disposition = {TRUE};
    bool removed = open != INVALID_HANDLE_VALUE &&
                   ::SetFileInformationByHandle(open, FileDispositionInfo, &disposition, sizeof disposition);
    if (open != INVALID_HANDLE_VALUE) ::CloseHandle(open);
    if (!removed) ::DeleteFileW(path);
    if (freeStorage) delete[] path;
  }
}

// An interrupt that came while they were held: the handler waits for the release.
std::atomic<bool> g_holding{false};
std::atomic<bool> g_heldEvent{false};

BOOL WINAPI OnConsoleEvent(DWORD event) { return HandleConsoleEvent(event) ? TRUE : FALSE; }

}  // namespace

bool HandleConsoleEvent(uint32_t event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      if (g_holding.load()) {
        // The step being done (an archive put in place and its line printed) goes on
        // to its end; the release ends the process then.
        g_heldEvent.store(true);
        if (g_holding.load()) {
          for (;;) ::Sleep(INFINITE);
        }
      }
      RemoveRegistered(false);
      ::ExitProcess(1);
  }
  return false;
}

void SetUpProcess() {
  static std::once_flag once;
  std::call_once(once, [] { ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE); });
}

void HoldInterrupts() { g_holding.store(true); }

void ReleaseInterrupts() {
  g_holding.store(false);
  if (g_heldEvent.exchange(false)) {
    RemoveRegistered(true);
    ::ExitProcess(1);
  }
}

std::vector<std::string> CommandLine(int argc, char** argv) {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) {
    // Only short of memory: the ANSI arguments, read in the code page, are what is left.
    for (int i = 0; i < argc; ++i) {
      std::string text;
      EntryNameToText(argv[i], strlen(argv[i]), &text);
      arguments.push_back(std::move(text));
    }
    return arguments;
  }
  for (int i = 0; i < count; ++i) {
    std::string text;
    // An argument with a lone surrogate keeps U+FFFD in its place and names nothing.
    WideToUtf8(wide[i], wcslen(wide[i]), &text);
    arguments.push_back(std::move(text));
  }
  ::LocalFree(wide);
  return arguments;
}

int RegisterCleanupFile(FolderHandle folder, const char* name, FileHandle file) {
  std::wstring path;
  if (folder == kInvalidFolder || !Below(folder, name, &path) || path.size() > kLongestPath) return -1;
  for (int i = 0; i < kCleanupSlots; ++i) {
    bool expected = false;
    if (!g_cleanup[i].used.compare_exchange_strong(expected, true)) continue;
    wchar_t* storage = new (std::nothrow) wchar_t[path.size() + 1];
    if (storage == nullptr) {
      g_cleanup[i].used.store(false);
      return -1;
    }
    memcpy(storage, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
    g_cleanup[i].handle.store(file == kInvalidHandle ? INVALID_HANDLE_VALUE : static_cast<HANDLE>(file));
    g_cleanup[i].path.store(storage);
    return i;
  }
  return -1;
}

FileHandle UnregisterCleanupFile(int slot) {
  if (slot < 0 || slot >= kCleanupSlots) return kInvalidHandle;
  HANDLE file = g_cleanup[slot].handle.exchange(INVALID_HANDLE_VALUE);
  delete[] g_cleanup[slot].path.exchange(nullptr);
  g_cleanup[slot].used.store(false);
  return file == INVALID_HANDLE_VALUE ? kInvalidHandle : static_cast<FileHandle>(file);
}

void RemoveCleanupFiles() { RemoveRegistered(true); }

bool SystemPathText(const char* path, bool folderToMake, std::string* form) {
  std::wstring systemPath;
  if (!SystemPath(path, folderToMake ? kFolderLimit : kFileLimit, &systemPath)) return false;
  WideToUtf8(systemPath.data(), systemPath.size(), form);
  return true;
}

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Where the piece that starts at `at` ends: at the next separator or the text's end.
size_t PieceEnd(const char* path, size_t at) {
  while (path[at] != 0 && !IsSeparator(path[at])) ++at;
  return at;
}

// The end of `server\share\` (or `UNC\server\share\`'s last two pieces) from `at`:
// after the separator that follows the share, or the text's end.
size_t ShareEnd(const char* path, size_t at) {
  at = PieceEnd(path, at);
  if (path[at] == 0) return at;
  at = PieceEnd(path, at + 1);
  return path[at] == 0 ? at : at + 1;
}

}  // namespace

size_t PathRootLength(const char* path) {
  if (IsSeparator(path[0]) && IsSeparator(path[1])) {
    // `\\?\` and `\\.\`: a share below `UNC`, or one piece (a drive, a volume).
    if ((path[2] == '?' || path[2] == '.') && IsSeparator(path[3])) {
      auto upper = [&](size_t i) { return path[i] >= 'a' && path[i] <= 'z' ? char(path[i] - 32) : path[i]; };
      if (upper(4) == 'U' && upper(5) == 'N' && upper(6) == 'C' && IsSeparator(path[7])) return ShareEnd(path, 8);
      size_t end = PieceEnd(path, 4);
      return path[end] == 0 ? end : end + 1;
    }
    return ShareEnd(path, 2);
  }
  if (IsSeparator(path[0])) return 1;
  // The system reads any character before a colon as a drive.
  if (path[0] != 0 && path[1] == ':') return IsSeparator(path[2]) ? 3 : 2;
  return 0;
}

std::string ResolveDriveRelative(const char* path) {
  if (path[0] == 0 || path[1] != ':' || IsSeparator(path[2])) return path;
  std::wstring wide;
  std::wstring full;
  std::string text;
  bool resolved = Utf8ToWide(path, strlen(path), &wide) && FullPath(wide, &full) &&
                  WideToUtf8(full.data(), full.size(), &text);
  return resolved ? text : std::string(path);
}

// ---- Names ----

namespace {

// Code page bytes as UTF-16; false when they are not valid in the code page, and wide
// then holds the system's closest reading of them.
bool CodePageToWide(UINT codePage, const char* bytes, size_t length, std::wstring* wide) {
  wide->clear();
  if (length == 0) return true;
  if (length > size_t(INT_MAX)) return false;
  int n = ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes, int(length), nullptr, 0);
  bool valid = n > 0;
  DWORD flags = valid ? MB_ERR_INVALID_CHARS : 0;
  if (!valid) n = ::MultiByteToWideChar(codePage, flags, bytes, int(length), nullptr, 0);
  if (n <= 0) return false;
  wide->resize(size_t(n));
  return ::MultiByteToWideChar(codePage, flags, bytes, int(length), wide->data(), n) == n && valid;
}

}  // namespace

bool EntryNameToText(const char* name, size_t length, std::string* text) {
  std::wstring wide;
  bool valid = CodePageToWide(::GetACP(), name, length, &wide);
  return WideToUtf8(wide.data(), wide.size(), text) && valid;
}

bool TextToEntryName(const char* text, size_t length, std::string* name) {
  std::wstring wide;
  if (!Utf8ToWide(text, length, &wide)) {
    name->assign(text, length);
    return false;
  }
  name->clear();
  if (wide.empty()) return true;
  if (wide.size() > size_t(INT_MAX)) return false;
  UINT codePage = ::GetACP();
  bool utf8 = codePage == CP_UTF8;
  // Best fit would give `l` for `ł`: a name for another file. Every character must be
  // the code page's own, and must read back as itself.
  DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL usedDefault = FALSE;
  BOOL* defaulted = utf8 ? nullptr : &usedDefault;
  int n = ::WideCharToMultiByte(codePage, flags, wide.data(), int(wide.size()), nullptr, 0, nullptr, defaulted);
  if (n <= 0) return false;
  name->resize(size_t(n));
  if (::WideCharToMultiByte(codePage, flags, wide.data(), int(wide.size()), name->data(), n, nullptr, defaulted) != n ||
      usedDefault) {
    return false;
  }
  std::wstring back;
  return CodePageToWide(codePage, name->data(), name->size(), &back) && back == wide;
}

namespace {

wchar_t Upper(wchar_t c) { return c >= L'a' && c <= L'z' ? wchar_t(c - 32) : c; }

// Whether text starts with name, ASCII letters in any case.
bool StartsWithName(const std::wstring& text, const wchar_t* name) {
  size_t n = wcslen(name);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (Upper(text[i]) != name[i]) return false;
  }
  return true;
}

// Whether a piece, as the system sees it, names a device.
bool IsDevicePiece(const std::wstring& piece) {
  // The device names count with any extension or stream: con.txt and con:x are the
  // console too; spaces before them are dropped by the system as well.
  size_t length = 0;
  while (length < piece.size() && piece[length] != L'.' && piece[length] != L':') ++length;
  while (length > 0 && piece[length - 1] == L' ') --length;
  std::wstring base = piece.substr(0, length);
  for (const wchar_t* name : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"}) {
    if (base.size() == wcslen(name) && StartsWithName(base, name)) return true;
  }
  if (base.size() != 4 || (!StartsWithName(base, L"COM") && !StartsWithName(base, L"LPT"))) return false;
  // COM and LPT take a digit 1 to 9, or a superscript 1, 2 or 3.
  wchar_t digit = base[3];
  return (digit >= L'1' && digit <= L'9') || digit == 0x00B9 || digit == 0x00B2 || digit == 0x00B3;
}

}  // namespace

bool IsReservedDeviceName(const char* piece, size_t length) {
  std::wstring wide;
  return Utf8ToWide(piece, length, &wide) && IsDevicePiece(wide);
}

bool HoldsNamePiece(const char* piece, size_t length, bool extensionFollows) {
  std::wstring wide;
  if (!Utf8ToWide(piece, length, &wide) || IsDevicePiece(wide)) return false;
  for (wchar_t c : wide) {
    if (c < 0x20 || wcschr(L":<>\"|?*", c) != nullptr) return false;
  }
  if (wide.empty() || extensionFollows || wide == L"." || wide == L"..") return true;
  // The system drops a name's trailing dots and spaces: `ver1.` would be `ver1`.
  return wide.back() != L'.' && wide.back() != L' ';
}

std::string NameMatchText(const char* text, size_t length) {
  std::wstring wide;
  if (!Utf8ToWide(text, length, &wide) || wide.empty() || wide.size() > size_t(INT_MAX)) {
    return std::string(text, length);
  }
  // Without LCMAP_LINGUISTIC_CASING the mapping is the file system's, one unit for one.
  std::wstring upper(wide.size(), L'\0');
  int n = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), int(wide.size()), upper.data(),
                          int(upper.size()), nullptr, nullptr, 0);
  std::string folded;
  if (n != int(upper.size()) || !WideToUtf8(upper.data(), upper.size(), &folded)) return std::string(text, length);
  return folded;
}

// ---- The call tables ----

const CallTable& SystemCalls() {
  static const CallTable table = {
      Win32OpenFile,       Win32ReadFile,        Win32ReadFileAt,     Win32WriteFile,      Win32FileSize,        Win32SeekFile,
      Win32SetFileEnd,     Win32CloseFile,       Win32MakeFolder,     Win32PathKind,        Win32FolderId,
      Win32ListFolder,     Win32ReplaceFile,     Win32RemoveFile,     Win32ResolveLink,     Win32IsReadOnly,
      Win32HardwareThreads, Win32AlignedMalloc,  Win32AlignedFree,    Win32AdviseLargeBlock, Win32WriteStdout,
      Win32StderrIsTerminal, Win32WriteStderr,    Win32OwnsConsoleWindow, Win32WaitForKey,
      Win32OpenFolder,     Win32OpenFolderAt,    Win32CloseFolder,    Win32FolderIdOf,     Win32ListFolderAt,
      Win32OpenFileAt,     Win32InspectAt,       Win32CreateTemporaryAt, Win32PutInPlace,  Win32DiscardFile,
      Win32SnapshotOf,
      Win32StdoutIsTerminal, Win32TerminalColumns, Win32Milliseconds,
  };
  return table;
}

const WindowsCallTable& WindowsSystemCalls() {
  static const WindowsCallTable table = {SystemIsConsole, SystemWriteConsole, SystemReplaceKeepingRights,
                                         SystemConsoleMadeForProcess};
  return table;
}

WindowsCallTable& WindowsCalls() {
  static WindowsCallTable table = WindowsSystemCalls();
  return table;
}

}  // namespace plat

#endif  // _WIN32
