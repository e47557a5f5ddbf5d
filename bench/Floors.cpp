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

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool WriteFileBytes(const std::string& path, const uint8_t* data, size_t n) {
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

}  // namespace

bool CompressFloor::Load(const CorpusPlan& plan, const std::string& corpusRoot, std::string& error) {
  files_.assign(plan.files.size(), {});
  for (size_t i = 0; i < files_.size(); ++i) {
    if (!ReadWhole(corpusRoot + "/" + plan.files[i].path, files_[i])) {
      error = "cannot read corpus file " + plan.files[i].path;
      return false;
    }
  }
  output_.assign(compressBound(uLong(plan.largestFile)) + 64, 0);
  return true;
}

bool CompressFloor::RunOnce(double& seconds, std::string& error) {
  uint64_t total = 0;
  auto start = std::chrono::steady_clock::now();
  for (const std::vector<uint8_t>& file : files_) {
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    if (deflateInit(&stream, 9) != Z_OK) {
      error = "deflateInit failed";
      return false;
    }
    uLong bound = deflateBound(&stream, uLong(file.size()));
    if (bound > output_.size()) output_.resize(bound);
    stream.next_in = const_cast<Bytef*>(file.data());
    stream.avail_in = uInt(file.size());
    stream.next_out = output_.data();
    stream.avail_out = uInt(bound);
    int status = deflate(&stream, Z_FINISH);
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
  ArcHeader header;
  if (image.size() < sizeof header) {
    error = "archive shorter than its header";
    return false;
  }
  std::memcpy(&header, image.data(), sizeof header);
  if (header.magic != kArcMagic || header.version != kArcVersion) {
    error = "not a version 4 archive";
    return false;
  }
  if (sizeof header + uint64_t(header.entryCount) * sizeof(ArcEntry) > image.size()) {
    error = "entry table runs past the end";
    return false;
  }
  entries.clear();
  for (uint32_t i = 0; i < header.entryCount; ++i) {
    ArcEntry entry;
    std::memcpy(&entry, image.data() + sizeof header + size_t(i) * sizeof entry, sizeof entry);
    if (uint64_t(entry.offset) + entry.compressedSize > image.size()) {
      error = "an entry's data runs past the end";
      return false;
    }
    const ResourceType* type = FindTypeByCode(entry.typeCode);
    if (type == nullptr) {
      error = "an entry has a type the corpus never uses";
      return false;
    }
    std::string path(entry.name, ArcNameLength(entry));
    std::replace(path.begin(), path.end(), '\\', '/');
    entries.push_back({path + "." + type->name, entry.compressedSize, entry.size, entry.offset});
  }
  return true;
}

bool InflateFloor::Load(const std::string& archivePath, std::string& error) {
  if (!ReadWhole(archivePath, image_)) {
    error = "cannot read " + archivePath;
    return false;
  }
  if (!ParseArchive(image_, entries_, error)) return false;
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
    if (status != Z_STREAM_END || produced != e.size) {
      error = "entry " + e.path + " does not inflate to its size";
      return false;
    }
    if (!WriteFileBytes(path, output_.data(), e.size)) {
      error = "cannot write " + path;
      return false;
    }
  }
  seconds = Since(start);
  return true;
}

}  // namespace bench
