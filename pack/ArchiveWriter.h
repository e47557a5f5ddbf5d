// Writes a new archive while its streams are still being committed, so that the
// disk work overlaps the compression instead of following it.
//
// The streams go to a temporary file beside the output as they come, after room
// for the header and table of the planned entry count; once the count is known the
// header and table are written into that room and the file replaces the output,
// which is therefore never seen half written and keeps the rights of the archive it
// replaces. Should fewer entries need a smaller header block than was set aside
// (files that could not be loaded), the streams are copied once into a second
// temporary file with the right one. A device (NUL, /dev/null) cannot be written out
// of order, so its streams are held in memory and written after the header at the end.
//
// A temporary file has a short name of its own in the output's folder, so that any
// output name the file system takes can be written. The folder is held open, and the
// temporary file is made new in it (never an existing file, never through a link),
// readable by its owner only, and from then on reached through its handle alone: its
// rights are set, and its bytes read back, through the handle; the one step by name is
// the final rename, relative to the folder. It is registered with the platform while it
// exists: an interrupt or "Out of memory." removes it.
//
// All calls come from one thread, the one that commits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "arc/ArcFormat.h"
#include "platform/Platform.h"
#include "support/ByteBuffer.h"
#include "support/StringBuffer.h"

class CArchiveWriter {
 public:
  CArchiveWriter() = default;
  CArchiveWriter(const CArchiveWriter&) = delete;
  CArchiveWriter& operator=(const CArchiveWriter&) = delete;
  // An unfinished temporary file is removed.
  ~CArchiveWriter();

  // Prepares to write outputPath with room for plannedEntries entries. A failure
  // is only remembered: the caller reports it once it knows an archive is due.
  void Open(const char* outputPath, uint32_t plannedEntries);
  // The next stream bytes in table order (a whole stream, or a piece of one); they are
  // written or copied before this returns.
  void Add(const uint8_t* bytes, uint32_t size);
  // Takes back every stream byte added after the first dataSize ones (a stream whose
  // file turned out to be other than it was, given up half way), so that the next
  // bytes follow those; nothing when dataSize is not below what was added.
  void Rewind(uint64_t dataSize);
  // Nothing more will be written: frees every buffer and removes the temporary
  // files. Finish calls it too, once the archive is in place or has failed.
  void Abandon();
  // Writes the header and the n entries, whose offsets count from the start of the
  // archive, and puts the archive in place. False when that failed at any point,
  // with an archive already at the output left as it was.
  bool Finish(const ArcEntry* entries, uint32_t n);

 private:
  enum class Mode { Failed, TempFile, Memory };

  // A temporary file beside the target under a name nothing else uses, open for
  // writing and reading as file_ and registered for removal; false when none can be made.
  bool OpenTemp(std::string& name, int& slot);
  // Removes the temporary file `name` while it is still the one this writer made (open as
  // file), and takes it off its registration; closes file.
  void RemoveTemp(std::string& name, int& slot, plat::FileHandle& file);
  // Buffered writing to file_; a failed write marks the writer broken (nothing more is
  // written) but closes and frees nothing, so that no caller loses what it walks over.
  void Put(const uint8_t* bytes, size_t n);
  void PutZeros(uint64_t n);
  void Flush();
  void WriteOut(const uint8_t* bytes, size_t n);
  void Fail();
  bool Writing() const { return file_ != plat::kInvalidHandle && !broken_; }
  void PutHeaderBlock(const ArcEntry* entries, uint32_t n, bool withPadding);
  bool CopyIntoSmallerHeaderBlock(const ArcEntry* entries, uint32_t n);

  Mode mode_ = Mode::Failed;
  CPathBuffer target_;    // the output with its links resolved
  std::string targetName_;  // its last piece
  plat::FolderHandle folder_ = plat::kInvalidFolder;  // its folder, held open
  std::string temp_;      // the temporary file being written, empty when none
  std::string previous_;  // the first temporary file while it is copied, else empty
  int tempSlot_ = -1;     // their registrations for removal on an interrupt
  int previousSlot_ = -1;
  plat::FileHandle file_ = plat::kInvalidHandle;      // the output being written
  plat::FileHandle previousFile_ = plat::kInvalidHandle;  // the first temporary file while it is copied
  bool broken_ = false;          // a write failed: nothing more is written
  uint32_t reservedBlock_ = 0;  // header block set aside in the temporary file
  uint64_t dataSize_ = 0;       // stream bytes added
  CByteBuffer staging_{1};      // small streams gathered into larger writes
  size_t staged_ = 0;
  std::vector<CByteBuffer> held_;  // Memory mode: the streams in order, gathered into pieces
};
