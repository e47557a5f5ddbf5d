// The allocation table, its first-use stubs, and the global operator new/delete,
// which allocate and free through it as a matching pair.
#include "support/AllocTable.h"

#include <cstdlib>
#include <new>

#include "support/Report.h"  // OutOfMemory

namespace {

void DefaultFree(void* block) { std::free(block); }
void* DefaultMalloc(size_t size) { return std::malloc(size); }
void* DefaultRealloc(void* block, size_t size) { return std::realloc(block, size); }
int DefaultFourth() { return 0; }

// Each stub installs all four defaults, then does its own slot's job.
void StubFree(void* block) {
  InstallDefaultAllocFunctions();
  DefaultFree(block);
}
void* StubMalloc(size_t size) {
  InstallDefaultAllocFunctions();
  return DefaultMalloc(size);
}
void* StubRealloc(void* block, size_t size) {
  InstallDefaultAllocFunctions();
  return DefaultRealloc(block, size);
}
int StubFourth() {
  InstallDefaultAllocFunctions();
  return DefaultFourth();
}

}  // namespace

// Constant-initialised, so the stubs are in place before any constructor runs.
AllocFunctions AllocTable = {{&StubFree}, {&StubMalloc}, {&StubRealloc}, {&StubFourth}};

void InstallDefaultAllocFunctions() {
  AllocTable.free.store(&DefaultFree, std::memory_order_relaxed);
  AllocTable.malloc.store(&DefaultMalloc, std::memory_order_relaxed);
  AllocTable.realloc.store(&DefaultRealloc, std::memory_order_relaxed);
  AllocTable.fourth.store(&DefaultFourth, std::memory_order_relaxed);
}

// The sanitizers bring operator new and delete of their own, to check them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LUMO_SANITIZER_OWNS_NEW 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define LUMO_SANITIZER_OWNS_NEW 1
#endif
#endif

#ifndef LUMO_SANITIZER_OWNS_NEW
// operator new must not return null; a lack of memory ends the process the same
// way as every other unrecoverable allocation failure.
void* operator new(size_t size) {
  void* block = AllocBlock(size == 0 ? 1 : size);
  if (block == nullptr) OutOfMemory();
  return block;
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return AllocBlock(size == 0 ? 1 : size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return AllocBlock(size == 0 ? 1 : size); }
void operator delete(void* block) noexcept {
  if (block != nullptr) FreeBlock(block);
}
void operator delete[](void* block) noexcept { operator delete(block); }
void operator delete(void* block, size_t) noexcept { operator delete(block); }
void operator delete[](void* block, size_t) noexcept { operator delete(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { operator delete(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { operator delete(block); }
#endif  // !LUMO_SANITIZER_OWNS_NEW
