#include "pack/ArchiveWriter.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "support/FileHelpers.h"
#include "support/Report.h"

namespace {

// Small streams are gathered into writes of this size; larger ones go out directly.
constexpr uint32_t kStagingSize = uint32_t(1) << 20;
// Streams held for a device are gathered into pieces this large: above the size from
// which the C runtimes take blocks straight from the system (32 MB at most for
// glibc), so untouched parts of a piece cost no memory.
constexpr uint32_t kPieceSize = uint32_t(34) << 20;

// The part of path up to and including its last separator (empty for a bare name; a
// drive such as C: stays, so that C:x.arc keeps its temporary file on that drive).
void FolderOf(const char* path, CPathBuffer& folder) {
  size_t end = 0;
  for (size_t i = 0; path[i] != 0; ++i) {
    if (path[i] == '\\' || path[i] == '/' || (i == 1 && path[i] == ':')) end = i + 1;
  }
  folder.Assign(path);
  folder.Truncate(uint32_t(end));
}

}  // namespace

CArchiveWriter::~CArchiveWriter() { Abandon(); }

void CArchiveWriter::Open(const char* outputPath, uint32_t plannedEntries) {
  mode_ = Mode::Failed;
  if (!staging_.ReserveDiscarding(kStagingSize)) OutOfMemory();
  target_.Assign(plat::ResolveLink(outputPath).c_str());
  FolderOf(target_.c_str(), folder_);

  plat::PathKind kind = plat::KindOf(target_.c_str());
  if (kind == plat::PathKind::Folder) return;
  if (kind == plat::PathKind::Other) {
    mode_ = Mode::Memory;
    return;
  }
  if (kind == plat::PathKind::Regular && plat::IsReadOnly(target_.c_str())) return;
  if (!OpenTemp(temp_, tempSlot_)) return;
  mode_ = Mode::TempFile;
  reservedBlock_ = ArcHeaderBlockSize(std::min(plannedEntries, kArcMaxEntries));
  PutZeros(reservedBlock_);
}

bool CArchiveWriter::OpenTemp(CPathBuffer& path, int& slot) {
  uint64_t seed = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                  uint64_t(reinterpret_cast<uintptr_t>(&path));
  const plat::OpenMode fresh = {plat::Access::Write, plat::Create::New, false, true};
  for (int attempt = 0; attempt < 100; ++attempt) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    FormatTo(&path, "%s~arc%08x.tmp", folder_.c_str(), unsigned(seed >> 32));
    // Registered before it exists, so that no moment leaves it behind.
    slot = plat::RegisterCleanupFile(path.c_str());
    file_ = plat::OpenFile(path.c_str(), fresh);
    if (file_ != plat::kInvalidHandle) {
      plat::SetCleanupHandle(slot, file_);
      fileSlot_ = slot;
      return true;
    }
    plat::UnregisterCleanupFile(slot);
    slot = -1;
    // Only a name that is taken is worth another try.
    if (plat::KindOf(path.c_str(), false) == plat::PathKind::Missing) break;
  }
  path.Truncate(0);
  return false;
}

void CArchiveWriter::RemoveTemp(CPathBuffer& path, int& slot) {
  if (path.length != 0) plat::RemoveFile(path.c_str());
  plat::UnregisterCleanupFile(slot);
  slot = -1;
  path.Truncate(0);
}

void CArchiveWriter::CloseOutput() {
  // A temporary file's handle belongs to its registration, which may have closed it.
  if (fileSlot_ >= 0) {
    plat::CloseCleanupHandle(fileSlot_);
  } else if (file_ != plat::kInvalidHandle) {
    plat::CloseFile(file_);
  }
  fileSlot_ = -1;
  file_ = plat::kInvalidHandle;
}

void CArchiveWriter::Fail() {
  CloseOutput();
  mode_ = Mode::Failed;
}

void CArchiveWriter::Abandon() {
  CloseOutput();
  RemoveTemp(temp_, tempSlot_);
  RemoveTemp(previous_, previousSlot_);
  held_.clear();
  staging_.Release();
  staged_ = 0;
  mode_ = Mode::Failed;
}

void CArchiveWriter::WriteOut(const uint8_t* bytes, size_t n) {
  if (file_ == plat::kInvalidHandle) return;
  uint32_t done = 0;
  plat::WriteFile(file_, bytes, uint32_t(n), &done);
  // Judged by the count alone, as every whole-file write is.
  if (done != n) Fail();
}

void CArchiveWriter::Flush() {
  if (staged_ != 0) WriteOut(staging_.data, staged_);
  staged_ = 0;
}

void CArchiveWriter::Put(const uint8_t* bytes, size_t n) {
  if (file_ == plat::kInvalidHandle) return;
  if (n >= kStagingSize) {
    Flush();
    WriteOut(bytes, n);
    return;
  }
  if (kStagingSize - staged_ < n) Flush();
  std::memcpy(staging_.data + staged_, bytes, n);
  staged_ += n;
}

void CArchiveWriter::PutZeros(uint64_t n) {
  while (n > 0 && file_ != plat::kInvalidHandle) {
    size_t k = size_t(std::min<uint64_t>(n, kStagingSize - staged_));
    std::memset(staging_.data + staged_, 0, k);
    staged_ += k;
    n -= k;
    if (staged_ == kStagingSize) Flush();
  }
}

