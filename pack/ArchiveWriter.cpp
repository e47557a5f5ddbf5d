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
size_t FolderLength(const char* path) {
  size_t end = 0;
  for (size_t i = 0; path[i] != 0; ++i) {
    if (path[i] == '\\' || path[i] == '/' || (i == 1 && path[i] == ':')) end = i + 1;
  }
  return end;
}

}  // namespace

CArchiveWriter::~CArchiveWriter() { Abandon(); }

void CArchiveWriter::Open(const char* outputPath, uint32_t plannedEntries) {
  mode_ = Mode::Failed;
  if (!staging_.ReserveDiscarding(kStagingSize)) OutOfMemory();
  target_.Assign(plat::ResolveLink(outputPath).c_str());
  // A device (NUL, /dev/null) is known by the path as the user named it: on Windows a
  // device name below a folder held open would be a file of that name.
  plat::PathKind named = plat::KindOf(target_.c_str());
  if (named == plat::PathKind::Folder) return;
  if (named == plat::PathKind::Other) {
    mode_ = Mode::Memory;
    return;
  }
  size_t folderLength = FolderLength(target_.c_str());
  targetName_.assign(target_.c_str() + folderLength);
  std::string folder(target_.c_str(), folderLength);
  folder_ = plat::OpenFolder(folder.empty() ? "." : folder.c_str());
  if (folder_ == plat::kInvalidFolder || targetName_.empty()) return;

  plat::NameInfo info;
  plat::InspectAt(folder_, targetName_.c_str(), &info);
  if (info.kind == plat::PathKind::Folder || info.kind == plat::PathKind::Other) return;
  if (info.kind == plat::PathKind::Regular && info.readOnly) return;
  if (!OpenTemp(temp_, tempSlot_)) return;
  mode_ = Mode::TempFile;
  reservedBlock_ = ArcHeaderBlockSize(std::min(plannedEntries, kArcMaxEntries));
  PutZeros(reservedBlock_);
}

bool CArchiveWriter::OpenTemp(std::string& name, int& slot) {
  file_ = plat::CreateTemporaryAt(folder_, &name);
  broken_ = false;
  if (file_ == plat::kInvalidHandle) {
    name.clear();
    return false;
  }
  // A moment between the making and the registering is no worse than a crash there; a
  // registration that cannot be had (every slot taken) leaves the file to the normal
  // clean-up of a failed run.
  slot = plat::RegisterCleanupFile(folder_, name.c_str(), file_);
  return true;
}

void CArchiveWriter::RemoveTemp(std::string& name, int& slot, plat::FileHandle& file) {
  // The handle comes back from the registration, unless the interrupt handler has it.
  plat::FileHandle owned = slot >= 0 ? plat::UnregisterCleanupFile(slot) : file;
  if (owned != plat::kInvalidHandle) {
    if (!name.empty()) {
      plat::DiscardFile(owned, folder_, name.c_str());
    } else {
      plat::CloseFile(owned);
    }
  }
  file = plat::kInvalidHandle;
  slot = -1;
  name.clear();
}

void CArchiveWriter::Fail() { broken_ = true; }

void CArchiveWriter::Abandon() {
  if (mode_ == Mode::Memory && file_ != plat::kInvalidHandle) plat::CloseFile(file_);
  if (mode_ == Mode::Memory) file_ = plat::kInvalidHandle;
  RemoveTemp(temp_, tempSlot_, file_);
  RemoveTemp(previous_, previousSlot_, previousFile_);
  if (folder_ != plat::kInvalidFolder) plat::CloseFolder(folder_);
  folder_ = plat::kInvalidFolder;
  held_.clear();
  staging_.Release();
  staged_ = 0;
  mode_ = Mode::Failed;
}

void CArchiveWriter::WriteOut(const uint8_t* bytes, size_t n) {
  if (Writing() && !plat::WriteAll(file_, bytes, uint32_t(n))) Fail();
}

void CArchiveWriter::Flush() {
  if (staged_ != 0) WriteOut(staging_.data, staged_);
  staged_ = 0;
}

void CArchiveWriter::Put(const uint8_t* bytes, size_t n) {
  if (!Writing()) return;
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
  while (n > 0 && Writing()) {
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
    if (Writing() && !plat::CutFile(file_, reservedBlock_ + dataSize)) Fail();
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
// the streams of the first one after it, read back through the first one's handle, and
// makes it the one to put in place.
bool CArchiveWriter::CopyIntoSmallerHeaderBlock(const ArcEntry* entries, uint32_t n) {
  previous_ = std::move(temp_);
  previousSlot_ = tempSlot_;
  previousFile_ = file_;
  temp_.clear();
  tempSlot_ = -1;
  file_ = plat::kInvalidHandle;
  if (!OpenTemp(temp_, tempSlot_)) return false;
  PutHeaderBlock(entries, n, true);
  uint64_t at = reservedBlock_;
  uint64_t left = dataSize_;
  while (Writing() && left > 0) {
    uint32_t want = uint32_t(std::min<uint64_t>(left, kStagingSize));
    if (!plat::ReadRange(previousFile_, at, staging_.data, want)) return false;
    WriteOut(staging_.data, want);
    at += want;
    left -= want;
  }
  if (!Writing()) return false;
  RemoveTemp(previous_, previousSlot_, previousFile_);
  return true;
}

bool CArchiveWriter::Finish(const ArcEntry* entries, uint32_t n) {
  bool written = false;
  if (mode_ == Mode::Memory) {
    file_ = plat::OpenFile(target_.c_str(), {plat::Access::Write, plat::Create::Truncate});
    broken_ = file_ == plat::kInvalidHandle;
    PutHeaderBlock(entries, n, true);
    // A failed write marks the writer broken and the rest is passed over; the pieces stay.
    for (const CByteBuffer& piece : held_) WriteOut(piece.data, piece.size);
    written = Writing();
  } else if (mode_ == Mode::TempFile) {
    Flush();
    if (ArcHeaderBlockSize(n) == reservedBlock_) {
      // The set-aside room is zero already: the header and table go over its start.
      ArcHeader header = {kArcMagic, kArcVersion, uint16_t(n)};
      if (!Writing() || !plat::WriteAllAt(file_, 0, &header, sizeof header) ||
          !plat::WriteAllAt(file_, sizeof header, entries, uint32_t(n * sizeof(ArcEntry)))) {
        Fail();
      }
    } else if (Writing() && !CopyIntoSmallerHeaderBlock(entries, n)) {
      Fail();
    }
    if (Writing()) {
      written = plat::PutInPlace(file_, folder_, temp_.c_str(), targetName_.c_str(), true);
      // Once in place it is the archive: nothing is left to remove. (Should the rename
      // have failed, discarding removes the file only while the name still leads to it.)
      if (written) temp_.clear();
    }
  }
  Abandon();
  return written;
}
