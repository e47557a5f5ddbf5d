#include "pack/FileWork.h"

#include <algorithm>

#include "support/FileHelpers.h"
#include "support/Report.h"

namespace {

constexpr uint64_t kMaxStreamSize = 0xFFFFFFFFull;
constexpr plat::OpenMode kSourceFile = {plat::Access::Read, plat::Create::Existing, true, true};

}  // namespace

BlockedFile::~BlockedFile() {
  if (handle != plat::kInvalidHandle) plat::CloseFile(handle);
}

bool BlockedFile::Unchanged() const {
  plat::FileSnapshot now;
  return handle != plat::kInvalidHandle && plat::SnapshotOf(handle, &now) && now == snapshot;
}

uint32_t CFileWork::BlocksOf(uint64_t size) const {
  return !singleStream_ && MadeInBlocks(size) && size <= kMaxStreamSize ? StreamBlockCount(size) : 0;
}

uint64_t CFileWork::CompressWhole(plat::FolderHandle folder, const char* name, const ArcEntry* pair, WorkResult& result,
                                  const DeflateProgress& progress) {
  CByteBuffer fileData = fileBuffers_.Take(UINT32_MAX);
  result.loaded = LoadRegularFileAt(folder, name, fileData, true);
  result.fileSize = fileData.size;
  if (result.loaded && pair != nullptr && reuse_->Gives(*pair, fileData.data, fileData.size)) {
    result.reused = true;
  } else if (result.loaded) {
    result.stream = streamBuffers_.Take(uint32_t(std::min<uint64_t>(StreamBound(fileData.size), UINT32_MAX)));
    // A large file is fed to deflate in pieces, so that the progress line moves while
    // it is compressed (the bytes are those of one call).
    result.status = DeflateWhole(level_, fileData.data, fileData.size, result.stream,
                                 MadeInBlocks(fileData.size) ? progress : DeflateProgress());
    if (result.status != StreamStatus::Ok) result.stream.Release();
  }
  fileBuffers_.Give(std::move(fileData));
  return result.stream.capacity;
}

// The first job of a large file with an old stream: whether that stream gives the file,
// from the file loaded whole (and let go again). False when it does not, or the file is
// not what the listing saw (then marked changed).
bool CFileWork::DecideReuse(plat::FolderHandle folder, const char* name, uint64_t size, const ArcEntry& pair, BlockedFile& file) {
  CByteBuffer whole;
  if (!LoadRegularFileAt(folder, name, whole, true) || whole.size != size) {
    file.changed = true;
    return false;
  }
  return reuse_->Gives(pair, whole.data, whole.size);
}

// The handle the blocks of a file are read through, opened by the first job to ask, or
// none when the file cannot be opened or no longer has its listed size.
plat::FileHandle CFileWork::OpenBlocked(plat::FolderHandle folder, const char* name, uint64_t size, BlockedFile& file) {
  std::lock_guard<std::mutex> lock(file.mutex);
  if (!file.opened) {
    file.opened = true;
    file.handle = plat::OpenFileAt(folder, name, kSourceFile);
    if (file.handle == plat::kInvalidHandle || !plat::SnapshotOf(file.handle, &file.snapshot) ||
        file.snapshot.size != size) {
      file.changed = true;
    }
  }
  return file.changed ? plat::kInvalidHandle : file.handle;
}

uint64_t CFileWork::CompressBlock(plat::FolderHandle folder, const char* name, uint64_t size, const ArcEntry* pair, BlockedFile& file,
                                  uint32_t block, WorkResult& result) {
  // With an old stream the first job decides, and the others go out only after it.
  if (block == 0 && pair != nullptr) file.reused = DecideReuse(folder, name, size, *pair, file);
  if (file.reused) return 0;
  plat::FileHandle handle = OpenBlocked(folder, name, size, file);
  if (handle == plat::kInvalidHandle) return 0;
  // The block and the 32 KiB before it, read into a buffer lent by the pool.
  const uint32_t length = BlockWindowLength(size, block);
  CByteBuffer window = fileBuffers_.Take(length);
  if (!window.ReserveDiscarding(length)) OutOfMemory();
  if (!plat::ReadRange(handle, BlockWindowOffset(block), window.data, length)) {
    file.changed = true;
  } else {
    result.stream = streamBuffers_.Take(BlockBound(kStreamBlockSize));
    result.status = DeflateBlockWindow(level_, window.data, size, block, result.stream, &result.adler);
    if (result.status != StreamStatus::Ok) result.stream.Release();
    result.loaded = true;
  }
  fileBuffers_.Give(std::move(window));
  return result.stream.capacity;
}

