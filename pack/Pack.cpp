// The pack operation: lists the source folder, decides for every file whether it
// becomes an entry, compresses the chosen files on worker threads, and commits
// them on the calling thread in list order: the file's message, its entry and its
// stream. Each committed stream goes straight to the archive writer, which puts it
// in a temporary file that replaces the output only once it is whole; so the disk
// work overlaps the compression, and memory holds only the files in flight.
#include "pack/Pack.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "arc/ArcFormat.h"
#include "arc/ResourceTypes.h"
#include "pack/ArchiveWriter.h"
#include "pack/FileList.h"
#include "platform/Platform.h"
#include "support/AllocTable.h"
#include "support/Array.h"
#include "support/ByteBuffer.h"
#include "support/FileHelpers.h"
#include "support/OrderedJobs.h"
#include "support/Report.h"
#include "support/StringBuffer.h"

namespace {

constexpr uint64_t kMaxImageSize = 0xFFFFFFFFull;
// Files this large could have a zlib bound past 32 bits; their output area is the
// largest one a single deflate call can take.
constexpr uint64_t kLargestBoundedFile = 0xFF000000ull;

enum class Outcome : uint8_t {
  UnknownExtension,  // the skip line
  NameTooLong,       // the "Name too long" line; the file is not read
  NotScanned,        // an order line naming no scanned file: "Couldn't load", never opened
  Refused,           // no file to read (a FIFO, a name with a `\`...): "Couldn't load", never opened
  Compress,          // loaded and compressed by a worker
};

struct PlannedItem {
  const char* rel;      // relative name as listed (or as the order file gave it)
  uint32_t nameLength;  // the entry name is the first nameLength characters of rel
  uint32_t typeCode;
  Outcome outcome;
  uint64_t fileSize;  // for the order of handing out and the budget; 0 when unknown
};


struct JobResult {
  CByteBuffer stream;  // from the stream pool
  uint32_t streamSize = 0;
  uint32_t fileSize = 0;
  bool loaded = false;
  bool tooLarge = false;     // the stream did not fit in 32 bits
  bool outOfMemory = false;  // zlib or the output area could not get memory
};

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The code of an extension of exactly 8 hex digits other than 00000000, else 0.
uint32_t CodeFromHexExtension(const char* extension) {
  uint32_t code = 0;
  for (int i = 0; i < 8; ++i) {
    char c = extension[i];
    if (!IsHexDigit(c)) return 0;
    uint32_t digit = c <= '9' ? uint32_t(c - '0') : uint32_t((c | 0x20) - 'a' + 10);
    code = (code << 4) | digit;
  }
  return extension[8] == '\0' ? code : 0;
}

uint64_t StreamBound(z_stream* stream, uint64_t fileSize) {
  if (fileSize > kLargestBoundedFile) return kMaxImageSize;
  return deflateBound(stream, uLong(fileSize));
}

int DefaultDeflateInit(z_stream* stream, int level) { return deflateInit(stream, level); }

// Compresses one file into result, loading it into fileData, whose old contents do
// not matter, and taking the stream's storage from streams. False only when the
// file cannot be loaded.
bool LoadAndCompress(const char* fullPath, int level, CByteBuffer& fileData, CByteBufferPool& streams,
                     JobResult& result) {
  if (!LoadRegularFile(fullPath, fileData, true)) return false;
  z_stream stream;
  std::memset(&stream, 0, sizeof stream);
  // A lack of memory is reported when the file's turn to commit comes, so that
  // the lines before it are the same whatever the thread count.
  if (PackDeflateHooks().init(&stream, level) != Z_OK) {
    result.outOfMemory = true;
    return true;
  }
  uint64_t bound = StreamBound(&stream, fileData.size);
  result.stream = streams.Take(uint32_t(bound));
  if (!result.stream.ReserveDiscarding(uint32_t(bound))) {
    deflateEnd(&stream);
    result.outOfMemory = true;
    return true;
  }
  stream.next_in = fileData.data;
  stream.avail_in = fileData.size;
  stream.next_out = result.stream.data;
  stream.avail_out = uInt(bound);
  int status = deflate(&stream, Z_FINISH);
  result.streamSize = uint32_t(stream.total_out);
  deflateEnd(&stream);
  result.fileSize = fileData.size;
  // The bound always suffices below 4 GiB of output; past it the archive could
  // not hold the stream anyway.
  if (status != Z_STREAM_END) {
    result.tooLarge = true;
    result.stream.Release();
  }
  return true;
}

// The size of a file from the system, 0 when it cannot be read.
uint64_t FileSizeOf(const char* path) {
  plat::FileHandle file = plat::OpenFile(path, {plat::Access::Read, plat::Create::Existing, true, true});
  if (file == plat::kInvalidHandle) return 0;
  uint64_t size = 0;
  if (!plat::FileSize(file, &size)) size = 0;
  plat::CloseFile(file);
  return size;
}

// The order file's lines, split in place: `/` read as `\`, a CR before the LF
// dropped. Blank lines name nothing and are left out.
std::vector<const char*> SplitOrderLines(CByteBuffer& text) {
  std::vector<const char*> lines;
  if (!text.Reserve(text.size + 1)) OutOfMemory();
  char* data = reinterpret_cast<char*>(text.data);
  data[text.size] = '\0';
  char* start = data;
  char* end = data + text.size;
  while (start < end) {
    char* newline = static_cast<char*>(std::memchr(start, '\n', size_t(end - start)));
    char* lineEnd = newline != nullptr ? newline : end;
    if (lineEnd > start && lineEnd[-1] == '\r') lineEnd[-1] = '\0';
    *lineEnd = '\0';
    for (char* c = start; *c != '\0'; ++c) {
      if (*c == '/') *c = '\\';
    }
    if (*start != '\0') lines.push_back(start);
    start = lineEnd + 1;
  }
  return lines;
}

}  // namespace

