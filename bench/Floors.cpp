/*
 * Measures how long the bare work behind an archive tool takes on one thread: deflating the corpus
 * in memory, inflating an archive to a folder tree, and rebuilding an archive from a tree. Each of
 * the three classes has a Load that reads its input into memory and sizes its buffers outside the
 * timing, and a RunOnce that works from them, so Load must succeed first. The two archive classes
 * share ParseHead, which checks header and table before an offset from them is used. Failures
 * return false with a message in error.
 */
#include "bench/Floors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <unordered_set>

#include "arc/ArcFormat.h"
#include "arc/ResourceTypes.h"
#include "bench/Files.h"

namespace bench {
namespace {

// steady_clock does not jump when the system time is set, so a run cannot come out negative.
double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool WriteAll(int fd, const uint8_t* data, size_t n) {
  for (size_t done = 0; done < n;) {
    ssize_t w = write(fd, data + done, n - done);
    if (w <= 0) return false;
    done += size_t(w);
  }
  return true;
}

// Reads the file at path into out, which must have room for it; its size goes to
// size. False when it cannot be read or is larger than out.
bool ReadInto(const std::string& path, std::vector<uint8_t>& out, size_t& size) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  // The buffer is not grown: a file larger than out is refused, which keeps allocation out of the
  // timed loop of RepackFloor.
  bool ok = fstat(fd, &info) == 0 && uint64_t(info.st_size) <= out.size();
  size = ok ? size_t(info.st_size) : 0;
  for (size_t done = 0; ok && done < size;) {
    ssize_t n = read(fd, out.data() + done, size - done);
    if (n <= 0) ok = false;
    else done += size_t(n);
  }
  close(fd);
  return ok;
}

// The entries of an archive whose first `have` bytes are at head (its header and
// table at least) and whose file is fileSize bytes long.
bool ParseHead(const uint8_t* head, size_t have, uint64_t fileSize, std::vector<ParsedEntry>& entries,
               std::string& error) {
  ArcHeader header;
  if (have < sizeof header) {
    error = "archive shorter than its header";
    return false;
  }
  // Copied out rather than cast, because a byte buffer need not be aligned for the struct; the
  // entries below are read the same way.
  std::memcpy(&header, head, sizeof header);
  if (header.magic != kArcMagic || header.version != kArcVersion) {
    error = "not a version 4 archive";
    return false;
  }
  // `have` bounds what may be read from head, while fileSize bounds the entries' data below. They
  // differ when just the table was loaded.
  if (sizeof header + uint64_t(header.entryCount) * sizeof(ArcEntry) > have) {
    error = "entry table runs past the end";
    return false;
  }
  entries.clear();
  for (uint32_t i = 0; i < header.entryCount; ++i) {
    ArcEntry entry;
    std::memcpy(&entry, head + sizeof header + size_t(i) * sizeof entry, sizeof entry);
    // Widened to 64 bits, so a large offset plus a large size cannot wrap round and pass the test.
    if (uint64_t(entry.offset) + entry.compressedSize > fileSize) {
      error = "an entry's data runs past the end";
      return false;
    }
    const ResourceType* type = FindTypeByCode(entry.typeCode);
    if (type == nullptr) {
      error = "an entry has a type the corpus never uses";
      return false;
    }
    // The archive stores names with backslashes and without extension: a\b of a type named tex
    // becomes a/b.tex, the form used for paths in the tree.
    std::string path(entry.name, ArcNameLength(entry));
    std::replace(path.begin(), path.end(), '\\', '/');
    // One element per table entry, in table order; RepackFloor relies on index i meaning the same
    // entry in both.
    entries.push_back({path + "." + type->name, entry.compressedSize, entry.size, entry.offset});
  }
  return true;
}

}  // namespace

bool CompressFloor::Load(const CorpusPlan& plan, const std::string& corpusRoot, std::string& error) {
  files_.assign(plan.files.size(), {});
  for (size_t i = 0; i < files_.size(); ++i) {
    if (!ReadWhole(corpusRoot + "/" + plan.files[i].path, files_[i])) {
      error = "cannot read corpus file " + plan.files[i].path;
      return false;
    }
  }
  // Sized for the largest planned file, so RunOnce seldom or never has to allocate for its output.
  output_.assign(compressBound(uLong(plan.largestFile)) + 64, 0);
  return true;
}

