#include "app/CommandLine.h"

#include <cstdlib>
#include <cstring>

#include "arc/EntryPattern.h"

namespace {

struct CommandWord {
  const char* word;
  Command command;
  int arguments;  // the paths it takes after it
};

// In the order they are matched.
const CommandWord kCommands[] = {
    {"-pack", Command::Pack, 2},     {"-fastpack", Command::FastPack, 2}, {"-unpack", Command::Unpack, 2},
    {"-list", Command::List, 1},     {"-verify", Command::Verify, 1},     {"-diff", Command::Diff, 2},
    {"-update", Command::Update, 3}, {"-h", Command::Help, 0},            {"--help", Command::Help, 0},
    {"/?", Command::Help, 0},        {"--version", Command::Version, 0},
};

// A thread count from 1 to 256 in plain digits; 0 when the text is none.
unsigned ThreadCount(const char* text) {
  char* end = nullptr;
  unsigned long value = std::strtoul(text, &end, 10);
  if (text[0] < '0' || text[0] > '9' || *end != 0 || value < 1 || value > 256) return 0;
  return unsigned(value);
}

// Reads the option at argv[*i] (and its value) into line; false when argv[*i] is no
// option. A missing or bad value makes a usage error.
bool ReadOption(int argc, char** argv, int* i, CommandLine& line) {
  const char* arg = argv[*i];
  auto is = [&](const char* word) { return std::strcmp(arg, word) == 0; };
  auto value = [&]() -> const char* {
    if (*i + 1 >= argc) {
      line.usageError = true;
      return nullptr;
    }
    return argv[++*i];
  };
  if (is("-j")) {
    if (const char* number = value()) {
      line.threads = ThreadCount(number);
      if (line.threads == 0) line.usageError = true;
    }
  } else if (is("-reuse")) {
    if (const char* archive = value()) {
      line.reuse = archive;
      line.hasReuse = true;
    }
  } else if (is("-only")) {
    if (const char* pattern = value()) {
      if (!CEntryPattern(pattern).IsValid()) line.usageError = true;
      line.only.push_back(pattern);
    }
  } else if (is("-keep-unknown")) {
    line.keepUnknown = true;
  } else if (is("-keep-order")) {
    line.keepOrder = true;
  } else if (is("-single-stream")) {
    line.singleStream = true;
  } else if (is("-no-reuse")) {
    line.noReuse = true;
  } else {
    return false;
  }
  return true;
}

}  // namespace

CommandLine ReadCommandLine(int argc, char** argv) {
  CommandLine line;
  if (argc < 2) return line;
  const char* first = argv[1];
  const CommandWord* command = nullptr;
  for (const CommandWord& word : kCommands) {
    if (std::strcmp(first, word.word) == 0) {
      command = &word;
      break;
    }
  }
  if (command == nullptr) {
    // Dropped paths: every word that is no option (or an option's value) is one.
    line.command = Command::Drop;
    line.paths.push_back(first);
    for (int i = 2; i < argc; ++i) {
      if (!ReadOption(argc, argv, &i, line)) line.paths.push_back(argv[i]);
    }
    return line;
  }
  line.command = command->command;
  if (command->arguments == 0) return line;
  const int optionsFrom = 2 + command->arguments;
  if (argc < optionsFrom) {
    line.usageError = true;
    return line;
  }
  for (int i = 2; i < optionsFrom; ++i) line.paths.push_back(argv[i]);
  // A command takes its arguments and ignores any other word after them.
  for (int i = optionsFrom; i < argc; ++i) ReadOption(argc, argv, &i, line);
  return line;
}
