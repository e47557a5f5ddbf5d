// The launcher process and its pipe protocol: a request is the argument count,
// each argument and the stdout path as length-prefixed strings (a count of 0 ends
// the launcher); the reply is one fixed record.
#include "bench/Launcher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

namespace bench {
namespace {

// Crosses the pipe as raw bytes, padding included. That works because the launcher is a fork of
// the bench, so both ends share one layout.
struct Reply {
  int32_t started;
  int32_t timedOut;
  int32_t exitCode;
  int64_t nanoseconds;
  int64_t cpuMicroseconds;
  int64_t peakRssKiB;
};

// A pipe may take fewer bytes than asked, so this loops until n reaches 0. With n of 0 it succeeds
// without a call, which lets empty strings through.
bool WriteAll(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t done = write(fd, p, n);
    if (done <= 0) return false;
    p += done;
    n -= size_t(done);
  }
  return true;
}

// A read of 0 bytes means the other end has closed, so a vanished peer shows up as false and not
// as an endless wait.
bool ReadAll(int fd, void* data, size_t n) {
  char* p = static_cast<char*>(data);
  while (n > 0) {
    ssize_t done = read(fd, p, n);
    if (done <= 0) return false;
    p += done;
    n -= size_t(done);
  }
  return true;
}

bool WriteString(int fd, const std::string& s) {
  uint32_t n = uint32_t(s.size());
  return WriteAll(fd, &n, sizeof n) && WriteAll(fd, s.data(), n);
}

bool ReadString(int fd, std::string& s) {
  uint32_t n = 0;
  if (!ReadAll(fd, &n, sizeof n)) return false;
  s.resize(n);
  return ReadAll(fd, s.data(), n);
}

// Serves one request at a time, reading the fields in the order Run writes them. It leaves only
// through _exit, so the forked copy never runs the bench's exit handlers or flushes its copied
// stdio buffers.
[[noreturn]] void ServeRequests(int in, int out) {
  for (;;) {
    uint32_t count = 0;
    if (!ReadAll(in, &count, sizeof count) || count == 0) _exit(0);
    std::vector<std::string> args(count);
    std::string stdoutPath;
    for (std::string& a : args) {
      if (!ReadString(in, a)) _exit(1);
    }
    if (!ReadString(in, stdoutPath)) _exit(1);
    int32_t timeoutSeconds = 0;
    if (!ReadAll(in, &timeoutSeconds, sizeof timeoutSeconds)) _exit(1);
    // These pointers lead into the strings of args, so args must stay unchanged until the exec.
    // execvp needs the closing null.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // A close-on-exec pipe tells a failed exec (a byte arrives) from a command
    // that ran (the pipe closes empty).
    Reply reply{};
    int execCheck[2];
    if (pipe2(execCheck, O_CLOEXEC) != 0) _exit(1);
    // Taken before the fork, so the measured time includes the fork and the exec.
    auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
      setpgid(0, 0);  // its own group, so that a kill reaches a pipeline's children too
      close(execCheck[0]);
      int input = open("/dev/null", O_RDONLY);
      int output = stdoutPath.empty() ? open("/dev/null", O_WRONLY)
                                      : open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // dup2 clears close-on-exec on the copies, so descriptors 0 and 1 survive the exec. A failed
      // open or dup2 skips the exec and is reported by the byte below, like a failed exec.
      if (input >= 0 && output >= 0 && dup2(input, 0) >= 0 && dup2(output, 1) >= 0) execvp(argv[0], argv.data());
      char failed = 1;
      (void)!write(execCheck[1], &failed, 1);
      _exit(127);
    }
    // The launcher must drop its own write end, or the read below would never see the pipe close
    // after a successful exec.
    close(execCheck[1]);
    char failed = 0;
    bool execFailed = child > 0 && read(execCheck[0], &failed, 1) == 1;
    close(execCheck[0]);
    if (child > 0) {
      setpgid(child, child);  // as the child does, whichever runs first
      // A pidfd becomes readable when the child ends; poll gives the time limit.
      int pidfd = int(syscall(SYS_pidfd_open, child, 0));
      if (pidfd >= 0) {
        struct pollfd watch = {pidfd, POLLIN, 0};
        int ready;
        do {
          ready = poll(&watch, 1, timeoutSeconds * 1000);
        } while (ready < 0 && errno == EINTR);
        if (ready == 0) {
          // A negative pid signals the whole group. The wait4 below still reaps the killed child.
          kill(-child, SIGKILL);
          reply.timedOut = 1;
        }
        close(pidfd);
      }
      int status = 0;
      struct rusage usage {};
      pid_t waited;
      do {
        waited = wait4(child, &status, 0, &usage);
      } while (waited < 0 && errno == EINTR);
      auto end = std::chrono::steady_clock::now();
      reply.started = waited == child && !execFailed;
      // An exit status of 3 stays 3, and a death by SIGKILL (9) gives 137.
      reply.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      reply.nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
      reply.peakRssKiB = usage.ru_maxrss;  // kilobytes on Linux
      // The cast makes the sum and product 64-bit. User 1 s 250000 us plus system 0 s 500000 us
      // gives 1750000.
      reply.cpuMicroseconds = (int64_t(usage.ru_utime.tv_sec) + usage.ru_stime.tv_sec) * 1000000 +
                              usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
    }
    // Sent even when the fork failed: the zeroed reply then reads as not started, and Run is not
    // left waiting.
    if (!WriteAll(out, &reply, sizeof reply)) _exit(1);
  }
}

}  // namespace

