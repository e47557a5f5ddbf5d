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
#include <mutex>
#include <string>
#include <vector>

#include "arc/ArcFormat.h"
#include "arc/EntryStream.h"
#include "arc/ResourceTypes.h"
#include "pack/ArchiveWriter.h"
#include "pack/FileList.h"
#include "pack/OrderFile.h"
#include "pack/ReuseArchive.h"
#include "platform/Platform.h"
#include "support/Array.h"
#include "support/ByteBuffer.h"
#include "support/FileHelpers.h"
#include "support/OrderedJobs.h"
#include "support/Progress.h"
#include "support/Report.h"
#include "support/StringBuffer.h"

namespace {

constexpr uint64_t kMaxImageSize = 0xFFFFFFFFull;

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

// A large file while its blocks are made. Its jobs read through one handle, opened by
// the first of them to come, and the file is taken only when it is the same (its
// snapshot) after the last block's read as at that open.
struct BlockedFile {
  BlockedFile(int level, uint64_t size) : stream(level, size) {}
  BlockedFile(const BlockedFile&) = delete;
  BlockedFile& operator=(const BlockedFile&) = delete;
  ~BlockedFile() {
    if (handle != plat::kInvalidHandle) plat::CloseFile(handle);
  }
  std::mutex mutex;  // guards the open
  bool opened = false;
  plat::FileHandle handle = plat::kInvalidHandle;
  plat::FileSnapshot snapshot;  // at the open
  // The file is not what the listing saw: its size differs, or a read came up short.
  // The jobs still to run then do nothing, and the commit reads the file again.
  std::atomic<bool> changed{false};
  // (A file with a pair) its old stream is taken: known before its other jobs go out.
  bool reused = false;
  // (On the calling thread) a block could not be had: those committed are taken back.
  bool givenUp = false;
  // (On the calling thread) the stream as its blocks are committed.
  CBlockedStream stream;
};

// What the work on one item (or one block of it) leaves for its commit.
struct WorkResult {
  CByteBuffer stream;  // the stream, or one block's raw bytes
  uint32_t adler = 1;  // a block's Adler-32
  StreamStatus status = StreamStatus::Ok;
  bool loaded = false;
  bool reused = false;  // the pair's stream is taken instead
  uint32_t fileSize = 0;
};

class CPackRun {
 public:
  CPackRun(const char* sourceFolder, const char* outputPath, const PackOptions& options)
      : source_(sourceFolder), output_(outputPath), options_(options), imageLimit_(PackImageLimit()) {}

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
  bool Finish();

 private:
  void FullPath(const char* rel, CStringBufferA& path) const { FormatTo(&path, "%s\\%s", source_, rel); }
  void CouldNotLoad(const char* rel);
  // The steps of the plan: the names in packing order, each name's outcome, and the
  // jobs of a file to compress.
  void OrderNames(std::vector<OrderedName>& order);
  void DecideName(const OrderedName& name, PlannedItem& item);
  void Decide(PlannedItem& item, ListedKind kind);
  JobItem DescribeJobs(size_t i);
  uint64_t CompressWhole(size_t i, bool inlined);
  uint64_t CompressBlock(size_t i, uint32_t block);
  bool DecideReuse(size_t i);
  plat::FileHandle OpenBlocked(size_t i);
  void CompressChanged(size_t i);
  void Store(const uint8_t* bytes, uint32_t size);
  void StopStoringPastTheLimits(uint32_t entryCount);
  void AddEntry(const PlannedItem& item, uint32_t compressedSize, uint32_t fileSize, bool tooLarge);
  void Reuse(const PlannedItem& item, uint32_t fileSize);
  void CommitPart(size_t i, uint32_t part);
  void CommitFile(const PlannedItem& item, WorkResult& result);
  void CommitBlock(size_t i, uint32_t part);
  void StoreBlock(const PlannedItem& item, BlockedFile& file, WorkResult& result, bool last);
  bool StoreInBlocks(plat::FileHandle file, uint64_t size, uint64_t* length);
  bool StoreWhole(plat::FileHandle file, uint64_t size, uint64_t* length);
  void PointProgressAt(size_t next);

