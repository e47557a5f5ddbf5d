// Building an archive from a folder tree: every file whose extension names a known
// resource type is compressed with zlib and stored, and the archive replaces the
// output only once it is whole, with one message per event.
#pragma once

#include <cstdint>

struct PackOptions {
  unsigned threads = 0;       // 0: the hardware threads; 1: everything on the calling thread
  int level = 9;              // zlib level: 9 for -pack, 1 for -fastpack
  bool keepUnknown = false;   // files with an 8-hex-digit extension keep that code
  bool keepOrder = false;     // pack the files listed in <source>/.entries first, in its order
  bool singleStream = false;  // every file one deflate call, large ones too (not in blocks)
  // An archive whose streams are taken as they are for files that they give exactly;
  // null for none. It may be the output itself: it is read whole before anything else.
  const char* reuse = nullptr;
  // When set, receives the number of entries whose stream was taken from `reuse`.
  uint32_t* reusedEntries = nullptr;
};

// Returns true when an archive was written and nothing failed (files skipped for an
// unknown extension do not count as failures).
bool Pack(const char* sourceFolder, const char* outputPath, const PackOptions& options = {});

