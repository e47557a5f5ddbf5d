// The command front end: picks an operation from the arguments and returns the
// process exit status (0 success, 1 failure, 2 usage error).
#pragma once

#include "support/StringBuffer.h"

extern const char kUsageText[];

int RunTool(int argc, char** argv);

// The path a dropped item converts to, in out: the path without one trailing
// separator and without the extension of its final component. False, with out
// untouched, when there is no final component (a drive root, or C:name).
bool DeriveOutputPath(const char* path, CStringBufferA& out);
