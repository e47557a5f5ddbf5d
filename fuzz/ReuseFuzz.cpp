// Fuzz target for packing with an archive to reuse: a small fixed tree is packed with
// each input as the archive whose streams may be taken. Whatever the input holds
// (claimed sizes, shared streams, overlapping tables, names with ".."), the pack must
// succeed, say nothing but its own lines and at most one "Can't reuse" line, and give
// an archive that unpacks to exactly the tree.
//
// The last byte of the input picks the thread count (bit 0: two instead of one) and the
// level (bit 1: -fastpack); it stays part of the archive.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "arc/ResourceTypes.h"
#include "fuzz/Scratch.h"
#include "pack/Pack.h"
#include "support/AllocTable.h"
#include "support/Report.h"
#include "unpack/Unpack.h"

namespace fs = std::filesystem;

namespace {

fuzz::ScratchFolder g_scratch;
std::string g_source;
std::string g_reuse;
std::string g_archive;
std::string g_out;
// The tree, by its path below the source folder. fuzz/make_corpus.py writes seed
// archives of these same files, so that the pairing and the comparison are reached.
std::map<std::string, std::string> g_tree;

[[noreturn]] void Fail(const std::string& what) { fuzz::Fail("ReuseFuzz", what); }

using fuzz::ReadFile;
using fuzz::Repeat;
void WriteFile(const fs::path& path, const void* data, size_t size) { fuzz::WriteFile("ReuseFuzz", path, data, size); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  InstallDefaultAllocFunctions();
  InitResourceTypes();
  g_scratch.Make("ReuseFuzz", "lumoarc-reusefuzz-");
  g_source = g_scratch / "src";
  g_reuse = g_scratch / "old.arc";
  g_archive = g_scratch / "new.arc";
  g_out = g_scratch / "out";
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(char(i));
  g_tree = {
      {"a.rTexture", Repeat("alpha ", 500)},
      {"c.rMessage", ""},
      {"d.rTexture", Repeat("delta gamma ", 3000)},
      {"sub/b.rModel", Repeat(bytes, 40)},
  };
  for (const auto& [name, content] : g_tree) WriteFile(fs::path(g_source) / name, content.data(), content.size());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WriteFile(g_reuse, data, size);
  uint8_t choice = size != 0 ? data[size - 1] : 0;
  PackOptions options;
  options.threads = (choice & 1) ? 2 : 1;
  options.level = (choice & 2) ? 1 : 9;
  options.reuse = g_reuse.c_str();

  bool ok;
  std::string text;
  {
    ReportCapture capture;
    ok = Pack(g_source.c_str(), g_archive.c_str(), options).ok;
    text = std::move(capture.text);
  }
  if (!ok) Fail("the pack failed:\n" + text);
  std::string expected;
  for (const char* name : {"a.rTexture", "c.rMessage", "d.rTexture", "sub\\b.rModel"}) {
    expected += "Added \"" + std::string(name) + "\".\n";
  }
  expected += "Wrote \"" + g_archive + "\".\n";
  std::string cannot = "Can't reuse \"" + g_reuse + "\", packing every file.\n";
  if (text != expected && text != cannot + expected) Fail("unexpected lines:\n" + text);

  {
    ReportCapture capture;
    UnpackOptions unpack;
    unpack.threads = 1;
    if (!Unpack(g_archive.c_str(), g_out.c_str(), unpack)) Fail("the new archive does not unpack:\n" + capture.text);
  }
  size_t files = 0;
  std::error_code error;
  for (const auto& item : fs::recursive_directory_iterator(g_out, error)) {
    if (!item.is_regular_file()) continue;
    files += 1;
    std::string name = fs::relative(item.path(), g_out).generic_string();
    auto found = g_tree.find(name);
    if (found == g_tree.end()) Fail("an entry the tree does not hold: " + name);
    if (ReadFile(item.path()) != found->second) Fail("an entry that is not its file: " + name);
  }
  if (error || files != g_tree.size()) Fail("the new archive does not hold the tree");
  fs::remove_all(g_out, error);
  if (error) Fail("cannot clean the output folder");
  return 0;
}
