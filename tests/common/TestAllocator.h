// The tests' allocator, in slots 1 and 0 of AllocTable for the life of one object:
// it counts, fails and measures the requests a test asks about, and watches the frees
// of given blocks.
//
// The global operator new/delete go through the same slots (except under the
// sanitizers), so the test framework's own allocations pass here as well. The
// allocator therefore counts, fails and measures only while it is armed, around the
// operation under test, and fails only what a rule picks (requests from a size on,
// or the nth request within a size range), never everything. Blocks handed out
// while armed are remembered with their sizes until they are freed, on any thread
// and armed or not, so a test can tell that an operation gave back all it took and
// the most it held at once. Only one allocator may be in place at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "support/AllocTable.h"

namespace test {

class TestAllocator {
 public:
  // Puts its functions in slots 1 and 0, disarmed, with no rule and no watch.
  TestAllocator();
  // Puts back the functions it found in the two slots.
  ~TestAllocator();
  TestAllocator(const TestAllocator&) = delete;
  TestAllocator& operator=(const TestAllocator&) = delete;

  // Arming starts a fresh count: the counts and the live blocks below describe
  // what was asked for and handed out since. Disarming stops counting and failing;
  // a block handed out while armed still leaves the live ones when it is freed.
  void Arm();
  void Disarm();

  // The rules, which hold while armed until they are changed. Requests of at least
  // this many bytes get null (and are still counted, as the largest too), so that a
  // wrong size shows as a failed check rather than gigabytes taken.
  void FailFrom(size_t bytes);
  // The nth request since Arm (1 = the first) whose size is within [low, high] gets
  // null; every request within the range counts towards n.
  void FailNth(size_t n, size_t low, size_t high = SIZE_MAX);
  // No request fails any more.
  void FailNothing();

  // Since Arm, while armed: the calls of slot 1 (served or not), the calls of slot
  // 0, the requests failed by a rule, and the largest single request.
  size_t Requests() const;
  size_t Frees() const;
  size_t Failed() const;
  size_t Largest() const;
  // The blocks handed out since Arm and not freed since, the bytes they hold, and
  // the most bytes such blocks held at any one time since Arm.
  size_t LiveBlocks() const;
  size_t LiveBytes() const;
  size_t PeakBytes() const;

  // Counts the frees of this block from now on, armed or not, and returns the watch
  // slot for FreesOf (at most kWatchSlots at once). The watch ends with the block's
  // first free, since its address may then be handed out for another block.
  static constexpr int kWatchSlots = 8;
  int Watch(const void* block);
  int FreesOf(int slot) const;
  // Ends a watch early and lets its slot serve another.
  void Unwatch(int slot);

 private:
  FreeFunction savedFree_;
  MallocFunction savedMalloc_;
};

// The size of the request a byte buffer of the default granularity (8192) makes to
// hold n bytes, for a rule or a bound that picks out one buffer's block by its size.
constexpr size_t BufferRequest(uint64_t n) { return size_t((n + 8191) / 8192 * 8192); }

// What an operation held: the most bytes at any one time, the blocks it left taken, and
// its lines.
struct PeakRun {
  size_t peak = 0;
  size_t liveBlocks = 0;
  std::string lines;
};
// Runs `operation` with an allocator armed around it and its lines captured (room made
// for them first, so the capture takes nothing while armed); with spareBytes, the job
// runner's spare is that for the call (see support/TestSeams.h).
PeakRun MeasurePeak(const std::function<void()>& operation, std::optional<uint64_t> spareBytes = std::nullopt);

}  // namespace test
