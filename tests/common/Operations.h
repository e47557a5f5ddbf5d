// The operations run in this process with their lines captured, for the tests that
// check what a run printed beside what it returned (the whole front end, command line
// and all, is test::RunInProcess in TestUtil.h).
#pragma once

#include <string>
#include <vector>

#include "pack/Pack.h"
#include "unpack/Unpack.h"

class CEntrySelection;

namespace test {

// A pack's result (ok, which converts to bool, and its counts) and the lines it printed.
struct PackRun : PackResult {
  std::vector<std::string> lines;
};

// An unpack's result and its lines.
struct UnpackRun : UnpackResult {
  std::vector<std::string> lines;
};

// A listing's or a check's result and its lines.
struct InspectRun {
  bool ok = false;
  std::vector<std::string> lines;
};

// Each runs its operation as the tool would and returns what it returned, failures
// included, with every line it printed.
PackRun RunPack(const std::string& source, const std::string& output, const PackOptions& options = {});
UnpackRun RunUnpack(const std::string& archive, const std::string& output, const UnpackOptions& options = {});
InspectRun RunList(const std::string& archive, CEntrySelection* only = nullptr);
InspectRun RunVerify(const std::string& archive, unsigned threads, CEntrySelection* only = nullptr);

}  // namespace test
