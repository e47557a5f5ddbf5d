// The command line read once, whole, into one value: the command, its paths, every
// option (repeated ones such as -only in the order given), or the usage error it holds.
// The words of a command are matched byte for byte, in the order -pack, -fastpack,
// -unpack, then the other commands and help words; anything else is a dropped path (or
// several).
#pragma once

#include <string>
#include <vector>

enum class Command {
  Usage,     // no argument: the usage text
  Unpack,    // -unpack <ARC file> <output folder>
  Pack,      // -pack <source folder> <output ARC file>
  FastPack,  // -fastpack <source folder> <output ARC file>
  List,      // -list <ARC file>
  Verify,    // -verify <ARC file>
  Diff,      // -diff <ARC file> <ARC file>
  Update,    // -update <ARC file> <folder> <output ARC file>
  Help,      // -h, --help, /?
  Version,   // --version
  Drop,      // paths with no command: each a folder to pack or an archive to unpack
};

struct CommandLine {
  Command command = Command::Usage;
  // The command's own arguments, or every dropped path.
  std::vector<std::string> paths;
  // The options, wherever they stood after the command's arguments (or among the
  // dropped paths).
  unsigned threads = 0;  // -j N; 0 for none given
  bool keepUnknown = false;
  bool keepOrder = false;
  bool singleStream = false;
  bool noReuse = false;
  bool hasReuse = false;  // -reuse <ARC file>
  std::string reuse;
  std::vector<std::string> only;  // every -only <pattern>, in order
  // A usage error: too few arguments for the command, or an option without a valid
  // value (-j without a number from 1 to 256, -reuse without an archive, -only without
  // a pattern or with one that is only separators). The usage text is then printed.
  bool usageError = false;
};

// Reads the arguments (argv[0] is the program) into one value. Cannot fail: a usage
// error is part of the value.
CommandLine ReadCommandLine(int argc, char** argv);
