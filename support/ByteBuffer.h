// A growable block of bytes: whole files, zlib streams, name pools. Capacity grows
// in steps of the granularity (8192 in every buffer the tool makes), new storage is
// zero-filled, and the owner sets `size` after a successful Reserve.
#pragma once

#include <cstdint>

class CByteBuffer {
 public:
  static constexpr uint32_t kDefaultGranularity = 8192;

  explicit CByteBuffer(uint32_t granularity = kDefaultGranularity);
  CByteBuffer(CByteBuffer&& source) noexcept;
  CByteBuffer& operator=(CByteBuffer&& source) noexcept;
  CByteBuffer(const CByteBuffer&) = delete;
  CByteBuffer& operator=(const CByteBuffer&) = delete;
  ~CByteBuffer();

  // Storage for at least n bytes. False when memory cannot be had or the rounded
  // size does not fit in 32 bits; the old storage then stays in place.
  bool Reserve(uint32_t n);
  // Reserve(n) and, when it succeeds, size = n.
  bool Resize(uint32_t n);
  // Returns the storage; the buffer is empty afterwards.
  void Release();

  uint32_t size;
  uint32_t capacity;
  uint8_t* data;
  uint32_t granularity;
};