bool CFileWork::CompressAgain(plat::FolderHandle folder, const char* name, CArchiveBuilder& builder, uint32_t* size, uint64_t* length) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    plat::FileHandle file = plat::OpenFileAt(folder, name, kSourceFile);
    if (file == plat::kInvalidHandle) return false;
    plat::FileSnapshot before;
    plat::FileSnapshot after;
    bool known = plat::SnapshotOf(file, &before);
    builder.BeginEntry();
    bool made = false;
    if (known && before.size <= kMaxStreamSize) {
      made = BlocksOf(before.size) != 0 ? StoreInBlocks(file, before.size, builder, length)
                                        : StoreWhole(file, before.size, builder, length);
    }
    bool same = made && plat::SnapshotOf(file, &after) && after == before;
    plat::CloseFile(file);
    if (same) {
      *size = uint32_t(before.size);
      return true;
    }
    // Taken back: what another try stores follows the entries before it.
    builder.TakeBackEntry();
    if (!known) return false;
  }
  return false;
}

// The stream of a file of `size` bytes read through `file` in blocks, stored as it is
// made; *length is its length. False when a block cannot be read whole.
bool CFileWork::StoreInBlocks(plat::FileHandle file, uint64_t size, CArchiveBuilder& builder, uint64_t* length) {
  CBlockedStream stream(level_, size);
  builder.Store(stream.Header(), CBlockedStream::kHeaderSize);
  CByteBuffer window(1);
  CByteBuffer output(1);
  for (uint32_t block = 0; block < stream.BlockCount(); ++block) {
    const uint32_t want = BlockWindowLength(size, block);
    if (!window.ReserveDiscarding(want)) OutOfMemory();
    if (!plat::ReadRange(file, BlockWindowOffset(block), window.data, want)) return false;
    uint32_t adler = 1;
    StreamStatus status = DeflateBlockWindow(level_, window.data, size, block, output, &adler);
    if (status == StreamStatus::NoMemory) OutOfMemory();
    if (status != StreamStatus::Ok) return false;
    builder.Store(output.data, output.size);
    stream.AddBlock(output.size, adler);
  }
  builder.Store(stream.Trailer(), CBlockedStream::kTrailerSize);
  *length = stream.Length();
  return true;
}

// The one-call stream of a file of `size` bytes read whole through `file`, stored;
// *length is its length (past 32 bits for one that no entry can hold, which stores
// nothing). False when the file cannot be read whole.
bool CFileWork::StoreWhole(plat::FileHandle file, uint64_t size, CArchiveBuilder& builder, uint64_t* length) {
  CByteBuffer fileData(1);
  if (!fileData.ReserveDiscarding(uint32_t(size))) OutOfMemory();
  if (!plat::ReadAll(file, fileData.data, uint32_t(size))) return false;
  CByteBuffer stream(1);
  StreamStatus status = DeflateWhole(level_, fileData.data, uint32_t(size), stream);
  if (status == StreamStatus::NoMemory) OutOfMemory();
  if (status == StreamStatus::TooLarge) {
    *length = kMaxStreamSize + 1;
    return true;
  }
  builder.Store(stream.data, stream.size);
  *length = stream.size;
  return true;
}

// ---- A file's jobs and commits ----

