// The operations run with their lines captured; see Operations.h.
#include "tests/common/Operations.h"

#include "support/Report.h"
#include "tests/common/TestUtil.h"
#include "unpack/Inspect.h"

namespace test {

PackRun RunPack(const std::string& source, const std::string& output, const PackOptions& options) {
  // The capture must exist before the operation starts and outlive the reading of its text, so it
  // is declared first and read in the return statement.
  ReportCapture capture;
  PackResult result = Pack(source.c_str(), output.c_str(), options);
  // The result fills the PackResult base and the split text fills the lines member, which works
  // because PackRun is an aggregate.
  return {result, Lines(capture.text)};
}

UnpackRun RunUnpack(const std::string& archive, const std::string& output, const UnpackOptions& options) {
  ReportCapture capture;
  UnpackResult result = Unpack(archive.c_str(), output.c_str(), options);
  return {result, Lines(capture.text)};
}

InspectRun RunList(const std::string& archive, CEntrySelection* only) {
  ReportCapture capture;
  // A false result is returned beside the lines, so failures can be checked too.
  bool ok = ListArchive(archive.c_str(), only);
  return {ok, Lines(capture.text)};
}

InspectRun RunVerify(const std::string& archive, unsigned threads, CEntrySelection* only) {
  ReportCapture capture;
  bool ok = VerifyArchive(archive.c_str(), threads, only);
  return {ok, Lines(capture.text)};
}

}  // namespace test
