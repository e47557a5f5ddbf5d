// A whole file held in memory for reading, as LoadFile would hold it, but mapped
// where the system can: the pages come straight from the file cache instead of
// being copied into fresh memory, which for a big archive costs more than reading.
#pragma once

#include <cstdint>

#include "support/ByteBuffer.h"
#include "support/StringBuffer.h"

class CFileImage {
 public:
  CFileImage() = default;
  CFileImage(const CFileImage&) = delete;
  CFileImage& operator=(const CFileImage&) = delete;
  ~CFileImage() { Release(); }

  // False when the file cannot be opened, is 4 GiB or larger, memory is short, or
  // the read comes back short, as for LoadFile. Should the file be cut shorter by
  // another program while it is mapped, touching the lost part prints lostLine and
  // ends the process with status 1.
  bool Load(const char* path, const char* lostLine);
  void Release();

  const uint8_t* data = nullptr;
  uint32_t size = 0;

 private:
  const uint8_t* view_ = nullptr;  // the mapping, or null when the file was read
  CByteBuffer loaded_;
  CStringBufferA lostLine_;
};
