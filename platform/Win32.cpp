// The platform calls on Windows: the Win32 file API. Paths are 8-bit strings in the
// system code page, handed on as they are; both `\` and `/` separate folders.
#ifdef _WIN32

// Our own names first: <windows.h> turns CreateFile and the like into macros.
#include "platform/Platform.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

namespace plat {
namespace {

// ---- Files ----

FileHandle Win32OpenFile(const char* path, OpenMode mode) {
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
      // The interrupt handler may remove it while it is open.
      share = FILE_SHARE_DELETE;
      break;
  }
  DWORD flags = 0;
  if (!mode.followLinks) {
    DWORD attributes = ::GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return kInvalidHandle;
    flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  }
  HANDLE file = ::CreateFileA(path, desired, share, nullptr, creation, flags, nullptr);
  if (file == INVALID_HANDLE_VALUE) return kInvalidHandle;
  if (mode.regularOnly && ::GetFileType(file) != FILE_TYPE_DISK) {
    ::CloseHandle(file);
    return kInvalidHandle;
  }
  return static_cast<FileHandle>(file);
}

bool Win32ReadFile(FileHandle file, void* buffer, uint32_t n, uint32_t* done) {
  uint32_t total = 0;
  // One call takes what the file gives; a pipe may give less than asked at a time.
  while (total < n) {
    DWORD got = 0;
    if (!::ReadFile(static_cast<HANDLE>(file), static_cast<char*>(buffer) + total, n - total, &got, nullptr)) {
      *done = total;
      return false;
    }
    if (got == 0) break;
    total += got;
  }
  *done = total;
  return true;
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
  return ::SetFilePointerEx(static_cast<HANDLE>(file), distance, nullptr, FILE_BEGIN) != 0;
}

bool Win32SetFileEnd(FileHandle file) { return ::SetEndOfFile(static_cast<HANDLE>(file)) != 0; }

void Win32CloseFile(FileHandle file) { ::CloseHandle(static_cast<HANDLE>(file)); }

// ---- Folders and paths ----

MakeFolderResult Win32MakeFolder(const char* path) {
  if (::CreateDirectoryA(path, nullptr)) return MakeFolderResult::Created;
  return ::GetLastError() == ERROR_ALREADY_EXISTS ? MakeFolderResult::AlreadyExists : MakeFolderResult::Failed;
}

PathKind Win32PathKind(const char* path, bool followLinks) {
  DWORD attributes = ::GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::Missing;
  if (!followLinks && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return PathKind::Link;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return PathKind::Folder;
  // A device name such as NUL has attributes too, but is no disk file.
  HANDLE file = ::CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return PathKind::Regular;
  DWORD type = ::GetFileType(file);
  ::CloseHandle(file);
  return type == FILE_TYPE_DISK ? PathKind::Regular : PathKind::Other;
}

bool Win32FolderId(const char* path, FolderId* id) {
  // A folder opens as a handle only with backup semantics; the volume serial and file
  // index then identify it whatever link led there.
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

bool Win32ListFolder(const char* path, std::vector<FolderEntry>* entries) {
  entries->clear();
  std::string search(path);
  if (search.empty()) return false;
  if (search.back() != '\\' && search.back() != '/') search += '\\';
  search += '*';
  WIN32_FIND_DATAA found;
  HANDLE find = ::FindFirstFileA(search.c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    const char* name = found.cFileName;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    PathKind kind = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Folder : PathKind::Regular;
    uint64_t size = kind == PathKind::Regular ? (uint64_t(found.nFileSizeHigh) << 32) | found.nFileSizeLow : 0;
    entries->push_back({name, kind, size});
  } while (::FindNextFileA(find, &found));
  ::FindClose(find);
  return true;
}

bool Win32ReplaceFile(const char* from, const char* to) {
  DWORD attributes = ::GetFileAttributesA(to);
  if (!::MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING)) return false;
  // The archive keeps the attributes of the one it replaced (hidden, say).
  if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    ::SetFileAttributesA(to, attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                           FILE_ATTRIBUTE_NOT_CONTENT_INDEXED));
  }
  return true;
}

bool Win32RemoveFile(const char* path) { return ::DeleteFileA(path) != 0; }

// Replacing a file renames over the link itself here; links to files are rare on
// Windows and the rename keeps the target's folder untouched.
std::string Win32ResolveLink(const char* path) { return path; }

