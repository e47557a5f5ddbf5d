// The platform calls on POSIX systems. Paths arrive as the tool builds them, with
// `\` between folders; every `\` becomes `/` at the system call. Folder listings
// come back sorted the way NTFS lists names, so a tree packs the same everywhere.
#ifndef _WIN32

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <signal.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Platform.h"

namespace plat {
namespace {

std::string SystemPath(const char* path) {
  std::string result(path);
  std::replace(result.begin(), result.end(), '\\', '/');
  return result;
}

int ToFd(FileHandle file) { return int(reinterpret_cast<intptr_t>(file)); }
FileHandle FromFd(int fd) { return reinterpret_cast<FileHandle>(intptr_t(fd)); }

FileHandle PosixCreateFile(const char* path, uint32_t access, uint32_t, Disposition disposition) {
  int flags = O_CLOEXEC;
  if ((access & kAccessRead) && (access & kAccessWrite)) {
    flags |= O_RDWR;
  } else if (access & kAccessWrite) {
    flags |= O_WRONLY;
  } else {
    flags |= O_RDONLY;
  }
  switch (disposition) {
    case Disposition::OpenExisting:
      break;
    case Disposition::CreateAlways:
      flags |= O_CREAT | O_TRUNC;
      break;
    case Disposition::OpenAlways:
      flags |= O_CREAT;
      break;
  }
  std::string systemPath = SystemPath(path);
  int fd = ::open(systemPath.c_str(), flags, 0666);
  if (fd < 0) return kInvalidHandle;
  // A folder opens for reading on POSIX, but is no file to read (for writing the
  // open itself fails).
  struct stat info;
  if ((access & kAccessWrite) == 0 && (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode))) {
    ::close(fd);
    return kInvalidHandle;
  }
  return FromFd(fd);
}

bool PosixReadFile(FileHandle file, void* buffer, uint32_t n, uint32_t* done) {
  uint32_t total = 0;
  while (total < n) {
    ssize_t got = ::read(ToFd(file), static_cast<char*>(buffer) + total, n - total);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *done = total;
      return false;
    }
    if (got == 0) break;
    total += uint32_t(got);
  }
  *done = total;
  return true;
}

bool PosixWriteFile(FileHandle file, const void* buffer, uint32_t n, uint32_t* done) {
  uint32_t total = 0;
  while (total < n) {
    ssize_t put = ::write(ToFd(file), static_cast<const char*>(buffer) + total, n - total);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      *done = total;
      return false;
    }
    total += uint32_t(put);
  }
  *done = total;
  return true;
}

bool PosixGetFileSize(FileHandle file, uint64_t* size) {
  struct stat info;
  if (fstat(ToFd(file), &info) != 0) return false;
  *size = uint64_t(info.st_size);
  return true;
}

bool PosixSetFilePointer(FileHandle file, SeekOrigin origin) {
  return lseek(ToFd(file), 0, origin == SeekOrigin::Begin ? SEEK_SET : SEEK_END) >= 0;
}

bool PosixSetEndOfFile(FileHandle file) {
  off_t position = lseek(ToFd(file), 0, SEEK_CUR);
  return position >= 0 && ftruncate(ToFd(file), position) == 0;
}

void PosixCloseHandle(FileHandle file) { ::close(ToFd(file)); }

MakeDirResult PosixCreateDirectory(const char* path) {
  std::string systemPath = SystemPath(path);
  if (mkdir(systemPath.c_str(), 0777) == 0) return MakeDirResult::Created;
  // Whatever is in the way, a file too, counts as "already exists"; a later write
  // into it then fails where it would on any system.
  return errno == EEXIST ? MakeDirResult::AlreadyExists : MakeDirResult::Failed;
}

uint32_t PosixGetFileAttributes(const char* path) {
  std::string systemPath = SystemPath(path);
  struct stat info;
  if (stat(systemPath.c_str(), &info) != 0) return kInvalidAttributes;
  return S_ISDIR(info.st_mode) ? kAttributeDirectory : 0x80u;  // 0x80: a plain file
}

