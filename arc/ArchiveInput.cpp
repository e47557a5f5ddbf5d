#include "arc/ArchiveInput.h"

#include <algorithm>
#include <cstring>

#include "arc/ArcReader.h"
#include "platform/Platform.h"

namespace {

// The rest of the archive is read in pieces of this size, each available at once.
constexpr uint64_t kReadPiece = uint64_t(8) << 20;
// A part is at least this large: smaller ones cost more in hand-overs than they save.
constexpr uint64_t kSmallestPart = uint64_t(16) << 20;
constexpr uint32_t kMostParts = 64;

}  // namespace

CArchiveInput::~CArchiveInput() { CloseFile(); }

void CArchiveInput::CloseFile() {
  if (open_) plat::CloseFile(static_cast<plat::FileHandle>(file_));
  open_ = false;
  file_ = nullptr;
}

// Reads the file up to `end` bytes (at most its size); false on an error or a short read.
bool CArchiveInput::ReadUpTo(uint64_t end) {
  end = std::min<uint64_t>(end, size_);
  while (read_ < end) {
    uint32_t want = uint32_t(std::min<uint64_t>(kReadPiece, end - read_));
    if (!plat::ReadAll(static_cast<plat::FileHandle>(file_), bytes_.data + read_, want)) return false;
    read_ += want;
  }
  return true;
}

ArcReadStatus CArchiveInput::Open(const char* path) {
  plat::FileHandle file = plat::OpenFile(path, {plat::Access::Read, plat::Create::Existing});
  uint64_t size = 0;
  // Sizes are 32-bit throughout, so a file of 4 GiB or more cannot be held.
  bool ok = file != plat::kInvalidHandle && plat::FileSize(file, &size) && size <= 0xFFFFFFFFull &&
            bytes_.ReserveDiscarding(uint32_t(size));
  if (file != plat::kInvalidHandle) {
    file_ = file;
    open_ = true;
    snapshotTaken_ = plat::SnapshotOf(file, &snapshot_);
  }
  if (!ok) {
    CloseFile();
    return ArcReadStatus::NotLoaded;
  }
  size_ = uint32_t(size);
  bytes_.size = size_;
  // The header, then the table it announces.
  if (!ReadUpTo(sizeof(ArcHeader))) {
    CloseFile();
    return ArcReadStatus::NotLoaded;
  }
  ArcReadStatus status = ReadArcTable(ArcBytes(bytes_.data, uint32_t(read_)), header_, entries_);
  if (status == ArcReadStatus::ShortTable && read_ == sizeof(ArcHeader)) {
    if (!ReadUpTo(sizeof(ArcHeader) + uint64_t(sizeof(ArcEntry)) * header_.entryCount)) {
      CloseFile();
      return ArcReadStatus::NotLoaded;
    }
    status = ReadArcTable(ArcBytes(bytes_.data, uint32_t(read_)), header_, entries_);
  }
  if (status == ArcReadStatus::Ok) return status;
  // A file that is no archive still has to be read whole first: one that cannot be
  // read is told as that, whatever its first bytes say.
  return ReadRest() ? status : ArcReadStatus::NotLoaded;
}