bool CompressFloor::RunOnce(double& seconds, std::string& error) {
  uint64_t total = 0;
  auto start = std::chrono::steady_clock::now();
  for (const std::vector<uint8_t>& file : files_) {
    z_stream stream;
    // Zeroed allocator fields make zlib use its own default allocator.
    std::memset(&stream, 0, sizeof stream);
    if (deflateInit(&stream, 9) != Z_OK) {
      error = "deflateInit failed";
      return false;
    }
    // With at least deflateBound bytes of room, a single deflate call with Z_FINISH can complete
    // the stream, so no output loop is needed.
    uLong bound = deflateBound(&stream, uLong(file.size()));
    if (bound > output_.size()) output_.resize(bound);
    stream.next_in = const_cast<Bytef*>(file.data());
    stream.avail_in = uInt(file.size());
    stream.next_out = output_.data();
    stream.avail_out = uInt(bound);
    int status = deflate(&stream, Z_FINISH);
    // Only the length is kept; the next file overwrites the compressed bytes.
    total += stream.total_out;
    deflateEnd(&stream);
    if (status != Z_STREAM_END) {
      error = "deflate did not finish in one call";
      return false;
    }
  }
  seconds = Since(start);
  compressedBytes = total;
  return true;
}

bool ParseArchive(const std::vector<uint8_t>& image, std::vector<ParsedEntry>& entries, std::string& error) {
  return ParseHead(image.data(), image.size(), image.size(), entries, error);
}

// Reads the header first to learn the entry count, then header and table together in a second
// read, so a large archive costs no more than its table. A table cut short by the end of the file
// makes that read come back short and fail.
bool ParseArchiveTable(const std::string& path, std::vector<ParsedEntry>& entries, std::string& error) {
  uint64_t fileSize = 0;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<uint8_t> head(sizeof(ArcHeader));
  bool ok = fd >= 0 && FileSize(path, fileSize) && pread(fd, head.data(), head.size(), 0) == ssize_t(head.size());
  if (ok) {
    ArcHeader header;
    std::memcpy(&header, head.data(), sizeof header);
    head.resize(sizeof header + size_t(header.entryCount) * sizeof(ArcEntry));
    ok = pread(fd, head.data(), head.size(), 0) == ssize_t(head.size());
  }
  if (fd >= 0) close(fd);
  if (!ok) {
    error = "cannot read the header and table of " + path;
    return false;
  }
  return ParseHead(head.data(), head.size(), fileSize, entries, error);
}

bool InflateFloor::Load(const std::string& archivePath, std::string& error) {
  if (!ReadWhole(archivePath, image_)) {
    error = "cannot read " + archivePath;
    return false;
  }
  if (!ParseArchive(image_, entries_, error)) return false;
  // Starts at 1 so the buffer is not empty even if all entries are: inflate rejects a null output
  // pointer.
  uint32_t largest = 1;
  for (const ParsedEntry& e : entries_) largest = std::max(largest, e.size);
  output_.assign(largest, 0);
  return true;
}

