// The process-wide table of memory functions through which the string and byte
// buffers (and the global operator new/delete) obtain and return heap storage.
// Every slot starts as a stub that installs the defaults on its first call, so the
// table works before any initialisation code has run. The slots are atomics so that
// the first use may happen on any thread without a data race.
#pragma once

#include <atomic>
#include <cstddef>

using FreeFunction = void (*)(void* block);
using MallocFunction = void* (*)(size_t size);
using ReallocFunction = void* (*)(void* block, size_t size);
using IntFunction = int (*)();

struct AllocFunctions {
  std::atomic<FreeFunction> free;        // slot 0
  std::atomic<MallocFunction> malloc;    // slot 1; may return null
  std::atomic<ReallocFunction> realloc;  // slot 2; never called by the tool
  std::atomic<IntFunction> fourth;       // slot 3; never called by the tool
};

extern AllocFunctions AllocTable;

// Puts the C runtime's defaults into every slot (what the stubs do on first use).
void InstallDefaultAllocFunctions();

inline void* AllocBlock(size_t size) { return AllocTable.malloc.load(std::memory_order_relaxed)(size); }
inline void FreeBlock(void* block) { AllocTable.free.load(std::memory_order_relaxed)(block); }
