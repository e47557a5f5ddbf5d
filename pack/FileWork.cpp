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