bool InflateFloor::RunOnce(const std::string& outputRoot, double& seconds, std::string& error) {
  if (!RemoveTree(outputRoot) || !MakeFolders(outputRoot)) {
    error = "cannot make a fresh " + outputRoot;
    return false;
  }
  sync();  // start with no dirty pages from an earlier step
  std::unordered_set<std::string> made;
  auto start = std::chrono::steady_clock::now();
  for (const ParsedEntry& e : entries_) {
    std::string path = outputRoot + "/" + e.path;
    // Folders once each: remember the ones made.
    for (size_t slash = path.find('/', outputRoot.size() + 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      std::string folder = path.substr(0, slash);
      // insert reports whether the folder is new, so mkdir is tried once per folder. For root /t
      // and entry a/b/c.x the loop makes /t/a, then /t/a/b.
      if (made.insert(folder).second && mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        error = "cannot make " + folder;
        return false;
      }
    }
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    if (inflateInit(&stream) != Z_OK) {
      error = "inflateInit failed";
      return false;
    }
    stream.next_in = const_cast<Bytef*>(image_.data() + e.offset);
    stream.avail_in = e.compressedSize;
    stream.next_out = output_.data();
    stream.avail_out = e.size;
    int status = inflate(&stream, Z_FINISH);
    uLong produced = stream.total_out;
    inflateEnd(&stream);
    // Both tests are needed: data longer than e.size runs out of room and does not reach
    // Z_STREAM_END, while shorter data ends properly with too few bytes.
    if (status != Z_STREAM_END || produced != e.size) {
      error = "entry " + e.path + " does not inflate to its size";
      return false;
    }
    if (!WriteBytes(path, output_.data(), e.size)) {
      error = "cannot write " + path;
      return false;
    }
  }
  // Nothing is synced before the clock stops, so the time covers handing the data to the kernel,
  // not its arrival on disk.
  seconds = Since(start);
  return true;
}

bool RepackFloor::Load(const std::string& oldArchivePath, std::string& error) {
  if (!ReadWhole(oldArchivePath, image_)) {
    error = "cannot read " + oldArchivePath;
    return false;
  }
  if (!ParseArchive(image_, entries_, error)) return false;
  uint32_t largest = 1;
  for (const ParsedEntry& e : entries_) largest = std::max(largest, e.size);
  // Room for a file that grew a little since the old archive.
  file_.assign(size_t(largest) + (largest >> 2) + 4096, 0);
  inflated_.assign(largest, 0);
  // Bounded by file_, not by the old entries, so compress2 has room for whatever ReadInto accepts.
  stream_.assign(compressBound(uLong(file_.size())) + 64, 0);
  pending_.reserve(size_t(2) << 20);
  return true;
}

bool RepackFloor::RunOnce(const std::string& treeRoot, const std::string& outputPath, double& seconds,
                          std::string& error) {
  constexpr size_t kWritePiece = size_t(1) << 20;
  // Removing the name first makes open create a new file instead of truncating the old one, so
  // another hard link to the old output keeps its bytes. It also keeps the freeing of old data out
  // of the time.
  std::remove(outputPath.c_str());
  sync();  // start with no dirty pages from an earlier step
  uint32_t n = uint32_t(entries_.size());
  std::vector<ArcEntry> table(n);
  recompressed = 0;
  auto start = std::chrono::steady_clock::now();
  int fd = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = "cannot make " + outputPath;
    return false;
  }
  bool written = true;
  // Gathers small pieces into writes of about 1 MiB. With 700 KiB pending, a piece of 500 KiB
  // first sends the 700 out and then waits itself. Pending bytes go out before a large piece is
  // written directly, which keeps the file in order. After a failure `written` stays false and
  // further writes are skipped.
  auto put = [&](const uint8_t* bytes, size_t size) {
    if (pending_.size() + size > kWritePiece) {
      written = written && WriteAll(fd, pending_.data(), pending_.size());
      pending_.clear();
    }
    if (size >= kWritePiece) written = written && WriteAll(fd, bytes, size);
    else pending_.insert(pending_.end(), bytes, bytes + size);
  };
  // The header block is written last, over the zeros that keep its room.
  uint32_t headerBlock = ArcHeaderBlockSize(n);
  pending_.assign(headerBlock, 0);
  // Counts bytes handed to put, including those still pending, so it gives the place an entry will
  // have in the file.
  uint64_t offset = headerBlock;
  for (uint32_t i = 0; i < n; ++i) {
    const ParsedEntry& e = entries_[i];
    size_t size = 0;
    if (!ReadInto(treeRoot + "/" + e.path, file_, size)) {
      error = "cannot read " + e.path + " of the tree";
      close(fd);
      return false;
    }
    // Carries over the old name, type and compressed size; offset and size are replaced below, and
    // the compressed size only if the entry is compressed anew.
    std::memcpy(&table[i], image_.data() + sizeof(ArcHeader) + size_t(i) * sizeof(ArcEntry), sizeof(ArcEntry));
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    if (inflateInit(&stream) != Z_OK) {
      error = "inflateInit failed";
      close(fd);
      return false;
    }
    stream.next_in = const_cast<Bytef*>(image_.data() + e.offset);
    stream.avail_in = e.compressedSize;
    stream.next_out = inflated_.data();
    stream.avail_out = e.size;
    int status = inflate(&stream, Z_FINISH);
    // The sizes are compared before memcmp, since inflated_ holds just e.size valid bytes. An old
    // stream that does not inflate is no error here: the entry is compressed again.
    bool gives = status == Z_STREAM_END && stream.total_out == e.size && size == e.size &&
                 std::memcmp(inflated_.data(), file_.data(), size) == 0;
    inflateEnd(&stream);
    table[i].offset = uint32_t(offset);
    table[i].size = uint32_t(size);
    if (gives) {
      // Unchanged content reuses the old compressed bytes as they are, which saves the costly
      // level 9 pass.
      put(image_.data() + e.offset, e.compressedSize);
      offset += e.compressedSize;
      continue;
    }
    recompressed += 1;
    // Goes in as the room in stream_ and comes back as the length of the compressed data.
    uLongf length = uLongf(stream_.size());
    if (compress2(stream_.data(), &length, file_.data(), uLong(size), 9) != Z_OK) {
      error = "compress2 failed on " + e.path;
      close(fd);
      return false;
    }
    put(stream_.data(), length);
    table[i].compressedSize = uint32_t(length);
    offset += length;
  }
  written = written && WriteAll(fd, pending_.data(), pending_.size());
  pending_.clear();
  // n fits 16 bits because it came from the same field of the old header.
  ArcHeader header{kArcMagic, kArcVersion, uint16_t(n)};
  // pwrite goes to fixed positions at the front, over the zeros written earlier. If writing the
  // data failed, both calls are skipped.
  written = written && pwrite(fd, &header, sizeof header, 0) == ssize_t(sizeof header) &&
            pwrite(fd, table.data(), n * sizeof(ArcEntry), sizeof header) == ssize_t(n * sizeof(ArcEntry));
  // close stands first so that the descriptor is released even when a write has failed.
  written = close(fd) == 0 && written;
  seconds = Since(start);
  if (!written) error = "cannot write " + outputPath;
  return written;
}

}  // namespace bench