JobItem CFileWork::Describe(FileJobs& file, uint64_t cost) {
  JobItem job;
  job.cost = cost;
  if (file.blocks == 0) {
    // The file and its stream area, while it is worked on (nothing for a file too large
    // to be loaded at all).
    job.jobBytes = file.size <= 0xFFFFFFFFull ? file.size + StreamBound(file.size) : 0;
    file.results.resize(1);
    return job;
  }
  // A block's window and its output area; a file compared with an old stream is held
  // whole by its first job while it is compared.
  job.jobs = file.blocks;
  job.jobBytes = uint64_t(kStreamDictionarySize) + kStreamBlockSize + BlockBound(kStreamBlockSize);
  job.holdBytes = file.pair != nullptr ? file.size : 0;
  job.firstDecides = file.pair != nullptr;
  file.results.resize(file.blocks);
  file.blocked = std::make_unique<BlockedFile>(level_, file.size);
  return job;
}

uint64_t CFileWork::Work(FileJobs& file, uint32_t part, const DeflateProgress& progress) {
  if (file.blocks != 0) {
    return CompressBlock(file.folder, file.name, file.size, file.pair, *file.blocked, part, file.results[part]);
  }
  return CompressWhole(file.folder, file.name, file.pair, file.results[0], progress);
}

bool CFileWork::Commit(FileJobs& file, uint32_t part, CArchiveBuilder& builder, const FileEnding& ending) {
  return file.blocks == 0 ? CommitWhole(file, builder, ending) : CommitBlock(file, part, builder, ending);
}

// A file made in one job: its stream, or the old stream it takes.
bool CFileWork::CommitWhole(FileJobs& file, CArchiveBuilder& builder, const FileEnding& ending) {
  WorkResult& result = file.results[0];
  if (!result.loaded) {
    ending.notLoaded();
    return false;
  }
  builder.BeginEntry();
  if (result.reused) {
    ending.reused(result.fileSize);
    return true;
  }
  if (result.status == StreamStatus::NoMemory) OutOfMemory();
  // A stream too large for any entry is stored as nothing, and stops the archive.
  const bool tooLarge = result.status == StreamStatus::TooLarge;
  if (!tooLarge) builder.Store(result.stream.data, result.stream.size);
  ending.stored(result.fileSize, tooLarge ? uint64_t(1) << 32 : result.stream.size);
  GiveBack(result);
  return true;
}

// One block of a file made in blocks; the last one ends the entry, once the file is
// found to be the same as when its first block was read.
bool CFileWork::CommitBlock(FileJobs& file, uint32_t part, CArchiveBuilder& builder, const FileEnding& ending) {
  BlockedFile& blocked = *file.blocked;
  WorkResult& result = file.results[part];
  const bool last = part + 1 == file.blocks;
  bool had = true;
  if (part == 0 && !blocked.reused) {
    builder.BeginEntry();
    if (result.loaded) builder.Store(blocked.stream.Header(), CBlockedStream::kHeaderSize);
  }
  if (blocked.reused) {
    if (last) {
      builder.BeginEntry();
      ending.reused(uint32_t(file.size));
    }
  } else if (!blocked.givenUp && result.loaded && (!last || blocked.Unchanged())) {
    // The block's stream after the ones before it, and after the last the trailer.
    if (result.status == StreamStatus::NoMemory) OutOfMemory();
    builder.Store(result.stream.data, result.stream.size);
    blocked.stream.AddBlock(result.stream.size, result.adler);
    GiveBack(result);
    if (last) {
      builder.Store(blocked.stream.Trailer(), CBlockedStream::kTrailerSize);
      ending.stored(uint32_t(file.size), blocked.stream.Length());
    }
  } else {
    // The file was not what the listing saw, or changed while it was read (another
    // program wrote it): the blocks already stored are taken back, and the last part
    // reads it again on this thread (rare, so its time is no concern).
    if (!blocked.givenUp) {
      blocked.givenUp = true;
      builder.TakeBackEntry();
    }
    GiveBack(result);
    if (last) {
      uint32_t size = 0;
      uint64_t length = 0;
      had = CompressAgain(file.folder, file.name, builder, &size, &length);
      if (had) {
        ending.stored(size, length);
      } else {
        ending.notLoaded();
      }
    }
  }
  if (last) file.blocked.reset();
  return had;
}
