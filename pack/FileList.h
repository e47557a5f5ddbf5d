// The ordered list of files found under a folder, each named relative to it, with `\`
// between folder names. Names live back to back in one pool and are addressed by
// offset. For each folder its files come first, then each subfolder's whole list.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/Platform.h"
#include "support/Array.h"
#include "support/ByteBuffer.h"
#include "support/StringBuffer.h"

// What a recorded name is.
enum class ListedKind : uint8_t {
  File,     // a regular file (or a link to one)
  Refused,  // something that is no file's content (a FIFO, a device, a link that leads
            // nowhere), or a file whose own name holds a `\`, which no entry name can
  Folder,   // a folder that is not entered: its own name holds a `\`, or it cannot be
            // opened or listed
};

class CFileList {
 public:
  CFileList() : pool(8192) {}
  CFileList(const CFileList&) = delete;
  CFileList& operator=(const CFileList&) = delete;
  ~CFileList();

  // Lists everything below root (null counts as ""). False when root cannot be listed
  // (an empty root included); true otherwise, also when nothing is found. Every folder
  // is entered at most once, by its identity on disk: one reached again through a link
  // (a cycle, or two links to the same folder) is passed over. A folder below the root
  // that cannot be opened or listed is recorded as a Folder at its place. Each folder is
  // opened relative to the one above it, so depth is no limit, and only a few are held
  // open at a time.
  bool Scan(const char* root);
  uint32_t Count() const { return offsets.count; }
  // The root folder, held open from a successful scan until the next scan or the list's
  // end: the listed files are opened below it, by their names as listed.
  plat::FolderHandle Root() const { return rootHandle_; }
  const char* Name(uint32_t index) const { return reinterpret_cast<const char*>(pool.data) + offsets[index]; }
  ListedKind Kind(uint32_t index) const { return ListedKind(kinds[index]); }
  // A file's size as the listing gave it (0 for anything else).
  uint64_t Size(uint32_t index) const { return sizes[index]; }

  TArray<uint32_t> offsets;
  CByteBuffer pool;
  TArray<uint8_t> kinds;   // a ListedKind per name
  TArray<uint64_t> sizes;  // a size per name

 private:
  struct Level;
  // Records the files of one listed folder and keeps its subfolders for the descent.
  void RecordFiles(const std::vector<plat::FolderEntry>& entries, const CStringBufferA& prefix, Level& level);
  void Record(const CStringBufferA& prefix, const std::string& name, ListedKind kind, uint64_t size);
  // Whether a folder is met for the first time (and so is to be entered).
  bool FirstVisit(const plat::FileId& id);
  // The handle of levels[at], opened again from the nearest level above that is held
  // (and found to be the same folder) when it was closed; kInvalidFolder when it cannot be.
  plat::FolderHandle HandleOf(std::vector<Level>& levels, size_t at);
  // Enters the next subfolder of the deepest level: records it when it cannot be entered
  // or listed, else lists it as a level of its own below.
  void EnterNextFolder(std::vector<Level>& levels, std::vector<plat::FolderEntry>& entries);
  // Closes held levels above the deepest ones until at most a few are held.
  void LimitHeld(std::vector<Level>& levels);

  plat::FolderHandle rootHandle_ = plat::kInvalidFolder;
  std::vector<plat::FileId> visited_;  // sorted
};
