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
  Folder,   // a folder that is not entered: its own name holds a `\`
};

class CFileList {
 public:
  CFileList() : cursor(0), pool(8192) {}
  CFileList(const CFileList&) = delete;
  CFileList& operator=(const CFileList&) = delete;
  ~CFileList();

  // Lists everything below root (null counts as ""). False when root cannot be listed
  // (an empty root included); true otherwise, also when nothing is found. Every folder
  // is entered at most once, by its identity on disk: one reached again through a link
  // (a cycle, or two links to the same folder) is passed over.
  bool Scan(const char* root);
  // The next name, or null after the last.
  const char* Next();

  uint32_t Count() const { return offsets.count; }
  const char* Name(uint32_t index) const { return reinterpret_cast<const char*>(pool.data) + offsets[index]; }
  ListedKind Kind(uint32_t index) const { return ListedKind(kinds[index]); }
  // A file's size as the listing gave it (0 for anything else).
  uint64_t Size(uint32_t index) const { return sizes[index]; }

  TArray<uint32_t> offsets;
  uint32_t cursor;
  CByteBuffer pool;
  TArray<uint8_t> kinds;   // a ListedKind per name
  TArray<uint64_t> sizes;  // a size per name

 private:
  // Lists the folder named by folderPath (ending in `\`), whose names are recorded
  // after relativePrefix, and everything below it; false when the folder itself cannot
  // be listed. Both strings hold on return what they held on entry.
  bool ScanFolder(CStringBufferA& folderPath, CStringBufferA& relativePrefix);
  void Record(const CStringBufferA& relativePrefix, const plat::FolderEntry& entry, ListedKind kind);
  // Whether a folder is met for the first time (and so is to be entered).
  bool FirstVisit(const char* folderPath);

  std::vector<plat::FolderId> visited_;  // sorted
};
