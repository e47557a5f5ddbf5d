// Listing and verifying an archive, opened as unpacking opens it. Verifying checks
// every stream on worker threads and reports the bad entries in table order, so its
// output does not depend on the thread count.
#include "unpack/Inspect.h"

#include <string>
#include <vector>

#include "arc/ArcReader.h"
#include "arc/EntryStream.h"
#include "arc/ResourceTypes.h"
#include "platform/Platform.h"
#include "support/OrderedJobs.h"
#include "support/Report.h"
#include "unpack/OpenArchive.h"

namespace {

// The stored name as text for a line.
std::string NameOf(const ArcEntry& entry) {
  ArcEntryName stored(entry);
  std::string text;
  plat::EntryNameToText(stored.text, stored.length, &text);
  return text;
}

// What is wrong with an entry, as the verify line names it; null when nothing is.
const char* EntryFault(const CByteBuffer& archive, const ArcEntry& entry) {
  ArcEntryName stored(entry);
  std::string text;
  if (!plat::EntryNameToText(stored.text, stored.length, &text) ||
      !IsSafeEntryName(text.c_str(), uint32_t(text.size()))) {
    return "unsafe name";
  }
  if (!ArcEntryInBounds(entry, archive.size)) return "out of file bounds";
  if (CheckEntry(archive.data, entry) != StreamStatus::Ok) return "corrupt stream";
  return nullptr;
}

}  // namespace

bool ListArchive(const char* archivePath) {
  CLoadedArchive archive;
  if (!OpenArchive(archivePath, archive)) return false;
  unsigned long long totalSize = 0;
  unsigned long long totalStored = 0;
  Report("      Size     Stored     Offset  Type      Name\n");
  for (uint32_t i = 0; i < archive.entries.count; ++i) {
    const ArcEntry& entry = archive.entries[i];
    std::string name = NameOf(entry);
    const ResourceType* type = FindTypeByCode(entry.typeCode);
    Report("%10u %10u %10u  %08X  %s%s%s\n", unsigned(entry.size), unsigned(entry.compressedSize),
           unsigned(entry.offset), unsigned(entry.typeCode), name.c_str(), type != nullptr ? "." : "",
           type != nullptr ? type->name : "");
    totalSize += entry.size;
    totalStored += entry.compressedSize;
  }
  Report("%u entries, %llu bytes, %llu stored.\n", unsigned(archive.entries.count), totalSize, totalStored);
  return true;
}

bool VerifyArchive(const char* archivePath, unsigned threads) {
  CLoadedArchive archive;
  if (!OpenArchive(archivePath, archive)) return false;
  const TArray<ArcEntry>& entries = archive.entries;
  // Checking keeps only a small window of inflated bytes, so a job holds nothing.
  std::vector<const char*> faults(entries.count, nullptr);
  std::vector<JobItem> items(entries.count);
  for (uint32_t i = 0; i < entries.count; ++i) items[i].cost = uint64_t(entries[i].size) + entries[i].compressedSize;
  unsigned bad = 0;
  JobCallbacks callbacks;
  callbacks.work = [&](size_t i, uint32_t) -> uint64_t {
    faults[i] = EntryFault(archive.bytes, entries[uint32_t(i)]);
    return 0;
  };
  callbacks.commit = [&](size_t i, uint32_t) {
    if (faults[i] != nullptr) {
      Report("Entry \"%s\": %s.\n", NameOf(entries[uint32_t(i)]).c_str(), faults[i]);
      bad += 1;
    }
    return true;
  };
  RunOrderedJobs(ResolveThreadCount(threads), items, callbacks);
  Report("%u entries checked, %u bad.\n", unsigned(entries.count), bad);
  return bad == 0;
}
