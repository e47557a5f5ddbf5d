// Comparing two archives: open both (their header and table), pair their entries,
// compare each pair's streams on worker threads, and report on the calling thread in
// order, so the lines do not depend on the thread count.
//
// Plan (on the calling thread): the selected entries of each archive, and the pairs, by
// sorting each archive's selected entries on name and type (table order kept among
// equal ones) and walking the two lists side by side. Work (on a worker): a pair's
// stored bytes are read from both files, kept open, into memory of the job's own (the
// runner bounds what the jobs hold together); a pair whose records differ, or whose
// stored bytes do, is inflated and compared in small pieces; nothing else is. Commit
// (on the calling thread): stops the run at a pair whose bytes could not be read.
// Finish: the lines are printed only once both files are found still to be the ones
// opened (their snapshots), so the run behaves as if both were read whole at the start:
// an archive that could not be read, or changed meanwhile, gets its line alone. Then the
// first archive's entries in table order, then the second's, each with its lines.
#include "unpack/Diff.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "arc/ArcReader.h"
#include "arc/EntryPattern.h"
#include "arc/EntryStream.h"
#include "arc/WrittenName.h"
#include "platform/Platform.h"
#include "support/OrderedJobs.h"
#include "support/Report.h"
#include "unpack/OpenArchive.h"

namespace {

constexpr uint32_t kUnpaired = UINT32_MAX;

enum class Fault : uint8_t { None, OutOfBounds, Corrupt };

// What the work found for a pair; kept small, an archive may hold 65535 entries.
struct PairResult {
  Fault first = Fault::None;
  Fault second = Fault::None;
  bool changed = false;
  int8_t unread = -1;  // the side whose stored bytes could not be read, if any
};

// The stored name as text, as -verify names an entry in its lines.
std::string StoredName(const ArcEntry& entry) {
  ArcEntryName stored(entry);
  std::string text;
  plat::EntryNameToText(stored.text, stored.length, &text);
  return text;
}

std::string LineName(const ArcEntry& entry) {
  std::string name;
  WrittenName(entry, &name);
  return name;
}

// Orders entries by stored name bytes, then type code.
bool KeyLess(const ArcEntry& x, const ArcEntry& y) {
  std::string_view nx(x.name, ArcNameLength(x));
  std::string_view ny(y.name, ArcNameLength(y));
  if (nx != ny) return nx < ny;
  return x.typeCode < y.typeCode;
}

class CDiffRun {
 public:
  CDiffRun(const char* firstPath, CArchiveInput& first, const char* secondPath, CArchiveInput& second)
      : paths_{firstPath, secondPath}, archives_{&first, &second} {}

  // Selects the entries, pairs them and describes the run: the two archives read first,
  // then one item per entry of the first archive and one per entry of the second.
  JobRun Plan(CEntrySelection* only, unsigned threads);
  // On a worker: reads and compares the pair of item i's entry, if any.
  uint64_t Work(size_t i);
  // On the calling thread, in item order: false (after the archive's line) when item i's
  // bytes could not be read.
  bool Commit(size_t i);
  // After a run that went through: the archives' lines when they changed meanwhile, else
  // every item's lines, the summary and the unmatched patterns; returns the status.
  int Finish(CEntrySelection* only);

 private:
  const TArray<ArcEntry>& Entries(int side) const { return archives_[side]->Entries(); }
  // Which entries of one archive take part.
  std::vector<uint8_t> Select(int side, CEntrySelection* only) const;
  // Fills pairOf_ and taken_ from the selected entries.
  void Pair();
  // What one side of a pair is before anything is inflated: out of bounds, past the
  // whole archive's bound (corrupt), or to be inflated (None).
  Fault FaultBeforeInflating(int side, uint32_t index) const;
  // Reads the entry's stored bytes into buffer; false when they cannot be read.
  bool ReadStored(int side, const ArcEntry& entry, CByteBuffer& buffer) const;
  // Whether two entries in bounds, of the same sizes, have the same stored bytes, read a
  // piece at a time; -1 when they do, else 0 when they differ or the side that could not
  // be read.
  int CompareStored(const ArcEntry& a, const ArcEntry& b) const;
  void ReportFault(const ArcEntry& entry, Fault fault);
  // Item i's lines, counted.
  void ReportItem(size_t i);

