// The platform calls on Windows: the Win32 file API with the parameters the tool's
// file helpers ask for. Paths are 8-bit strings in the system code page, handed on
// as they are; both `\` and `/` separate folders.
#ifdef _WIN32

// Our own names first: <windows.h> turns CreateFile and the like into macros.
#include "platform/Platform.h"

#include <windows.h>

#include <psapi.h>

#include <cstring>
#include <thread>

namespace plat {
namespace {

FileHandle Win32CreateFile(const char* path, uint32_t access, uint32_t share, Disposition disposition) {
  DWORD desired = 0;
  if (access & kAccessRead) desired |= GENERIC_READ;
  if (access & kAccessWrite) desired |= GENERIC_WRITE;
  DWORD shareMode = (share & kShareRead) ? FILE_SHARE_READ : 0;
  DWORD creation = OPEN_EXISTING;
  if (disposition == Disposition::CreateAlways) creation = CREATE_ALWAYS;
  if (disposition == Disposition::OpenAlways) creation = OPEN_ALWAYS;
  HANDLE file = ::CreateFileA(path, desired, shareMode, nullptr, creation, 0, nullptr);
  return file == INVALID_HANDLE_VALUE ? kInvalidHandle : static_cast<FileHandle>(file);
}

bool Win32ReadFile(FileHandle file, void* buffer, uint32_t n, uint32_t* done) {
  DWORD got = 0;
  BOOL ok = ::ReadFile(static_cast<HANDLE>(file), buffer, n, &got, nullptr);
  *done = ok ? uint32_t(got) : 0;
  return ok != 0;
}

bool Win32WriteFile(FileHandle file, const void* buffer, uint32_t n, uint32_t* done) {
  DWORD put = 0;
  BOOL ok = ::WriteFile(static_cast<HANDLE>(file), buffer, n, &put, nullptr);
  *done = uint32_t(put);
  return ok != 0;
}

bool Win32GetFileSize(FileHandle file, uint64_t* size) {
  DWORD high = 0;
  DWORD low = ::GetFileSize(static_cast<HANDLE>(file), &high);
  if (low == INVALID_FILE_SIZE && ::GetLastError() != NO_ERROR) return false;
  *size = (uint64_t(high) << 32) | low;
  return true;
}

bool Win32SetFilePointer(FileHandle file, SeekOrigin origin) {
  DWORD result = ::SetFilePointer(static_cast<HANDLE>(file), 0, nullptr,
                                origin == SeekOrigin::Begin ? FILE_BEGIN : FILE_END);
  return result != INVALID_SET_FILE_POINTER || ::GetLastError() == NO_ERROR;
}

bool Win32SetEndOfFile(FileHandle file) { return ::SetEndOfFile(static_cast<HANDLE>(file)) != 0; }

void Win32CloseHandle(FileHandle file) { ::CloseHandle(static_cast<HANDLE>(file)); }

MakeDirResult Win32CreateDirectory(const char* path) {
  if (::CreateDirectoryA(path, nullptr)) return MakeDirResult::Created;
  return ::GetLastError() == ERROR_ALREADY_EXISTS ? MakeDirResult::AlreadyExists : MakeDirResult::Failed;
}

uint32_t Win32GetFileAttributes(const char* path) {
  DWORD attributes = ::GetFileAttributesA(path);
  return attributes == INVALID_FILE_ATTRIBUTES ? kInvalidAttributes : uint32_t(attributes);
}

void Fill(FindData* data, const WIN32_FIND_DATAA& found) {
  size_t n = strnlen(found.cFileName, sizeof found.cFileName);
  if (n > sizeof data->name - 1) n = sizeof data->name - 1;
  memcpy(data->name, found.cFileName, n);
  data->name[n] = 0;
  data->directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

FindHandle Win32FindFirstFile(const char* search, FindData* data, FindError* error) {
  WIN32_FIND_DATAA found;
  HANDLE find = ::FindFirstFileA(search, &found);
  if (find == INVALID_HANDLE_VALUE) {
    *error = ::GetLastError() == ERROR_FILE_NOT_FOUND ? FindError::NotFound : FindError::Other;
    return kInvalidFind;
  }
  Fill(data, found);
  *error = FindError::None;
  return static_cast<FindHandle>(find);
}

bool Win32FindNextFile(FindHandle find, FindData* data) {
  WIN32_FIND_DATAA found;
  if (!::FindNextFileA(static_cast<HANDLE>(find), &found)) return false;
  Fill(data, found);
  return true;
}

void Win32FindClose(FindHandle find) { ::FindClose(static_cast<HANDLE>(find)); }

bool Win32GetFolderId(const char* path, FolderId* id) {
  // A folder opens as a handle only with backup semantics; the volume serial and
  // file index then identify it whatever link led there.
  HANDLE folder = ::CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  BOOL ok = ::GetFileInformationByHandle(folder, &info);
  ::CloseHandle(folder);
  if (!ok) return false;
  id->volume = info.dwVolumeSerialNumber;
  id->index = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

PathKind Win32GetPathKind(const char* path) {
  DWORD attributes = ::GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return PathKind::Missing;
    return PathKind::Other;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return PathKind::Directory;
  // A device name such as NUL has attributes too, but is no disk file.
  HANDLE file = ::CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return PathKind::Regular;
  DWORD type = ::GetFileType(file);
  ::CloseHandle(file);
  return type == FILE_TYPE_DISK ? PathKind::Regular : PathKind::Other;
}

bool Win32ReplaceFile(const char* from, const char* to) {
  return ::MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}

bool Win32DeleteFile(const char* path) { return ::DeleteFileA(path) != 0; }

bool Win32ResolveLink(const char* path, char* out, size_t size) {
  // Replacing a file renames over the link itself here; links to files are rare
  // on Windows and the rename keeps the target's folder untouched.
  size_t n = strlen(path);
  if (n + 1 > size) return false;
  memcpy(out, path, n + 1);
  return true;
}

bool Win32IsWritable(const char* path) {
  DWORD attributes = ::GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) == 0;
}

unsigned Win32HardwareThreads() { return std::thread::hardware_concurrency(); }

void* Win32AlignedMalloc(size_t size, size_t alignment) {
  return _aligned_malloc(size == 0 ? 1 : size, alignment);
}

void Win32AlignedFree(void* block) { _aligned_free(block); }

// Windows keeps the pages until the block is freed; the working set shrinks then.
void Win32DiscardMemory(void*, size_t) {}

// A file with a view mapped cannot be cut shorter on Windows, so no page of the view
// can be lost and the line is never needed.
bool Win32MapFile(FileHandle file, uint64_t size, const char*, const uint8_t** view) {
  if (size == 0 || size > SIZE_MAX) return false;
  HANDLE mapping = ::CreateFileMappingA(static_cast<HANDLE>(file), nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) return false;
  void* mapped = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, SIZE_T(size));
  // The view keeps the mapping alive.
  ::CloseHandle(mapping);
  if (mapped == nullptr) return false;
  *view = static_cast<const uint8_t*>(mapped);
  return true;
}

void Win32UnmapFile(const uint8_t* view, uint64_t) { ::UnmapViewOfFile(view); }

}  // namespace

const CallTable& SystemCalls() {
  static const CallTable table = {
      Win32CreateFile,       Win32ReadFile,     Win32WriteFile,      Win32GetFileSize,  Win32SetFilePointer,
      Win32SetEndOfFile,     Win32CloseHandle,  Win32CreateDirectory, Win32GetFileAttributes,
      Win32FindFirstFile,    Win32FindNextFile, Win32FindClose,      Win32GetFolderId,  Win32GetPathKind,
      Win32ReplaceFile,      Win32DeleteFile,   Win32ResolveLink,    Win32IsWritable,   Win32HardwareThreads,
      Win32AlignedMalloc,     Win32AlignedFree,  Win32DiscardMemory,  Win32MapFile,      Win32UnmapFile,
  };
  return table;
}

void WriteStdout(const char* text, size_t length) {
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  while (length > 0) {
    DWORD chunk = length > 0x10000000u ? 0x10000000u : DWORD(length);
    DWORD put = 0;
    if (!::WriteFile(out, text, chunk, &put, nullptr) || put == 0) return;
    text += put;
    length -= put;
  }
}


uint64_t PeakResidentBytes() {
  PROCESS_MEMORY_COUNTERS counters;
  if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return counters.PeakWorkingSetSize;
}

bool IsReservedDeviceName(const char* piece, size_t length) {
  // The device names count with any extension or stream: con.txt and con:x are the
  // console too.
  size_t base = 0;
  while (base < length && piece[base] != '.' && piece[base] != ':') ++base;
  // Trailing spaces are dropped by the system as well.
  while (base > 0 && piece[base - 1] == ' ') --base;
  auto upper = [&](size_t i) { return char(piece[i] >= 'a' && piece[i] <= 'z' ? piece[i] - 32 : piece[i]); };
  auto is = [&](const char* name) {
    size_t n = strlen(name);
    if (base != n) return false;
    for (size_t i = 0; i < n; ++i) {
      if (upper(i) != name[i]) return false;
    }
    return true;
  };
  if (is("CON") || is("PRN") || is("AUX") || is("NUL")) return true;
  // COM and LPT take a digit 1 to 9, or a superscript 1, 2 or 3 of the ANSI code page.
  unsigned char digit = base == 4 ? static_cast<unsigned char>(piece[3]) : 0;
  if ((digit >= '1' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3) {
    char name[4] = {upper(0), upper(1), upper(2), 0};
    if (strcmp(name, "COM") == 0 || strcmp(name, "LPT") == 0) return true;
  }
  return false;
}

}  // namespace plat

#endif  // _WIN32
