// Sequential, bounds-checked reads from a loaded buffer (the archive header and
// entry table are taken this way).
#pragma once

#include <cstdint>

#include "support/ByteBuffer.h"
#include "support/StringBuffer.h"

class CMemoryReader {
 public:
  explicit CMemoryReader(const CByteBuffer* source) : source(source), position(0) {}

  // Copies the next n bytes to destination; false, with nothing copied and the
  // position unchanged, when fewer than n bytes remain.
  bool Read(void* destination, uint32_t n);

  const CByteBuffer* source;
  uint32_t position;
  CStringBufferA narrowText;
  CStringBufferW wideText;
};
