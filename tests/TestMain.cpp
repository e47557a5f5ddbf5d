// The test program's entry: the process-wide tables are set up once, before any
// test (or any worker thread) runs, as the tool's own main does.
#include <gtest/gtest.h>

#include "arc/ResourceTypes.h"
#include "support/AllocTable.h"

int main(int argc, char** argv) {
  InstallDefaultAllocFunctions();
  InitResourceTypes();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
