// The update operation: plan on the calling thread (open the archive, list the folder,
// pair each file with the entry that unpack writes to it, decide every name's outcome
// and check the limits), work on worker threads (load a file, compare it with its
// entry's content, compress it; or one block of a large one), commit on the calling
// thread in the new archive's order (every entry in table order, kept or with its new
// stream, then the added files), and finish (the header block, the table and the
// archive put in place).
//
// A file is matched by the name unpack writes its entry under (the stored name's pieces
// joined by `\`, without empty or `.` folder pieces) and the type code; on Windows the
// name as the file system matches it, so without regard to letter case. Each file takes
// the first entry of its name and type, in table order, that no file before it in the
// listing has taken; entries that unpack passes over for their names (unsafe, or not
// text in the code page) are never taken. The entry keeps its record, its name bytes
// included, and only its sizes and offset change.
//
// The entries that files are compared with are read as a prelude of the run, before
// anything is committed. Kept entries are copied as they are stored, each after the one
// before it in table order (never recompressed), straight from the file, which stays
// open, as their turn comes: so an update costs about a copy of the archive, not the
// memory of all of it. The new archive is put in place only when the file is then still
// the one that was opened (its snapshot), so that everything copied is of one version of
// it; otherwise the update stops as for an archive that cannot be read. The archive may
// be the output itself: it is closed before it is replaced. The new streams are made
// by the work a pack does on its files (pack/FileWork) and go to the archive being built
// (pack/ArchiveBuilder) as a pack's do. So an archive laid out as a pack lays it out,
// updated from files that all equal their entries, comes out byte for byte the same.
//
// Any failure stops the update with nothing written: the archive cannot be read, a kept
// entry's stored bytes lie outside the file, a file cannot be loaded, or the archive
// would pass 65535 entries or 4 GiB. What the plan can see (the names, the table, the
// count, the kept bytes) stops it before any file is read.
#include "pack/Update.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "arc/ArcFormat.h"
#include "arc/ArcReader.h"
#include "arc/EntryStream.h"
#include "arc/ResourceTypes.h"
#include "arc/WrittenName.h"
#include "pack/ArchiveBuilder.h"
#include "pack/FileList.h"
#include "pack/FileWork.h"
#include "pack/OrderFile.h"
#include "pack/ReuseArchive.h"
#include "platform/Platform.h"
#include "support/ByteBuffer.h"
#include "support/OrderedJobs.h"
#include "support/Progress.h"
#include "support/Report.h"
#include "support/StringBuffer.h"
#include "support/TestSeams.h"
#include "unpack/OpenArchive.h"

namespace {

// New streams are made as -pack makes them.
constexpr int kLevel = 9;
constexpr uint32_t kNone = UINT32_MAX;

// The key a file and an entry are matched by: a name as unpack writes it, as the file
// system matches names, then a NUL (which no name holds) and the type code.
std::string MatchKey(const char* name, size_t length, uint32_t typeCode) {
  std::string key = plat::NameMatchText(name, length);
  key.push_back('\0');
  key.append(reinterpret_cast<const char*>(&typeCode), sizeof typeCode);
  return key;
}

// A file of the folder that becomes the content of an entry: one it replaces, or a new one.
struct TakenFile {
  const char* rel;        // relative name as listed
  uint32_t typeCode;
  std::string entryName;  // (a new entry) its name in the bytes the archive holds
  uint64_t size;          // as the listing saw it
  uint32_t blocks;        // 0: one deflate call; otherwise the blocks it is made in
  uint32_t entry;         // the entry it replaces, or kNone for a new one
  const ArcEntry* pair;   // the entry whose content it is compared with, or null
};

class CUpdateRun {
 public:
  CUpdateRun(const char* archivePath, const char* folder, const char* outputPath, const UpdateOptions& options)
      : archivePath_(archivePath), folder_(folder), output_(outputPath), options_(options),
        builder_(Seams().imageLimit), work_(kLevel, options.singleStream, &archive_) {}

  // Opens the archive, lists the folder and decides each name's outcome, with the lines
  // of the plan; describes the run: the archive's rest read first, then one item an entry
  // in table order and one a file to add. False when the update stops here.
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
  // False stops the run (a file that cannot be loaded).
  bool Commit(size_t i, uint32_t part);
  // The entries of the new archive, and the bytes they are made of.
  void Totals(uint64_t& items, uint64_t& bytes);
  // After the last commit (or a stop): the archive put in place when the run completed,
  // with its line. False when nothing was written.
  bool Finish(bool completed);

