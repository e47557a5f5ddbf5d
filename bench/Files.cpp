/*
 * Wraps POSIX and stdio calls so the benchmark can make, remove, read, write, compare and count
 * files, and ask the machine for a few facts. Failure comes back in the return value, as false or
 * a fallback such as "." or "unknown"; no error text is made here. CountFiles gathers its result
 * through two variables of the file, because an nftw callback gets no pointer from its caller, so
 * one count must end before another starts.
 */
#include "bench/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bench {
namespace {

// A non-zero result stops the nftw walk, so the first entry that cannot be removed makes
// RemoveTree return false.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path) == 0 ? 0 : -1; }

uint64_t g_countFiles = 0, g_countBytes = 0;
int CountEntry(const char*, const struct stat* info, int type, struct FTW*) {
  // Under FTW_PHYS a symbolic link arrives as FTW_SL and adds nothing; a file with two hard-linked
  // names under the root counts twice.
  if (type == FTW_F && S_ISREG(info->st_mode)) {
    g_countFiles += 1;
    g_countBytes += uint64_t(info->st_size);
  }
  return 0;
}

}  // namespace

bool RemoveTree(const std::string& path) {
  struct stat info;
  // lstat looks at the name itself, so a symbolic link to a folder is removed as a link and its
  // target stays.
  if (lstat(path.c_str(), &info) != 0) return errno == ENOENT;
  if (!S_ISDIR(info.st_mode)) return remove(path.c_str()) == 0;
  // FTW_DEPTH visits a folder after its contents, when it is empty and remove can succeed. 64
  // limits the descriptors the walk holds open.
  return nftw(path.c_str(), RemoveEntry, 64, FTW_DEPTH | FTW_PHYS) == 0;
}

bool MakeFolders(const std::string& path) {
  // Makes the prefixes from the shortest on: "a/b/c" gives "a", "a/b", "a/b/c". The search starts
  // at 1 so that the leading slash of an absolute path does not count as a separator.
  for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
    std::string part = path.substr(0, slash);
    if (!part.empty() && mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  // EEXIST is also what mkdir reports when a plain file has the name, so the end result is checked
  // here.
  return IsFolder(path);
}

bool PathExists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

bool IsFolder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsEmptyFolder(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return false;
  bool empty = true;
  while (struct dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      empty = false;
      break;
    }
  }
  closedir(dir);
  return empty;
}

bool ReadWhole(const std::string& path, std::vector<uint8_t>& out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  bool ok = fstat(fd, &info) == 0;
  if (ok) out.resize(size_t(info.st_size));
  for (size_t done = 0; ok && done < out.size();) {
    ssize_t n = read(fd, out.data() + done, out.size() - done);
    // A read of 0 means the file became shorter after fstat; that counts as a failure, since out
    // would keep bytes that were not read.
    if (n <= 0) ok = false;
    else done += size_t(n);
  }
  close(fd);
  return ok;
}

bool WriteWhole(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose writes out what stdio still buffers, so a full disk may show only here. It stands
  // before ok so that it runs after a short fwrite too.
  return std::fclose(f) == 0 && ok;
}

bool WriteBytes(const std::string& path, const uint8_t* data, size_t n) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t done = 0; ok && done < n;) {
    ssize_t w = write(fd, data + done, n - done);
    if (w <= 0) ok = false;
    else done += size_t(w);
  }
  return close(fd) == 0 && ok;
}

namespace {

// Reads up to n bytes, fewer only at the end of the file; -1 on an error.
ssize_t ReadFull(int fd, uint8_t* data, size_t n) {
  // Both files of SameFile must advance by equal pieces, and read may return less than asked for,
  // hence the loop until n bytes or the end.
  size_t done = 0;
  while (done < n) {
    ssize_t got = read(fd, data + done, n - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += size_t(got);
  }
  return ssize_t(done);
}

}  // namespace

bool SameFile(const std::string& a, const std::string& b) {
  int fa = open(a.c_str(), O_RDONLY | O_CLOEXEC);
  int fb = open(b.c_str(), O_RDONLY | O_CLOEXEC);
  bool same = fa >= 0 && fb >= 0;
  std::vector<uint8_t> x(size_t(4) << 20), y(x.size());
  while (same) {
    ssize_t nx = ReadFull(fa, x.data(), x.size()), ny = ReadFull(fb, y.data(), y.size());
    // The test for a negative count comes first, before nx is turned into a size for memcmp. Files
    // of different length differ in nx and ny at the latest in the last piece; two empty files
    // give 0 and 0 and are the same.
    if (nx < 0 || nx != ny || std::memcmp(x.data(), y.data(), size_t(nx)) != 0) same = false;
    if (nx <= 0) break;
  }
  if (fa >= 0) close(fa);
  if (fb >= 0) close(fb);
  return same;
}

bool FileSize(const std::string& path, uint64_t& size) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  size = uint64_t(info.st_size);
  return true;
}

bool LinkOrCopy(const std::string& from, const std::string& to) {
  // After a link both names share one file, so writing in place through one changes the other.
  if (link(from.c_str(), to.c_str()) == 0) return true;
  std::vector<uint8_t> bytes;
  return ReadWhole(from, bytes) && WriteBytes(to, bytes.data(), bytes.size());
}

bool CountFiles(const std::string& root, uint64_t& files, uint64_t& bytes) {
  g_countFiles = 0;
  g_countBytes = 0;
  bool ok = nftw(root.c_str(), CountEntry, 64, FTW_PHYS) == 0;
  files = g_countFiles;
  bytes = g_countBytes;
  return ok;
}

std::string ExecutableFolder() {
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return ".";
  // readlink adds no terminating zero, so the string is built from the returned length.
  std::string path(buffer, size_t(n));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string FindOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string list = path ? path : "/usr/bin:/bin";
  // The <= lets a trailing colon count: in "/bin:" the second pass starts at 5, the list's size,
  // and yields an empty item, which stands for the current folder.
  for (size_t start = 0; start <= list.size();) {
    size_t colon = list.find(':', start);
    std::string folder = list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return "";
}

double LoadAverage() {
  FILE* f = std::fopen("/proc/loadavg", "r");
  if (f == nullptr) return -1;
  double load = -1;
  if (std::fscanf(f, "%lf", &load) != 1) load = -1;
  std::fclose(f);
  return load;
}

std::string CpuModelName() {
  FILE* f = std::fopen("/proc/cpuinfo", "r");
  if (f == nullptr) return "unknown";
  char line[512];
  std::string name = "unknown";
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "model name", 10) == 0) {
      const char* colon = std::strchr(line, ':');
      if (colon != nullptr) {
        name = colon + 1;
        while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.erase(0, 1);
        while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
      }
      break;
    }
  }
  std::fclose(f);
  return name;
}

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added,
    // and the quote opened again: it's becomes 'it'\''s'.
    if (c == '\'') quoted += "'\\''";
    else quoted += c;
  }
  return quoted + "'";
}

}  // namespace bench
