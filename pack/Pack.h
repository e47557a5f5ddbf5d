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
};

// What a pack did: whether it succeeded, and the files it counted on the way (each count
// is of the lines it printed, so it holds for a pack that failed too).
struct PackResult {
  bool ok = false;        // an archive was written and nothing failed
  uint32_t entries = 0;   // files added as entries (an "Added" line each)
  uint32_t reused = 0;    // of those, the ones whose stream was taken from `reuse` as it was
  uint32_t skipped = 0;   // files passed over for an unknown extension
  explicit operator bool() const { return ok; }
};

// Its result is not ok when no archive was written or anything failed (files skipped
// for an unknown extension do not count as failures).
PackResult Pack(const char* sourceFolder, const char* outputPath, const PackOptions& options = {});

