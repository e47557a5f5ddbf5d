/*
 * Keeps zero-terminated text that grows on demand. Assign, Append and the formatters measure
 * first, call the virtual Reserve for the text plus its zero, and only then write, so the same
 * code serves heap and inline storage. The data pointer alone tells which storage is in use: the
 * shared zero, the inline array or a heap block, and only a heap block may reach FreeBlock.
 */
#include "support/StringBuffer.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "support/AllocTable.h"
#include "support/Report.h"

// Writable: Clear(false) on an empty buffer writes the zero these already hold.
char g_emptyStringA[1] = {0};

namespace {

// The sum is taken in 64 bits so that it cannot wrap: 256 stays 256, 257 becomes 512, and
// 0xFFFFFF01 becomes 0x100000000, which is refused.
uint32_t RoundTo256(uint32_t n) {
  uint64_t rounded = (uint64_t(n) + 255u) & ~uint64_t(255u);
  if (rounded > 0xFFFFFF00u) OutOfMemory();  // no text of 4 GiB fits a 32-bit capacity
  return uint32_t(rounded);
}

// A block from slot 1; a lack of memory has no failure path for text buffers.
void* TakeBlock(size_t bytes) {
  void* block = AllocBlock(bytes);
  if (block == nullptr) OutOfMemory();
  return block;
}

}  // namespace

// ---- CStringBufferA ----

CStringBufferA::CStringBufferA() : data(g_emptyStringA), capacity(0), length(0) {}

CStringBufferA::CStringBufferA(const char* text) : CStringBufferA() { Assign(text); }

CStringBufferA::CStringBufferA(CStringBufferA&& source) noexcept
    : data(source.data), capacity(source.capacity), length(source.length) {
  source.data = g_emptyStringA;
  source.capacity = 0;
  source.length = 0;
}

CStringBufferA::~CStringBufferA() {
  if (data != g_emptyStringA) FreeBlock(data);
  data = g_emptyStringA;
  capacity = 0;
  length = 0;
}

void CStringBufferA::Reserve(uint32_t n) {
  if (n <= capacity) return;
  uint32_t c = RoundTo256(n);
  char* block = static_cast<char*>(TakeBlock(c));
  if (data != g_emptyStringA) {
    // The old text is measured by its terminating zero, not by length, so data must be terminated
    // whenever Reserve is called.
    std::memcpy(block, data, std::strlen(data) + 1);
    FreeBlock(data);
  } else {
    block[0] = 0;
  }
  data = block;
  capacity = c;
}

void CStringBufferA::Clear(bool release) {
  if (release) {
    if (data != g_emptyStringA) FreeBlock(data);
    data = g_emptyStringA;
    capacity = 0;
    length = 0;
    return;
  }
  data[0] = 0;
  length = 0;
}

void CStringBufferA::Assign(const char* text) {
  if (text == nullptr) {
    Clear(false);
    return;
  }
  uint32_t n = uint32_t(std::strlen(text));
  Reserve(n + 1);
  // A tail of this buffer's own text may be given: it fits the present storage, so Reserve does
  // not move it, and memmove copes with the overlap.
  std::memmove(data, text, size_t(n) + 1);
  length = n;
}

void CStringBufferA::Append(const char* text) {
  uint32_t n = uint32_t(std::strlen(text));
  Reserve(length + n + 1);
  std::memmove(data + length, text, size_t(n) + 1);
  length += n;
}

void CStringBufferA::Truncate(uint32_t n) {
  // Only lengths the text had before are given; anything else would leave the text.
  if (n >= capacity && data != g_emptyStringA) return;
  length = n;
  if (data != g_emptyStringA && data[n] != 0) data[n] = 0;
}

CStringBufferA& CStringBufferA::operator=(CStringBufferA&& source) noexcept {
  // Without this the Clear below would free the very block about to be taken over.
  if (this == &source) return *this;
  Clear(true);
  data = source.data;
  capacity = source.capacity;
  length = source.length;
  source.data = g_emptyStringA;
  source.capacity = 0;
  source.length = 0;
  return *this;
}

// ---- formatting ----

namespace {

int FormatInto(CStringBufferA* buffer, bool append, const char* format, va_list args) {
  va_list measure;
  // Measuring uses up its list, so it gets a copy and args stays fresh for the writing pass.
  va_copy(measure, args);
  int n = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (n <= 0) {
    if (!append) buffer->Clear(false);
    return int(buffer->length);
  }
  uint32_t start = append ? buffer->length : 0;
  buffer->Reserve(start + uint32_t(n) + 1);
  std::vsnprintf(buffer->data + start, size_t(n) + 1, format, args);
  buffer->length = start + uint32_t(n);
  return int(buffer->length);
}

}  // namespace

int FormatTo(CStringBufferA* buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = FormatInto(buffer, false, format, args);
  va_end(args);
  return result;
}

int AppendFormat(CStringBufferA* buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = FormatInto(buffer, true, format, args);
  va_end(args);
  return result;
}

// ---- TStringBufferA<N> ----

template <uint32_t N>
TStringBufferA<N>::TStringBufferA() {
  std::memset(inlineBuffer, 0, N);
}

template <uint32_t N>
TStringBufferA<N>::~TStringBufferA() {
  if (data != inlineBuffer && data != g_emptyStringA) FreeBlock(data);
  // The base destructor runs next and must find nothing to free.
  data = g_emptyStringA;
  capacity = 0;
  length = 0;
}

template <uint32_t N>
void TStringBufferA<N>::Reserve(uint32_t n) {
  bool isInline = data == inlineBuffer;
  if (n <= N && (isInline || data == g_emptyStringA)) {
    data = inlineBuffer;
    // Clear leaves old characters in the array, so an empty text needs its zero put back.
    if (length == 0) inlineBuffer[0] = 0;
    // This is the amount asked for, not N: after Reserve(10), a Reserve(20) comes through here
    // again and stays inline.
    capacity = n;
    return;
  }
  if (!isInline) {
    CStringBufferA::Reserve(n);
    return;
  }
  // The text outgrows the inline array: move it to a fresh heap block for good.
  data = g_emptyStringA;
  capacity = 0;
  // With data at the shared zero, the base version does not try to free the inline array, which
  // still holds the text for the copy below.
  CStringBufferA::Reserve(n);
  std::memcpy(data, inlineBuffer, std::strlen(inlineBuffer) + 1);
}

template <uint32_t N>
void TStringBufferA<N>::Clear(bool release) {
  if (data == inlineBuffer) {
    data = g_emptyStringA;
    capacity = 0;
    length = 0;
    return;
  }
  CStringBufferA::Clear(release);
}

// The member bodies are defined here and not in the header, so another N needs its own line.
template class TStringBufferA<260>;

