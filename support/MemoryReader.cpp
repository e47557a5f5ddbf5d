/*
 * Checks each read against the bytes left, then copies and advances.
 */
#include "support/MemoryReader.h"

#include <cstring>

bool CMemoryReader::Read(void* destination, uint32_t n) {
  // The sum is 64-bit because in 32 bits position 8 plus n 0xFFFFFFFF would wrap to 7 and pass.
  if (uint64_t(position) + n > size) return false;
  if (n != 0) std::memcpy(destination, data + position, n);
  position += n;
  return true;
}