void CArchiveWriter::Add(const uint8_t* bytes, uint32_t size) {
  dataSize_ += size;
  if (mode_ == Mode::TempFile) {
    Put(bytes, size);
  } else if (mode_ == Mode::Memory) {
    if (held_.empty() || held_.back().capacity - held_.back().size < size) {
      CByteBuffer piece(1);
      if (!piece.ReserveDiscarding(std::max(size, kPieceSize))) OutOfMemory();
      held_.push_back(std::move(piece));
    }
    CByteBuffer& piece = held_.back();
    std::memcpy(piece.data + piece.size, bytes, size);
    piece.size += size;
  }
}

void CArchiveWriter::Rewind(uint64_t dataSize) {
  if (dataSize >= dataSize_) return;
  uint64_t drop = dataSize_ - dataSize;
  dataSize_ = dataSize;
  if (mode_ == Mode::TempFile) {
    // The staging area holds the last bytes put, whatever they are.
    if (drop <= staged_) {
      staged_ -= size_t(drop);
      return;
    }
    staged_ = 0;
    if (file_ != plat::kInvalidHandle &&
        !(plat::SeekFile(file_, reservedBlock_ + dataSize) && plat::SetFileEnd(file_))) {
      Fail();
    }
  } else if (mode_ == Mode::Memory) {
    while (drop > 0 && !held_.empty()) {
      CByteBuffer& piece = held_.back();
      uint32_t k = uint32_t(std::min<uint64_t>(drop, piece.size));
      piece.size -= k;
      drop -= k;
      if (piece.size == 0) held_.pop_back();
    }
  }
}

// The header and table, and with withPadding the zeros up to the data area.
void CArchiveWriter::PutHeaderBlock(const ArcEntry* entries, uint32_t n, bool withPadding) {
  ArcHeader header = {kArcMagic, kArcVersion, uint16_t(n)};
  Put(reinterpret_cast<const uint8_t*>(&header), sizeof header);
  Put(reinterpret_cast<const uint8_t*>(entries), size_t(n) * sizeof(ArcEntry));
  if (withPadding) PutZeros(ArcHeaderBlockSize(n) - sizeof header - uint64_t(n) * sizeof(ArcEntry));
  Flush();
}

// Writes a second temporary file with the header block the final count needs and
// the streams of the first one after it, and makes it the one to put in place.
bool CArchiveWriter::CopyIntoSmallerHeaderBlock(const ArcEntry* entries, uint32_t n) {
  CloseOutput();
  previous_.Assign(temp_.c_str());
  previousSlot_ = tempSlot_;
  temp_.Truncate(0);
  tempSlot_ = -1;
  if (!OpenTemp(temp_, tempSlot_)) return false;
  PutHeaderBlock(entries, n, true);
  plat::FileHandle source = OpenFile(previous_.c_str(), "r");
  if (source == plat::kInvalidHandle) return false;
  uint64_t skip = reservedBlock_;
  uint64_t left = dataSize_;
  while (file_ != plat::kInvalidHandle && (skip > 0 || left > 0)) {
    uint32_t want = uint32_t(std::min<uint64_t>(skip > 0 ? skip : left, kStagingSize));
    uint32_t got = 0;
    plat::ReadFile(source, staging_.data, want, &got);
    if (got != want) break;
    if (skip > 0) {
      skip -= got;
    } else {
      WriteOut(staging_.data, got);
      left -= got;
    }
  }
  plat::CloseFile(source);
  if (file_ == plat::kInvalidHandle || left > 0) return false;
  RemoveTemp(previous_, previousSlot_);
  return true;
}

bool CArchiveWriter::Finish(const ArcEntry* entries, uint32_t n) {
  bool written = false;
  if (mode_ == Mode::Memory) {
    file_ = OpenFile(target_.c_str(), "w");
    PutHeaderBlock(entries, n, true);
    // A failed write closes the file and the rest is passed over; the pieces stay.
    for (const CByteBuffer& piece : held_) WriteOut(piece.data, piece.size);
    written = file_ != plat::kInvalidHandle;
  } else if (mode_ == Mode::TempFile) {
    Flush();
    if (ArcHeaderBlockSize(n) == reservedBlock_) {
      // The set-aside room is zero already: the header and table go over its start.
      if (file_ != plat::kInvalidHandle && plat::SeekFile(file_, 0)) {
        PutHeaderBlock(entries, n, false);
      } else {
        Fail();
      }
    } else if (file_ != plat::kInvalidHandle && !CopyIntoSmallerHeaderBlock(entries, n)) {
      Fail();
    }
    if (file_ != plat::kInvalidHandle) {
      CloseOutput();
      written = plat::ReplaceFile(temp_.c_str(), target_.c_str());
      // Once in place it is the archive: nothing is left to remove.
      if (written) {
        temp_.Truncate(0);
        plat::UnregisterCleanupFile(tempSlot_);
        tempSlot_ = -1;
      }
    }
  }
  CloseOutput();
  Abandon();
  return written;
}
