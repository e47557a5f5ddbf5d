// The allocation table: installing the defaults replaces whatever the slots held
// with working runtime functions, and the global operator new/delete allocate and
// free through slots 1 and 0 as a pair.
#include "support/AllocTable.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/Report.h"  // OutOfMemory
#include "tests/common/TestAllocator.h"

// Sanitizer runtimes bring their own operator new and delete, and the tool then
// leaves those in place.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LUMO_TEST_SANITIZER_NEW 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define LUMO_TEST_SANITIZER_NEW 1
#endif
#endif

namespace {

void ForeignFree(void*) {}
void* ForeignMalloc(size_t) { return nullptr; }
void* ForeignRealloc(void*, size_t) { return nullptr; }
int ForeignFourth() { return 77; }

class SavedTable {
 public:
  SavedTable()
      : free_(AllocTable.free.load()),
        malloc_(AllocTable.malloc.load()),
        realloc_(AllocTable.realloc.load()),
        fourth_(AllocTable.fourth.load()) {}
  ~SavedTable() {
    AllocTable.free.store(free_);
    AllocTable.malloc.store(malloc_);
    AllocTable.realloc.store(realloc_);
    AllocTable.fourth.store(fourth_);
  }

 private:
  FreeFunction free_;
  MallocFunction malloc_;
  ReallocFunction realloc_;
  IntFunction fourth_;
};

TEST(AllocTable, InstallingTheDefaultsFillsEverySlotWithWorkingFunctions) {
  SavedTable saved;
  // Whatever the slots held before (here: functions that do nothing useful) is
  // replaced in all four.
  AllocTable.free.store(&ForeignFree);
  AllocTable.malloc.store(&ForeignMalloc);
  AllocTable.realloc.store(&ForeignRealloc);
  AllocTable.fourth.store(&ForeignFourth);
  InstallDefaultAllocFunctions();
  FreeFunction freeSlot = AllocTable.free.load();
  MallocFunction mallocSlot = AllocTable.malloc.load();
  ReallocFunction reallocSlot = AllocTable.realloc.load();
  IntFunction fourthSlot = AllocTable.fourth.load();
  EXPECT_NE(freeSlot, &ForeignFree);
  EXPECT_NE(mallocSlot, &ForeignMalloc);
  EXPECT_NE(reallocSlot, &ForeignRealloc);
  EXPECT_NE(fourthSlot, &ForeignFourth);

  EXPECT_EQ(fourthSlot(), 0);
  char* block = static_cast<char*>(mallocSlot(16));
  ASSERT_NE(block, nullptr);
  std::memcpy(block, "fifteen chars!!", 16);
  block = static_cast<char*>(reallocSlot(block, 4096));
  ASSERT_NE(block, nullptr);
  EXPECT_STREQ(block, "fifteen chars!!");
  freeSlot(block);

  // Calling the slots changes nothing further, and installing again is the same.
  InstallDefaultAllocFunctions();
  EXPECT_EQ(AllocTable.free.load(), freeSlot);
  EXPECT_EQ(AllocTable.malloc.load(), mallocSlot);
  EXPECT_EQ(AllocTable.realloc.load(), reallocSlot);
  EXPECT_EQ(AllocTable.fourth.load(), fourthSlot);
}

TEST(AllocTable, GlobalNewAndDeleteGoThroughSlotsOneAndZero) {
#ifdef LUMO_TEST_SANITIZER_NEW
  GTEST_SKIP() << "the sanitizer's operator new is in use";
#endif
  test::TestAllocator allocator;
  // Called by name: a new-expression paired with its delete may be left out by
  // the compiler altogether.
  allocator.Arm();
  void* single = ::operator new(sizeof(int));
  void* array = ::operator new[](300);
  allocator.Disarm();
  size_t taken = allocator.Requests();
  int watchSingle = allocator.Watch(single);
  int watchArray = allocator.Watch(array);
  ::operator delete(single);
  ::operator delete[](array);
  EXPECT_EQ(taken, 2u);
  EXPECT_EQ(allocator.FreesOf(watchSingle), 1);
  EXPECT_EQ(allocator.FreesOf(watchArray), 1);
}

TEST(AllocTable, OutOfMemoryEndsTheProcessWithStatusOne) {
  // The line itself goes to standard output, which the tests capture elsewhere.
  EXPECT_EXIT(OutOfMemory(), testing::ExitedWithCode(1), "");
}

}  // namespace
