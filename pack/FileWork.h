// The work on the files that a pack (or an update) compresses, each opened by its name
// below the source folder held open.
//
// On worker threads: a file read whole and compressed in one call, or first compared with
// the old stream it may take; or one block of a file made in blocks, its window read
// through the one handle all of the file's blocks share. On the calling thread: a file
// found changed while it was read, read again and stored by the rule for the size it has
// then. A file is taken only as one version of itself (arc/EntryStream says how its
// stream is made; support/FileHelpers how a file read whole is checked).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "arc/ArcFormat.h"
#include "arc/EntryStream.h"
#include "pack/ArchiveBuilder.h"
#include "pack/ReuseArchive.h"
#include "platform/Platform.h"
#include "support/ByteBuffer.h"
#include "support/OrderedJobs.h"

// What the work on one file (or one block of it) leaves for its commit.
struct WorkResult {
  CByteBuffer stream;  // the stream, or one block's raw bytes
  uint32_t adler = 1;  // a block's Adler-32
  StreamStatus status = StreamStatus::Ok;
  bool loaded = false;
  bool reused = false;  // the old stream is taken instead
  uint32_t fileSize = 0;
};

// A large file while its blocks are made. Its jobs read through one handle, opened by the
// first of them to come, and the file is taken only when it is the same (its snapshot)
// after the last block's read as at that open.
struct BlockedFile {
  BlockedFile(int level, uint64_t size) : stream(level, size) {}
  BlockedFile(const BlockedFile&) = delete;
  BlockedFile& operator=(const BlockedFile&) = delete;
  ~BlockedFile();
  // (On the calling thread, at the last block's commit) whether the file is as it was at
  // the open.
  bool Unchanged() const;

  std::mutex mutex;  // guards the open
  bool opened = false;
  plat::FileHandle handle = plat::kInvalidHandle;
  plat::FileSnapshot snapshot;  // at the open
  // The file is not what the listing saw: its size differs, or a read came up short.
  // The jobs still to run then do nothing, and the commit reads the file again.
  std::atomic<bool> changed{false};
  // (A file with an old stream to compare) that stream is taken: known before its other
  // jobs go out.
  bool reused = false;
  // (On the calling thread) a block could not be had: those committed are taken back.
  bool givenUp = false;
  // (On the calling thread) the stream as its blocks are committed.
  CBlockedStream stream;
};

// A file of a run as its jobs and commits see it: opened as `name` below `folder`, of
// `size` bytes as listed, in `blocks` jobs (0: one job for the whole file), compared with
// the old stream `pair` (null: none); and what its jobs leave for the commits.
struct FileJobs {
  plat::FolderHandle folder = plat::kInvalidFolder;
  const char* name = nullptr;
  uint64_t size = 0;
  uint32_t blocks = 0;
  const ArcEntry* pair = nullptr;
  std::vector<WorkResult> results;      // one per job
  std::unique_ptr<BlockedFile> blocked;  // while a file made in blocks is made
};

// How a file's commit ends, each run its own way: the entry begun for the file ended after
// its new stream (with its line), the old stream `pair` taken as it is stored (into the
// entry begun), or the file's line when it could not be had.
struct FileEnding {
  std::function<void(uint32_t fileSize, uint64_t streamLength)> stored;
  std::function<void(uint32_t fileSize)> reused;
  std::function<void()> notLoaded;
};

class CFileWork {
 public:
  // reuse: the archive whose streams files may take (null for none).
  CFileWork(int level, bool singleStream, CReuseArchive* reuse) : level_(level), singleStream_(singleStream), reuse_(reuse) {}

  // Whether a file of this size is made in blocks, and in how many (0: one call).
  uint32_t BlocksOf(uint64_t size) const;

  // A file read whole: taken as its old stream `pair` (null: none) when that gives it,
  // else compressed in one call; a large one is fed to deflate in pieces, progress told
  // after each. Returns the bytes its result holds.
  uint64_t CompressWhole(plat::FolderHandle folder, const char* name, const ArcEntry* pair, WorkResult& result,
                         const DeflateProgress& progress);
  // Block `block` of a file made in blocks, listed at `size` bytes; with an old stream to
  // compare, block 0 decides first whether it is taken. Returns the bytes its result holds.
  uint64_t CompressBlock(plat::FolderHandle folder, const char* name, uint64_t size, const ArcEntry* pair, BlockedFile& file, uint32_t block,
                         WorkResult& result);
  // On the calling thread: the file read again, at most twice, and stored into the entry
  // the builder has begun, by the rule for the size it has now (in blocks as the jobs
  // would make them). True, with its size and stream length, when it stayed the same
  // while it was read; false (nothing stored) when it changed each time or cannot be read.
  bool CompressAgain(plat::FolderHandle folder, const char* name, CArchiveBuilder& builder, uint32_t* size, uint64_t* length);
  // The jobs of a file (file's folder, name, size, blocks and pair set), at `cost`; makes
  // room for their results.
  JobItem Describe(FileJobs& file, uint64_t cost);
  // On a worker (or the calling thread): job `part` of the file. Returns the bytes its
  // result holds.
  uint64_t Work(FileJobs& file, uint32_t part, const DeflateProgress& progress);
  // On the calling thread, for every part in order: the file's stream stored into the
  // builder, block by block for a file made in blocks, ending as `ending` says; a file
  // found changed while its blocks were read is read again at its last part. False
  // (after ending.notLoaded) when the file could not be had.
  bool Commit(FileJobs& file, uint32_t part, CArchiveBuilder& builder, const FileEnding& ending);
  // A result's stream back to the pool, once stored.
  void GiveBack(WorkResult& result) { streamBuffers_.Give(std::move(result.stream)); }

 private:
  bool DecideReuse(plat::FolderHandle folder, const char* name, uint64_t size, const ArcEntry& pair, BlockedFile& file);
  plat::FileHandle OpenBlocked(plat::FolderHandle folder, const char* name, uint64_t size, BlockedFile& file);
  bool StoreInBlocks(plat::FileHandle file, uint64_t size, CArchiveBuilder& builder, uint64_t* length);
  bool StoreWhole(plat::FileHandle file, uint64_t size, CArchiveBuilder& builder, uint64_t* length);
  bool CommitWhole(FileJobs& file, CArchiveBuilder& builder, const FileEnding& ending);
  bool CommitBlock(FileJobs& file, uint32_t part, CArchiveBuilder& builder, const FileEnding& ending);

  const int level_;
  const bool singleStream_;
  CReuseArchive* reuse_;
  // Each job loads into buffers lent by the pools, so a thread reuses storage it has
  // already faulted in rather than taking a fresh block per file.
  CByteBufferPool fileBuffers_;
  CByteBufferPool streamBuffers_{uint64_t(256) << 20, 1};
};
