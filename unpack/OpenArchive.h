// Opening an archive for unpacking, listing or verifying: the one way the three read it.
// The archive is read whole before anything else happens, so nothing that is done to the
// file afterwards (another program cutting it short, an entry written over it) can change
// what the operation sees.
#pragma once

#include "arc/ArcFormat.h"
#include "support/Array.h"
#include "support/ByteBuffer.h"

struct CLoadedArchive {
  CByteBuffer bytes;
  ArcHeader header = {};
  TArray<ArcEntry> entries;
};

// Reads the archive at path whole and takes its header and table. False, after printing
// the line for the failure ("Failed to load", or what is wrong with the header or the
// table), when that cannot be done; a table that cannot be held in memory ends the
// process with "Out of memory.".
bool OpenArchive(const char* path, CLoadedArchive& archive);
