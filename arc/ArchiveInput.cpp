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
    uint32_t got = 0;
    if (!plat::ReadFile(static_cast<plat::FileHandle>(file_), bytes_.data + read_, want, &got) || got != want) {
      return false;
    }
    read_ += got;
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

uint32_t CArchiveInput::PlanParts(unsigned threads) {
  uint64_t rest = size_ - read_;
  uint64_t parts = std::min<uint64_t>({uint64_t(std::max(threads, 1u)), std::max<uint64_t>(1, rest / kSmallestPart),
                                       kMostParts});
  parts_ = uint32_t(parts);
  loaded_.reset(new CWatermark[parts_]);
  failed_.assign(parts_, 0);
  return parts_;
}

uint64_t CArchiveInput::PartStart(uint32_t part) const {
  return read_ + (uint64_t(size_) - read_) * part / parts_;
}

uint32_t CArchiveInput::PartOf(uint64_t at) const {
  uint32_t parts = parts_;
  uint32_t part = uint32_t((at - read_) * parts / (uint64_t(size_) - read_));
  // The integer division may land one part off near an edge.
  while (part + 1 < parts && PartStart(part + 1) <= at) part += 1;
  while (part > 0 && PartStart(part) > at) part -= 1;
  return part;
}

bool CArchiveInput::ReadPart(uint32_t part) {
  const uint64_t start = PartStart(part);
  const uint64_t end = PartStart(part + 1);
  bool ok = open_;
  uint64_t done = start;
  while (ok && done < end) {
    uint32_t want = uint32_t(std::min<uint64_t>(kReadPiece, end - done));
    uint32_t got = 0;
    ok = plat::ReadFileAt(static_cast<plat::FileHandle>(file_), done, bytes_.data + done, want, &got) && got == want;
    if (ok) {
      done += got;
      loaded_[part].Raise(done - start);
    }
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
  for (uint32_t part = PartOf(begin); part < parts_ && PartStart(part) < end; ++part) {
    uint64_t need = std::min(end, PartStart(part + 1)) - PartStart(part);
    if (loaded_[part].WaitFor(need) < need) return false;
  }
  return true;
}

bool CArchiveInput::FinishRead() {
  CloseFile();
  for (uint8_t failed : failed_) {
    if (failed != 0) return false;
  }
  return true;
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
