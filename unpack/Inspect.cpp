// Listing and verifying an archive, over the same header and table checks as
// unpacking. Verifying inflates every stream on worker threads and reports the bad
// entries in table order, so its output does not depend on the thread count.
#include "unpack/Inspect.h"

#include <vector>

#include "arc/ArcReader.h"
#include "unpack/OpenArchive.h"
#include "arc/ResourceTypes.h"
#include "support/OrderedJobs.h"
#include "support/Report.h"

namespace {

// What is wrong with an entry, as the verify line names it; null when nothing is.
const char* EntryFault(ArcBytes archive, const ArcEntry& entry) {
  ArcEntryName name(entry);
  if (!IsSafeEntryName(name.text, name.length)) return "unsafe name";
  if (!ArcEntryInBounds(entry, archive.size)) return "out of file bounds";
  if (CheckEntryStream(archive, entry) != InflateStatus::Ok) return "corrupt stream";
  return nullptr;
}

}  // namespace

bool ListArchive(const char* archivePath) {
  CLoadedArchive archive;
  if (!OpenArchive(archivePath, archive)) return false;
  const TArray<ArcEntry>& entries = archive.entries;

  unsigned long long totalSize = 0;
  unsigned long long totalStored = 0;
  Report("      Size     Stored     Offset  Type      Name\n");
  for (uint32_t i = 0; i < entries.count; ++i) {
    const ArcEntry& entry = entries[i];
    ArcEntryName name(entry);
    const ResourceType* type = FindTypeByCode(entry.typeCode);
    if (type != nullptr) {
      Report("%10u %10u %10u  %08X  %s.%s\n", unsigned(entry.size), unsigned(entry.compressedSize),
             unsigned(entry.offset), unsigned(entry.typeCode), name.text, type->name);
    } else {
      Report("%10u %10u %10u  %08X  %s\n", unsigned(entry.size), unsigned(entry.compressedSize),
             unsigned(entry.offset), unsigned(entry.typeCode), name.text);
    }
    totalSize += entry.size;
    totalStored += entry.compressedSize;
  }
  Report("%u entries, %llu bytes, %llu stored.\n", unsigned(entries.count), totalSize, totalStored);
  return true;
}

bool VerifyArchive(const char* archivePath, unsigned threads) {
  CLoadedArchive archive;
  if (!OpenArchive(archivePath, archive)) return false;
  const TArray<ArcEntry>& entries = archive.entries;

  // Checking keeps only a small window of inflated bytes, so jobs hold nothing.
  std::vector<const char*> faults(entries.count, nullptr);
  OrderedJobsPlan plan;
  plan.threads = ResolveThreadCount(threads);
  plan.count = entries.count;
  unsigned bad = 0;
  RunOrderedJobs(
      plan,
      [&](size_t i) -> uint64_t {
        faults[i] = EntryFault(archive.bytes, entries[uint32_t(i)]);
        return 0;
      },
      [&](size_t i) -> bool {
        if (faults[i] != nullptr) {
          Report("Entry \"%s\": %s.\n", ArcEntryName(entries[uint32_t(i)]).text, faults[i]);
          bad += 1;
        }
        return true;
      });
  Report("%u entries checked, %u bad.\n", unsigned(entries.count), bad);
  return bad == 0;
}
