// Opening an archive for unpacking, listing or verifying: the one way the three open
// it, and the lines they print when it cannot be read.
#pragma once

#include <vector>

#include "arc/ArchiveInput.h"

// Opens the archive at path (arc/ArchiveInput.h). False, after printing the line for
// the failure ("Failed to load", or what is wrong with the header or the table), when
// it cannot be opened; a table that cannot be held in memory ends the process with
// "Out of memory.".
bool OpenArchive(const char* path, CArchiveInput& archive);

// The line of an archive that could not be read whole.
void ReportNotLoaded(const char* path);

class CEntrySelection;

// Which entries of an opened archive `only` selects, by their written names (every one
// when only is null); only those entries' stored bytes are then read. Each pattern
// remembers whether it selected one.
std::vector<bool> SelectEntries(CArchiveInput& archive, CEntrySelection* only);
// `No entry matches "<pattern>".` for each pattern of only that selected no entry; false
// when there was one.
bool ReportUnmatched(const CEntrySelection* only);
