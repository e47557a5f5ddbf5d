// Extracting an archive: open it, plan every entry's fate, inflate entries on worker
// threads, and commit them on the calling thread in table order.
//
// Plan (on the calling thread): each entry's fate that needs no inflating (an unknown
// type, an unsafe name, stored bytes outside the file) is decided up front, with its
// output name. Work (on a worker): an entry to extract is inflated into a buffer of its
// own, straight from the loaded archive. Commit (on the calling thread, in table order):
// the entry's lines, its folders and its file, exactly as a sequential loop would do
// it; a commit that stops the run keeps every later entry from leaving a line, folder
// or file. So stdout and the files are the same at every thread count.
#include "unpack/Unpack.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "arc/ArcReader.h"
#include "arc/EntryStream.h"
#include "arc/ResourceTypes.h"
#include "platform/Platform.h"
#include "support/ByteBuffer.h"
#include "support/FileHelpers.h"
#include "support/OrderedJobs.h"
#include "support/Progress.h"
#include "support/Report.h"
#include "support/StringBuffer.h"
#include "unpack/OpenArchive.h"
#include "unpack/OutputTree.h"

namespace {

// Inflated entries waiting to be written go back to a pool afterwards, so most entries
// inflate into storage that is already faulted in; it keeps at most this much, and at
// most two of the largest entries: what unpacking holds stays within the archive, two
// of its largest entries and a fixed amount (the job runner's budget, this pool).
constexpr uint64_t kPoolBytes = uint64_t(64) << 20;

uint64_t PoolBytesFor(const TArray<ArcEntry>& entries) {
  uint64_t largest = 0;
  for (uint32_t i = 0; i < entries.count; ++i) largest = std::max<uint64_t>(largest, entries[i].size);
  return std::min(kPoolBytes, 2 * largest);
}

enum class Fate : uint8_t {
  NotSelected,  // passed over without a line: no -only pattern selects it
  UnknownType,  // passed over with its line
  UnsafeName,   // passed over with its line
  OutOfBounds,  // stops the run after its "Extracting" line
  Extract,      // inflated by a worker, written by the commit
};

// Kept small: an archive may hold 65535 entries.
struct EntryJob {
  Fate fate = Fate::Extract;
  // (Extract) the stream is known not to give its size, without inflating it: the
  // entry claims more than its stored bytes or than the whole archive can give.
  bool cannotInflate = false;
  StreamStatus inflated = StreamStatus::Corrupt;
  const char* typeName = nullptr;  // the extension; null: the code in hex (keepUnknown)
  CByteBuffer output;
};

class CUnpackRun {
 public:
  CUnpackRun(const char* archivePath, CArchiveInput& archive, const char* outputFolder, const UnpackOptions& options)
      : archivePath_(archivePath), archive_(archive), outputFolder_(outputFolder), options_(options),
        buffers_(PoolBytesFor(archive.Entries())), jobs_(archive.Entries().count), tree_(outputFolder) {}

  // Decides each entry's fate; the run reads the archive's rest first (which stops it
  // when the archive cannot be read whole), and its items, one an entry, tell the job
  // runner what each one costs.
  JobRun Plan();
  // On a worker: inflates entry i when it is to be extracted, once its bytes are in.
  uint64_t Work(size_t i);
  // On the calling thread, in table order: entry i's lines, folders and file. False
  // stops the run.
  bool Commit(size_t i);
  // After the last commit (or a stop): the order file, then the result with the run's
  // counts.
  UnpackResult Finish(bool completed);
  // The line the workers' inflated bytes go to as they are made (null: none).
  void ShowProgress(CProgress* progress) { progress_ = progress; }

 private:
  const ArcEntry& Entry(size_t i) const { return archive_.Entries()[uint32_t(i)]; }
  // The entry's name as text and its extension, for its lines and its path.
  void NameAndExtension(size_t i);
  // Writes an inflated entry at its place below the output folder, with its lines; false
  // stops the run.
  bool WriteEntry(EntryJob& job);