DeflateHooks& PackDeflateHooks() {
  static DeflateHooks hooks = {DefaultDeflateInit};
  return hooks;
}

uint64_t& PackImageLimit() {
  static uint64_t limit = kMaxImageSize;
  return limit;
}

bool Pack(const char* sourceFolder, const char* outputPath, const PackOptions& options) {
  const uint64_t imageLimit = PackImageLimit();
  // Plan: list the folder and decide every file's outcome, on this thread.
  CFileList list;
  if (!list.Scan(sourceFolder)) {
    Report("No files found.\n");
    return false;
  }
  bool failed = false;

  std::vector<const char*> scanned;
  std::vector<Outcome> listedAs;  // what each scanned name is, before the type decisions
  scanned.reserve(list.Count());
  listedAs.reserve(list.Count());
  for (uint32_t i = 0; i < list.Count(); ++i) {
    scanned.push_back(list.Name(i));
    listedAs.push_back(list.Kind(i) == ListedKind::File ? Outcome::Compress : Outcome::Refused);
  }
  // A folder that is not entered (its own name holds a `\`) has its line in its place.
  auto isFolder = [&](size_t i) { return list.Kind(uint32_t(i)) == ListedKind::Folder; };

  CPathBuffer fullPath;
  // The listing order, or with keepOrder the order file's files first.
  std::vector<PlannedItem> items;
  items.reserve(scanned.size());
  CByteBuffer orderText;
  auto plan = [&](const char* rel, Outcome outcome) { items.push_back({rel, 0, 0, outcome, 0}); };
  auto planScanned = [&](size_t i) { plan(scanned[i], isFolder(i) ? Outcome::NotScanned : listedAs[i]); };
  if (options.keepOrder) {
    constexpr std::string_view kOrderFile = ".entries";
    std::unordered_map<std::string_view, size_t> byName;
    std::vector<bool> placed(scanned.size(), false);
    bool haveOrderFile = false;
    for (size_t i = 0; i < scanned.size(); ++i) {
      if (kOrderFile == scanned[i]) {
        placed[i] = true;  // the order file itself is never an entry
        haveOrderFile = true;
      } else {
        byName.emplace(scanned[i], i);
      }
    }
    if (haveOrderFile) {
      FormatTo(&fullPath, "%s\\%s", sourceFolder, ".entries");
      // Only a file of the source folder itself is followed, never a link.
      if (LoadRegularFile(fullPath.c_str(), orderText, false)) {
        for (const char* line : SplitOrderLines(orderText)) {
          if (kOrderFile == line) continue;
          auto found = byName.find(line);
          if (found == byName.end()) {
            plan(line, Outcome::NotScanned);
          } else if (!placed[found->second]) {
            placed[found->second] = true;
            planScanned(found->second);
          }
          // A file named twice keeps its first place.
        }
      } else {
        Report("Couldn't load \"%s\".\n", fullPath.c_str());
        failed = true;
      }
    }
    for (size_t i = 0; i < scanned.size(); ++i) {
      if (!placed[i]) planScanned(i);
    }
  } else {
    for (size_t i = 0; i < scanned.size(); ++i) planScanned(i);
  }

  unsigned threads = ResolveThreadCount(options.threads);
  CPathBuffer name;
  uint32_t jobCount = 0;
  uint64_t largestEstimate = 0;
  for (PlannedItem& item : items) {
    if (item.outcome != Outcome::Compress && item.outcome != Outcome::Refused) continue;
    name.Assign(item.rel);
    item.typeCode = FindTypeByExtension(name.data);
    item.nameLength = uint32_t(std::strlen(name.data));
    if (item.typeCode == 0 && options.keepUnknown && item.rel[item.nameLength] == '.') {
      item.typeCode = CodeFromHexExtension(item.rel + item.nameLength + 1);
    }
    if (item.typeCode == 0) {
      item.outcome = Outcome::UnknownExtension;
    } else if (item.outcome == Outcome::Refused || !IsSafeEntryName(item.rel, item.nameLength)) {
      // Never opened; and no entry name may climb out of the folder it unpacks into.
      item.outcome = Outcome::Refused;
    } else if (item.nameLength > kArcMaxNameLength) {
      item.outcome = Outcome::NameTooLong;
    } else {
      jobCount += 1;
      if (threads > 1) {
        // Only the order of handing out and the memory budget depend on it.
        FormatTo(&fullPath, "%s\\%s", sourceFolder, item.rel);
        item.fileSize = FileSizeOf(fullPath.c_str());
        largestEstimate = std::max(largestEstimate, item.fileSize + StreamBound(nullptr, item.fileSize));
      }
    }
  }

  // Work and commit.
  TArray<ArcEntry> entries;
  if (!entries.Reserve(jobCount)) OutOfMemory();
  std::vector<JobResult> results(items.size());
  CArchiveWriter writer;
  writer.Open(outputPath, jobCount);
  uint64_t dataSize = 0;
  bool storing = true;  // false once the archive can no longer be written

  // Jobs are runs of consecutive items, so that a tree of many small files does not
  // cost a hand-over per file; a big file makes a job of its own. A run's bytes are
  // what its files and their streams take while they are worked on.
  const std::vector<JobRun> batches = GroupIntoRuns(items.size(), threads, [&](size_t i) -> uint64_t {
    const PlannedItem& item = items[i];
    return item.outcome == Outcome::Compress ? item.fileSize + StreamBound(nullptr, item.fileSize) : 0;
  });

  OrderedJobsPlan jobs;
  jobs.threads = threads;
  jobs.count = batches.size();
  if (threads > 1) {
    // Each job goes out early enough to finish by its turn to commit: the commits
    // reach job j once the work before it is done, about W(j) / threads of the time
    // one thread needs for W(j) bytes, so a job of b bytes must start by the time
    // W(j) - threads x b bytes are out. Half as much again is kept in hand. Small
    // jobs thus go out in list order, and a big file goes out that much sooner
    // rather than finishing last; none waits long for its turn, so the results
    // waiting stay few at any thread count.
    std::vector<double> startBy(batches.size());
    double before = 0;
    for (size_t j = 0; j < batches.size(); ++j) {
      startBy[j] = before - 1.5 * double(threads) * double(batches[j].bytes);
      before += double(batches[j].bytes);
    }
    jobs.dispatchOrder.resize(batches.size());
    for (size_t j = 0; j < batches.size(); ++j) jobs.dispatchOrder[j] = j;
    std::stable_sort(jobs.dispatchOrder.begin(), jobs.dispatchOrder.end(),
                     [&](size_t a, size_t b) { return startBy[a] < startBy[b]; });
    jobs.estimate = [&](size_t j) { return batches[j].bytes; };
    // Room for every thread to work on the largest file, and a little more: what the
    // files in work and the streams waiting for their turn may hold together.
    jobs.budgetBytes = uint64_t(threads) * std::max(largestEstimate, kRunBytes) + (uint64_t(4) << 20);
    // Jobs sent out ahead of list order finish before their turn and wait, so only
    // the budget limits how many results wait.
    jobs.maxOut = OrderedJobsPlan::kNoCountLimit;
  }

  // Each running job loads its files into a buffer lent by the pool, so a thread
  // reuses storage it has already faulted in rather than taking a fresh block per file.
  CByteBufferPool fileBuffers;
  // Stream areas are sized exactly to the zlib bound and come back once written, so
  // most files compress into storage already faulted in. What the pool keeps stays
  // within what the run may hold anyway.
  CByteBufferPool streamBuffers(threads > 1 ? jobs.budgetBytes : UINT64_MAX, 1);
  auto workItem = [&](size_t i, CByteBuffer& fileData) -> uint64_t {
    const PlannedItem& item = items[i];
    if (item.outcome != Outcome::Compress) return 0;
    CPathBuffer path;
    FormatTo(&path, "%s\\%s", sourceFolder, item.rel);
    JobResult& result = results[i];
    result.loaded = LoadAndCompress(path.c_str(), options.level, fileData, streamBuffers, result);
    return result.stream.capacity;
  };

  auto commitItem = [&](size_t i) {
    const PlannedItem& item = items[i];
    JobResult& result = results[i];
    switch (item.outcome) {
      case Outcome::UnknownExtension:
        Report("\"%s\" has an unknown file extension, skipping.\n", item.rel);
        break;
      case Outcome::NameTooLong:
        name.Assign(item.rel);
        name.Truncate(item.nameLength);
        Report("Name too long \"%s\".\n", name.c_str());
        failed = true;
        break;
      case Outcome::NotScanned:
      case Outcome::Refused:
        FormatTo(&fullPath, "%s\\%s", sourceFolder, item.rel);
        Report("Couldn't load \"%s\".\n", fullPath.c_str());
        failed = true;
        break;
      case Outcome::Compress: {
        if (!result.loaded) {
          FormatTo(&fullPath, "%s\\%s", sourceFolder, item.rel);
          Report("Couldn't load \"%s\".\n", fullPath.c_str());
          failed = true;
          break;
        }
        if (result.outOfMemory) OutOfMemory();
        ArcEntry entry;
        std::memset(&entry, 0, sizeof entry);
        std::memcpy(entry.name, item.rel, item.nameLength);
        entry.typeCode = item.typeCode;
        entry.compressedSize = result.streamSize;
        entry.size = result.fileSize;
        entry.offset = uint32_t(dataSize);  // within the data area until the header block is known
        entries.Append(entry);
        dataSize += result.tooLarge ? imageLimit + 1 : result.streamSize;
        // Past 65535 entries or 4 GiB nothing will be written: stop writing streams.
        if (storing && (entries.count > kArcMaxEntries ||
                        dataSize + ArcHeaderBlockSize(entries.count) > imageLimit)) {
          storing = false;
          writer.Abandon();
        }
        if (storing) writer.Add(result.stream.data, result.streamSize);
        streamBuffers.Give(std::move(result.stream));
        Report("Added \"%s\".\n", item.rel);
        break;
      }
    }
  };

  RunOrderedJobs(
      jobs,
      [&](size_t j) {
        uint64_t held = 0;
        CByteBuffer fileData = fileBuffers.Take(UINT32_MAX);  // the largest one kept
        for (size_t i = batches[j].begin; i < batches[j].end; ++i) held += workItem(i, fileData);
        fileBuffers.Give(std::move(fileData));
        return held;
      },
      [&](size_t j) {
        for (size_t i = batches[j].begin; i < batches[j].end; ++i) commitItem(i);
        return true;
      });
  results.clear();

  uint32_t n = entries.count;
  if (n == 0) {
    Report("No usable files were found in \"%s\".\n", sourceFolder);
    return false;
  }
  if (n > kArcMaxEntries) {
    Report("Too many files were found in \"%s\" (%u > %u).\n", sourceFolder, n, kArcMaxEntries);
    return false;
  }
  uint32_t headerBlock = ArcHeaderBlockSize(n);
  if (!storing || dataSize + headerBlock > imageLimit) {
    Report("Too much data for one archive in \"%s\".\n", sourceFolder);
    return false;
  }

  // The header block goes in front of the streams, so every offset moves by its size.
  for (uint32_t i = 0; i < n; ++i) entries[i].offset += headerBlock;
  if (!writer.Finish(entries.data, n)) {
    Report("Failed to write \"%s\".\n", outputPath);
    return false;
  }
  Report("Wrote \"%s\".\n", outputPath);
  return !failed;
}
