// Starts the benchmark's timed commands from a small helper process.
//
// A child's peak resident memory (ru_maxrss from wait4) includes the memory of the
// process it was forked from, carried over the exec. Forked from the bench itself,
// which holds the whole corpus for the in-process floors, every tool run would
// look hundreds of MB bigger than it is. So a launcher is forked first thing, while
// the bench is still small, and every command is forked from it: it times the
// command with steady_clock from fork to wait4 and sends back the exit status and
// the peak RSS. For a command that forks children of its own (a shell pipeline),
// wait4 reports the largest of the command and its waited-for children.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace bench {

struct RunResult {
  bool started = false;  // false: the launcher could not fork or exec
  bool timedOut = false;  // killed after the time limit
  int exitCode = -1;     // the exit status, or 128 + the signal that ended it
  double seconds = 0;
  double cpuSeconds = 0;  // user + system time of the command and its waited-for children
  double peakRssMiB = 0;
};

class Launcher {
 public:
  Launcher() = default;
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;
  ~Launcher();

  // Forks the launcher. Call before the process starts threads or grows.
  bool Start();
  // Runs argv (argv[0] looked up on PATH) with standard input from /dev/null and
  // standard output into stdoutPath (or /dev/null when it is empty). A command
  // still running after timeoutSeconds is killed with its process group, so a hung
  // tool ends the benchmark with a failure instead of stalling it.
  RunResult Run(const std::vector<std::string>& argv, const std::string& stdoutPath, int timeoutSeconds);

 private:
  int toLauncher_ = -1;
  int fromLauncher_ = -1;
  pid_t pid_ = -1;
};

}  // namespace bench
