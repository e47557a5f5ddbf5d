// Extracting an archive: load it whole, check the header and table, then inflate
// entries on worker threads while the calling thread commits them in table order.
//
// Each entry's fate that needs no inflating (unknown type, unsafe name, stored bytes
// outside the file) is decided up front. Workers only inflate, each into the result
// slot of its own entry, straight from the loaded archive. The commit of entry i
// prints its lines, makes its folders and writes its file, exactly as a sequential
// loop would; a commit that stops the run keeps every later entry from leaving a
// line, folder or file. So stdout and the files are the same for any thread count.
#include "unpack/Unpack.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "arc/ArcReader.h"
#include "arc/ResourceTypes.h"
#include "unpack/OpenArchive.h"
#include "support/FileHelpers.h"
#include "support/OrderedJobs.h"
#include "support/Report.h"
#include "support/StringBuffer.h"

namespace {

enum class EntryPlan {
  UnknownType,  // passed over with its line
  UnsafeName,   // passed over with its line
  OutOfBounds,  // stops the run after its "Extracting" line
  Extract,      // inflated by a worker, written by the commit
};

struct EntryJob {
  EntryPlan plan = EntryPlan::Extract;
  std::string extension;  // the type name, or the code in hex with keepUnknown
  InflateStatus inflated = InflateStatus::Corrupt;
  CByteBuffer output;
};

void PlanEntry(const ArcEntry& entry, uint32_t archiveSize, bool keepUnknown, EntryJob& job) {
  const ResourceType* type = FindTypeByCode(entry.typeCode);
  ArcEntryName name(entry);
  if (type != nullptr) {
    job.extension = type->name;
  } else if (keepUnknown) {
    char code[9];  // eight hex digits: a 32-bit code
    std::snprintf(code, sizeof code, "%08X", unsigned(entry.typeCode));
    job.extension = code;
  } else {
    job.plan = EntryPlan::UnknownType;
    return;
  }
  if (!IsSafeEntryName(name.text, name.length)) {
    job.plan = EntryPlan::UnsafeName;
  } else if (!ArcEntryInBounds(entry, archiveSize)) {
    job.plan = EntryPlan::OutOfBounds;
  }
}


}  // namespace

