/*
 * Gives tests scratch folders, whole-file reads and writes, sorted directory listings and two ways
 * to run the tool. One way calls the command line's entry function in this process under a report
 * capture, the other starts the built executable through the shell and reads its pipe. Both return
 * an exit status with the printed text, so ExpectRun can take either as its runner and compare a
 * case against it. Setup failures such as an unwritable file throw, while mismatches are recorded
 * as gtest expectations.
 */
#include "tests/common/TestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "app/Cli.h"
#include "platform/Platform.h"
#include "support/ByteBuffer.h"
#include "support/Report.h"

#ifdef _WIN32
#include <windows.h>

#include <psapi.h>
#else
#include <sys/resource.h>
#include <sys/wait.h>
#endif

#ifndef LUMOARC_TOOL_PATH
#define LUMOARC_TOOL_PATH "LumoARCTool"
#endif

namespace test {

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  for (;;) {
    fs::path candidate = fs::temp_directory_path() /
                         ("lumoarc-test-" + std::to_string(random()) + "-" + std::to_string(counter++));
    std::error_code error;
    // An existing folder makes this return false, so the loop tries another name and a folder is
    // never shared with an earlier run. Any other error throws rather than looping forever.
    if (fs::create_directory(candidate, error)) {
      path_ = candidate;
      return;
    }
    if (error && error != std::errc::file_exists) throw std::runtime_error("cannot make a scratch folder");
  }
}

TempDir::~TempDir() {
  std::error_code error;
  // Make read-only leftovers of a test removable before the tree goes.
  for (auto it = fs::recursive_directory_iterator(path_, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    // The loop stops on a set error, so one entry whose permissions cannot be changed must not end
    // the walk.
    error.clear();
  }
  // The error-code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path_, error);
}

std::string TempDir::operator/(const std::string& relative) const { return (path_ / relative).generic_string(); }

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<uint8_t> ReadBytes(const fs::path& file) {
  std::string text = ReadAll(file);
  return std::vector<uint8_t>(text.begin(), text.end());
}

bool ReadInto(const fs::path& file, CByteBuffer& buffer) {
  // Opened here only to tell a missing file from an empty one, since ReadBytes gives no bytes for
  // both.
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::vector<uint8_t> bytes = ReadBytes(file);
  // The buffer's size is 32 bits, so a longer file is refused before the casts could cut its
  // length.
  if (bytes.size() > 0xFFFFFFFFull || !buffer.Reserve(uint32_t(bytes.size()))) return false;
  if (!bytes.empty()) std::memcpy(buffer.data, bytes.data(), bytes.size());
  buffer.size = uint32_t(bytes.size());
  return true;
}

void WriteAll(const fs::path& file, const std::string& content) {
  if (file.has_parent_path()) fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), std::streamsize(content.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

void WriteBytes(const fs::path& file, const std::vector<uint8_t>& content) {
  WriteAll(file, std::string(content.begin(), content.end()));
}

std::vector<std::string> ListFiles(const fs::path& root) {
  std::vector<std::string> files;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (item.is_regular_file()) files.push_back(fs::relative(item.path(), root).generic_string());
  }
  // Directory iteration has no set order, so sorting makes the list comparable.
  std::sort(files.begin(), files.end());
  return files;
}

std::set<std::string> ListTree(const fs::path& root) {
  std::set<std::string> tree;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    std::string name = fs::relative(item.path(), root).generic_string();
    // The trailing slash marks folders, so an empty one still shows: a/b.txt gives "a/" and
    // "a/b.txt".
    tree.insert(item.is_directory() ? name + "/" : name);
  }
  return tree;
}

ToolRun RunInProcess(const std::vector<std::string>& args) {
  std::vector<std::string> storage;
  storage.push_back("LumoARCTool");
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken only once storage is complete, because growing it could move the strings.
  // Two arguments give a count of 3 and four pointers, the last null.
  for (auto& arg : storage) argv.push_back(arg.data());
  argv.push_back(nullptr);
  ReportCapture capture;
  int status = RunTool(int(storage.size()), argv.data());
  return {status, capture.text};
}

static std::string Quote(const std::string& arg) {
#ifdef _WIN32
  return "\"" + arg + "\"";
#else
  std::string quoted = "'";
  // A single quote cannot be escaped inside single quotes, so it closes them, adds an escaped
  // quote and reopens them: it's becomes 'it'\''s'.
  for (char c : arg) quoted += (c == '\'') ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
#endif
}

ToolRun RunExecutable(const std::vector<std::string>& args) {
  std::string command = Quote(LUMOARC_TOOL_PATH);
  for (const auto& arg : args) command += " " + Quote(arg);
#ifdef _WIN32
  // cmd.exe strips the outer quotes of a command line that starts with one.
  command = "\"" + command + "\"";
  FILE* pipe = _popen(command.c_str(), "rb");
#else
  FILE* pipe = popen(command.c_str(), "r");
#endif
  // Reading runs to end of file before the pipe is closed, so a tool with much output is not left
  // blocked on a full pipe.
  if (pipe == nullptr) throw std::runtime_error("cannot start the tool");
  std::string out;
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, got);
#ifdef _WIN32
  int status = _pclose(pipe);
#else
  int raw = pclose(pipe);
  // A normal exit yields its own code; any other ending yields 128.
  int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128;
#endif
  return {status, out};
}

void ExpectRun(const RunCase& c, ToolRunner run) {
  std::string trace;
  for (const auto& arg : c.args) trace += "[" + arg + "]";
  SCOPED_TRACE(trace.empty() ? "(no arguments)" : trace);
  ToolRun got = run(c.args);
  // Comparing lines first gives a readable difference; the whole text is compared next because
  // Lines drops a final newline.
  EXPECT_EQ(Lines(got.out), Lines(c.out));
  EXPECT_EQ(got.out, c.out);
  EXPECT_EQ(got.status, c.status);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a newline still counts, and empty lines are kept: "a\n\nb" gives "a", ""
    // and "b", while empty text gives none.
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> Expand(const std::vector<std::string>& lines, const std::map<std::string, std::string>& names) {
  std::vector<std::string> out;
  for (std::string line : lines) {
    for (const auto& [key, value] : names) {
      // The search resumes after the inserted value, so a value containing its own key is not
      // expanded again: with A standing for AB, "A-A" becomes "AB-AB". Keys apply in map order, so
      // a later key can match inside an earlier value.
      for (size_t at = line.find(key); at != std::string::npos; at = line.find(key, at + value.size()))
        line.replace(at, key.size(), value);
    }
    out.push_back(line);
  }
  return out;
}

std::string EntryText(const std::string& bytes) {
  std::string text;
  plat::EntryNameToText(bytes.data(), bytes.size(), &text);
  return text;
}

// The figure is a high-water mark for the whole process, so it does not fall when memory is freed;
// 0 means the query failed.
uint64_t PeakResidentBytes() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return counters.PeakWorkingSetSize;
#else
  struct rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  // Linux reports this in kibibytes, so 2048 becomes 2097152 bytes.
  return uint64_t(usage.ru_maxrss) * 1024u;
#endif
}

}  // namespace test