  const char* archivePath_;
  CArchiveInput& archive_;
  const char* outputFolder_;
  const UnpackOptions& options_;
  CByteBufferPool buffers_;
  std::vector<EntryJob> jobs_;
  COutputTree tree_;
  CPathBuffer outPath_;
  std::string name_;
  std::string extension_;
  std::string relative_;  // the entry's file below the output folder
  std::string entryList_;  // the .entries text, kept only with keepOrder
  bool failed_ = false;
  bool outOfMemory_ = false;
  UnpackResult result_;  // the counts so far
  CProgress* progress_ = nullptr;
};

void CUnpackRun::NameAndExtension(size_t i) {
  const ArcEntry& entry = Entry(i);
  ArcEntryName stored(entry);
  plat::EntryNameToText(stored.text, stored.length, &name_);
  if (jobs_[i].typeName != nullptr) {
    extension_ = jobs_[i].typeName;
  } else {
    char code[9];  // eight hex digits: a 32-bit code
    std::snprintf(code, sizeof code, "%08X", unsigned(entry.typeCode));
    extension_ = code;
  }
}

JobRun CUnpackRun::Plan() {
  JobRun run;
  run.threads = options_.threads;
  // The load, in parts read side by side, goes first: every entry may wait for it.
  run.preludes.push_back(ReadingPrelude(archive_, [this](bool whole) {
    if (!whole) ReportNotLoaded(archivePath_);
    return whole;
  }));
  std::vector<JobItem>& items = run.items;
  items.resize(jobs_.size());
  // Only the selected entries' bytes are read.
  const std::vector<bool> selected = SelectEntries(archive_, options_.only);
  const TArray<ArcEntry>& entries = archive_.Entries();
  const uint32_t pastBound = FirstEntryPastArchiveBound(entries.data, entries.count, archive_.Size());
  for (size_t i = 0; i < jobs_.size(); ++i) {
    const ArcEntry& entry = Entry(i);
    EntryJob& job = jobs_[i];
    if (!selected[i]) {
      job.fate = Fate::NotSelected;
      continue;
    }
    const ResourceType* type = FindTypeByCode(entry.typeCode);
    if (type == nullptr && !options_.keepUnknown) {
      job.fate = Fate::UnknownType;
      continue;
    }
    job.typeName = type != nullptr ? type->name : nullptr;
    // A name whose bytes the code page cannot read can only be written under some
    // other name: it is passed over like one that would leave the folder.
    ArcEntryName stored(entry);
    bool readable = plat::EntryNameToText(stored.text, stored.length, &name_);
    // The name as stored, in the code page's bytes, is what the system will see.
    if (!readable || !IsSafeEntryName(stored.text, stored.length)) {
      job.fate = Fate::UnsafeName;
    } else if (!ArcEntryInBounds(entry, archive_.Size())) {
      job.fate = Fate::OutOfBounds;
    } else if (EntryCannotInflate(entry) || i >= pastBound) {
      // An entry that cannot inflate at all reserves nothing: its size says nothing.
      job.cannotInflate = true;
    } else {
      items[i].jobBytes = entry.size;
      items[i].cost = uint64_t(entry.size) + entry.compressedSize;
    }
  }
  return run;
}

uint64_t CUnpackRun::Work(size_t i) {
  EntryJob& job = jobs_[i];
  if (job.fate != Fate::Extract) return 0;
  const ArcEntry& entry = Entry(i);
  if (job.cannotInflate) {
    job.inflated = StreamStatus::Corrupt;
    return 0;
  }
  // An archive that is not read whole is never committed from.
  if (!archive_.WaitForRange(entry.offset, uint64_t(entry.offset) + entry.compressedSize)) return 0;
  job.output = buffers_.Take(entry.size);
  job.inflated = InflateEntry(archive_.Data(), entry, job.output, [this](uint32_t gave) {
    if (progress_ != nullptr) progress_->Add(gave);
  });
  if (job.inflated != StreamStatus::Ok) job.output.Release();
  return job.output.capacity;
}

bool CUnpackRun::Commit(size_t i) {
  EntryJob& job = jobs_[i];
  if (job.fate == Fate::NotSelected) return true;
  NameAndExtension(i);
  switch (job.fate) {
    case Fate::NotSelected:
      return true;
    case Fate::UnknownType:
      Report("Entry \"%s\" has unknown type.\n", name_.c_str());
      result_.skipped += 1;
      return true;
    case Fate::UnsafeName:
      Report("Entry \"%s\" has an unsafe name, skipping.\n", name_.c_str());
      result_.skipped += 1;
      return true;
    case Fate::OutOfBounds:
    case Fate::Extract:
      break;
  }
  if (job.fate == Fate::Extract && job.inflated == StreamStatus::Ok) {
    bool goOn = WriteEntry(job);
    buffers_.Give(std::move(job.output));
    return goOn;
  }
  // An entry that cannot be written stops the run after its line.
  Report("Extracting %s\n", name_.c_str());
  if (job.fate == Fate::OutOfBounds) {
    Report("Entry out of file bounds.\n");
  } else if (job.inflated == StreamStatus::NoMemory) {
    outOfMemory_ = true;  // reported once the workers are gone
  } else {
    Report("Failed to decompress.\n");
  }
  return false;
}

bool CUnpackRun::WriteEntry(EntryJob& job) {
  relative_.assign(name_).append(".").append(extension_);
  COutputTree::Target target = tree_.Prepare(relative_.c_str());
  // Told before anything else: the first entry written there stays.
  if (target.status == COutputTree::Status::Overwrite) {
    Report("Entry \"%s\" would overwrite an earlier entry, skipping.\n", name_.c_str());
    result_.skipped += 1;
    return true;
  }
  Report("Extracting %s\n", name_.c_str());
  FormatTo(&outPath_, "%s//%s", outputFolder_, relative_.c_str());
  if (target.status == COutputTree::Status::FolderFailed) {
    Report("Failed to make directiory.\n");
    return false;
  }
  if (tree_.Write(target, job.output.data, job.output.size)) {
    result_.written += 1;
    if (options_.keepOrder) entryList_.append(relative_).append("\n");
  } else {
    Report("Failed to write \"%s\".\n", outPath_.c_str());
    failed_ = true;
  }
  return true;
}

UnpackResult CUnpackRun::Finish(bool completed) {
  if (outOfMemory_) OutOfMemory();
  if (!completed) return result_;
  if (!ReportUnmatched(options_.only)) failed_ = true;
  // A list of some entries would mislead a later pack: none is written then.
  if (options_.keepOrder && options_.only == nullptr) {
    FormatTo(&outPath_, "%s//%s", outputFolder_, ".entries");
    COutputTree::Target target = tree_.Prepare(".entries");
    if (target.status == COutputTree::Status::Overwrite ||
        !tree_.Write(target, reinterpret_cast<const uint8_t*>(entryList_.data()), uint32_t(entryList_.size()))) {
      Report("Failed to write \"%s\".\n", outPath_.c_str());
      failed_ = true;
    }
  }
  result_.ok = !failed_;
  return result_;
}

}  // namespace

UnpackResult Unpack(const char* archivePath, const char* outputFolder, const UnpackOptions& options) {
  // No folder at all is named: the files would go to the top of the file system.
  if (outputFolder[0] == 0) {
    Report("Failed to make directiory.\n");
    return {};
  }
  CArchiveInput archive;
  if (!OpenArchive(archivePath, archive)) return {};
  CUnpackRun run(archivePath, archive, outputFolder, options);
  JobRun jobs = run.Plan();
  uint64_t bytes = 0;
  for (const JobItem& item : jobs.items) bytes += item.jobBytes;
  bool completed;
  {
    CProgress progress("Unpacking", jobs.items.size(), bytes);
    run.ShowProgress(&progress);  // the bytes, as they are inflated
    JobCallbacks callbacks;
    callbacks.work = [&](size_t i, uint32_t, bool) { return run.Work(i); };
    callbacks.commit = [&](size_t i, uint32_t) {
      progress.Done(0);
      return run.Commit(i);
    };
    callbacks.progress = [&] { progress.Tick(); };
    completed = RunOrderedJobs(jobs, callbacks);
    run.ShowProgress(nullptr);
  }
  return run.Finish(completed);
}