bool Unpack(const char* archivePath, const char* outputFolder, const UnpackOptions& options) {
  // No folder at all is named: the files would go to the top of the file system.
  if (outputFolder[0] == 0) {
    Report("Failed to make directiory.\n");
    return false;
  }
  CLoadedArchive archive;
  if (!OpenArchive(archivePath, archive)) return false;
  const ArcBytes bytes(archive.bytes);
  const TArray<ArcEntry>& entries = archive.entries;
  const size_t trusted = std::strlen(outputFolder);

  std::vector<EntryJob> jobs(entries.count);
  for (uint32_t i = 0; i < entries.count; ++i) PlanEntry(entries[i], bytes.size, options.keepUnknown, jobs[i]);

  // Jobs are runs of consecutive entries, so that an archive of many small entries
  // does not cost a hand-over per entry; a big entry makes a job of its own.
  unsigned threads = ResolveThreadCount(options.threads);
  auto outputBytes = [&](uint32_t i) -> uint64_t {
    const ArcEntry& entry = entries[i];
    // The ratio check bounds what an entry can make us reserve.
    if (jobs[i].plan != EntryPlan::Extract || ArcEntryExceedsInflateRatio(entry)) return 0;
    return entry.size;
  };
  const std::vector<JobRun> runs = GroupIntoRuns(entries.count, threads, [&](size_t i) { return outputBytes(uint32_t(i)); });
  uint64_t largest = 0;
  for (uint32_t i = 0; i < entries.count; ++i) largest = std::max(largest, outputBytes(i));

  OrderedJobsPlan plan;
  plan.threads = threads;
  plan.count = runs.size();
  plan.estimate = [&](size_t r) { return runs[r].bytes; };
  // The byte budget alone bounds how far the workers run ahead of the commits, so a
  // big entry starts well before its turn instead of holding up the commits: room
  // for every thread's largest entry, and some more for runs of small ones.
  plan.maxOut = OrderedJobsPlan::kNoCountLimit;
  plan.budgetBytes = uint64_t(threads) * largest + (uint64_t(16) << 20);

  // Output buffers go back to the pool after their file is written, so most entries
  // inflate into storage that is already faulted in.
  CByteBufferPool buffers(std::max(uint64_t(32) << 20, 2 * largest));
  auto work = [&](size_t r) -> uint64_t {
    uint64_t held = 0;
    for (uint32_t i = uint32_t(runs[r].begin); i < runs[r].end; ++i) {
      EntryJob& job = jobs[i];
      if (job.plan != EntryPlan::Extract) continue;
      const ArcEntry& entry = entries[i];
      job.output = buffers.Take(entry.size);
      // Storage that InflateEntry then finds large enough, without a zero fill.
      if (!ArcEntryExceedsInflateRatio(entry) && entry.compressedSize != 0 && !job.output.ReserveDiscarding(entry.size)) {
        job.inflated = InflateStatus::NoMemory;
      } else {
        job.inflated = InflateEntry(bytes, entry, job.output);
      }
      if (job.inflated != InflateStatus::Ok) job.output.Release();
      held += job.output.capacity;
    }
    return held;
  };

  bool failed = false;
  bool outOfMemory = false;
  CPathBuffer outPath;
  std::string entryList;  // the .entries text, kept only with keepOrder
  std::unordered_set<std::string> madeFolders;
  auto commitEntry = [&](uint32_t i) -> bool {
    EntryJob& job = jobs[i];
    ArcEntryName name(entries[uint32_t(i)]);
    switch (job.plan) {
      case EntryPlan::UnknownType:
        Report("Entry \"%s\" has unknown type.\n", name.text);
        return true;
      case EntryPlan::UnsafeName:
        Report("Entry \"%s\" has an unsafe name, skipping.\n", name.text);
        return true;
      case EntryPlan::OutOfBounds:
      case EntryPlan::Extract:
        break;
    }
    Report("Extracting %s\n", name.text);
    FormatTo(&outPath, "%s//%s.%s", outputFolder, name.text, job.extension.c_str());
    if (job.plan == EntryPlan::OutOfBounds) {
      Report("Entry out of file bounds.\n");
      return false;
    }
    if (job.inflated == InflateStatus::NoMemory) {
      outOfMemory = true;  // reported once the workers are gone
      return false;
    }
    if (job.inflated != InflateStatus::Ok) {
      Report("Failed to decompress.\n");
      return false;
    }
    // The folders of an entry's path are made once: nothing this run does takes a
    // folder away again, so one made or found for an earlier entry is still there.
    std::string folder(outPath.c_str(), std::string_view(outPath.c_str()).find_last_of("/\\") + 1);
    if (madeFolders.count(folder) == 0) {
      if (!CreatePathDirectories(outPath.c_str(), trusted)) {
        Report("Failed to make directiory.\n");
        return false;
      }
      madeFolders.insert(std::move(folder));
    }
    if (SaveOwnFile(outPath.c_str(), job.output.data, job.output.size)) {
      if (options.keepOrder) entryList.append(name.text).append(".").append(job.extension).append("\n");
    } else {
      Report("Failed to write \"%s\".\n", outPath.c_str());
      failed = true;
    }
    buffers.Give(std::move(job.output));
    return true;
  };
  auto commit = [&](size_t r) -> bool {
    for (uint32_t i = uint32_t(runs[r].begin); i < runs[r].end; ++i) {
      if (!commitEntry(i)) return false;
    }
    return true;
  };

  if (!RunOrderedJobs(plan, work, commit)) {
    if (outOfMemory) OutOfMemory();
    return false;
  }

  if (options.keepOrder) {
    FormatTo(&outPath, "%s//.entries", outputFolder);
    if (!CreatePathDirectories(outPath.c_str(), trusted) ||
        !SaveOwnFile(outPath.c_str(), reinterpret_cast<const uint8_t*>(entryList.data()),
                     uint32_t(entryList.size()))) {
      Report("Failed to write \"%s\".\n", outPath.c_str());
      failed = true;
    }
  }
  return !failed;
}
