// The command front end: picks an operation from the arguments and returns the
// process exit status (0 success, 1 failure, 2 usage error).
#pragma once

#include "support/StringBuffer.h"

extern const char kUsageText[];

// Sets the process up (SetUpTool), reads the command line and runs what it names;
// returns the exit status.
int RunTool(int argc, char** argv);

// What the process needs before anything else: its standard streams open, its signals
// and clean-up, the allocation table and the type hashes. Once per process.
void SetUpTool();

// The path a dropped item converts to, in out: the path without one trailing
// separator and without the extension of its final component. False, with out
// untouched, when there is no final component (a drive root, or C:name).
bool DeriveOutputPath(const char* path, CStringBufferA& out);
