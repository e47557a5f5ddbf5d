/*
 * Opens an archive, printing one line for whatever went wrong, and narrows it to the entries a
 * selection picks. Opening comes first, because selecting walks the table it loaded; unmatched
 * patterns are reported last, once every entry has been offered to them.
 */
#include "unpack/OpenArchive.h"

#include <string>

#include "arc/EntryPattern.h"
#include "arc/WrittenName.h"
#include "support/Report.h"

void ReportNotLoaded(const char* path) { Report("Failed to load \"%s\".\n", path); }

std::vector<bool> SelectEntries(CArchiveInput& archive, CEntrySelection* only) {
  const TArray<ArcEntry>& entries = archive.Entries();
  std::vector<bool> selected(entries.count, true);
  if (only == nullptr) return selected;
  std::vector<uint32_t> chosen;
  std::string name;
  for (uint32_t i = 0; i < entries.count; ++i) {
    WrittenName(entries[i], &name);
    // Asked for every entry, since this call is also how a pattern learns that it matched
    // something, which ReportUnmatched relies on.
    selected[i] = only->Selects(name.data(), uint32_t(name.size()));
    if (selected[i]) chosen.push_back(i);
  }
  // Not reached when only is null, so reading is then left unrestricted.
  archive.ReadOnly(chosen);
  return selected;
}

bool ReportUnmatched(const CEntrySelection* only) {
  if (only == nullptr) return true;
  std::vector<const char*> unmatched = only->Unmatched();
  for (const char* pattern : unmatched) Report("No entry matches \"%s\".\n", pattern);
  return unmatched.empty();
}

bool OpenArchive(const char* path, CArchiveInput& archive) {
  switch (archive.Open(path)) {
    case ArcReadStatus::Ok:
      return true;
    case ArcReadStatus::NotLoaded:
      ReportNotLoaded(path);
      break;
    case ArcReadStatus::ShortHeader:
      Report("Failed to read header.\n");
      break;
    case ArcReadStatus::BadMagic:
      Report("Unexpected header fourCC.\n");
      break;
    case ArcReadStatus::BadVersion:
      Report("Expected archive version 4, got %u\n", unsigned(archive.Header().version));
      break;
    case ArcReadStatus::ShortTable:
      Report("Failed to read entries.\n");
      break;
    case ArcReadStatus::NoMemory:
      // Needs no break: OutOfMemory ends the process.
      OutOfMemory();
  }
  return false;
}
