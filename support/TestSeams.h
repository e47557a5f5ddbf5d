// The knobs a test may turn inside a run, in one value beside the platform's call table
// (platform/Platform.h, for everything that reaches the system): each holds what a real
// run uses until a test changes it, and the test puts it back (tests/common/Seams.h has a
// guard that does).
#pragma once

#include <cstdint>

struct TestSeams {
  // The largest image an archive may have, 4 GiB - 1 (its offsets are 32-bit); lowered to
  // reach the limit without gigabytes of input.
  uint64_t imageLimit = 0xFFFFFFFFull;
  // The fixed part of the job runner's memory bound (support/OrderedJobs.h); lowered to
  // reach the bound with small items.
  uint64_t jobSpareBytes = uint64_t(256) << 20;
  // Called before every zlib stream set-up (inflateInit, deflateInit, deflateInit2), told
  // which; returning true makes that set-up fail as a lack of memory would. Set while no
  // other thread uses the stream unit. Null: none.
  bool (*streamSetup)(bool deflating) = nullptr;
};

// The seams in use.
TestSeams& Seams();