  const char* source_;
  const char* output_;
  const PackOptions& options_;
  const uint64_t imageLimit_;
  CFileList list_;
  COrderFile orderFile_;
  CReuseArchive reuse_;
  uint32_t reused_ = 0;
  std::vector<PlannedItem> items_;
  std::vector<std::vector<WorkResult>> results_;  // per item, one per job
  std::vector<std::unique_ptr<BlockedFile>> blockedFiles_;  // per item made in blocks
  std::vector<std::atomic<uint64_t>> done_;  // per item: its bytes compressed so far
  CProgress* progress_ = nullptr;
  CByteBufferPool fileBuffers_;
  CByteBufferPool streamBuffers_{uint64_t(256) << 20, 1};
  CArchiveWriter writer_;
  TArray<ArcEntry> entries_;
  uint64_t dataSize_ = 0;
  uint64_t entryStart_ = 0;  // where the stream of the item being committed began
  bool storing_ = true;       // false once the archive can no longer be written
  bool failed_ = false;
  CPathBuffer line_;
};

void CPackRun::CouldNotLoad(const char* rel) {
  FullPath(rel, line_);
  Report("Couldn't load \"%s\".\n", line_.c_str());
  failed_ = true;
}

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
  if (!options_.singleStream && MadeInBlocks(item.size) && item.size <= kMaxImageSize) {
    item.blocks = StreamBlockCount(item.size);
  }
}

void CPackRun::OrderNames(std::vector<OrderedName>& order) {
  if (options_.keepOrder) {
    FullPath(kOrderFileName, line_);
    if (orderFile_.Apply(line_.c_str(), list_, order) == OrderFileStatus::NotLoaded) CouldNotLoad(kOrderFileName);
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
  JobItem job;
  // Comparing a file with its old stream costs a small part of compressing it.
  job.cost = item.pair != nullptr ? item.size / 16 : item.size;
  if (item.blocks == 0) {
    // The file and its stream area, while it is worked on (nothing for a file too large
    // to be loaded at all).
    job.jobBytes = item.size <= kMaxImageSize ? item.size + StreamBound(item.size) : 0;
    results_[i].resize(1);
    return job;
  }
  // A block's window and its output area; a file that may take its old stream is held
  // whole by its first job while it is compared.
  job.jobs = item.blocks;
  job.jobBytes = uint64_t(kStreamDictionarySize) + kStreamBlockSize + BlockBound(kStreamBlockSize);
  job.holdBytes = item.pair != nullptr ? item.size : 0;
  job.firstDecides = item.pair != nullptr;
  results_[i].resize(item.blocks);
  blockedFiles_[i] = std::make_unique<BlockedFile>(options_.level, item.size);
  return job;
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
  results_.resize(order.size());
  blockedFiles_.resize(order.size());
  uint32_t entryCount = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    DecideName(order[i], items_[i]);
    if (items_[i].outcome != Outcome::Compress) continue;
    entryCount += 1;
    run.items[i] = DescribeJobs(i);
  }
  if (!entries_.Reserve(entryCount)) OutOfMemory();
  writer_.Open(output_, entryCount);
  return true;
}

uint64_t CPackRun::CompressWhole(size_t i, bool inlined) {
  const PlannedItem& item = items_[i];
  WorkResult& result = results_[i][0];
  CPathBuffer path;
  FullPath(item.rel, path);
  // Each job loads into a buffer lent by the pool, so a thread reuses storage it has
  // already faulted in rather than taking a fresh block per file.
  CByteBuffer fileData = fileBuffers_.Take(UINT32_MAX);
  result.loaded = LoadRegularFile(path.c_str(), fileData, true);
  if (result.loaded && item.pair != nullptr && reuse_.Gives(*item.pair, fileData.data, fileData.size)) {
    result.reused = true;
    result.fileSize = fileData.size;
  } else if (result.loaded) {
    result.fileSize = fileData.size;
    result.stream = streamBuffers_.Take(uint32_t(std::min<uint64_t>(StreamBound(fileData.size), UINT32_MAX)));
    // A large file is fed to deflate in pieces, so that the progress line moves while
    // it is compressed (the bytes are those of one call).
    DeflateProgress pieces;
    if (MadeInBlocks(fileData.size)) {
      pieces = [this, i, inlined](uint64_t consumed) {
        done_[i].store(consumed, std::memory_order_relaxed);
        if (inlined) TickProgress();
      };
    }
    result.status = DeflateWhole(options_.level, fileData.data, fileData.size, result.stream, pieces);
    if (result.status != StreamStatus::Ok) result.stream.Release();
  }
  fileBuffers_.Give(std::move(fileData));
  return result.stream.capacity;
}

