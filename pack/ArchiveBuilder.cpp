#include "pack/ArchiveBuilder.h"

#include <algorithm>
#include <cstring>

#include "platform/Platform.h"
#include "support/Report.h"

void CArchiveBuilder::Open(const char* outputPath, uint32_t plannedEntries) {
  if (!entries_.Reserve(plannedEntries)) OutOfMemory();
  writer_.Open(outputPath, plannedEntries);
}

bool CArchiveBuilder::Room(uint32_t size) {
  capacity_.AddBytes(size);
  // The bytes are for the entry in progress; past 65535 entries it is the count that
  // stops the archive, once that entry is added.
  bool fits = capacity_.Fits(capacity_.Entries() < kArcMaxEntries ? 1 : 0);
  if (writing_ && !fits) {
    writing_ = false;
    writer_.Abandon();
  }
  return writing_;
}

void CArchiveBuilder::Store(const uint8_t* bytes, uint32_t size) {
  CopyNow();
  if (Room(size)) writer_.Add(bytes, size);
}

bool CArchiveBuilder::StoreFrom(plat::FileHandle from, uint64_t offset, uint32_t size) {
  // Once nothing more is written, the bytes are not needed.
  if (Room(size)) {
    if (waiting_.size != 0 && waiting_.from == from && waiting_.offset + waiting_.size == offset) {
      waiting_.size += size;
    } else {
      CopyNow();
      waiting_ = {from, offset, size};
    }
    // Copied as the commits go, not all at the next stream: the work on that stream
    // runs meanwhile.
    constexpr uint64_t kCopyRun = 8u << 20;
    if (waiting_.size >= kCopyRun) CopyNow();
  }
  return !unread_;
}

bool CArchiveBuilder::CopyNow() {
  const Copy copy = waiting_;
  waiting_ = {};
  if (copy.size == 0 || !writing_ || unread_) return !unread_;
  // Read and written a piece at a time: a buffered write is as quick as the system's own
  // copy and quicker at stream offsets that are not the pages' own.
  constexpr uint32_t kPiece = 1u << 20;
  if (copyBuffer_.capacity < kPiece && !copyBuffer_.ReserveDiscarding(kPiece)) OutOfMemory();
  for (uint64_t at = 0; at < copy.size;) {
    const uint32_t n = uint32_t(std::min<uint64_t>(kPiece, copy.size - at));
    if (!plat::ReadRange(copy.from, copy.offset + at, copyBuffer_.data, n)) {
      unread_ = true;
      return false;
    }
    writer_.Add(copyBuffer_.data, n);
    at += n;
  }
  return true;
}

void CArchiveBuilder::TakeBackEntry() {
  CopyNow();
  capacity_.TakeBackTo(entryStart_);
  writer_.Rewind(entryStart_);
}

ArcEntry CArchiveBuilder::Record(const std::string& entryName, uint32_t typeCode, uint32_t size) {
  ArcEntry entry;
  std::memset(&entry, 0, sizeof entry);
  std::memcpy(entry.name, entryName.data(), std::min<size_t>(entryName.size(), kArcNameSize));
  entry.typeCode = typeCode;
  entry.size = size;
  return entry;
}

void CArchiveBuilder::EndEntry(ArcEntry record, uint64_t streamLength) {
  // Within the data area until the header block is known.
  record.offset = uint32_t(entryStart_);
  record.compressedSize = uint32_t(std::min<uint64_t>(streamLength, 0xFFFFFFFFull));
  if (streamLength > 0xFFFFFFFFull) capacity_.Overflow();
  entries_.Append(record);
  capacity_.AddEntry();
  if (writing_ && !capacity_.Fits()) {
    writing_ = false;
    writer_.Abandon();
  }
}

bool CArchiveBuilder::Finish(const char* outputPath, const char* folder) {
  // Bytes that could not be copied are said by the caller, after its own CopyNow.
  if (!CopyNow()) return false;
  const uint32_t n = entries_.count;
  if (n == 0) {
    Report("No usable files were found in \"%s\".\n", folder);
    return false;
  }
  if (n > kArcMaxEntries) {
    Report("Too many files were found in \"%s\" (%u > %u).\n", folder, n, kArcMaxEntries);
    return false;
  }
  if (!writing_ || !capacity_.Fits()) {
    Report("Too much data for one archive in \"%s\".\n", folder);
    return false;
  }
  // The header block goes in front of the streams, so every offset moves by its size.
  const uint32_t headerBlock = ArcHeaderBlockSize(n);
  for (uint32_t i = 0; i < n; ++i) entries_[i].offset += headerBlock;
  // From the moment the rename starts the run has succeeded: an interrupt then is acted
  // on after the line that says so, so that a signal's status with no "Wrote" line
  // always means the old archive is in place.
  plat::HoldInterrupts();
  bool written = writer_.Finish(entries_.data, n);
  if (written) {
    Report("Wrote \"%s\".\n", outputPath);
  } else {
    Report("Failed to write \"%s\".\n", outputPath);
  }
  plat::ReleaseInterrupts();
  return written;
}
