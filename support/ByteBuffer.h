// A growable block of bytes: whole files, zlib streams, name pools. Capacity grows
// in steps of the granularity (8192 in every buffer the tool makes), new storage is
// zero-filled, and the owner sets `size` after a successful Reserve. A size whose
// rounding would pass 32 bits is held exactly, so every size below 4 GiB fits.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

class CByteBuffer {
 public:
  static constexpr uint32_t kDefaultGranularity = 8192;

  explicit CByteBuffer(uint32_t granularity = kDefaultGranularity);
  CByteBuffer(CByteBuffer&& source) noexcept;
  CByteBuffer& operator=(CByteBuffer&& source) noexcept;
  CByteBuffer(const CByteBuffer&) = delete;
  CByteBuffer& operator=(const CByteBuffer&) = delete;
  ~CByteBuffer();

  // Storage for at least n bytes. False when memory cannot be had; the old storage
  // then stays in place.
  bool Reserve(uint32_t n);
  // Storage for at least n bytes whose old contents need not survive: when the
  // buffer must grow, the old block is freed first and the new one is neither
  // zero-filled nor copied into, so its bytes are undefined. For buffers written
  // whole before they are read. On failure the buffer is empty.
  bool ReserveDiscarding(uint32_t n);
  // Reserve(n) and, when it succeeds, size = n.
  bool Resize(uint32_t n);
  // Returns the storage; the buffer is empty afterwards.
  void Release();

  uint32_t size;
  uint32_t capacity;
  uint8_t* data;
  uint32_t granularity;
};

// Buffers lent to worker threads and given back after use, so that a run over many
// files does not fault in and free fresh storage for each. Safe to use from any
// thread. Given-back buffers are kept while their capacities stay within keepBytes;
// the rest are freed. A buffer handed out when none is kept has the granularity
// given here.
class CByteBufferPool {
 public:
  explicit CByteBufferPool(uint64_t keepBytes = UINT64_MAX, uint32_t granularity = CByteBuffer::kDefaultGranularity)
      : keepBytes_(keepBytes), granularity_(granularity) {}
  CByteBufferPool(const CByteBufferPool&) = delete;
  CByteBufferPool& operator=(const CByteBufferPool&) = delete;

  // The kept buffer with the smallest capacity of at least n bytes, else the largest
  // kept one, else an empty buffer. Its size is 0; its bytes are undefined.
  CByteBuffer Take(uint32_t n);
  void Give(CByteBuffer&& buffer);

 private:
  std::mutex mutex_;
  std::vector<CByteBuffer> kept_;
  uint64_t keptBytes_ = 0;
  uint64_t keepBytes_;
  uint32_t granularity_;
};
