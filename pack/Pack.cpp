// The pack operation: plan on the calling thread (list the source folder, put the
// names in packing order, decide every name's outcome), work on worker threads (load
// a file and compress it, or compress one block of a large one), commit on the
// calling thread in list order (the file's message, its entry and its stream bytes),
// and finish (the header block, the table and the archive put in place).
//
// Each committed stream goes straight to the archive writer, which puts it in a
// temporary file that replaces the output only once it is whole; so the disk work
// overlaps the compression, and memory holds only the files in flight. A file larger
// than the block threshold is one item of many jobs, one a block: each reads its
// block and the 32 KiB before it from the file and compresses it, so the file is never
// held whole, and the blocks are committed one after another as one entry. A large
// file that may take its old stream is loaded whole by its first job, which decides
// that before its other jobs go out.
#include "pack/Pack.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "arc/ArcFormat.h"
#include "arc/EntryStream.h"
#include "arc/ResourceTypes.h"
#include "pack/ArchiveBuilder.h"
#include "pack/FileList.h"
#include "pack/FileWork.h"
#include "pack/OrderFile.h"
#include "pack/ReuseArchive.h"
#include "platform/Platform.h"
#include "support/Array.h"
#include "support/ByteBuffer.h"
#include "support/OrderedJobs.h"
#include "support/Progress.h"
#include "support/Report.h"
#include "support/StringBuffer.h"
#include "support/TestSeams.h"

namespace {

enum class Outcome : uint8_t {
  UnknownExtension,  // the skip line
  NameTooLong,       // the "Name too long" line; the file is not read
  NotLoaded,         // "Couldn't load", never opened: something that is no file, a name
                     //   no entry can hold
  Compress,          // loaded and compressed by workers
  NamesNothing,      // a run of the order file's lines naming no listed file: "Couldn't
                     //   load" for each of its lines
};

struct PlannedItem {
  const char* rel;        // relative name as listed (or as the order file gave it)
  uint32_t nameLength;    // the entry name is the text of the first nameLength bytes of rel
  std::string entryName;  // ... in the bytes the archive holds
  uint32_t typeCode;
  Outcome outcome;
  uint64_t size;    // as the listing saw it
  uint32_t blocks;  // 0: one deflate call; otherwise the blocks it is made in
  const ArcEntry* pair;  // the entry of the reuse archive it may take, or null
  uint32_t runBytes;     // (NamesNothing) the run's length in the order file's text
};

class CPackRun {
 public:
  CPackRun(const char* sourceFolder, const char* outputPath, const PackOptions& options)
      : source_(sourceFolder), output_(outputPath), options_(options), builder_(Seams().imageLimit),
        work_(options.level, options.singleStream, &reuse_) {}

  // Lists the folder and decides each name's outcome, describing the run: the archive
  // to reuse read first (when there is one), then one item a name. False (after "No
  // files found.") when the folder cannot be listed.
  bool Plan(JobRun& run);
  // The progress line's view of the run, ticked on the calling thread.
  void ShowProgress(CProgress* progress) {
    progress_ = progress;
    PointProgressAt(0);
  }
  void TickProgress() {
    if (progress_ != nullptr) progress_->Tick();
  }
  // On a worker, or on the calling thread when `inlined` (which may then tick the line).
  uint64_t Work(size_t i, uint32_t part, bool inlined);
  bool Commit(size_t i, uint32_t part);
  // The files that will become entries (unless they cannot be loaded), and their bytes.
  void Totals(uint64_t& files, uint64_t& bytes) const;
  // Puts the archive in place (or says why not); the result holds the run's counts.
  PackResult Finish();

 private:
  void FullPath(const char* rel, CStringBufferA& path) const { FormatTo(&path, "%s\\%s", source_, rel); }
  void CouldNotLoad(const char* rel);
  // The steps of the plan: the names in packing order, each name's outcome, and the
  // jobs of a file to compress.
  void OrderNames(std::vector<OrderedName>& order);
  void DecideName(const OrderedName& name, PlannedItem& item);
  void Decide(PlannedItem& item, ListedKind kind);
  JobItem DescribeJobs(size_t i);
  // The commits: each item's line, and a file's stream and entry.
  void CommitPart(size_t i, uint32_t part);
  void Reuse(const PlannedItem& item, uint32_t fileSize);
  void AddEntry(const PlannedItem& item, uint32_t fileSize, uint64_t streamLength);
  void PointProgressAt(size_t next);

