// Listing and verifying an archive, opened as unpacking opens it. Verifying checks
// every stream on worker threads and reports the bad entries in table order, so its
// output does not depend on the thread count.
#include "unpack/Inspect.h"

#include <algorithm>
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

// What is wrong with an entry, as the verify line names it; null when nothing is. An
// entry past the whole archive's bound is a corrupt stream without being inflated.
const char* EntryFault(const CArchiveInput& archive, const ArcEntry& entry, bool pastBound) {
  ArcEntryName stored(entry);
  std::string text;
  if (!plat::EntryNameToText(stored.text, stored.length, &text) || !IsSafeEntryName(stored.text, stored.length)) {
    return "unsafe name";
  }
  if (!ArcEntryInBounds(entry, archive.Size())) return "out of file bounds";
  if (pastBound || CheckEntry(archive.Data(), entry) != StreamStatus::Ok) return "corrupt stream";
  return nullptr;
}

}  // namespace

bool ListArchive(const char* archivePath, CEntrySelection* only) {
  CArchiveInput archive;
  if (!OpenArchive(archivePath, archive)) return false;
  const std::vector<bool> selected = SelectEntries(archive, only);
  // Read whole (or what is selected), as every operation reads it, though only the
  // table is shown.
  if (!archive.ReadRest()) {
    ReportNotLoaded(archivePath);
    return false;
  }
  const TArray<ArcEntry>& entries = archive.Entries();
  unsigned long long totalSize = 0;
  unsigned long long totalStored = 0;
  Report("      Size     Stored     Offset  Type      Name\n");
  unsigned listed = 0;
  for (uint32_t i = 0; i < entries.count; ++i) {
    if (!selected[i]) continue;
    listed += 1;
    const ArcEntry& entry = entries[i];
    std::string name = NameOf(entry);
    const ResourceType* type = FindTypeByCode(entry.typeCode);
    Report("%10u %10u %10u  %08X  %s%s%s\n", unsigned(entry.size), unsigned(entry.compressedSize),
           unsigned(entry.offset), unsigned(entry.typeCode), name.c_str(), type != nullptr ? "." : "",
           type != nullptr ? type->name : "");
    totalSize += entry.size;
    totalStored += entry.compressedSize;
  }
  Report("%u entries, %llu bytes, %llu stored.\n", listed, totalSize, totalStored);
  return ReportUnmatched(only);
}

bool VerifyArchive(const char* archivePath, unsigned threads, CEntrySelection* only) {
  CArchiveInput archive;
  if (!OpenArchive(archivePath, archive)) return false;
  const TArray<ArcEntry>& entries = archive.Entries();
  // Only the selected entries are checked, and only their bytes read.
  const std::vector<bool> selected = SelectEntries(archive, only);
  unsigned checked = 0;
  for (bool chosen : selected) checked += chosen ? 1 : 0;
  // The rest of the archive is read first; item i checks entry i once its bytes are in.
  // Checking keeps only a small window of inflated bytes, so a job holds nothing.
  std::vector<const char*> faults(entries.count, nullptr);
  JobRun run;
  run.threads = threads;
  run.preludes.push_back(ReadingPrelude(archive, [archivePath](bool whole) {
    if (!whole) ReportNotLoaded(archivePath);
    return whole;
  }));
  run.items.resize(entries.count);
  // The entries from the first past the whole archive's bound on are not inflated.
  const uint32_t pastBound = FirstEntryPastArchiveBound(entries.data, entries.count, archive.Size());
  for (uint32_t i = 0; i < pastBound; ++i) {
    if (selected[i]) run.items[i].cost = uint64_t(entries[i].size) + entries[i].compressedSize;
  }
  unsigned bad = 0;
  JobCallbacks callbacks;
  callbacks.work = [&](size_t item, uint32_t, bool) -> uint64_t {
    const uint32_t i = uint32_t(item);
    const ArcEntry& entry = entries[i];
    if (!selected[i]) return 0;
    if (i >= pastBound || !ArcEntryInBounds(entry, archive.Size()) ||
        archive.WaitForRange(entry.offset, uint64_t(entry.offset) + entry.compressedSize)) {
      faults[i] = EntryFault(archive, entry, i >= pastBound);
    }
    return 0;
  };
  callbacks.commit = [&](size_t item, uint32_t) {
    if (faults[item] != nullptr) {
      Report("Entry \"%s\": %s.\n", NameOf(entries[uint32_t(item)]).c_str(), faults[item]);
      bad += 1;
    }
    return true;
  };
  if (!RunOrderedJobs(run, callbacks)) return false;
  Report("%u entries checked, %u bad.\n", checked, bad);
  bool allMatched = ReportUnmatched(only);
  return bad == 0 && allMatched;
}