  const char* paths_[2];
  CArchiveInput* archives_[2];
  std::vector<uint8_t> selected_[2];
  uint32_t pastBound_[2] = {0, 0};
  std::vector<uint32_t> pairOf_;  // per entry of the first: its pair in the second, or kUnpaired
  std::vector<uint8_t> taken_;    // per entry of the second: it is paired
  std::vector<PairResult> results_;
  unsigned same_ = 0;
  unsigned changed_ = 0;
  unsigned removed_ = 0;
  unsigned added_ = 0;
  bool trouble_ = false;
};

std::vector<uint8_t> CDiffRun::Select(int side, CEntrySelection* only) const {
  const TArray<ArcEntry>& entries = Entries(side);
  std::vector<uint8_t> selected(entries.count, 1);
  if (only == nullptr || !only->HasPatterns()) return selected;
  for (uint32_t i = 0; i < entries.count; ++i) {
    std::string name = LineName(entries[i]);
    selected[i] = only->Selects(name.data(), uint32_t(name.size())) ? 1 : 0;
  }
  return selected;
}

void CDiffRun::Pair() {
  std::vector<uint32_t> order[2];
  for (int side = 0; side < 2; ++side) {
    const TArray<ArcEntry>& entries = Entries(side);
    for (uint32_t i = 0; i < entries.count; ++i) {
      if (selected_[side][i] != 0) order[side].push_back(i);
    }
    std::stable_sort(order[side].begin(), order[side].end(),
                     [&entries](uint32_t x, uint32_t y) { return KeyLess(entries[x], entries[y]); });
  }
  pairOf_.assign(Entries(0).count, kUnpaired);
  taken_.assign(Entries(1).count, 0);
  // Equal keys are in table order on both sides, so the n-th of a name and type pairs
  // with the n-th.
  size_t x = 0;
  size_t y = 0;
  while (x < order[0].size() && y < order[1].size()) {
    const ArcEntry& a = Entries(0)[order[0][x]];
    const ArcEntry& b = Entries(1)[order[1][y]];
    if (KeyLess(a, b)) {
      x += 1;
    } else if (KeyLess(b, a)) {
      y += 1;
    } else {
      pairOf_[order[0][x]] = order[1][y];
      taken_[order[1][y]] = 1;
      x += 1;
      y += 1;
    }
  }
}

JobRun CDiffRun::Plan(CEntrySelection* only, unsigned threads) {
  JobRun run;
  run.threads = threads;
  for (int side = 0; side < 2; ++side) {
    selected_[side] = Select(side, only);
    // The bound counts every entry of the table, selected or not, as unpacking does.
    pastBound_[side] = FirstEntryPastArchiveBound(Entries(side).data, Entries(side).count, archives_[side]->Size());
  }
  Pair();
  const uint32_t firstCount = Entries(0).count;
  results_.resize(firstCount);
  run.items.resize(size_t(firstCount) + Entries(1).count);
  for (uint32_t i = 0; i < firstCount; ++i) {
    if (pairOf_[i] == kUnpaired) continue;
    const ArcEntry& a = Entries(0)[i];
    const ArcEntry& b = Entries(1)[pairOf_[i]];
    uint64_t cost = uint64_t(a.compressedSize) + b.compressedSize;
    run.items[i].jobBytes = cost;
    if (a.size != b.size || a.compressedSize != b.compressedSize) cost += uint64_t(a.size) + b.size;
    run.items[i].cost = cost;
  }
  return run;
}

Fault CDiffRun::FaultBeforeInflating(int side, uint32_t index) const {
  const ArcEntry& entry = Entries(side)[index];
  if (!ArcEntryInBounds(entry, archives_[side]->Size())) return Fault::OutOfBounds;
  if (index >= pastBound_[side]) return Fault::Corrupt;
  return Fault::None;
}

bool CDiffRun::ReadStored(int side, const ArcEntry& entry, CByteBuffer& buffer) const {
  if (!buffer.ReserveDiscarding(entry.compressedSize)) OutOfMemory();
  return plat::ReadRange(archives_[side]->File(), entry.offset, buffer.data, entry.compressedSize);
}

int CDiffRun::CompareStored(const ArcEntry& a, const ArcEntry& b) const {
  // Small pieces, not the entries whole: most pairs are equal, and fresh memory for
  // each whole entry would cost more than reading it.
  constexpr uint32_t kPiece = 256u << 10;
  CByteBuffer pieces[2];
  for (CByteBuffer& piece : pieces) {
    if (!piece.ReserveDiscarding(std::min(kPiece, a.compressedSize))) OutOfMemory();
  }
  const ArcEntry* entries[2] = {&a, &b};
  for (uint32_t at = 0; at < a.compressedSize;) {
    const uint32_t n = std::min(kPiece, a.compressedSize - at);
    for (int side = 0; side < 2; ++side) {
      if (!plat::ReadRange(archives_[side]->File(), uint64_t(entries[side]->offset) + at, pieces[side].data, n)) {
        return side + 1;
      }
    }
    if (std::memcmp(pieces[0].data, pieces[1].data, n) != 0) return 0;
    at += n;
  }
  return -1;
}

uint64_t CDiffRun::Work(size_t i) {
  if (i >= pairOf_.size() || pairOf_[i] == kUnpaired) return 0;
  const uint32_t indexes[2] = {uint32_t(i), pairOf_[i]};
  const ArcEntry* entries[2] = {&Entries(0)[indexes[0]], &Entries(1)[indexes[1]]};
  PairResult& result = results_[i];
  bool inBounds[2];
  for (int side = 0; side < 2; ++side) inBounds[side] = ArcEntryInBounds(*entries[side], archives_[side]->Size());
  const ArcEntry& a = *entries[0];
  const ArcEntry& b = *entries[1];
  if (inBounds[0] && inBounds[1] && a.size == b.size && a.compressedSize == b.compressedSize) {
    const int stored = CompareStored(a, b);
    if (stored == -1) return 0;
    if (stored > 0) {
      result.unread = int8_t(stored - 1);
      return 0;
    }
  }
  // To inflate: each side's stored bytes whole, and its record as it lies in them.
  CByteBuffer stored[2];
  ArcEntry read[2];
  for (int side = 0; side < 2; ++side) {
    read[side] = *entries[side];
    read[side].offset = 0;
    if (inBounds[side] && !ReadStored(side, *entries[side], stored[side])) {
      result.unread = int8_t(side);
      return 0;
    }
  }
  Fault faults[2] = {FaultBeforeInflating(0, indexes[0]), FaultBeforeInflating(1, indexes[1])};
  bool same = false;
  if (faults[0] == Fault::None && faults[1] == Fault::None) {
    EntryComparison compared = CompareEntries(stored[0].data, read[0], stored[1].data, read[1]);
    if (compared.first != StreamStatus::Ok) faults[0] = Fault::Corrupt;
    if (compared.second != StreamStatus::Ok) faults[1] = Fault::Corrupt;
    same = compared.same;
  } else {
    // Nothing to compare with: the side that can be inflated is only checked.
    for (int side = 0; side < 2; ++side) {
      if (faults[side] == Fault::None && CheckEntry(stored[side].data, read[side]) != StreamStatus::Ok) {
        faults[side] = Fault::Corrupt;
      }
    }
  }
  result.first = faults[0];
  result.second = faults[1];
  result.changed = !same;
  return 0;
}

void CDiffRun::ReportFault(const ArcEntry& entry, Fault fault) {
  if (fault == Fault::None) return;
  trouble_ = true;
  Report("Entry \"%s\": %s.\n", StoredName(entry).c_str(),
         fault == Fault::OutOfBounds ? "out of file bounds" : "corrupt stream");
}

bool CDiffRun::Commit(size_t i) {
  if (i >= results_.size() || results_[i].unread < 0) return true;
  ReportNotLoaded(paths_[results_[i].unread]);
  return false;
}

void CDiffRun::ReportItem(size_t i) {
  const uint32_t firstCount = Entries(0).count;
  if (i >= firstCount) {
    const uint32_t index = uint32_t(i - firstCount);
    if (selected_[1][index] == 0 || taken_[index] != 0) return;
    Report("+ %s\n", LineName(Entries(1)[index]).c_str());
    added_ += 1;
    return;
  }
  if (selected_[0][i] == 0) return;
  const ArcEntry& entry = Entries(0)[uint32_t(i)];
  if (pairOf_[i] == kUnpaired) {
    Report("- %s\n", LineName(entry).c_str());
    removed_ += 1;
    return;
  }
  const PairResult& result = results_[i];
  ReportFault(entry, result.first);
  ReportFault(Entries(1)[pairOf_[i]], result.second);
  if (!result.changed) {
    same_ += 1;
    return;
  }
  Report("* %s\n", LineName(entry).c_str());
  changed_ += 1;
}

int CDiffRun::Finish(CEntrySelection* only) {
  // Both are closed, and each must be as it was opened: what was read of them is of that
  // one version.
  for (int side = 0; side < 2; ++side) {
    if (!archives_[side]->CloseUnchanged()) {
      ReportNotLoaded(paths_[side]);
      return 2;
    }
  }
  const size_t items = size_t(Entries(0).count) + Entries(1).count;
  for (size_t i = 0; i < items; ++i) ReportItem(i);
  Report("%u same, %u changed, %u removed, %u added.\n", same_, changed_, removed_, added_);
  if (only != nullptr) {
    for (const char* pattern : only->Unmatched()) {
      Report("No entry matches \"%s\".\n", pattern);
      trouble_ = true;
    }
  }
  if (trouble_) return 2;
  return changed_ + removed_ + added_ != 0 ? 1 : 0;
}

}  // namespace

int DiffArchives(const char* first, const char* second, const DiffOptions& options) {
  CArchiveInput firstArchive;
  if (!OpenArchive(first, firstArchive)) return 2;
  CArchiveInput secondArchive;
  if (!OpenArchive(second, secondArchive)) return 2;
  CDiffRun diff(first, firstArchive, second, secondArchive);
  JobRun run = diff.Plan(options.only, options.threads);
  JobCallbacks callbacks;
  callbacks.work = [&diff](size_t item, uint32_t, bool) { return diff.Work(item); };
  callbacks.commit = [&diff](size_t item, uint32_t) { return diff.Commit(item); };
  if (!RunOrderedJobs(run, callbacks)) return 2;
  return diff.Finish(options.only);
}