  const char* source_;
  const char* output_;
  const PackOptions& options_;
  CFileList list_;
  COrderFile orderFile_;
  CReuseArchive reuse_;
  CArchiveBuilder builder_;
  CFileWork work_;
  std::vector<PlannedItem> items_;
  std::vector<FileJobs> files_;  // per item: the file's jobs, for one to compress
  std::vector<std::atomic<uint64_t>> done_;  // per item: its bytes compressed so far
  CProgress* progress_ = nullptr;
  bool failed_ = false;
  PackResult result_;  // the counts so far
  CPathBuffer line_;
};

void CPackRun::CouldNotLoad(const char* rel) {
  FullPath(rel, line_);
  Report("Couldn't load \"%s\".\n", line_.c_str());
  failed_ = true;
}

// ---- The plan ----

void CPackRun::Decide(PlannedItem& item, ListedKind kind) {
  FileNameType typed = TypeOfFileName(item.rel, options_.keepUnknown);
  item.typeCode = typed.typeCode;
  item.nameLength = typed.nameLength;
  if (item.typeCode == 0) {
    item.outcome = Outcome::UnknownExtension;
    return;
  }
  // What is no file's content is never opened; a name the archive's code page cannot
  // hold, or one that would leave the folder it unpacks into, can be no entry name.
  if (kind != ListedKind::File || !plat::TextToEntryName(item.rel, item.nameLength, &item.entryName) ||
      !IsSafeEntryName(item.entryName.data(), uint32_t(item.entryName.size()))) {
    item.outcome = Outcome::NotLoaded;
    return;
  }
  if (item.entryName.size() > kArcMaxNameLength) {
    item.outcome = Outcome::NameTooLong;
    return;
  }
  item.outcome = Outcome::Compress;
  item.blocks = work_.BlocksOf(item.size);
}

void CPackRun::OrderNames(std::vector<OrderedName>& order) {
  if (options_.keepOrder) {
    if (orderFile_.Apply(list_, order) == OrderFileStatus::NotLoaded) CouldNotLoad(kOrderFileName);
  } else {
    ListingOrder(list_, order);
  }
}

void CPackRun::DecideName(const OrderedName& name, PlannedItem& item) {
  item.rel = name.rel;
  item.outcome = Outcome::NotLoaded;
  item.typeCode = 0;
  item.nameLength = 0;
  item.size = 0;
  item.blocks = 0;
  item.pair = nullptr;
  item.runBytes = name.runBytes;
  // Lines naming no listed file, and a folder that is not entered, get their lines.
  if (name.listed == OrderedName::kNotListed) {
    item.outcome = Outcome::NamesNothing;
    return;
  }
  ListedKind kind = list_.Kind(name.listed);
  if (kind == ListedKind::Folder) return;
  item.size = list_.Size(name.listed);
  Decide(item, kind);
  if (item.outcome == Outcome::Compress) item.pair = reuse_.Take(item.entryName, item.typeCode);
}

JobItem CPackRun::DescribeJobs(size_t i) {
  const PlannedItem& item = items_[i];
  FileJobs& file = files_[i];
  // Opened below the source folder held open, by its name as listed.
  file.folder = list_.Root();
  file.name = item.rel;
  file.size = item.size;
  file.blocks = item.blocks;
  file.pair = item.pair;
  // Comparing a file with its old stream costs a small part of compressing it.
  return work_.Describe(file, item.pair != nullptr ? item.size / 16 : item.size);
}

bool CPackRun::Plan(JobRun& run) {
  // Read before anything else happens: it may be the archive this pack replaces.
  if (options_.reuse != nullptr && !reuse_.Load(options_.reuse)) {
    Report("Can't reuse \"%s\", packing every file.\n", options_.reuse);
  }
  if (!list_.Scan(source_)) {
    Report("No files found.\n");
    return false;
  }
  std::vector<OrderedName> order;
  OrderNames(order);
  run.threads = options_.threads;
  // The rest of the archive to reuse is read first: a file that may take a stream of it
  // waits for all of it.
  if (reuse_.Loaded()) {
    run.preludes.push_back(reuse_.ReadingPrelude(
        [this] { Report("Can't reuse \"%s\", packing every file.\n", options_.reuse); }));
  }
  items_.resize(order.size());
  done_ = std::vector<std::atomic<uint64_t>>(order.size());
  run.items.resize(order.size());
  files_.resize(order.size());
  uint32_t entryCount = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    DecideName(order[i], items_[i]);
    if (items_[i].outcome != Outcome::Compress) continue;
    entryCount += 1;
    run.items[i] = DescribeJobs(i);
  }
  builder_.Open(output_, entryCount);
  return true;
}

// ---- The work ----