// The first job of a large file with a pair: whether its old stream gives the file,
// from the file loaded whole (and let go again). False when it does not, or the file
// is not what the listing saw (then marked changed).
bool CPackRun::DecideReuse(size_t i) {
  const PlannedItem& item = items_[i];
  BlockedFile& file = *blockedFiles_[i];
  CPathBuffer path;
  FullPath(item.rel, path);
  CByteBuffer whole;
  if (!LoadRegularFile(path.c_str(), whole, true) || whole.size != item.size) {
    file.changed = true;
    return false;
  }
  return reuse_.Gives(*item.pair, whole.data, whole.size);
}

// The handle the blocks of item i are read through, opened by the first job to ask,
// or none when the file cannot be opened or no longer has its listed size.
plat::FileHandle CPackRun::OpenBlocked(size_t i) {
  BlockedFile& file = *blockedFiles_[i];
  std::lock_guard<std::mutex> lock(file.mutex);
  if (!file.opened) {
    file.opened = true;
    CPathBuffer path;
    FullPath(items_[i].rel, path);
    file.handle = plat::OpenFile(path.c_str(), {plat::Access::Read, plat::Create::Existing, true, true});
    if (file.handle == plat::kInvalidHandle || !plat::SnapshotOf(file.handle, &file.snapshot) ||
        file.snapshot.size != items_[i].size) {
      file.changed = true;
    }
  }
  return file.changed ? plat::kInvalidHandle : file.handle;
}

uint64_t CPackRun::CompressBlock(size_t i, uint32_t block) {
  const PlannedItem& item = items_[i];
  BlockedFile& file = *blockedFiles_[i];
  WorkResult& result = results_[i][block];
  // With a pair the first job decides, and the others go out only after it.
  if (block == 0 && item.pair != nullptr) file.reused = DecideReuse(i);
  if (file.reused) return 0;
  plat::FileHandle handle = OpenBlocked(i);
  if (handle == plat::kInvalidHandle) return 0;
  // The block and the 32 KiB before it, read into a buffer lent by the pool.
  const uint32_t length = BlockWindowLength(item.size, block);
  CByteBuffer window = fileBuffers_.Take(length);
  if (!window.ReserveDiscarding(length)) OutOfMemory();
  uint32_t got = 0;
  if (!plat::ReadFileAt(handle, BlockWindowOffset(block), window.data, length, &got) || got != length) {
    file.changed = true;
  } else {
    result.stream = streamBuffers_.Take(BlockBound(kStreamBlockSize));
    result.status = DeflateBlockWindow(options_.level, window.data, item.size, block, result.stream, &result.adler);
    if (result.status != StreamStatus::Ok) result.stream.Release();
    result.loaded = true;
  }
  fileBuffers_.Give(std::move(window));
  return result.stream.capacity;
}

uint64_t CPackRun::Work(size_t i, uint32_t part, bool inlined) {
  if (items_[i].outcome != Outcome::Compress) return 0;
  return items_[i].blocks == 0 ? CompressWhole(i, inlined) : CompressBlock(i, part);
}

void CPackRun::Store(const uint8_t* bytes, uint32_t size) {
  dataSize_ += size;
  StopStoringPastTheLimits(std::min(entries_.count + 1, kArcMaxEntries));  // the entry these bytes are for
  if (storing_) writer_.Add(bytes, size);
}

// Past 65535 entries or 4 GiB nothing will be written: stop writing streams.
void CPackRun::StopStoringPastTheLimits(uint32_t entryCount) {
  if (storing_ && (entryCount > kArcMaxEntries || dataSize_ + ArcHeaderBlockSize(entryCount) > imageLimit_)) {
    storing_ = false;
    writer_.Abandon();
  }
}

// The item's pair's stored bytes, as they are, as its entry.
void CPackRun::Reuse(const PlannedItem& item, uint32_t fileSize) {
  Store(reuse_.Stored(*item.pair), item.pair->compressedSize);
  AddEntry(item, item.pair->compressedSize, fileSize, false);
  reused_ += 1;
}

void CPackRun::AddEntry(const PlannedItem& item, uint32_t compressedSize, uint32_t fileSize, bool tooLarge) {
  ArcEntry entry;
  std::memset(&entry, 0, sizeof entry);
  std::memcpy(entry.name, item.entryName.data(), item.entryName.size());
  entry.typeCode = item.typeCode;
  entry.compressedSize = compressedSize;
  entry.size = fileSize;
  entry.offset = uint32_t(entryStart_);  // within the data area until the header block is known
  entries_.Append(entry);
  if (tooLarge) dataSize_ = imageLimit_ + 1;
  StopStoringPastTheLimits(entries_.count);
  Report("Added \"%s\".\n", item.rel);
}

