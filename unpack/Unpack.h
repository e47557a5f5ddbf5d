// Extracting an archive into a folder tree: every entry is checked, inflated and
// written as <output folder>//<stored name>.<type name>, with one message per event.
#pragma once

class CEntrySelection;

struct UnpackOptions {
  unsigned threads = 0;      // 0: the hardware threads; 1: everything on the calling thread
  bool keepUnknown = false;  // extract unknown types with their code as the extension
  bool keepOrder = false;    // write <output>/.entries listing the written files in table order
  // Only the entries whose written names these patterns select (null: every entry); the
  // others are passed over without a line, and no .entries is written.
  CEntrySelection* only = nullptr;
};

// Returns true when the operation ran to its end and nothing failed (entries passed
// over for an unknown type or an unsafe name do not count as failures; a pattern of
// `only` that selected no entry does).
bool Unpack(const char* archivePath, const char* outputFolder, const UnpackOptions& options = {});
