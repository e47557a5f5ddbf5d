// The archive that a pack (or an update) builds, on the thread that commits: each
// entry's stream goes to the archive writer as it is committed, the entries gather in
// table order, and one value keeps the archive within what an archive can hold (65535
// entries, a header block and streams of 4 GiB - 1 bytes in all: its offsets and sizes
// are 32-bit). Once past those limits nothing more is written; the finish then says so.
#pragma once

#include <cstdint>
#include <string>

#include "arc/ArcFormat.h"
#include "pack/ArchiveWriter.h"
#include "platform/Platform.h"
#include "support/ByteBuffer.h"
#include "support/Array.h"

// What an archive being built holds so far, against what one can hold.
class CArcCapacity {
 public:
  explicit CArcCapacity(uint64_t imageLimit) : imageLimit_(imageLimit) {}
  // More stream bytes, or one more entry.
  void AddBytes(uint64_t n) { dataBytes_ += n; }
  void AddEntry() { entries_ += 1; }
  // A stream that no entry can hold (its length past 32 bits): nothing fits any more.
  void Overflow() { overflow_ = true; }
  // The stream bytes of the entry in progress taken back to `dataBytes`.
  void TakeBackTo(uint64_t dataBytes) { dataBytes_ = dataBytes; }
  uint64_t DataBytes() const { return dataBytes_; }
  uint64_t Entries() const { return entries_; }
  // Whether the archive fits with `more` entries beyond those added (the one whose
  // stream is being stored, say).
  bool Fits(uint64_t more = 0) const {
    uint64_t count = entries_ + more;
    return !overflow_ && count <= kArcMaxEntries &&
           dataBytes_ + ArcHeaderBlockSize(uint32_t(count)) <= imageLimit_;
  }

 private:
  uint64_t imageLimit_;
  uint64_t dataBytes_ = 0;
  uint64_t entries_ = 0;
  bool overflow_ = false;
};

class CArchiveBuilder {
 public:
  explicit CArchiveBuilder(uint64_t imageLimit) : capacity_(imageLimit) {}
  CArchiveBuilder(const CArchiveBuilder&) = delete;
  CArchiveBuilder& operator=(const CArchiveBuilder&) = delete;

  // Prepares the output with room for the planned entries (a failure is only
  // remembered: it is reported once an archive is due).
  void Open(const char* outputPath, uint32_t plannedEntries);
  // The next entry's stream begins here.
  void BeginEntry() { entryStart_ = capacity_.DataBytes(); }
  // Bytes of the stream of the entry begun last (a whole stream, or a piece of one).
  void Store(const uint8_t* bytes, uint32_t size);
  // Bytes of the stream of the entry begun last copied from the file `from` at offset, read
  // a piece at a time. The copy may wait to be joined
  // with the next (bytes that follow in `from` and in the archive go in one copy); it is
  // done at the latest by the next Store, TakeBackEntry, CopyNow or Finish. False when
  // a copy done here could not be read.
  bool StoreFrom(plat::FileHandle from, uint64_t offset, uint32_t size);
  // Does the copies that wait. False when some bytes of a copy (done here or before)
  // could not be read from its file: the archive is then not to be finished.
  bool CopyNow();
  // The stream bytes of the entry begun last are taken back (a file that changed while it
  // was read), so that the next bytes follow the entries before it.
  void TakeBackEntry();
  // Ends the entry begun last: its record as given (its offset set to where its stream
  // began), with a stream of streamLength bytes; a stream past 32 bits fits no entry.
  void EndEntry(ArcEntry record, uint64_t streamLength);
  // A new record of this entry name (archive bytes), type and size.
  static ArcEntry Record(const std::string& entryName, uint32_t typeCode, uint32_t size);
  uint32_t Count() const { return uint32_t(capacity_.Entries()); }

  // Writes the header block and puts the archive in place, with its line: "Wrote", or what
  // kept it from being written (no entry, too many, too much data, a failed write; the
  // counts are of the files found in `folder`). An interrupt from the rename on is acted
  // on after the line. True when the archive was written. False with no line when bytes
  // to copy could not be read: a caller that copies says so after its own CopyNow.
  bool Finish(const char* outputPath, const char* folder);

 private:
  // Counts size more stream bytes; whether they are still to be written (false once the
  // archive cannot fit any more).
  bool Room(uint32_t size);

  // Bytes that are to be copied from a file, after every byte added before.
  struct Copy {
    plat::FileHandle from = plat::kInvalidHandle;
    uint64_t offset = 0;
    uint64_t size = 0;
  };
  Copy waiting_;
  CByteBuffer copyBuffer_;  // copied bytes on their way
  bool unread_ = false;     // some bytes to copy could not be read
  CArcCapacity capacity_;
  CArchiveWriter writer_;
  TArray<ArcEntry> entries_;
  uint64_t entryStart_ = 0;
  bool writing_ = true;  // false once the archive can no longer fit: nothing is written
};