bool Launcher::Start() {
  int request[2], answer[2];
  if (pipe2(request, O_CLOEXEC) != 0) return false;
  if (pipe2(answer, O_CLOEXEC) != 0) {
    close(request[0]);
    close(request[1]);
    return false;
  }
  pid_ = fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    // If the launcher kept this write end, it would never see its request pipe close when the
    // bench goes away.
    close(request[1]);
    close(answer[0]);
    ServeRequests(request[0], answer[1]);
  }
  close(request[0]);
  close(answer[1]);
  toLauncher_ = request[1];
  fromLauncher_ = answer[0];
  return true;
}

RunResult Launcher::Run(const std::vector<std::string>& argv, const std::string& stdoutPath, int timeoutSeconds) {
  RunResult result;
  // An empty argv is refused here because its count of 0 would stop the launcher.
  if (toLauncher_ < 0 || argv.empty()) return result;
  uint32_t count = uint32_t(argv.size());
  bool sent = WriteAll(toLauncher_, &count, sizeof count);
  for (const std::string& a : argv) sent = sent && WriteString(toLauncher_, a);
  sent = sent && WriteString(toLauncher_, stdoutPath);
  int32_t limit = timeoutSeconds;
  sent = sent && WriteAll(toLauncher_, &limit, sizeof limit);
  Reply reply{};
  // On a broken pipe the caller gets the defaults: not started, exit code -1.
  if (!sent || !ReadAll(fromLauncher_, &reply, sizeof reply)) return result;
  result.started = reply.started != 0;
  result.timedOut = reply.timedOut != 0;
  result.exitCode = reply.exitCode;
  result.seconds = double(reply.nanoseconds) * 1e-9;
  result.cpuSeconds = double(reply.cpuMicroseconds) * 1e-6;
  result.peakRssMiB = double(reply.peakRssKiB) / 1024.0;
  return result;
}

Launcher::~Launcher() {
  if (toLauncher_ >= 0) {
    // The stop count must go out before waitpid, which blocks until the launcher has left its
    // loop.
    uint32_t stop = 0;
    WriteAll(toLauncher_, &stop, sizeof stop);
    close(toLauncher_);
  }
  if (fromLauncher_ >= 0) close(fromLauncher_);
  if (pid_ > 0) waitpid(pid_, nullptr, 0);
}

}  // namespace bench