 private:
  const TArray<ArcEntry>& Entries() { return archive_.Archive().Entries(); }
  uint32_t EntryCount() { return Entries().count; }
  // The file of item i, or kNone for an entry kept as it is.
  uint32_t FileOf(size_t i) { return i < EntryCount() ? fileOfEntry_[i] : addedFiles_[i - EntryCount()]; }
  void FullPath(const char* rel, CStringBufferA& path) const { FormatTo(&path, "%s\\%s", folder_, rel); }
  void CouldNotLoad(const char* rel);
  // The steps of the plan: the entries files may take, each listed name's outcome, the
  // checks of the whole, and the jobs of a file.
  void IndexEntries();
  void DecideName(uint32_t listed);
  bool Check();
  JobItem DescribeJobs(uint32_t f);
  // The commits: an entry kept (copied from the file, or as the prelude read it), a
  // file's stream and entry.
  bool Keep(uint32_t entry);
  void KeepRead(uint32_t entry);
  bool CopiedFromArchive(bool copied);
  void EndFile(uint32_t f, uint32_t fileSize, uint64_t streamLength);
  void PointProgressAt(size_t next);

  const char* archivePath_;
  const char* folder_;
  const char* output_;
  const UpdateOptions& options_;
  CReuseArchive archive_;  // the archive, whose entries files are compared with
  CFileList list_;
  CArchiveBuilder builder_;
  CFileWork work_;
  // The entries a file may take, by key, in table order; those not yet taken.
  std::unordered_map<std::string, std::deque<uint32_t>> untaken_;
  std::vector<TakenFile> files_;
  std::vector<uint32_t> fileOfEntry_;  // per entry: the file that replaces it, or kNone
  std::vector<uint32_t> addedFiles_;   // the files added, in listing order
  std::vector<FileJobs> jobs_;               // per file: its jobs
  std::vector<std::atomic<uint64_t>> done_;  // per file: its bytes compressed so far
  CProgress* progress_ = nullptr;
  bool failed_ = false;
  CPathBuffer line_;
};

void CUpdateRun::CouldNotLoad(const char* rel) {
  FullPath(rel, line_);
  Report("Couldn't load \"%s\".\n", line_.c_str());
  failed_ = true;
}

// ---- The plan ----

// The entries a file may take, by key, in table order: those that unpack writes.
void CUpdateRun::IndexEntries() {
  const TArray<ArcEntry>& entries = Entries();
  std::string written;
  for (uint32_t i = 0; i < entries.count; ++i) {
    // Only an entry that unpack writes has a file that can be its own.
    ArcEntryName stored(entries[i]);
    if (!WrittenName(entries[i], &written) || !IsSafeEntryName(stored.text, stored.length)) continue;
    // The written name without its extension (a type name or hex digits, with no dot).
    written.resize(written.rfind('.'));
    untaken_[MatchKey(written.data(), written.size(), entries[i].typeCode)].push_back(i);
  }
}

// A listed name's outcome, with its line: passed over (the order file, an unknown
// extension), refused (a failure), or a file that replaces the first entry it may take,
// or else is added.
void CUpdateRun::DecideName(uint32_t listed) {
  const char* rel = list_.Name(listed);
  // The order file an unpack wrote is no content of the archive.
  if (std::string_view(rel) == kOrderFileName) return;
  ListedKind kind = list_.Kind(listed);
  // A folder that is not entered: its files are not seen.
  if (kind == ListedKind::Folder) {
    CouldNotLoad(rel);
    return;
  }
  FileNameType typed = TypeOfFileName(rel, options_.keepUnknown);
  if (typed.typeCode == 0) {
    Report("\"%s\" has an unknown file extension, skipping.\n", rel);
    return;
  }
  // What is no file's content is never opened; a name the archive's code page cannot
  // hold, or one that would leave the folder it unpacks into, can be no entry name.
  std::string entryName;
  if (kind != ListedKind::File || !plat::TextToEntryName(rel, typed.nameLength, &entryName) ||
      !IsSafeEntryName(entryName.data(), uint32_t(entryName.size()))) {
    CouldNotLoad(rel);
    return;
  }
  TakenFile file = {rel, typed.typeCode, std::string(), list_.Size(listed), 0, kNone, nullptr};
  auto found = untaken_.find(MatchKey(rel, typed.nameLength, typed.typeCode));
  if (found != untaken_.end() && !found->second.empty()) {
    file.entry = found->second.front();
    found->second.pop_front();
  } else if (entryName.size() > kArcMaxNameLength) {
    // Only a new entry takes the name; one replaced keeps its own.
    line_.Assign(rel);
    line_.Truncate(typed.nameLength);
    Report("Name too long \"%s\".\n", line_.c_str());
    failed_ = true;
    return;
  } else {
    file.entryName = std::move(entryName);
  }
  file.blocks = work_.BlocksOf(file.size);
  const uint32_t f = uint32_t(files_.size());
  if (file.entry != kNone) {
    fileOfEntry_[file.entry] = f;
  } else {
    addedFiles_.push_back(f);
  }
  files_.push_back(std::move(file));
}

// The checks of the whole update that need no file's bytes; false after the line of the
// first that fails.
bool CUpdateRun::Check() {
  if (failed_) return false;
  if (files_.empty()) {
    Report("No usable files were found in \"%s\".\n", folder_);
    return false;
  }
  const TArray<ArcEntry>& entries = Entries();
  const uint32_t archiveSize = archive_.Archive().Size();
  uint64_t keptBytes = 0;
  for (uint32_t i = 0; i < entries.count; ++i) {
    if (fileOfEntry_[i] != kNone) continue;
    // A kept entry's stored bytes are copied: they must be there.
    if (!ArcEntryInBounds(entries[i], archiveSize)) {
      Report("Entry out of file bounds.\n");
      return false;
    }
    keptBytes += entries[i].compressedSize;
  }
  const uint64_t count = uint64_t(entries.count) + addedFiles_.size();
  if (count > kArcMaxEntries) {
    Report("Too many files were found in \"%s\" (%llu > %u).\n", folder_, static_cast<unsigned long long>(count),
           kArcMaxEntries);
    return false;
  }
  CArcCapacity capacity(Seams().imageLimit);
  capacity.AddBytes(keptBytes);
  if (!capacity.Fits(count)) {
    Report("Too much data for one archive in \"%s\".\n", folder_);
    return false;
  }
  // A replaced entry is compared with its file only when unpack would inflate it.
  const uint32_t pastBound = FirstEntryPastArchiveBound(entries.data, entries.count, archiveSize);
  for (TakenFile& file : files_) {
    if (file.entry == kNone) continue;
    const ArcEntry& old = entries[file.entry];
    if (ArcEntryInBounds(old, archiveSize) && !EntryCannotInflate(old) && file.entry < pastBound) file.pair = &old;
  }
  return true;
}

JobItem CUpdateRun::DescribeJobs(uint32_t f) {
  const TakenFile& file = files_[f];
  FileJobs& jobs = jobs_[f];
  jobs.folder = list_.Root();
  jobs.name = file.rel;
  jobs.size = file.size;
  jobs.blocks = file.blocks;
  jobs.pair = file.pair;
  // Files given are mostly changed ones: each is compared and then compressed.
  return work_.Describe(jobs, file.size);
}

bool CUpdateRun::Plan(JobRun& run) {
  if (!OpenArchive(archivePath_, archive_.Archive())) return false;
  if (!list_.Scan(folder_)) {
    Report("No files found.\n");
    return false;
  }
  IndexEntries();
  fileOfEntry_.assign(EntryCount(), kNone);
  for (uint32_t listed = 0; listed < list_.Count(); ++listed) DecideName(listed);
  if (!Check()) return false;

  run.threads = options_.threads;
  // The entries compared with files are read first, in parts side by side: every
  // comparison waits for them, and every commit follows them. The rest is copied from
  // the file as it is committed.
  std::vector<uint32_t> compared;
  for (const TakenFile& file : files_) {
    if (file.pair != nullptr) compared.push_back(file.entry);
  }
  archive_.Archive().ReadOnly(compared);
  archive_.Archive().KeepOpen();
  run.preludes.push_back(ReadingPrelude(archive_.Archive(), [this](bool whole) {
    if (!whole) ReportNotLoaded(archivePath_);
    return whole;
  }));
  const size_t items = EntryCount() + addedFiles_.size();
  run.items.resize(items);
  jobs_.resize(files_.size());
  done_ = std::vector<std::atomic<uint64_t>>(files_.size());
  for (size_t i = 0; i < items; ++i) {
    const uint32_t f = FileOf(i);
    if (f != kNone) run.items[i] = DescribeJobs(f);
  }
  builder_.Open(output_, uint32_t(items));
  return true;
}

// ---- The work ----

uint64_t CUpdateRun::Work(size_t i, uint32_t part, bool inlined) {
  const uint32_t f = FileOf(i);
  if (f == kNone) return 0;
  DeflateProgress progress = [this, f, inlined](uint64_t consumed) {
    done_[f].store(consumed, std::memory_order_relaxed);
    if (inlined) TickProgress();
  };
  return work_.Work(jobs_[f], part, progress);
}

// ---- The commits ----

// The entry as it is: its record, and its stored bytes after the entries before it,
// copied from the file (through one buffer; kept entries that follow each other go in
// one copy). False (after the archive's line) when they cannot all be read.
bool CUpdateRun::Keep(uint32_t entry) {
  const ArcEntry& old = Entries()[entry];
  builder_.BeginEntry();
  if (!CopiedFromArchive(builder_.StoreFrom(archive_.Archive().File(), old.offset, old.compressedSize))) {
    return false;
  }
  builder_.EndEntry(old, old.compressedSize);
  return true;
}

// Into the entry begun: the stored bytes of an entry the prelude read (one compared
// with its file), and its record, as they are.
void CUpdateRun::KeepRead(uint32_t entry) {
  const ArcEntry& old = Entries()[entry];
  builder_.Store(archive_.Stored(old), old.compressedSize);
  builder_.EndEntry(old, old.compressedSize);
}

// The archive's line when bytes copied from it could not be read.
bool CUpdateRun::CopiedFromArchive(bool copied) {
  if (copied) return true;
  ReportNotLoaded(archivePath_);
  failed_ = true;
  return false;
}

// The end of a file's new stream: the entry it replaces with its new sizes, or a new
// entry, with its line.
void CUpdateRun::EndFile(uint32_t f, uint32_t fileSize, uint64_t streamLength) {
  const TakenFile& file = files_[f];
  if (file.entry != kNone) {
    ArcEntry record = Entries()[file.entry];
    record.size = fileSize;
    builder_.EndEntry(record, streamLength);
    Report("Updated \"%s\".\n", file.rel);
  } else {
    builder_.EndEntry(CArchiveBuilder::Record(file.entryName, file.typeCode, fileSize), streamLength);
    Report("Added \"%s\".\n", file.rel);
  }
}

bool CUpdateRun::Commit(size_t i, uint32_t part) {
  const uint32_t f = FileOf(i);
  bool goOn = true;
  if (f == kNone) {
    goOn = Keep(uint32_t(i));
  } else {
    // The kept entries before it are copied before its stream.
    if (part == 0 && !CopiedFromArchive(builder_.CopyNow())) return false;
    const uint32_t entry = files_[f].entry;
    const FileEnding ending = {
        [this, f](uint32_t fileSize, uint64_t streamLength) { EndFile(f, fileSize, streamLength); },
        // A file equal to its entry's content keeps the entry as it is.
        [this, entry](uint32_t) { KeepRead(entry); },
        [this, f] { CouldNotLoad(files_[f].rel); },
    };
    // A file that cannot be had stops the update.
    goOn = work_.Commit(jobs_[f], part, builder_, ending);
    if (part + 1 < std::max<uint32_t>(files_[f].blocks, 1u)) {
      done_[f].store(uint64_t(part + 1) * kStreamBlockSize, std::memory_order_relaxed);
      return goOn;
    }
  }
  if (progress_ != nullptr) {
    progress_->Done(f == kNone ? Entries()[uint32_t(i)].compressedSize : files_[f].size);
    PointProgressAt(i + 1);
  }
  return goOn;
}

// The file whose commit comes next shows on the progress line while it is large.
void CUpdateRun::PointProgressAt(size_t next) {
  if (progress_ == nullptr) return;
  const uint32_t f = next < EntryCount() + addedFiles_.size() ? FileOf(next) : kNone;
  const bool large = f != kNone && MadeInBlocks(files_[f].size);
  progress_->Working(large ? files_[f].rel : nullptr, large ? files_[f].size : 0, large ? &done_[f] : nullptr);
}

void CUpdateRun::Totals(uint64_t& items, uint64_t& bytes) {
  items = fileOfEntry_.size() + addedFiles_.size();
  bytes = 0;
  const TArray<ArcEntry>& entries = Entries();
  for (uint32_t i = 0; i < entries.count; ++i) {
    if (fileOfEntry_[i] == kNone) bytes += entries[i].compressedSize;
  }
  for (const TakenFile& file : files_) bytes += file.size;
}

bool CUpdateRun::Finish(bool completed) {
  // Nothing is written: the temporary file goes with the builder.
  if (!completed || failed_ || !CopiedFromArchive(builder_.CopyNow())) return false;
  // Closed before it may be replaced; all that was copied from it must be of the one
  // version that was opened.
  if (!archive_.Archive().CloseUnchanged()) {
    ReportNotLoaded(archivePath_);
    return false;
  }
  return builder_.Finish(output_, folder_);
}

}  // namespace

bool Update(const char* archivePath, const char* folder, const char* outputPath, const UpdateOptions& options) {
  CUpdateRun run(archivePath, folder, outputPath, options);
  JobRun jobs;
  if (!run.Plan(jobs)) return false;
  uint64_t items = 0;
  uint64_t bytes = 0;
  run.Totals(items, bytes);
  bool completed;
  {
    CProgress progress("Updating", items, bytes);
    run.ShowProgress(&progress);
    JobCallbacks callbacks;
    callbacks.work = [&](size_t i, uint32_t part, bool inlined) { return run.Work(i, part, inlined); };
    callbacks.commit = [&](size_t i, uint32_t part) { return run.Commit(i, part); };
    callbacks.progress = [&] { run.TickProgress(); };
    completed = RunOrderedJobs(jobs, callbacks);
    run.ShowProgress(nullptr);
  }
  return run.Finish(completed);
}