uint64_t CPackRun::Work(size_t i, uint32_t part, bool inlined) {
  if (items_[i].outcome != Outcome::Compress) return 0;
  DeflateProgress progress = [this, i, inlined](uint64_t consumed) {
    done_[i].store(consumed, std::memory_order_relaxed);
    if (inlined) TickProgress();
  };
  return work_.Work(files_[i], part, progress);
}

// ---- The commits ----

void CPackRun::AddEntry(const PlannedItem& item, uint32_t fileSize, uint64_t streamLength) {
  builder_.EndEntry(CArchiveBuilder::Record(item.entryName, item.typeCode, fileSize), streamLength);
  Report("Added \"%s\".\n", item.rel);
  result_.entries += 1;
}

// Into the entry begun: the old stream the file takes, copied as the reuse archive stores
// it, and the file's entry.
void CPackRun::Reuse(const PlannedItem& item, uint32_t fileSize) {
  builder_.Store(reuse_.Stored(*item.pair), item.pair->compressedSize);
  AddEntry(item, fileSize, item.pair->compressedSize);
  result_.reused += 1;
}

bool CPackRun::Commit(size_t i, uint32_t part) {
  bool done = part + 1 >= std::max<uint32_t>(items_[i].blocks, 1u);
  CommitPart(i, part);
  if (items_[i].blocks != 0 && !done) done_[i].store(uint64_t(part + 1) * kStreamBlockSize, std::memory_order_relaxed);
  if (done && progress_ != nullptr) {
    if (items_[i].outcome == Outcome::Compress) progress_->Done(items_[i].size);
    PointProgressAt(i + 1);
  }
  return true;
}

// The item whose commit comes next shows on the progress line while it is large.
void CPackRun::PointProgressAt(size_t next) {
  if (progress_ == nullptr) return;
  bool large = next < items_.size() && items_[next].outcome == Outcome::Compress && MadeInBlocks(items_[next].size);
  progress_->Working(large ? items_[next].rel : nullptr, large ? items_[next].size : 0,
                     large ? &done_[next] : nullptr);
}

void CPackRun::CommitPart(size_t i, uint32_t part) {
  const PlannedItem& item = items_[i];
  switch (item.outcome) {
    case Outcome::UnknownExtension:
      Report("\"%s\" has an unknown file extension, skipping.\n", item.rel);
      result_.skipped += 1;
      return;
    case Outcome::NameTooLong:
      line_.Assign(item.rel);
      line_.Truncate(item.nameLength);
      Report("Name too long \"%s\".\n", line_.c_str());
      failed_ = true;
      return;
    case Outcome::NotLoaded:
      CouldNotLoad(item.rel);
      return;
    case Outcome::NamesNothing: {
      const OrderedName run = {item.rel, OrderedName::kNotListed, item.runBytes};
      for (const char* line = NextLineOfRun(run, nullptr); line != nullptr; line = NextLineOfRun(run, line)) {
        CouldNotLoad(line);
      }
      return;
    }
    case Outcome::Compress:
      break;
  }
  const FileEnding ending = {
      [this, &item](uint32_t fileSize, uint64_t streamLength) { AddEntry(item, fileSize, streamLength); },
      [this, &item](uint32_t fileSize) { Reuse(item, fileSize); },
      [this, &item] { CouldNotLoad(item.rel); },
  };
  // A file that cannot be had gets its line, and the pack goes on without it.
  work_.Commit(files_[i], part, builder_, ending);
}

void CPackRun::Totals(uint64_t& files, uint64_t& bytes) const {
  files = 0;
  bytes = 0;
  for (const PlannedItem& item : items_) {
    if (item.outcome != Outcome::Compress) continue;
    files += 1;
    bytes += item.size;
  }
}

PackResult CPackRun::Finish() {
  result_.ok = builder_.Finish(output_, source_) && !failed_;
  return result_;
}

}  // namespace

PackResult Pack(const char* sourceFolder, const char* outputPath, const PackOptions& options) {
  CPackRun run(sourceFolder, outputPath, options);
  JobRun jobs;
  if (!run.Plan(jobs)) return {};
  uint64_t files = 0;
  uint64_t bytes = 0;
  run.Totals(files, bytes);
  {
    CProgress progress("Packing", files, bytes);
    run.ShowProgress(&progress);
    JobCallbacks callbacks;
    callbacks.work = [&](size_t i, uint32_t part, bool inlined) { return run.Work(i, part, inlined); };
    callbacks.commit = [&](size_t i, uint32_t part) { return run.Commit(i, part); };
    callbacks.progress = [&] { run.TickProgress(); };
    RunOrderedJobs(jobs, callbacks);
    run.ShowProgress(nullptr);
  }
  return run.Finish();
}
