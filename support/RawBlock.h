// Heap bytes from AllocTable without the zero fill of CByteBuffer, for blocks whose
// every byte is written before it is read (zlib streams, write buffers).
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/AllocTable.h"

class CRawBlock {
 public:
  CRawBlock() = default;
  CRawBlock(const CRawBlock&) = delete;
  CRawBlock& operator=(const CRawBlock&) = delete;
  CRawBlock(CRawBlock&& other) noexcept : data(other.data), capacity(other.capacity) {
    other.data = nullptr;
    other.capacity = 0;
  }
  CRawBlock& operator=(CRawBlock&& other) noexcept {
    if (this != &other) {
      Release();
      data = other.data;
      capacity = other.capacity;
      other.data = nullptr;
      other.capacity = 0;
    }
    return *this;
  }
  ~CRawBlock() { Release(); }

  // False when the memory cannot be had; the block is then empty.
  bool Allocate(size_t n) {
    Release();
    data = static_cast<uint8_t*>(AllocBlock(n == 0 ? 1 : n));
    if (data == nullptr) return false;
    capacity = n;
    return true;
  }
  void Release() {
    if (data != nullptr) FreeBlock(data);
    data = nullptr;
    capacity = 0;
  }

  uint8_t* data = nullptr;
  size_t capacity = 0;
};
