// The built tool as a process among others (POSIX): a standard output whose reader has
// gone loses lines, never the run; an interrupt (SIGINT, SIGTERM, SIGHUP) during a pack
// removes the temporary archive, leaves the old one as it was, prints nothing more, and
// ends the process by that signal.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "pack/Pack.h"
#include "platform/Platform.h"
#include "tests/common/ArcBuilder.h"
#include "tests/common/Seams.h"
#include "tests/common/TestUtil.h"

#ifndef LUMOARC_TOOL_PATH
#define LUMOARC_TOOL_PATH "LumoARCTool"
#endif

namespace {

namespace fs = std::filesystem;
using test::ByteVector;

// Starts the tool with its standard output into the write end of a pipe (or a file),
// and with the standard descriptor `closed` (when one is given) closed.
pid_t Start(const std::vector<std::string>& args, int out, int closed = -1) {
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out, STDOUT_FILENO);
    if (closed >= 0) close(closed);
    std::vector<char*> argv;
    std::string tool = LUMOARC_TOOL_PATH;
    argv.push_back(tool.data());
    std::vector<std::string> copies = args;
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(tool.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

// A tree of noise that takes a pack at one thread a while; another salt, other noise.
void WriteTree(const fs::path& src, int files, size_t size, uint64_t salt = 0) {
  for (int i = 0; i < files; ++i) {
    ByteVector bytes(size);
    uint64_t state = (uint64_t(i + 1) + salt) * 0x9E3779B97F4A7C15ull;
    for (auto& b : bytes) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      b = uint8_t(state >> 56);
    }
    test::WriteBytes(src / ("f" + std::to_string(i) + ".rModel"), bytes);
  }
}

std::vector<std::string> Leftovers(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(folder)) {
    std::string name = item.path().filename().string();
    if (name.find(".tmp") != std::string::npos) names.push_back(name);
  }
  return names;
}

