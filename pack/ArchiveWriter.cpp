#include "pack/ArchiveWriter.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "support/FileHelpers.h"

namespace {

// Small streams are gathered into writes of this size; larger ones go out directly.
constexpr size_t kStagingSize = size_t(1) << 20;
// Streams held for a device are gathered into pieces this large: above the size from
// which the C runtimes take blocks straight from the system (32 MB at most for
// glibc), so untouched parts of a piece cost no memory.
constexpr size_t kPieceSize = size_t(34) << 20;

}  // namespace

CArchiveWriter::CArchiveWriter() : cleanup_{&CArchiveWriter::CleanUpForExit, this} {}

CArchiveWriter::~CArchiveWriter() { Abandon(); }

void CArchiveWriter::CleanUpForExit(void* self) { static_cast<CArchiveWriter*>(self)->RemoveTemps(); }

void CArchiveWriter::Open(const char* outputPath, uint32_t plannedEntries) {
  mode_ = Mode::Failed;
  if (!staging_.Allocate(kStagingSize)) OutOfMemory();
  target_.Reserve(32768);
  if (!plat::ResolveLink(outputPath, target_.data, target_.capacity)) return;
  target_.length = uint32_t(std::strlen(target_.data));

  plat::PathKind kind = plat::GetPathKind(target_.c_str());
  if (kind == plat::PathKind::Directory) return;
  if (kind == plat::PathKind::Other) {
    mode_ = Mode::Memory;
    return;
  }
  if (kind == plat::PathKind::Regular && !plat::IsWritable(target_.c_str())) return;
  if (!OpenTemp()) return;
  mode_ = Mode::TempFile;
  reservedBlock_ = ArcHeaderBlockSize(std::min(plannedEntries, kArcMaxEntries));
  PutZeros(reservedBlock_);
}

// Creates a file beside the target under a name nothing else uses, as temp_.
bool CArchiveWriter::OpenTemp() {
  uint64_t seed = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                  uint64_t(reinterpret_cast<uintptr_t>(this));
  for (int attempt = 0; attempt < 100; ++attempt) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    FormatTo(&temp_, "%s.tmp-%08x", target_.c_str(), unsigned(seed >> 32));
    if (plat::GetPathKind(temp_.c_str()) != plat::PathKind::Missing) continue;
    file_ = OpenFile(temp_.c_str(), "w");
    if (file_ == plat::kInvalidHandle) break;
    // Ending on "Out of memory." must not leave it behind.
    SetOutOfMemoryCleanup(&cleanup_);
    return true;
  }
  temp_.Truncate(0);
  return false;
}

void CArchiveWriter::RemoveTemps() {
  if (file_ != plat::kInvalidHandle) plat::CloseHandle(file_);
  file_ = plat::kInvalidHandle;
  if (temp_.length != 0) plat::DeleteFile(temp_.c_str());
  if (previous_.length != 0) plat::DeleteFile(previous_.c_str());
  temp_.Truncate(0);
  previous_.Truncate(0);
}

void CArchiveWriter::Abandon() {
  SetOutOfMemoryCleanup(nullptr);
  RemoveTemps();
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
  if (done != n) Abandon();
}

void CArchiveWriter::Flush() {
  if (staged_ != 0) WriteOut(staging_.data, staged_);
  staged_ = 0;
}

void CArchiveWriter::Put(const uint8_t* bytes, size_t n) {
  if (n >= kStagingSize) {
    Flush();
    WriteOut(bytes, n);
    return;
  }
  if (kStagingSize - staged_ < n) Flush();
  if (staging_.data == nullptr) return;  // failed meanwhile
  std::memcpy(staging_.data + staged_, bytes, n);
  staged_ += n;
}

void CArchiveWriter::PutZeros(uint64_t n) {
  while (n > 0 && staging_.data != nullptr) {
    size_t k = size_t(std::min<uint64_t>(n, kStagingSize - staged_));
    std::memset(staging_.data + staged_, 0, k);
    staged_ += k;
    n -= k;
    if (staged_ == kStagingSize) Flush();
  }
}

void CArchiveWriter::Add(const uint8_t* stream, uint32_t size) {
  dataSize_ += size;
  if (mode_ == Mode::TempFile) {
    Put(stream, size);
  } else if (mode_ == Mode::Memory) {
    if (held_.empty() || held_.back().block.capacity - held_.back().used < size) {
      Piece piece;
      if (!piece.block.Allocate(std::max<size_t>(size, kPieceSize))) OutOfMemory();
      held_.push_back(std::move(piece));
    }
    Piece& piece = held_.back();
    std::memcpy(piece.block.data + piece.used, stream, size);
    piece.used += size;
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
  plat::CloseHandle(file_);
  file_ = plat::kInvalidHandle;
  previous_.Assign(temp_.c_str());
  if (!OpenTemp()) return false;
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
  plat::CloseHandle(source);
  if (file_ == plat::kInvalidHandle || left > 0) return false;
  plat::DeleteFile(previous_.c_str());
  previous_.Truncate(0);
  return true;
}

bool CArchiveWriter::Finish(const ArcEntry* entries, uint32_t n) {
  if (mode_ == Mode::Memory) {
    file_ = OpenFile(target_.c_str(), "w");
    PutHeaderBlock(entries, n, true);
    for (const Piece& piece : held_) WriteOut(piece.block.data, piece.used);
    bool written = file_ != plat::kInvalidHandle;
    if (written) plat::CloseHandle(file_);
    file_ = plat::kInvalidHandle;
    Abandon();
    return written;
  }
  if (mode_ != Mode::TempFile) return false;

  Flush();
  if (ArcHeaderBlockSize(n) == reservedBlock_) {
    // The set-aside room is zero already: the header and table go over its start.
    if (file_ != plat::kInvalidHandle && plat::SetFilePointer(file_, plat::SeekOrigin::Begin)) {
      PutHeaderBlock(entries, n, false);
    } else {
      Abandon();
    }
  } else if (file_ != plat::kInvalidHandle && !CopyIntoSmallerHeaderBlock(entries, n)) {
    Abandon();
  }
  bool written = file_ != plat::kInvalidHandle;
  if (written) {
    plat::CloseHandle(file_);
    file_ = plat::kInvalidHandle;
    written = plat::ReplaceFile(temp_.c_str(), target_.c_str());
    // Once in place it is the archive: nothing is left to remove.
    if (written) temp_.Truncate(0);
  }
  Abandon();
  return written;
}
