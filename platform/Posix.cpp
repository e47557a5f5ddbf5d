// The platform calls on POSIX systems. Paths arrive as the tool spells them, with `\`
// between folders; SystemPath turns every `\` into `/`, the one place a path changes
// form. Folder listings come back sorted the way NTFS lists names, so a tree packs the
// same everywhere. Names are bytes: the code page conversions copy them as they are.
//
// Divisions of this file, to keep: files; folders and paths; the process (signals and
// the clean-up of temporary files); console; names; the call table.
#ifndef _WIN32

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/CleanupPlace.h"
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

// ---- Files ----

// Opens path (relative to folder, AT_FDCWD for none) for the mode.
FileHandle OpenIn(int folder, const char* path, OpenMode mode) {
  int flags = O_CLOEXEC;
  switch (mode.access) {
    case Access::Read:
      flags |= O_RDONLY;
      break;
    case Access::Write:
      flags |= O_WRONLY;
      break;
    case Access::ReadWrite:
      flags |= O_RDWR;
      break;
  }
  switch (mode.create) {
    case Create::Existing:
      break;
    case Create::Truncate:
      flags |= O_CREAT | O_TRUNC;
      break;
    case Create::Keep:
      flags |= O_CREAT;
      break;
    case Create::New:
      flags |= O_CREAT | O_EXCL;
      break;
  }
  if (!mode.followLinks) flags |= O_NOFOLLOW;
  // Opened without waiting: a FIFO opened for reading without a writer would otherwise
  // wait for one, and one opened for writing only where something else than a regular
  // file is wanted. The flag goes again once the file is open.
  bool noWait = mode.access == Access::Read || mode.regularOnly;
  if (noWait) flags |= O_NONBLOCK;
  int fd;
  do {
    fd = ::openat(folder, path, flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return kInvalidHandle;
  struct stat info;
  bool refused = fstat(fd, &info) != 0 || S_ISDIR(info.st_mode) || (mode.regularOnly && !S_ISREG(info.st_mode));
  if (!refused && noWait) {
    int status = fcntl(fd, F_GETFL);
    refused = status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) < 0;
  }
  if (refused) {
    ::close(fd);
    return kInvalidHandle;
  }
  return FromFd(fd);
}

FileHandle PosixOpenFile(const char* path, OpenMode mode) { return OpenIn(AT_FDCWD, SystemPath(path).c_str(), mode); }

// Reads until n bytes are in or the file ends, at the file position (offset < 0) or at
// an offset; *done is the count obtained. False on an error.
bool ReadFully(FileHandle file, int64_t offset, void* buffer, uint32_t n, uint32_t* done) {
  uint32_t total = 0;
  while (total < n) {
    char* at = static_cast<char*>(buffer) + total;
    ssize_t got = offset < 0 ? ::read(ToFd(file), at, n - total) : ::pread(ToFd(file), at, n - total, off_t(offset + total));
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

bool PosixReadFile(FileHandle file, void* buffer, uint32_t n, uint32_t* done) {
  return ReadFully(file, -1, buffer, n, done);
}

bool PosixReadFileAt(FileHandle file, uint64_t offset, void* buffer, uint32_t n, uint32_t* done) {
  return offset <= uint64_t(INT64_MAX) && ReadFully(file, int64_t(offset), buffer, n, done);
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

bool PosixWriteFileAt(FileHandle file, uint64_t offset, const void* buffer, uint32_t n, uint32_t* done) {
  uint32_t total = 0;
  while (total < n && offset <= uint64_t(INT64_MAX)) {
    ssize_t put = ::pwrite(ToFd(file), static_cast<const char*>(buffer) + total, n - total, off_t(offset + total));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    total += uint32_t(put);
  }
  *done = total;
  return total == n;
}

bool PosixFileSize(FileHandle file, uint64_t* size) {
  struct stat info;
  if (fstat(ToFd(file), &info) != 0) return false;
  *size = uint64_t(info.st_size);
  return true;
}

bool PosixCutFile(FileHandle file, uint64_t size) {
  return size <= uint64_t(INT64_MAX) && ftruncate(ToFd(file), off_t(size)) == 0 &&
         lseek(ToFd(file), off_t(size), SEEK_SET) >= 0;
}

void PosixCloseFile(FileHandle file) { ::close(ToFd(file)); }

// ---- Folders and paths ----

MakeFolderResult PosixMakeFolder(const char* path) {
  std::string systemPath = SystemPath(path);
  if (mkdir(systemPath.c_str(), 0777) == 0) return MakeFolderResult::Created;
  // Whatever is in the way, a file too, counts as "already exists"; a later write into
  // it then fails where it would on any system.
  return errno == EEXIST ? MakeFolderResult::AlreadyExists : MakeFolderResult::Failed;
}

PathKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return PathKind::Regular;
  if (S_ISDIR(mode)) return PathKind::Folder;
  if (S_ISLNK(mode)) return PathKind::Link;
  return PathKind::Other;
}

PathKind PosixPathKind(const char* path, bool followLinks) {
  std::string systemPath = SystemPath(path);
  struct stat info;
  int status = followLinks ? stat(systemPath.c_str(), &info) : lstat(systemPath.c_str(), &info);
  // A path that cannot be examined counts as missing: nothing can be done with it.
  if (status != 0) return PathKind::Missing;
  return KindOfMode(info.st_mode);
}

// NTFS order for ASCII names: bytes compared with a-z folded to A-Z, ties broken by the
// raw bytes.
int FoldByte(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }
bool NtfsLess(const FolderEntry& left, const FolderEntry& right) {
  const std::string& a = left.name;
  const std::string& b = right.name;
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    int x = FoldByte(static_cast<unsigned char>(a[i]));
    int y = FoldByte(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

// Every entry of an open listing but `.` and `..`, sorted; the listing is closed.
void ReadListing(DIR* dir, std::vector<FolderEntry>* entries) {
  while (dirent* item = readdir(dir)) {
    const char* name = item->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    PathKind kind;
    uint64_t size = 0;
    if (item->d_type == DT_DIR) {
      kind = PathKind::Folder;
    } else {
      // A file's size, and what a link (or an entry whose type the listing does not
      // tell) leads to.
      struct stat info;
      if (fstatat(dirfd(dir), name, &info, 0) == 0) {
        kind = KindOfMode(info.st_mode);
        if (kind == PathKind::Regular) size = uint64_t(info.st_size);
      } else {
        kind = PathKind::Missing;
      }
    }
    entries->push_back({name, kind, size});
  }
  closedir(dir);
  std::sort(entries->begin(), entries->end(), NtfsLess);
}

std::string PosixResolveLink(const char* path) {
  std::string current = SystemPath(path);
  // Follow a chain of links by hand, so the result names the file that a rename must
  // replace; relative targets are taken from the link's own folder.
  std::vector<char> target;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info;
    if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) break;
    target.resize(size_t(info.st_size) + 2);
    ssize_t n = readlink(current.c_str(), target.data(), target.size());
    // A link that changed meanwhile, or cannot be read: stop where we are.
    if (n < 0 || size_t(n) >= target.size()) break;
    std::string next(target.data(), size_t(n));
    if (next.empty() || next[0] != '/') {
      size_t slash = current.rfind('/');
      next = (slash == std::string::npos ? std::string() : current.substr(0, slash + 1)) + next;
    }
    current = next;
  }
  return current;
}

// ---- Folders held open ----

int ToDir(FolderHandle folder) { return int(reinterpret_cast<intptr_t>(folder)); }
FolderHandle FromDir(int fd) { return reinterpret_cast<FolderHandle>(intptr_t(fd)); }

FolderHandle PosixOpenFolder(const char* path) {
  std::string systemPath = SystemPath(path);
  int fd;
  do {
    fd = ::open(systemPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? kInvalidFolder : FromDir(fd);
}

FolderHandle PosixOpenFolderAt(FolderHandle parent, const char* name, bool make, bool followLinks,
                               FolderOpen* result) {
  bool created = false;
  if (make) {
    if (mkdirat(ToDir(parent), name, 0777) == 0) {
      created = true;
    } else if (errno != EEXIST) {
      *result = FolderOpen::Failed;
      return kInvalidFolder;
    }
  }
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW);
  int fd;
  do {
    fd = ::openat(ToDir(parent), name, flags);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) {
    *result = created ? FolderOpen::Created : FolderOpen::Opened;
    return FromDir(fd);
  }
  // What is there instead, the name itself.
  struct stat info;
  if (fstatat(ToDir(parent), name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
    *result = FolderOpen::Failed;
  } else if (S_ISLNK(info.st_mode)) {
    *result = followLinks ? FolderOpen::Failed : FolderOpen::Link;
  } else {
    *result = S_ISDIR(info.st_mode) ? FolderOpen::Failed : FolderOpen::NotFolder;
  }
  return kInvalidFolder;
}

void PosixCloseFolder(FolderHandle folder) { ::close(ToDir(folder)); }

FileId IdOf(const struct stat& info) { return {uint64_t(info.st_dev), uint64_t(info.st_ino)}; }

bool PosixFolderIdOf(FolderHandle folder, FileId* id) {
  struct stat info;
  if (fstat(ToDir(folder), &info) != 0) return false;
  *id = IdOf(info);
  return true;
}

bool PosixListFolderAt(FolderHandle folder, std::vector<FolderEntry>* entries) {
  entries->clear();
  // A listing of its own, so the folder's descriptor stays as it is.
  int fd = ::openat(ToDir(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return false;
  }
  ReadListing(dir, entries);
  return true;
}

FileHandle PosixOpenFileAt(FolderHandle folder, const char* name, OpenMode mode) {
  return OpenIn(ToDir(folder), SystemPath(name).c_str(), mode);
}

bool PosixInspectAt(FolderHandle folder, const char* name, NameInfo* info) {
  *info = NameInfo();
  struct stat found;
  if (fstatat(ToDir(folder), name, &found, AT_SYMLINK_NOFOLLOW) != 0) return false;
  info->kind = KindOfMode(found.st_mode);
  info->id = IdOf(found);
  if (info->kind == PathKind::Regular) {
    info->size = uint64_t(found.st_size);
    // No write bit at all is read-only for everyone, its owner and root included.
    info->readOnly = (found.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || faccessat(ToDir(folder), name, W_OK, 0) != 0;
  }
  return true;
}

// The process's umask, read once (setting it back at once; asked first while the process
// has one thread).
mode_t Umask() {
  static const mode_t mask = [] {
    mode_t value = umask(022);
    umask(value);
    return value;
  }();
  return mask;
}

// A name for a temporary file: ~arc, 8 hex digits, .tmp.
std::string TemporaryName() {
  static std::atomic<uint64_t> counter{0};
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t seed = (uint64_t(now.tv_sec) * 1000000000ull + uint64_t(now.tv_nsec)) ^ (uint64_t(getpid()) << 32) ^
                  (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  seed = seed * 6364136223846793005ull + 1442695040888963407ull;
  char name[20];
  snprintf(name, sizeof name, "~arc%08x.tmp", unsigned(seed >> 32));
  return name;
}

FileHandle PosixCreateTemporaryAt(FolderHandle folder, std::string* name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    *name = TemporaryName();
    int fd;
    do {
      fd = ::openat(ToDir(folder), name->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return FromFd(fd);
    // Only a name that is taken is worth another try.
    if (errno != EEXIST) break;
  }
  name->clear();
  return kInvalidHandle;
}

bool PosixPutInPlace(FileHandle file, FolderHandle folder, const char* name, const char* target, bool keepOwner) {
  int fd = ToFd(file);
  int dir = ToDir(folder);
  struct stat old;
  if (fstatat(dir, target, &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode)) {
    // Owner and group where the process may (a failure leaves its own), then the mode
    // bits, which a change of owner can clear. All through the descriptor: whatever is
    // at the name meanwhile is never touched.
    if (keepOwner && fchown(fd, old.st_uid, old.st_gid) != 0 && fchown(fd, uid_t(-1), old.st_gid) != 0) {
      // Kept as made: this process may not give the file away.
    }
    fchmod(fd, old.st_mode & 07777);
  } else {
    fchmod(fd, 0666 & ~Umask());
  }
  if (renameat(dir, name, dir, target) != 0) return false;
  // The rename is by name: what it put in place must be this file.
  struct stat mine;
  struct stat placed;
  return fstat(fd, &mine) == 0 && fstatat(dir, target, &placed, AT_SYMLINK_NOFOLLOW) == 0 &&
         mine.st_dev == placed.st_dev && mine.st_ino == placed.st_ino;
}

bool PosixDiscardFile(FileHandle file, FolderHandle folder, const char* name) {
  struct stat mine;
  struct stat there;
  bool ours = fstat(ToFd(file), &mine) == 0 && fstatat(ToDir(folder), name, &there, AT_SYMLINK_NOFOLLOW) == 0 &&
              mine.st_dev == there.st_dev && mine.st_ino == there.st_ino;
  bool removed = ours && unlinkat(ToDir(folder), name, 0) == 0;
  ::close(ToFd(file));
  return removed;
}

bool PosixSnapshotOf(FileHandle file, FileSnapshot* snapshot) {
  struct stat info;
  if (fstat(ToFd(file), &info) != 0) return false;
  snapshot->size = uint64_t(info.st_size);
  snapshot->modified = int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  snapshot->changed = int64_t(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
  snapshot->id = IdOf(info);
  return true;
}

unsigned PosixHardwareThreads() { return std::thread::hardware_concurrency(); }

void* PosixAlignedMalloc(size_t size, size_t alignment) {
  void* block = nullptr;
  if (alignment < sizeof(void*)) alignment = sizeof(void*);
  if (posix_memalign(&block, alignment, size == 0 ? 1 : size) != 0) return nullptr;
  return block;
}

void PosixAlignedFree(void* block) { free(block); }

void PosixAdviseLargeBlock(void* block, size_t size) {
#ifdef MADV_HUGEPAGE
  // Only whole huge pages inside the block: the heap's bookkeeping around it is left alone.
  constexpr uintptr_t kHugePage = uintptr_t(2) << 20;
  uintptr_t begin = (reinterpret_cast<uintptr_t>(block) + kHugePage - 1) & ~(kHugePage - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(block) + size) & ~(kHugePage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);  // a hint: failure is harmless
#else
  (void)block;
  (void)size;
#endif
}

// ---- Console ----

bool WriteAll(int fd, const char* text, size_t length) {
  while (length > 0) {
    ssize_t put = ::write(fd, text, length);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    text += put;
    length -= size_t(put);
  }
  return true;
}

bool PosixWriteStdout(const char* text, size_t length) { return WriteAll(STDOUT_FILENO, text, length); }
bool PosixStderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }
void PosixWriteStderr(const char* text, size_t length) { WriteAll(STDERR_FILENO, text, length); }
bool PosixOwnsConsoleWindow() { return false; }
void PosixWaitForKey() {}
bool PosixStdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

uint64_t PosixMilliseconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u;
}

unsigned PosixTerminalColumns() {
  struct winsize size;
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;  // 0 where the terminal does not say
}

// ---- The process ----

// An interrupt that came while they were held, to act on once they are released.
std::atomic<bool> g_holding{false};
std::atomic<int> g_heldSignal{0};

// The clean-up, then the signal's default action: the process ends as the signal would
// have ended it. (In the handler the signal is blocked until the handler returns.)
void EndBySignal(int signal) {
  detail::RemoveRegisteredFiles(false);
  ::signal(signal, SIG_DFL);
  raise(signal);
}

void OnInterrupt(int signal) {
  // Only what is safe in a handler: note the signal while interrupts are held, or remove
  // the files and let the signal end the process.
  int saved = errno;
  if (g_holding.load()) {
    int none = 0;
    g_heldSignal.compare_exchange_strong(none, signal);
  } else {
    EndBySignal(signal);
  }
  errno = saved;
}

// Opens a closed standard descriptor on the null device (or, without one, on the root
// folder, which takes no write), so that no file opened later takes its number.
void OpenClosedStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = ::open("/dev/null", O_RDWR);
    if (opened < 0) opened = ::open("/", O_RDONLY | O_DIRECTORY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      ::close(opened);
    }
  }
}

}  // namespace

void SetUpProcess() {
  static std::once_flag once;
  std::call_once(once, [] {
    OpenClosedStandardStreams();
    // Read while there is one thread.
    Umask();
    // A closed pipe on standard output makes writes fail, never ends the run.
    signal(SIGPIPE, SIG_IGN);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    for (int interrupt : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, interrupt);
    for (int interrupt : {SIGINT, SIGTERM, SIGHUP}) {
      struct sigaction previous;
      // One that was ignored when we were started (nohup, a background job) stays so.
      if (sigaction(interrupt, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
      sigaction(interrupt, &action, nullptr);
    }
  });
}

void HoldInterrupts() { g_holding.store(true); }

void ReleaseInterrupts() {
  g_holding.store(false);
  if (int signal = g_heldSignal.exchange(0)) EndBySignal(signal);
}

std::vector<std::string> CommandLine(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i]);
  return arguments;
}

namespace detail {

// A place is the folder's descriptor and a copy of the name after it.
struct PosixPlace {
  int folder;
  char name[1];
};

void* MakeCleanupPlace(FolderHandle folder, const char* name) {
  size_t length = strlen(name);
  // A name as long as the system's path limit could not be made anyway.
  if (length >= PATH_MAX) return nullptr;
  void* storage = malloc(sizeof(PosixPlace) + length);
  if (storage == nullptr) return nullptr;
  PosixPlace* place = static_cast<PosixPlace*>(storage);
  place->folder = ToDir(folder);
  memcpy(place->name, name, length + 1);
  return place;
}

// By name relative to the folder: the handle stays, and is given back on unregistering.
void RemoveAtCleanupPlace(void* place, std::atomic<FileHandle>&) {
  const PosixPlace* at = static_cast<const PosixPlace*>(place);
  unlinkat(at->folder, at->name, 0);
}

void FreeCleanupPlace(void* place) { free(place); }

}  // namespace detail


bool EntryNameToText(const char* name, size_t length, std::string* text) {
  text->assign(name, length);
  return true;
}

bool TextToEntryName(const char* text, size_t length, std::string* name) {
  name->assign(text, length);
  return true;
}

bool IsReservedDeviceName(const char*, size_t) { return false; }

bool HoldsNamePiece(const char*, size_t, bool) { return true; }

std::string NameMatchText(const char* text, size_t length) { return std::string(text, length); }

size_t PathRootLength(const char* path) {
  size_t length = 0;
  while (path[length] == '/' || path[length] == '\\') ++length;
  return length;
}

std::string ResolveDriveRelative(const char* path) { return path; }

const CallTable& SystemCalls() {
  static const CallTable table = {
      .openFile = PosixOpenFile,
      .readFile = PosixReadFile,
      .readFileAt = PosixReadFileAt,
      .writeFile = PosixWriteFile,
      .writeFileAt = PosixWriteFileAt,
      .fileSize = PosixFileSize,
      .cutFile = PosixCutFile,
      .closeFile = PosixCloseFile,
      .snapshotOf = PosixSnapshotOf,
      .makeFolder = PosixMakeFolder,
      .pathKind = PosixPathKind,
      .resolveLink = PosixResolveLink,
      .openFolder = PosixOpenFolder,
      .openFolderAt = PosixOpenFolderAt,
      .closeFolder = PosixCloseFolder,
      .folderIdOf = PosixFolderIdOf,
      .listFolderAt = PosixListFolderAt,
      .openFileAt = PosixOpenFileAt,
      .inspectAt = PosixInspectAt,
      .createTemporaryAt = PosixCreateTemporaryAt,
      .putInPlace = PosixPutInPlace,
      .discardFile = PosixDiscardFile,
      .hardwareThreads = PosixHardwareThreads,
      .alignedMalloc = PosixAlignedMalloc,
      .alignedFree = PosixAlignedFree,
      .adviseLargeBlock = PosixAdviseLargeBlock,
      .writeStdout = PosixWriteStdout,
      .stdoutIsTerminal = PosixStdoutIsTerminal,
      .stderrIsTerminal = PosixStderrIsTerminal,
      .writeStderr = PosixWriteStderr,
      .terminalColumns = PosixTerminalColumns,
      .ownsConsoleWindow = PosixOwnsConsoleWindow,
      .waitForKey = PosixWaitForKey,
      .milliseconds = PosixMilliseconds,
  };
  return table;
}

}  // namespace plat

#endif  // !_WIN32