void CArchiveInput::ReadOnly(const std::vector<uint32_t>& entries) {
  selected_ = true;
  ranges_.clear();
  for (uint32_t i : entries) {
    const ArcEntry& entry = entries_[i];
    // The header and table are in already; what lies past the file is not there to read.
    uint64_t begin = std::max<uint64_t>(entry.offset, read_);
    uint64_t end = std::min<uint64_t>(uint64_t(entry.offset) + entry.compressedSize, size_);
    if (begin < end) ranges_.push_back({begin, end});
  }
  std::sort(ranges_.begin(), ranges_.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
  std::vector<Range> merged;
  for (const Range& range : ranges_) {
    if (!merged.empty() && range.begin <= merged.back().end) {
      merged.back().end = std::max(merged.back().end, range.end);
    } else {
      merged.push_back(range);
    }
  }
  ranges_ = std::move(merged);
}

uint32_t CArchiveInput::PlanParts(unsigned threads) {
  if (!selected_) ranges_ = {{read_, size_}};
  uint64_t total = 0;
  for (const Range& range : ranges_) total += range.end - range.begin;
  uint64_t parts =
      std::min<uint64_t>({uint64_t(std::max(threads, 1u)), std::max<uint64_t>(1, total / kSmallestPart), kMostParts});
  partStart_.resize(size_t(parts) + 1);
  for (uint64_t p = 0; p <= parts; ++p) partStart_[size_t(p)] = total * p / parts;
  loaded_.reset(new CWatermark[size_t(parts)]);
  failed_.assign(size_t(parts), 0);
  return uint32_t(parts);
}

bool CArchiveInput::ReadPart(uint32_t part) {
  const uint64_t first = partStart_[part];
  const uint64_t last = partStart_[part + 1];
  bool ok = open_;
  // Walk the ranges, counting their bytes, and read those of this part in pieces.
  uint64_t counted = 0;
  for (size_t r = 0; ok && r < ranges_.size() && counted < last; ++r) {
    const Range& range = ranges_[r];
    const uint64_t length = range.end - range.begin;
    const uint64_t from = std::max(first, counted);
    const uint64_t to = std::min(last, counted + length);
    for (uint64_t at = from; ok && at < to;) {
      uint64_t offset = range.begin + (at - counted);
      uint32_t want = uint32_t(std::min<uint64_t>(kReadPiece, to - at));
      ok = plat::ReadRange(static_cast<plat::FileHandle>(file_), offset, bytes_.data + offset, want);
      if (!ok) break;
      at += want;
      loaded_[part].Raise(offset + want);
    }
    counted += length;
  }
  failed_[part] = ok ? 0 : 1;
  loaded_[part].Close();
  return ok;
}

bool CArchiveInput::WaitForRange(uint64_t begin, uint64_t end) {
  // The header and table are in since Open.
  begin = std::max(begin, read_);
  end = std::min<uint64_t>(end, size_);
  if (begin >= end) return true;
  // The part that reads each range byte, by the file offset where each part ends.
  uint64_t counted = 0;
  size_t part = 0;
  for (const Range& range : ranges_) {
    const uint64_t length = range.end - range.begin;
    if (range.end > begin && range.begin < end) {
      // The bytes of this range that are needed, and the parts that read them.
      uint64_t from = counted + (std::max(begin, range.begin) - range.begin);
      uint64_t to = counted + (std::min(end, range.end) - range.begin);
      while (part + 1 < PartCount() && partStart_[part + 1] <= from) ++part;
      for (size_t p = part; p < PartCount() && partStart_[p] < to; ++p) {
        uint64_t lastByte = std::min(to, partStart_[p + 1]);  // exclusive, in range bytes
        uint64_t needOffset = range.begin + (lastByte - counted);
        if (loaded_[p].WaitFor(needOffset) < needOffset) return false;
      }
    }
    counted += length;
  }
  return true;
}

bool CArchiveInput::FinishRead() {
  if (!keepOpen_) CloseFile();
  for (uint8_t failed : failed_) {
    if (failed != 0) return false;
  }
  return true;
}

bool CArchiveInput::CloseUnchanged() {
  plat::FileSnapshot now;
  bool same = open_ && snapshotTaken_ && plat::SnapshotOf(static_cast<plat::FileHandle>(file_), &now) && now == snapshot_;
  CloseFile();
  return same;
}

bool CArchiveInput::ReadRest() {
  PlanParts(1);
  ReadPart(0);
  return FinishRead();
}

JobPrelude ReadingPrelude(CArchiveInput& archive, std::function<bool(bool whole)> afterwards) {
  JobPrelude prelude;
  prelude.cost = archive.Size();
  prelude.parts = [&archive](unsigned threads) { return archive.PlanParts(threads); };
  prelude.read = [&archive](uint32_t part) { archive.ReadPart(part); };
  prelude.finish = [&archive, afterwards = std::move(afterwards)] { return afterwards(archive.FinishRead()); };
  return prelude;
}
