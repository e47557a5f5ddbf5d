// The program's entry: everything happens in RunTool, whose result is the exit status.
#include "app/Cli.h"

int main(int argc, char** argv) { return RunTool(argc, argv); }
