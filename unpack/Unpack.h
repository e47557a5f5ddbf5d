// Extracting an archive into a folder tree: every entry is checked, inflated and
// written as <output folder>//<stored name>.<type name>, with one message per event.
#pragma once

#include <cstdint>

class CEntrySelection;

struct UnpackOptions {
  unsigned threads = 0;      // 0: the hardware threads; 1: everything on the calling thread
  bool keepUnknown = false;  // extract unknown types with their code as the extension
  bool keepOrder = false;    // write <output>/.entries listing the written files in table order
  // Only the entries whose written names these patterns select (null: every entry); the
  // others are passed over without a line, and no .entries is written.
  CEntrySelection* only = nullptr;
};

// What an unpack did: whether it succeeded, and the entries it counted on the way (each
// count is of the lines it printed, so it holds for a run that stopped too).
struct UnpackResult {
  bool ok = false;       // the run went to its end and nothing failed
  uint32_t written = 0;  // entries written as files (an "Extracting" line each, no failure)
  uint32_t skipped = 0;  // entries passed over with their line: an unknown type, an unsafe
                         //   name, one that would overwrite an earlier entry
  explicit operator bool() const { return ok; }
};

// Its result is not ok when the operation stopped or anything failed (entries passed
// over for an unknown type, an unsafe name or as one that would overwrite an earlier
// entry do not count as failures; a pattern of `only` that selected no entry does).
UnpackResult Unpack(const char* archivePath, const char* outputFolder, const UnpackOptions& options = {});
