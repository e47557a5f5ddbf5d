// Fuzz target for the whole unpack operation: each input is written as an archive
// into a scratch folder and unpacked into <scratch>/out. Whatever the archive holds,
// nothing may appear in the scratch folder besides the archive (unchanged) and the
// output folder, and a failed run must have said why.
//
// The last byte of the input also picks the options (it stays part of the archive,
// so a run is the same for the same input): bit 0 two threads instead of one, bit 1
// unknown types kept, bit 2 the entry order file written.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "arc/ResourceTypes.h"
#include "fuzz/Scratch.h"
#include "support/AllocTable.h"
#include "support/Report.h"
#include "unpack/Unpack.h"

namespace fs = std::filesystem;

namespace {

fuzz::ScratchFolder g_scratch;
std::string g_archive;
std::string g_out;

[[noreturn]] void Fail(const std::string& what) { fuzz::Fail("UnpackFuzz", what); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  InstallDefaultAllocFunctions();
  InitResourceTypes();
  g_scratch.Make("UnpackFuzz", "lumoarc-unpackfuzz-");
  g_archive = g_scratch / "in.arc";
  g_out = g_scratch / "out";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    std::ofstream file(g_archive, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    if (!file) Fail("cannot write the archive");
  }
  uint8_t choice = size != 0 ? data[size - 1] : 0;
  UnpackOptions options;
  options.threads = (choice & 1) ? 2 : 1;
  options.keepUnknown = (choice & 2) != 0;
  options.keepOrder = (choice & 4) != 0;

  bool ok;
  std::string text;
  {
    ReportCapture capture;
    ok = Unpack(g_archive.c_str(), g_out.c_str(), options).ok;
    text = std::move(capture.text);
  }

  // Names may hold any byte, newlines included, so only the end of the text says
  // something for certain: every message ends its line.
  if (!text.empty() && text.back() != '\n') Fail("a message without its newline");
  if (!ok && text.empty()) Fail("failure returned without a message");

  // Only the archive and the output folder may be in the scratch folder.
  std::error_code error;
  for (const auto& item : fs::directory_iterator(g_scratch.Path(), error)) {
    std::string name = item.path().filename().string();
    if (name == "in.arc" && item.is_regular_file()) continue;
    if (name == "out" && item.is_directory() && !item.is_symlink()) continue;
    Fail("written outside the output folder: " + name);
  }
  if (error) Fail("cannot list the scratch folder");
  {
    std::ifstream file(g_archive, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.size() != size || (size != 0 && std::memcmp(bytes.data(), data, size) != 0)) {
      Fail("the archive was changed");
    }
  }

  fs::remove_all(g_out, error);
  if (error) Fail("cannot clean the output folder");
  return 0;
}
