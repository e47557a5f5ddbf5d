// The program's entry: the command line as UTF-8 text goes to RunTool, whose result is
// the exit status.
#include <string>
#include <vector>

#include "app/Cli.h"
#include "platform/Platform.h"

int main(int argc, char** argv) {
  // Before anything opens a file: a closed standard stream must not become one.
  plat::SetUpProcess();
  std::vector<std::string> arguments = plat::CommandLine(argc, argv);
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  return RunTool(int(arguments.size()), pointers.data());
}
