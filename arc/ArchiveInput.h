// An archive being read whole, for an operation that reads one (unpacking, listing,
// verifying, comparing, a pack's archive to reuse, an update).
//
// The archive is read whole before anything is committed from it, so nothing that is
// done to the file afterwards (another program cutting it short, an entry written over
// it, the archive replaced by the pack that reuses it) can change what the operation
// sees. Its header and table come first; the rest is read in parts, side by side, by
// the first jobs of the run while the other jobs already use the bytes that are in,
// and the first commits, those of the read, wait for all of it.
//
// An update, which copies most entries as they are stored, reads only the entries it
// compares and copies the others straight from the file, kept open, as it writes them;
// a comparison of two archives reads each pair's bytes from the files as it compares
// them. Each then takes its result only if the file is still the one it opened (the
// same snapshot), so that all it read is of one version of the archive. Nothing here
// prints.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "arc/ArcFormat.h"
#include "arc/ArcReader.h"
#include "platform/Platform.h"
#include "support/Array.h"
#include "support/ByteBuffer.h"
#include "support/OrderedJobs.h"
#include "support/Watermark.h"

class CArchiveInput {
 public:
  CArchiveInput() = default;
  CArchiveInput(const CArchiveInput&) = delete;
  CArchiveInput& operator=(const CArchiveInput&) = delete;
  ~CArchiveInput();

  // Opens the archive at path and takes its header and table. Ok, or what kept them
  // from being read: NotLoaded when the file cannot be opened or read (for a file that
  // is no archive, anywhere in it: it is then read whole first), or what is wrong with
  // the header or the table.
  ArcReadStatus Open(const char* path);

  // Only these entries' stored bytes are to be read, not the whole rest of the file
  // (an operation on selected entries): their ranges, within the file, merged. Call
  // before PlanParts; without it the whole rest is read.
  void ReadOnly(const std::vector<uint32_t>& entries);

  // The bytes to read are read in parts, side by side (one thread reading alone is
  // slower than the inflating it feeds): how many parts for this many threads, at least
  // one. Call once, before ReadPart.
  uint32_t PlanParts(unsigned threads);
  // Reads one part (on any thread, each part once), making each piece available as it
  // comes in. False when the part cannot be read whole.
  bool ReadPart(uint32_t part);
  // Waits until the archive's bytes [begin, end) are in (they must be among those to
  // read), or a part they need could not be read; true when they are in.
  bool WaitForRange(uint64_t begin, uint64_t end);
  // Once every part is done: whether the file was read whole (or, with ReadOnly, every
  // range of it). Nothing of it may be used when it was not.
  bool FinishRead();
  // PlanParts(1), ReadPart(0) and FinishRead, here.
  bool ReadRest();

  // The file stays open after the read (call before it), for File and CloseUnchanged.
  void KeepOpen() { keepOpen_ = true; }
  // The file kept open, to copy the bytes that were not read with the rest from it;
  // kInvalidHandle once it is closed.
  plat::FileHandle File() const { return open_ ? static_cast<plat::FileHandle>(file_) : plat::kInvalidHandle; }
  // Closes the file kept open; true when it is still as it was at Open (its size, times
  // and identity), so that every byte read from it came from one version of it.
  bool CloseUnchanged();

  const uint8_t* Data() const { return bytes_.data; }
  uint32_t Size() const { return size_; }
  const ArcHeader& Header() const { return header_; }
  const TArray<ArcEntry>& Entries() const { return entries_; }

 private:
  // A stretch of the file to read, [begin, end).
  struct Range {
    uint64_t begin;
    uint64_t end;
  };
  bool ReadUpTo(uint64_t end);
  void CloseFile();
  size_t PartCount() const { return failed_.size(); }

  void* file_ = nullptr;  // the platform's handle while the file is read
  bool open_ = false;
  bool keepOpen_ = false;
  bool snapshotTaken_ = false;
  plat::FileSnapshot snapshot_;  // at Open
  CByteBuffer bytes_;
  uint32_t size_ = 0;
  uint64_t read_ = 0;          // the bytes Open read (the header and table)
  std::vector<Range> ranges_;  // what is left to read, sorted, none touching another
  bool selected_ = false;      // ranges_ set by ReadOnly
  // Parts are runs of the ranges' bytes: part p reads the bytes numbered partStart_[p] to
  // partStart_[p + 1] - 1 of all ranges' bytes taken in order.
  std::vector<uint64_t> partStart_;
  std::unique_ptr<CWatermark[]> loaded_;  // per part: the file offset its reading reached, closed when over
  std::vector<uint8_t> failed_;           // per part, written by its reader: it could not be read whole
  ArcHeader header_ = {};
  TArray<ArcEntry> entries_;
};

// The rest of an opened archive, read as a prelude of a job run: in parts planned for the
// run's thread count, side by side. Once every part is read, `afterwards` is told whether
// the archive was read whole and says whether the run goes on.
JobPrelude ReadingPrelude(CArchiveInput& archive, std::function<bool(bool whole)> afterwards);
