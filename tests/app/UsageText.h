// The usage text as users see it, written out here rather than taken from the
// program, so a change to the program's text shows as a failure.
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

}  // namespace test
