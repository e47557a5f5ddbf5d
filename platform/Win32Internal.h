// Inside the platform layer on Windows: what its files share. Win32Text.cpp holds text,
// paths and names (the one place a path changes form), Win32Files.cpp files and
// folders, Win32Console.cpp the console, the process and the call tables.
#pragma once

#ifdef _WIN32

// Our own names first: <windows.h> turns some of them into macros.
#include "platform/Platform.h"
#include "platform/Win32Calls.h"

#include <windows.h>

#include <string>
#include <vector>

namespace plat::win {

// ---- Text and paths (Win32Text.cpp) ----

// The short-path limits, terminating zero included: MAX_PATH for files, and for a
// folder to make room left for an 8.3 name inside it.
constexpr size_t kFileLimit = MAX_PATH;
constexpr size_t kFolderLimit = MAX_PATH - 12;
// The longest path the system takes in any form, in UTF-16 units.
constexpr size_t kLongestPath = 32767;

// The UTF-8 sequence at text (at most `left` bytes) as one code point; returns the
// sequence's length, or 0 when the bytes there are no valid UTF-8 (a stray or missing
// continuation byte, an overlong form, a surrogate, a value past U+10FFFF).
size_t DecodeUtf8(const unsigned char* text, size_t left, char32_t* code);
// Stores code as one or two UTF-16 units; returns the count.
uint32_t PutUtf16(char32_t code, wchar_t* out);
// UTF-8 text as UTF-16. False when it is no valid UTF-8: nothing is guessed, so a path
// never reaches a file it does not name.
bool Utf8ToWide(const char* text, size_t length, std::wstring* wide);
// UTF-16 from the system as UTF-8. A lone surrogate (which NTFS allows in a name) has
// no UTF-8 form: it becomes U+FFFD and the result is false.
bool WideToUtf8(const wchar_t* wide, size_t length, std::string* text);

bool StartsWith(const std::wstring& text, const wchar_t* start);
// The full path of path (GetFullPathNameW: `/` made `\`, doubled separators folded, `.`
// and `..` resolved); false when the system cannot make one.
bool FullPath(const std::wstring& path, std::wstring* full);
// Turns a wide path into the `\\?\` form of its full path when that full path reaches
// limit; a shorter one stays as the user spelled it.
void UseLongFormWhenLong(std::wstring* path, size_t limit);
// The `\\?\` form of a full path.
std::wstring LongForm(const std::wstring& full);
// The path in the form the system calls take, for a call whose short-path limit is
// limit. False when the path is no valid UTF-8.
bool SystemPath(const char* path, size_t limit, std::wstring* wide);

// ---- Files and folders (Win32Files.cpp) ----

FileHandle Win32OpenFile(const char* path, OpenMode mode);
bool Win32ReadFile(FileHandle file, void* buffer, uint32_t n, uint32_t* done);
bool Win32ReadFileAt(FileHandle file, uint64_t offset, void* buffer, uint32_t n, uint32_t* done);
bool Win32WriteFile(FileHandle file, const void* buffer, uint32_t n, uint32_t* done);
bool Win32WriteFileAt(FileHandle file, uint64_t offset, const void* buffer, uint32_t n, uint32_t* done);
bool Win32FileSize(FileHandle file, uint64_t* size);
bool Win32CutFile(FileHandle file, uint64_t size);
void Win32CloseFile(FileHandle file);
bool Win32SnapshotOf(FileHandle file, FileSnapshot* snapshot);
MakeFolderResult Win32MakeFolder(const char* path);
PathKind Win32PathKind(const char* path, bool followLinks);
std::string Win32ResolveLink(const char* path);
FolderHandle Win32OpenFolder(const char* path);
FolderHandle Win32OpenFolderAt(FolderHandle parent, const char* name, bool make, bool followLinks,
                               FolderOpen* result);
void Win32CloseFolder(FolderHandle folder);
bool Win32FolderIdOf(FolderHandle folder, FileId* id);
bool Win32ListFolderAt(FolderHandle folder, std::vector<FolderEntry>* entries);
FileHandle Win32OpenFileAt(FolderHandle folder, const char* name, OpenMode mode);
bool Win32InspectAt(FolderHandle folder, const char* name, NameInfo* info);
FileHandle Win32CreateTemporaryAt(FolderHandle folder, std::string* name);
bool Win32PutInPlace(FileHandle file, FolderHandle folder, const char* name, const char* target, bool keepOwner);
bool Win32DiscardFile(FileHandle file, FolderHandle folder, const char* name);

}  // namespace plat::win

#endif  // _WIN32