// NTFS order for ASCII names: bytes compared with a-z folded to A-Z, ties broken
// by the raw bytes.
int FoldByte(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }
bool NtfsLess(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    int x = FoldByte(static_cast<unsigned char>(a[i]));
    int y = FoldByte(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

struct Listing {
  std::vector<std::pair<std::string, bool>> entries;  // name, is a folder
  size_t next = 0;
};

void Fill(FindData* data, const std::pair<std::string, bool>& entry) {
  size_t n = std::min(entry.first.size(), sizeof data->name - 1);
  memcpy(data->name, entry.first.data(), n);
  data->name[n] = 0;
  data->directory = entry.second;
}

FindHandle PosixFindFirstFile(const char* search, FindData* data, FindError* error) {
  std::string systemSearch = SystemPath(search);
  size_t slash = systemSearch.rfind('/');
  // A bare pattern lists the current folder; "./" keeps each entry's path valid.
  std::string folder = slash == std::string::npos ? "./" : systemSearch.substr(0, slash + 1);
  std::string pattern = slash == std::string::npos ? systemSearch : systemSearch.substr(slash + 1);
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    *error = FindError::Other;
    return kInvalidFind;
  }
  auto* listing = new Listing;
  while (dirent* item = readdir(dir)) {
    if (fnmatch(pattern.c_str(), item->d_name, 0) != 0) continue;
    std::string full = folder + item->d_name;
    struct stat info;
    // A link is judged by what it leads to; a dangling one counts as a file.
    bool isFolder = stat(full.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    listing->entries.emplace_back(item->d_name, isFolder);
  }
  closedir(dir);
  if (listing->entries.empty()) {
    delete listing;
    *error = FindError::NotFound;
    return kInvalidFind;
  }
  std::sort(listing->entries.begin(), listing->entries.end(),
            [](const auto& a, const auto& b) { return NtfsLess(a.first, b.first); });
  Fill(data, listing->entries[listing->next++]);
  *error = FindError::None;
  return listing;
}

bool PosixFindNextFile(FindHandle find, FindData* data) {
  auto* listing = static_cast<Listing*>(find);
  if (listing->next >= listing->entries.size()) return false;
  Fill(data, listing->entries[listing->next++]);
  return true;
}

void PosixFindClose(FindHandle find) { delete static_cast<Listing*>(find); }

bool PosixGetFolderId(const char* path, FolderId* id) {
  std::string systemPath = SystemPath(path);
  struct stat info;
  if (stat(systemPath.c_str(), &info) != 0) return false;
  id->volume = uint64_t(info.st_dev);
  id->index = uint64_t(info.st_ino);
  return true;
}

PathKind PosixGetPathKind(const char* path) {
  std::string systemPath = SystemPath(path);
  struct stat info;
  if (stat(systemPath.c_str(), &info) != 0) return errno == ENOENT ? PathKind::Missing : PathKind::Other;
  if (S_ISREG(info.st_mode)) return PathKind::Regular;
  if (S_ISDIR(info.st_mode)) return PathKind::Directory;
  return PathKind::Other;
}

bool PosixReplaceFile(const char* from, const char* to) {
  return rename(SystemPath(from).c_str(), SystemPath(to).c_str()) == 0;
}

bool PosixDeleteFile(const char* path) { return unlink(SystemPath(path).c_str()) == 0; }

bool PosixResolveLink(const char* path, char* out, size_t size) {
  std::string current = SystemPath(path);
  // Follow a chain of links by hand, so the result names the file that a rename
  // must replace; relative targets are taken from the link's own folder.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info;
    if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) break;
    char target[PATH_MAX];
    ssize_t n = readlink(current.c_str(), target, sizeof target - 1);
    if (n < 0) break;
    target[n] = 0;
    if (target[0] == '/') {
      current = target;
    } else {
      size_t slash = current.rfind('/');
      current = (slash == std::string::npos ? std::string() : current.substr(0, slash + 1)) + target;
    }
  }
  if (current.size() + 1 > size) return false;
  memcpy(out, current.c_str(), current.size() + 1);
  return true;
}

bool PosixIsWritable(const char* path) { return access(SystemPath(path).c_str(), W_OK) == 0; }

unsigned PosixHardwareThreads() { return std::thread::hardware_concurrency(); }

