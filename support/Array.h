// A growable array of plain fixed-size records (archive entries, name offsets),
// copied byte for byte. Storage comes from an aligned allocation (alignment 4).
// Resize grows by half again; Append grows by exactly one element when full.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "platform/Platform.h"
#include "support/Report.h"  // OutOfMemory

template <typename T>
class TArray {
  static_assert(std::is_trivially_copyable_v<T>, "TArray holds plain records");

 public:
  TArray() : data(nullptr), count(0), capacity(0) {}
  TArray(const TArray&) = delete;
  TArray& operator=(const TArray&) = delete;
  ~TArray() {
    if (capacity != 0 && data != nullptr) plat::AlignedFree(data);
    data = nullptr;
    count = 0;
    capacity = 0;
  }

  // Storage for exactly n elements when it holds fewer. False, with the array
  // unchanged, when memory cannot be had or n elements exceed 32 bits of bytes.
  bool Reserve(uint32_t n) {
    if (n <= capacity) return true;
    uint64_t bytes = uint64_t(n) * sizeof(T);
    // Sizes are 32-bit; a 64-bit heap could grant the largest 32-bit block, which
    // would then be too small for n elements.
    if (bytes > 0xFFFFFFFFull) return false;
    T* block = static_cast<T*>(plat::AlignedMalloc(size_t(bytes), 4));
    if (block == nullptr) return false;
    if (count != 0) std::memcpy(static_cast<void*>(block), data, size_t(count) * sizeof(T));
    if (data != nullptr) plat::AlignedFree(data);
    data = block;
    capacity = n;
    return true;
  }

  // count = n, zero-filling new elements. False, unchanged, when it cannot grow.
  bool Resize(uint32_t n) {
    if (n > capacity) {
      uint64_t grown = uint64_t(n) + n / 2;  // in 64 bits: the sum must not wrap
      if (grown > 0xFFFFFFFFull || !Reserve(uint32_t(grown))) return false;
    }
    if (n > count) std::memset(static_cast<void*>(data + count), 0, size_t(n - count) * sizeof(T));
    count = n;
    return true;
  }

  // Adds a copy of value. A lack of memory ends the process with "Out of memory.".
  void Append(const T& value) {
    if (count + 1 > capacity && !Reserve(count + 1)) OutOfMemory();
    std::memcpy(static_cast<void*>(data + count), &value, sizeof(T));
    count += 1;
  }

  T& operator[](uint32_t i) { return data[i]; }
  const T& operator[](uint32_t i) const { return data[i]; }

  T* data;
  uint32_t count;
  uint32_t capacity;
};
