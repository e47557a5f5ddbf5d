// The ordered list of files found under a folder, each named relative to it, with
// `\` between folder names. Names live back to back in one pool and are addressed
// by offset. For each folder its files come first, then each subfolder's whole list.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/Platform.h"
#include "support/Array.h"
#include "support/ByteBuffer.h"
#include "support/StringBuffer.h"

enum PathMode : uint32_t { Full = 0, Relative = 1, NameOnly = 2 };

class CFileList {
 public:
  CFileList() : cursor(0), pool(8192) {}
  CFileList(const CFileList&) = delete;
  CFileList& operator=(const CFileList&) = delete;
  ~CFileList();

  // Lists every file below root (null counts as ""). False when root cannot be
  // listed; true otherwise, also when nothing is found.
  bool Scan(const char* root);
  // The next name, or null after the last.
  const char* Next();

  uint32_t Count() const { return offsets.count; }

  TArray<uint32_t> offsets;
  uint32_t cursor;
  CByteBuffer pool;

 private:
  void ScanFolder(CStringBufferA& searchPath, CStringBufferA& relativePrefix, CStringBufferA& folderPath,
                  CStringBufferA& foundName, const char* pattern, PathMode mode);
  void Record(const CStringBufferA& foundName);
  // Whether the folder is already on the current descent (a link leading back up).
  bool EnterFolder(const char* folderPath);
  void LeaveFolder();

  std::vector<plat::FolderId> descent_;
};
