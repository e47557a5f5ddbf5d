// Sequential, bounds-checked reads from a loaded buffer (the archive header and
// entry table are taken this way).
#pragma once

#include <cstdint>

#include "support/ByteBuffer.h"

class CMemoryReader {
 public:
  explicit CMemoryReader(const CByteBuffer* source) : CMemoryReader(source->data, source->size) {}
  CMemoryReader(const uint8_t* data, uint32_t size) : data(data), size(size), position(0) {}

  // Copies the next n bytes to destination; false, with nothing copied and the
  // position unchanged, when fewer than n bytes remain.
  bool Read(void* destination, uint32_t n);

  const uint8_t* data;
  uint32_t size;
  uint32_t position;
};