bool Win32IsReadOnly(const char* path) {
  DWORD attributes = ::GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

unsigned Win32HardwareThreads() { return std::thread::hardware_concurrency(); }

void* Win32AlignedMalloc(size_t size, size_t alignment) { return _aligned_malloc(size == 0 ? 1 : size, alignment); }

void Win32AlignedFree(void* block) { _aligned_free(block); }

// ---- Console ----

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

bool Win32WriteStdout(const char* text, size_t length) {
  return WriteAll(::GetStdHandle(STD_OUTPUT_HANDLE), text, length);
}

bool Win32StderrIsTerminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

void Win32WriteStderr(const char* text, size_t length) { WriteAll(::GetStdHandle(STD_ERROR_HANDLE), text, length); }

bool Win32OwnsConsoleWindow() {
  DWORD processes[2];
  return ::GetConsoleProcessList(processes, 2) == 1;
}

void Win32WaitForKey() {
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  ::FlushConsoleInputBuffer(in);
  INPUT_RECORD record;
  DWORD read = 0;
  while (::ReadConsoleInputA(in, &record, 1, &read) && read == 1) {
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) return;
  }
}

// ---- The process ----

// The registered temporary files; the console handler reads them without locking.
struct CleanupSlot {
  std::atomic<bool> used{false};
  std::atomic<bool> ready{false};
  std::atomic<HANDLE> handle{INVALID_HANDLE_VALUE};
  char path[MAX_PATH];
};
CleanupSlot g_cleanup[kCleanupSlots];

void RemoveRegistered() {
  for (CleanupSlot& slot : g_cleanup) {
    if (!slot.ready.load()) continue;
    // The name of an open file stays until its handle is closed.
    HANDLE open = slot.handle.exchange(INVALID_HANDLE_VALUE);
    if (open != INVALID_HANDLE_VALUE) ::CloseHandle(open);
    ::DeleteFileA(slot.path);
  }
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      RemoveRegistered();
      ::ExitProcess(1);
  }
  return FALSE;
}

}  // namespace

void SetUpProcess() {
  static std::once_flag once;
  std::call_once(once, [] { ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE); });
}

std::vector<std::string> CommandLine(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i]);
  return arguments;
}

int RegisterCleanupFile(const char* path) {
  size_t length = strlen(path);
  if (length >= MAX_PATH) return -1;
  for (int i = 0; i < kCleanupSlots; ++i) {
    bool expected = false;
    if (!g_cleanup[i].used.compare_exchange_strong(expected, true)) continue;
    memcpy(g_cleanup[i].path, path, length + 1);
    g_cleanup[i].ready.store(true);
    return i;
  }
  return -1;
}

void SetCleanupHandle(int slot, FileHandle file) {
  if (slot < 0 || slot >= kCleanupSlots) return;
  g_cleanup[slot].handle.store(file == kInvalidHandle ? INVALID_HANDLE_VALUE : static_cast<HANDLE>(file));
}

void CloseCleanupHandle(int slot) {
  if (slot < 0 || slot >= kCleanupSlots) return;
  HANDLE file = g_cleanup[slot].handle.exchange(INVALID_HANDLE_VALUE);
  if (file != INVALID_HANDLE_VALUE) CloseFile(static_cast<FileHandle>(file));
}

void UnregisterCleanupFile(int slot) {
  if (slot < 0 || slot >= kCleanupSlots) return;
  CloseCleanupHandle(slot);
  g_cleanup[slot].ready.store(false);
  g_cleanup[slot].used.store(false);
}

void RemoveCleanupFiles() { RemoveRegistered(); }

bool EntryNameToText(const char* name, size_t length, std::string* text) {
  text->assign(name, length);
  return true;
}

bool TextToEntryName(const char* text, size_t length, std::string* name) {
  name->assign(text, length);
  return true;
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

const CallTable& SystemCalls() {
  static const CallTable table = {
      Win32OpenFile,       Win32ReadFile,        Win32WriteFile,      Win32FileSize,        Win32SeekFile,
      Win32SetFileEnd,     Win32CloseFile,       Win32MakeFolder,     Win32PathKind,        Win32FolderId,
      Win32ListFolder,     Win32ReplaceFile,     Win32RemoveFile,     Win32ResolveLink,     Win32IsReadOnly,
      Win32HardwareThreads, Win32AlignedMalloc,  Win32AlignedFree,    Win32WriteStdout,     Win32StderrIsTerminal,
      Win32WriteStderr,    Win32OwnsConsoleWindow, Win32WaitForKey,
  };
  return table;
}

}  // namespace plat

#endif  // _WIN32
