// The usage text and the version line as users see them, written out here rather
// than taken from the program, so a change to the program's text shows as a failure.
#pragma once

#include <string>

namespace test {

inline const std::string kUsage =
    "LumoARCTool\n"
    "Usage: LumoARCTool.exe <command> [command args]\n"
    "Commands:\n"
    "\t-unpack <ARC file> <output folder>\n"
    "\t-pack <source folder> <output ARC file> - create ARC file from files in source folder\n"
    "\t-fastpack <source folder> <output ARC file> - create ARC file from files in source folder with fast "
    "compression\n"
    "\t<arc file> - drag & drop support for unpacking and packing\n";

// What --version prints, as a regular expression over the whole output.
inline const std::string kVersionLine = "LumoARCTool [0-9]+\\.[0-9]+\\.[0-9]+\n";

}  // namespace test