// A large file that was not what the listing saw, or changed while its blocks were read
// (another program wrote it meanwhile): read again on the calling thread, at most twice
// more, and made by the rule for the size it has then (in blocks, one after the other, as
// the jobs would make them), taken only when it is the same after its last byte is read
// as before its first. Rare, so its time is no concern.
void CPackRun::CompressChanged(size_t i) {
  const PlannedItem& item = items_[i];
  CPathBuffer path;
  FullPath(item.rel, path);
  for (int attempt = 0; attempt < 2; ++attempt) {
    plat::FileHandle file = plat::OpenFile(path.c_str(), {plat::Access::Read, plat::Create::Existing, true, true});
    if (file == plat::kInvalidHandle) break;
    plat::FileSnapshot before;
    plat::FileSnapshot after;
    bool known = plat::SnapshotOf(file, &before);
    entryStart_ = dataSize_;
    bool made = false;
    uint64_t length = 0;
    if (known && before.size <= kMaxImageSize) {
      made = !options_.singleStream && MadeInBlocks(before.size) ? StoreInBlocks(file, before.size, &length)
                                                                 : StoreWhole(file, before.size, &length);
    }
    bool same = made && plat::SnapshotOf(file, &after) && after == before;
    plat::CloseFile(file);
    if (same) {
      AddEntry(item, uint32_t(std::min<uint64_t>(length, kMaxImageSize)), uint32_t(before.size),
               length > kMaxImageSize);
      return;
    }
    // Taken back: what another try writes follows the entries before it.
    dataSize_ = entryStart_;
    writer_.Rewind(entryStart_);
    if (!known) break;
  }
  CouldNotLoad(item.rel);
}

// The stream of a file of `size` bytes read through `file` in blocks, stored as it is
// made; *length is its length. False when a block cannot be read whole.
bool CPackRun::StoreInBlocks(plat::FileHandle file, uint64_t size, uint64_t* length) {
  CBlockedStream stream(options_.level, size);
  Store(stream.Header(), CBlockedStream::kHeaderSize);
  CByteBuffer window(1);
  CByteBuffer output(1);
  for (uint32_t block = 0; block < stream.BlockCount(); ++block) {
    const uint32_t want = BlockWindowLength(size, block);
    uint32_t got = 0;
    if (!window.ReserveDiscarding(want)) OutOfMemory();
    if (!plat::ReadFileAt(file, BlockWindowOffset(block), window.data, want, &got) || got != want) return false;
    uint32_t adler = 1;
    StreamStatus status = DeflateBlockWindow(options_.level, window.data, size, block, output, &adler);
    if (status == StreamStatus::NoMemory) OutOfMemory();
    if (status != StreamStatus::Ok) return false;
    Store(output.data, output.size);
    stream.AddBlock(output.size, adler);
  }
  Store(stream.Trailer(), CBlockedStream::kTrailerSize);
  *length = stream.Length();
  return true;
}

// The one-call stream of a file of `size` bytes read whole through `file`, stored; *length
// is its length (past 4 GiB for one that cannot be an entry, stored nothing then). False
// when the file cannot be read whole.
bool CPackRun::StoreWhole(plat::FileHandle file, uint64_t size, uint64_t* length) {
  CByteBuffer fileData(1);
  if (!fileData.ReserveDiscarding(uint32_t(size))) OutOfMemory();
  uint32_t got = 0;
  if (!plat::ReadFile(file, fileData.data, uint32_t(size), &got) || got != size) return false;
  CByteBuffer stream(1);
  StreamStatus status = DeflateWhole(options_.level, fileData.data, uint32_t(size), stream);
  if (status == StreamStatus::NoMemory) OutOfMemory();
  if (status == StreamStatus::TooLarge) {
    *length = kMaxImageSize + 1;
    return true;
  }
  Store(stream.data, stream.size);
  *length = stream.size;
  return true;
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
  if (item.blocks == 0) {
    CommitFile(item, results_[i][0]);
  } else {
    CommitBlock(i, part);
  }
}

