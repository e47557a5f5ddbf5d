#include "support/ByteBuffer.h"

#include <cstring>

#include "platform/Platform.h"
#include "support/AllocTable.h"

CByteBuffer::CByteBuffer(uint32_t granularity)
    : size(0), capacity(0), data(nullptr), granularity(granularity == 0 ? kDefaultGranularity : granularity) {}

CByteBuffer::CByteBuffer(CByteBuffer&& source) noexcept
    : size(source.size), capacity(source.capacity), data(source.data), granularity(source.granularity) {
  source.size = 0;
  source.capacity = 0;
  source.data = nullptr;
}

CByteBuffer& CByteBuffer::operator=(CByteBuffer&& source) noexcept {
  if (this == &source) return *this;
  Release();
  size = source.size;
  capacity = source.capacity;
  data = source.data;
  granularity = source.granularity;
  source.size = 0;
  source.capacity = 0;
  source.data = nullptr;
  return *this;
}

CByteBuffer::~CByteBuffer() { Release(); }

void CByteBuffer::Release() {
  if (data != nullptr) FreeBlock(data);
  data = nullptr;
  capacity = 0;
  size = 0;
}

namespace {

// n rounded up to a multiple of the granularity; where that would pass 32 bits, n itself,
// so that every size up to 4 GiB - 1 can be held.
uint32_t RoundedCapacity(uint32_t n, uint32_t granularity) {
  uint64_t rounded = (uint64_t(n) + granularity - 1) / granularity * granularity;
  return rounded > 0xFFFFFFFFull ? n : uint32_t(rounded);
}

// A block of n bytes from the allocation table. A large one is about to be filled whole
// (a file, an archive, an inflated entry), so the system is told it may back it with large
// pages: where each fresh 4 KiB page costs a fault, reading a few hundred MiB into fresh
// memory otherwise costs more than inflating them.
uint8_t* TakeBlock(uint32_t n) {
  constexpr uint32_t kLargeBlock = 4u << 20;
  uint8_t* block = static_cast<uint8_t*>(AllocBlock(n));
  if (block != nullptr && n >= kLargeBlock) plat::AdviseLargeBlock(block, n);
  return block;
}

}  // namespace

bool CByteBuffer::Reserve(uint32_t n) {
  uint32_t r = RoundedCapacity(n, granularity);
  if (r <= capacity) return true;
  uint8_t* block = TakeBlock(r);
  if (block == nullptr) return false;
  if (data != nullptr) {
    std::memcpy(block, data, capacity);
    FreeBlock(data);
  }
  std::memset(block + capacity, 0, r - capacity);
  data = block;
  capacity = r;
  return true;
}

bool CByteBuffer::Resize(uint32_t n) {
  if (!Reserve(n)) return false;
  size = n;
  return true;
}

bool CByteBuffer::ReserveDiscarding(uint32_t n) {
  uint32_t r = RoundedCapacity(n, granularity);
  if (r <= capacity) return true;
  // Freed before the new block is taken, so the two are never held at once.
  Release();
  uint8_t* block = TakeBlock(r);
  if (block == nullptr) return false;
  data = block;
  capacity = r;
  return true;
}

CByteBuffer CByteBufferPool::Take(uint32_t n) {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t best = kept_.size();
  size_t largest = kept_.size();
  for (size_t i = 0; i < kept_.size(); ++i) {
    uint32_t capacity = kept_[i].capacity;
    if (capacity >= n && (best == kept_.size() || capacity < kept_[best].capacity)) best = i;
    if (largest == kept_.size() || capacity > kept_[largest].capacity) largest = i;
  }
  size_t pick = best != kept_.size() ? best : largest;
  if (pick == kept_.size()) return CByteBuffer(granularity_);
  CByteBuffer buffer(std::move(kept_[pick]));
  if (pick + 1 != kept_.size()) kept_[pick] = std::move(kept_.back());
  kept_.pop_back();
  keptBytes_ -= buffer.capacity;
  buffer.size = 0;
  return buffer;
}

void CByteBufferPool::Give(CByteBuffer&& buffer) {
  buffer.size = 0;
  if (buffer.data == nullptr) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (keptBytes_ + buffer.capacity > keepBytes_) {
    buffer.Release();
    return;
  }
  keptBytes_ += buffer.capacity;
  kept_.push_back(std::move(buffer));
}