TEST(ProcessTest, AStandardOutputWithoutAReaderLosesLinesNotTheRun) {
  test::TempDir dir;
  WriteTree(dir.path() / "src", 300, 100);
  for (const char* command : {"-pack", "-unpack"}) {
    SCOPED_TRACE(command);
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    // The reader is gone before the first line is written (as with `| head -1` once
    // head has its line).
    close(pipeEnds[0]);
    std::vector<std::string> args = std::string(command) == "-pack"
                                        ? std::vector<std::string>{"-pack", dir / "src", dir / "p.arc", "-j", "4"}
                                        : std::vector<std::string>{"-unpack", dir / "p.arc", dir / "out", "-j", "4"};
    pid_t pid = Start(args, pipeEnds[1]);
    close(pipeEnds[1]);
    int status = Wait(pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  EXPECT_TRUE(Leftovers(dir.path()).empty());
  EXPECT_EQ(test::ListFiles(dir.path() / "out").size(), 300u) << "the unpack went on to its end";
  for (int i = 0; i < 300; i += 97) {
    std::string name = "f" + std::to_string(i) + ".rModel";
    EXPECT_TRUE(test::ReadBytes(dir.path() / "out" / name) == test::ReadBytes(dir.path() / "src" / name)) << name;
  }
}

TEST(ProcessTest, AnInterruptedPackLeavesNoTemporaryFileAndTheOldArchive) {
  test::TempDir dir;
  // About 48 MiB of noise: several seconds at level 9 on one thread.
  WriteTree(dir.path() / "src", 12, size_t(4) << 20);
  const fs::path output = dir.path() / "out" / "p.arc";
  test::WriteAll(output, "the old archive");
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    const std::string printed = dir / "stdout.txt";
    int out = open(printed.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(out, 0);
    pid_t pid = Start({"-pack", dir / "src", output.string(), "-j", "1"}, out);
    close(out);
    // Until the temporary archive is there (and a little more, so that the run is
    // well inside its work).
    bool started = false;
    for (int i = 0; i < 2000 && !started; ++i) {
      started = !Leftovers(output.parent_path()).empty();
      if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(started) << "no temporary archive appeared";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string before = test::ReadAll(printed);
    kill(pid, signal);
    int status = Wait(pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_TRUE(Leftovers(output.parent_path()).empty());
    EXPECT_EQ(test::ReadAll(output), "the old archive");
    // Nothing more than the lines of the files packed before it.
    std::string after = test::ReadAll(printed);
    EXPECT_EQ(after.find("Wrote"), std::string::npos);
    EXPECT_EQ(after.compare(0, before.size(), before), 0);
  }
}

// An update interrupted while it compresses the changed files leaves the archive, which
// is its own output here, as it was, and no temporary file.
TEST(ProcessTest, AnInterruptedUpdateLeavesTheArchiveAsItWas) {
  test::TempDir dir;
  WriteTree(dir.path() / "src", 12, size_t(4) << 20);
  const fs::path archive = dir.path() / "out" / "a.arc";
  fs::create_directories(archive.parent_path());
  ASSERT_TRUE(Pack((dir / "src").c_str(), archive.string().c_str(), PackOptions{}));
  const ByteVector old = test::ReadBytes(archive);
  WriteTree(dir.path() / "mod", 12, size_t(4) << 20, 1000);
  const std::string printed = dir / "stdout.txt";
  int out = open(printed.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(out, 0);
  pid_t pid = Start({"-update", archive.string(), dir / "mod", archive.string(), "-j", "1"}, out);
  close(out);
  bool started = false;
  for (int i = 0; i < 2000 && !started; ++i) {
    started = !Leftovers(archive.parent_path()).empty();
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(started) << "no temporary archive appeared";
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  kill(pid, SIGTERM);
  int status = Wait(pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_TRUE(Leftovers(archive.parent_path()).empty());
  EXPECT_TRUE(test::ReadBytes(archive) == old) << "the archive changed";
  EXPECT_EQ(test::ReadAll(printed).find("Wrote"), std::string::npos);
}

// A closed standard stream only loses its lines: the archive a pack writes never takes
// descriptor 1 (and so never receives the lines), and the status is as usual.
TEST(ProcessTest, AClosedStandardStreamOnlyLosesItsLines) {
  test::TempDir dir;
  WriteTree(dir.path() / "src", 20, 5000);
  int null = open("/dev/null", O_WRONLY);
  ASSERT_GE(null, 0);
  ASSERT_EQ(Wait(Start({"-pack", dir / "src", dir / "reference.arc", "-j", "2"}, null)), 0);
  struct Case {
    const char* what;
    int closed;
  };
  const std::vector<Case> cases = {{">&-", STDOUT_FILENO}, {"2>&-", STDERR_FILENO}, {"<&-", STDIN_FILENO}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string archive = dir / ("p" + std::to_string(c.closed) + ".arc");
    const std::string out = dir / ("out" + std::to_string(c.closed));
    // A drop of the folder too, which packs beside it.
    int status = Wait(Start({"-pack", dir / "src", archive, "-j", "2"}, null, c.closed));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(test::ReadBytes(archive) == test::ReadBytes(dir / "reference.arc")) << "the archive took the lines";
    status = Wait(Start({"-unpack", archive, out, "-j", "2"}, null, c.closed));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(test::ListFiles(out).size(), 20u);
    for (int i = 0; i < 20; i += 7) {
      std::string name = "f" + std::to_string(i) + ".rModel";
      EXPECT_TRUE(test::ReadBytes(fs::path(out) / name) == test::ReadBytes(dir.path() / "src" / name)) << name;
    }
    fs::remove(dir.path() / "src.arc");
    status = Wait(Start({dir / "src", "-j", "2"}, null, c.closed));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(test::ReadBytes(dir / "src.arc") == test::ReadBytes(dir / "reference.arc"));
  }
  close(null);
}

// A signal that arrives once the new archive is being put in place is acted on after
// the line that says it was written: the process still ends by the signal, and the line
// and the file agree.
bool RaiseThenPutInPlace(plat::FileHandle file, plat::FolderHandle folder, const char* name, const char* target,
                         bool keepOwner) {
  raise(SIGTERM);
  return plat::SystemCalls().putInPlace(file, folder, name, target, keepOwner);
}

TEST(ProcessDeathTest, ASignalDuringTheFinalRenameComesAfterTheWroteLine) {
  test::TempDir dir;
  test::WriteAll(dir.path() / "src" / "a.rModel", "content");
  const std::string output = dir / "p.arc";
  const std::string printed = dir / "stdout.txt";
  test::WriteAll(output, "the old archive");
  EXPECT_EXIT(
      {
        int out = open(printed.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, STDOUT_FILENO);
        plat::SetUpProcess();
        plat::Calls().putInPlace = &RaiseThenPutInPlace;
        Pack((dir / "src").c_str(), output.c_str());
        _exit(0);
      },
      testing::KilledBySignal(SIGTERM), "");
  EXPECT_EQ(test::ReadAll(printed), "Added \"a.rModel\".\nWrote \"" + output + "\".\n");
  EXPECT_NE(test::ReadAll(output), "the old archive");
  EXPECT_TRUE(Leftovers(dir.path()).empty());
}

}  // namespace

#endif  // !_WIN32