// A file made in one job: its stream, or the old stream it takes.
void CPackRun::CommitFile(const PlannedItem& item, WorkResult& result) {
  if (!result.loaded) {
    CouldNotLoad(item.rel);
    return;
  }
  entryStart_ = dataSize_;
  if (result.reused) {
    Reuse(item, result.fileSize);
    return;
  }
  if (result.status == StreamStatus::NoMemory) OutOfMemory();
  bool tooLarge = result.status == StreamStatus::TooLarge;
  if (!tooLarge) Store(result.stream.data, result.stream.size);
  AddEntry(item, result.stream.size, result.fileSize, tooLarge);
  streamBuffers_.Give(std::move(result.stream));
}

// One block of a file made in blocks; the last one ends the entry, once the file is
// found to be the same as when its first block was read.
void CPackRun::CommitBlock(size_t i, uint32_t part) {
  const PlannedItem& item = items_[i];
  BlockedFile& file = *blockedFiles_[i];
  WorkResult& result = results_[i][part];
  const bool last = part + 1 == item.blocks;
  if (part == 0 && !file.reused) {
    entryStart_ = dataSize_;
    if (result.loaded) Store(file.stream.Header(), CBlockedStream::kHeaderSize);
  }
  bool same = true;
  if (last && !file.reused && !file.givenUp && result.loaded) {
    plat::FileSnapshot now;
    same = plat::SnapshotOf(file.handle, &now) && now == file.snapshot;
  }
  if (file.reused) {
    if (last) Reuse(item, uint32_t(item.size));
  } else if (!file.givenUp && result.loaded && same) {
    StoreBlock(item, file, result, last);
  } else {
    // The file was not what the listing saw, or changed while it was read (another
    // program wrote it): the blocks already written are taken back, and the last part
    // reads it again.
    if (!file.givenUp) {
      file.givenUp = true;
      dataSize_ = entryStart_;
      writer_.Rewind(entryStart_);
    }
    streamBuffers_.Give(std::move(result.stream));
    if (last) CompressChanged(i);
  }
  if (last) blockedFiles_[i].reset();
}

// The block's stream after the ones before it, and after the last the trailer and the
// entry.
void CPackRun::StoreBlock(const PlannedItem& item, BlockedFile& file, WorkResult& result, bool last) {
  if (result.status == StreamStatus::NoMemory) OutOfMemory();
  Store(result.stream.data, result.stream.size);
  file.stream.AddBlock(result.stream.size, result.adler);
  streamBuffers_.Give(std::move(result.stream));
  if (last) {
    Store(file.stream.Trailer(), CBlockedStream::kTrailerSize);
    uint64_t length = file.stream.Length();
    AddEntry(item, uint32_t(std::min<uint64_t>(length, kMaxImageSize)), uint32_t(item.size), length > kMaxImageSize);
  }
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

bool CPackRun::Finish() {
  if (options_.reusedEntries != nullptr) *options_.reusedEntries = reused_;
  uint32_t n = entries_.count;
  if (n == 0) {
    Report("No usable files were found in \"%s\".\n", source_);
    return false;
  }
  if (n > kArcMaxEntries) {
    Report("Too many files were found in \"%s\" (%u > %u).\n", source_, n, kArcMaxEntries);
    return false;
  }
  uint32_t headerBlock = ArcHeaderBlockSize(n);
  if (!storing_ || dataSize_ + headerBlock > imageLimit_) {
    Report("Too much data for one archive in \"%s\".\n", source_);
    return false;
  }
  // The header block goes in front of the streams, so every offset moves by its size.
  for (uint32_t i = 0; i < n; ++i) entries_[i].offset += headerBlock;
  // From the moment the rename starts the run has succeeded: an interrupt then is acted
  // on after the line that says so, so that a signal's status with no "Wrote" line
  // always means the old archive is in place.
  plat::HoldInterrupts();
  bool written = writer_.Finish(entries_.data, n);
  if (written) {
    Report("Wrote \"%s\".\n", output_);
  } else {
    Report("Failed to write \"%s\".\n", output_);
  }
  plat::ReleaseInterrupts();
  return written && !failed_;
}

}  // namespace

uint64_t& PackImageLimit() {
  static uint64_t limit = kMaxImageSize;
  return limit;
}

bool Pack(const char* sourceFolder, const char* outputPath, const PackOptions& options) {
  CPackRun run(sourceFolder, outputPath, options);
  JobRun jobs;
  if (!run.Plan(jobs)) return false;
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