void* PosixAlignedMalloc(size_t size, size_t alignment) {
  void* block = nullptr;
  if (alignment < sizeof(void*)) alignment = sizeof(void*);
  if (posix_memalign(&block, alignment, size == 0 ? 1 : size) != 0) return nullptr;
  return block;
}

void PosixAlignedFree(void* block) { free(block); }

void PosixDiscardMemory(void* block, size_t size) {
  uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  uintptr_t start = (uintptr_t(block) + page - 1) & ~(page - 1);
  uintptr_t end = (uintptr_t(block) + size) & ~(page - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
}

// The views that may lose pages, with their lines: a file truncated by another
// program while we read it. A bus error inside one of them ends the run with the
// line instead of a crash; any other is left to the default action.
struct GuardedView {
  std::atomic<uintptr_t> start{0};
  std::atomic<uintptr_t> end{0};
  std::atomic<const char*> message{nullptr};
};
constexpr int kGuardedViews = 8;
GuardedView g_views[kGuardedViews];
struct sigaction g_previousBusAction;

void OnBusError(int signal, siginfo_t* info, void*) {
  uintptr_t address = uintptr_t(info->si_addr);
  for (GuardedView& view : g_views) {
    if (address >= view.start.load() && address < view.end.load()) {
      if (const char* message = view.message.load()) {
        size_t length = strlen(message);
        while (length > 0) {
          ssize_t put = ::write(STDOUT_FILENO, message, length);
          if (put <= 0) break;
          message += put;
          length -= size_t(put);
        }
      }
      _exit(1);
    }
  }
  // Not ours: whatever was there before takes it when the access is made again.
  sigaction(signal, &g_previousBusAction, nullptr);
}

void InstallBusErrorGuard() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &g_previousBusAction);
  });
}

bool PosixMapFile(FileHandle file, uint64_t size, const char* lostMessage, const uint8_t** view) {
  if (size == 0 || size > SIZE_MAX) return false;
  // MAP_POPULATE maps the cached pages in one go rather than a fault at a time.
  void* mapped = mmap(nullptr, size_t(size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, ToFd(file), 0);
  if (mapped == MAP_FAILED) return false;
  InstallBusErrorGuard();
  for (GuardedView& slot : g_views) {
    uintptr_t free = 0;
    if (slot.start.compare_exchange_strong(free, uintptr_t(mapped))) {
      slot.message = lostMessage;
      slot.end = uintptr_t(mapped) + size_t(size);
      *view = static_cast<const uint8_t*>(mapped);
      return true;
    }
  }
  // No room to guard it: read the file instead.
  munmap(mapped, size_t(size));
  return false;
}

void PosixUnmapFile(const uint8_t* view, uint64_t size) {
  for (GuardedView& slot : g_views) {
    if (slot.start.load() == uintptr_t(view)) {
      slot.end = 0;
      slot.message = nullptr;
      slot.start = 0;
      break;
    }
  }
  munmap(const_cast<uint8_t*>(view), size_t(size));
}

}  // namespace

const CallTable& SystemCalls() {
  static const CallTable table = {
      PosixCreateFile,       PosixReadFile,     PosixWriteFile,      PosixGetFileSize,  PosixSetFilePointer,
      PosixSetEndOfFile,     PosixCloseHandle,  PosixCreateDirectory, PosixGetFileAttributes,
      PosixFindFirstFile,    PosixFindNextFile, PosixFindClose,      PosixGetFolderId,  PosixGetPathKind,
      PosixReplaceFile,      PosixDeleteFile,   PosixResolveLink,    PosixIsWritable,   PosixHardwareThreads,
      PosixAlignedMalloc,     PosixAlignedFree,  PosixDiscardMemory,  PosixMapFile,      PosixUnmapFile,
  };
  return table;
}

void WriteStdout(const char* text, size_t length) {
  while (length > 0) {
    ssize_t put = ::write(STDOUT_FILENO, text, length);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    text += put;
    length -= size_t(put);
  }
}


uint64_t PeakResidentBytes() {
  struct rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  return uint64_t(usage.ru_maxrss) * 1024u;
}

bool IsReservedDeviceName(const char*, size_t) { return false; }

}  // namespace plat

#endif  // !_WIN32
