// The tool's own text buffers. CStringBufferA holds 8-bit text on the heap, and
// TStringBufferA<N> keeps short texts (paths) in an inline array first. Storage comes
// from AllocTable, grows in steps of 256 characters and is never shrunk; an empty buffer
// points at a shared zero.
#pragma once

#include <cstdint>

#include "support/Report.h"  // LUMO_PRINTF

extern char g_emptyStringA[1];

class CStringBufferA {
 public:
  CStringBufferA();
  explicit CStringBufferA(const char* text);
  CStringBufferA(CStringBufferA&& source) noexcept;
  CStringBufferA(const CStringBufferA&) = delete;
  CStringBufferA& operator=(const CStringBufferA&) = delete;
  virtual ~CStringBufferA();

  // Room for n characters, the terminating zero included. Never fails: a lack of
  // memory ends the process with "Out of memory.".
  virtual void Reserve(uint32_t n);
  // Empties the text; release returns the storage as well.
  virtual void Clear(bool release);

  void Assign(const char* text);
  void Append(const char* text);
  // Cuts the text back to n characters, a length it had before.
  void Truncate(uint32_t n);
  // Takes over the source's storage; the source is left empty.
  CStringBufferA& operator=(CStringBufferA&& source) noexcept;

  const char* c_str() const { return data; }
  bool HasOwnStorage() const { return data != g_emptyStringA; }

  char* data;
  uint32_t capacity;
  uint32_t length;
};

// Replaces the text with the formatted one; returns the new length (0 on a format
// error or an empty result, which empty the buffer).
int FormatTo(CStringBufferA* buffer, const char* format, ...) LUMO_PRINTF(2, 3);
// Appends the formatted text; returns the new length (unchanged on an error).
int AppendFormat(CStringBufferA* buffer, const char* format, ...) LUMO_PRINTF(2, 3);

template <uint32_t N>
class TStringBufferA : public CStringBufferA {
 public:
  TStringBufferA();
  explicit TStringBufferA(const char* text) : TStringBufferA() { Assign(text); }
  ~TStringBufferA() override;

  void Reserve(uint32_t n) override;
  void Clear(bool release) override;

  bool IsInline() const { return data == inlineBuffer; }

  char inlineBuffer[N];
};

extern template class TStringBufferA<260>;
using CPathBuffer = TStringBufferA<260>;
