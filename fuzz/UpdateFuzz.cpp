// Fuzz target for the update operation: each input is written as an archive into a
// scratch folder and updated from a small fixed folder of files (some equal to the seed
// archives' entries, one changed, one new, one of unknown type, one skipped) into an
// output beside it. Whatever the archive holds, nothing may appear in the scratch folder
// but the archive, the folder and the output; a failed run must have said why and left
// the archive as it was and no output; and a written archive must be laid out as a pack
// lays it out, every entry of the old table either kept as it was (its record but for
// the offset, its stored bytes) or, under its own name and type, holding one of the
// folder's files, and every entry after those holding one of them.
//
// The last byte of the input picks the options (it stays part of the archive): bit 0
// two threads instead of one, bit 1 -keep-unknown, bit 2 single streams, bit 3 the
// archive is its own output.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "arc/ArcFormat.h"
#include "arc/ArcReader.h"
#include "arc/EntryStream.h"
#include "arc/ResourceTypes.h"
#include "fuzz/Scratch.h"
#include "pack/Update.h"
#include "support/AllocTable.h"
#include "support/Array.h"
#include "support/ByteBuffer.h"
#include "support/Report.h"

namespace fs = std::filesystem;

namespace {

fuzz::ScratchFolder g_scratch;
std::string g_archive;
std::string g_folder;
std::string g_output;
// The folder's files, by their path below it. fuzz/make_corpus.py writes seed archives
// of the same names (and mostly the same contents), so that pairing and comparing are
// reached.
std::map<std::string, std::string> g_files;

[[noreturn]] void Fail(const std::string& what) { fuzz::Fail("UpdateFuzz", what); }

using fuzz::ReadFile;
using fuzz::Repeat;
void WriteFile(const fs::path& path, const void* data, size_t size) { fuzz::WriteFile("UpdateFuzz", path, data, size); }

// Whether the entry's stream inflates to the contents of one of the folder's files.
bool HoldsAFile(const std::string& archive, const ArcEntry& entry) {
  if (!ArcEntryInBounds(entry, uint32_t(archive.size()))) return false;
  CByteBuffer out;
  if (InflateEntry(reinterpret_cast<const uint8_t*>(archive.data()), entry, out) != StreamStatus::Ok) return false;
  for (const auto& [name, content] : g_files) {
    if (content.size() == out.size && (out.size == 0 || std::memcmp(content.data(), out.data, out.size) == 0)) return true;
  }
  return false;
}

// The checks of a written archive against the archive it was made from.
void CheckWritten(const std::string& input, const std::string& written) {
  ArcHeader oldHeader;
  TArray<ArcEntry> old;
  ArcHeader header;
  TArray<ArcEntry> entries;
  auto bytes = [](const std::string& text) {
    return ArcBytes(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()));
  };
  if (ReadArcTable(bytes(input), oldHeader, old) != ArcReadStatus::Ok) Fail("an archive that cannot be read was updated");
  if (ReadArcTable(bytes(written), header, entries) != ArcReadStatus::Ok) Fail("the written archive cannot be read");
  if (entries.count < old.count) Fail("entries were lost");
  // Pack's layout: the header block, then the streams back to back in table order.
  uint64_t at = ArcHeaderBlockSize(entries.count);
  for (uint32_t i = 0; i < entries.count; ++i) {
    if (entries[i].offset != at) Fail("a stream out of its place");
    at += entries[i].compressedSize;
  }
  if (at != written.size()) Fail("bytes after the last stream");
  for (uint32_t i = 0; i < entries.count; ++i) {
    const ArcEntry& now = entries[i];
    if (i < old.count) {
      const ArcEntry& was = old[i];
      ArcEntry moved = was;
      moved.offset = now.offset;
      const bool kept = std::memcmp(&moved, &now, sizeof now) == 0 && ArcEntryInBounds(was, uint32_t(input.size())) &&
                        input.compare(was.offset, was.compressedSize, written, now.offset, now.compressedSize) == 0;
      const bool sameEntry = std::memcmp(was.name, now.name, kArcNameSize) == 0 && was.typeCode == now.typeCode;
      if (!kept && !(sameEntry && HoldsAFile(written, now))) Fail("an entry neither kept nor a file's");
    } else if (!HoldsAFile(written, now)) {
      Fail("an added entry that is no file's");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  InstallDefaultAllocFunctions();
  InitResourceTypes();
  g_scratch.Make("UpdateFuzz", "lumoarc-updatefuzz-");
  g_archive = g_scratch / "game.arc";
  g_folder = g_scratch / "mod";
  g_output = g_scratch / "new.arc";
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(char(i));
  g_files = {
      {"a.rTexture", Repeat("alpha ", 500)},
      {"c.rMessage", ""},
      {"d.rTexture", Repeat("delta gamma ", 2999) + "changed"},
      {"new.rModel", "a file no seed holds"},
      {"odd.12345678", Repeat("odd ", 30)},
      {"sub/b.rModel", Repeat(bytes, 40)},
  };
  for (const auto& [name, content] : g_files) WriteFile(fs::path(g_folder) / name, content.data(), content.size());
  WriteFile(fs::path(g_folder) / "notes.txt", "skipped", 7);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  WriteFile(g_archive, data, size);
  uint8_t choice = size != 0 ? data[size - 1] : 0;
  UpdateOptions options;
  options.threads = (choice & 1) ? 2 : 1;
  options.keepUnknown = (choice & 2) != 0;
  options.singleStream = (choice & 4) != 0;
  const bool own = (choice & 8) != 0;
  const std::string& output = own ? g_archive : g_output;

  bool ok;
  std::string text;
  {
    ReportCapture capture;
    ok = Update(g_archive.c_str(), g_folder.c_str(), output.c_str(), options);
    text = std::move(capture.text);
  }
  // Names may hold any byte, newlines included: only the end of the text is certain.
  if (!text.empty() && text.back() != '\n') Fail("a message without its newline");
  if (!ok && text.empty()) Fail("failure returned without a message");
  if (ok && text.find("Wrote \"" + output + "\".\n") == std::string::npos) Fail("written without its line");

  std::error_code error;
  for (const auto& item : fs::directory_iterator(g_scratch.Path(), error)) {
    std::string name = item.path().filename().string();
    if (name == "game.arc" && item.is_regular_file()) continue;
    if (name == "mod" && item.is_directory() && !item.is_symlink()) continue;
    if (name == "new.arc" && ok && !own && item.is_regular_file()) continue;
    Fail("written where nothing may be: " + name);
  }
  if (error) Fail("cannot list the scratch folder");
  if (!ok || !own) {
    if (ReadFile(g_archive) != input) Fail("the archive was changed");
  }
  if (ok) CheckWritten(input, ReadFile(output));
  fs::remove(g_output, error);
  return 0;
}
