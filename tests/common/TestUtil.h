// Shared helpers for the tests: scratch folders, whole-file reads and writes, and
// running the tool in-process (with its messages captured) or as a real process,
// with one check of what a run printed and returned for either way.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

class CByteBuffer;

namespace test {

namespace fs = std::filesystem;

// A fresh, empty folder under the system's temporary folder, removed with its
// contents when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  // path() / relative, as a generic string with `/` separators.
  std::string operator/(const std::string& relative) const;
  std::string str() const { return path_.generic_string(); }

 private:
  fs::path path_;
};

std::string ReadAll(const fs::path& file);
std::vector<uint8_t> ReadBytes(const fs::path& file);
// The whole file into a byte buffer of the tool's own (an archive to read its table
// from); false when it cannot be read.
bool ReadInto(const fs::path& file, CByteBuffer& buffer);
// Writes the file, creating its folders.
void WriteAll(const fs::path& file, const std::string& content);
void WriteBytes(const fs::path& file, const std::vector<uint8_t>& content);

// Every file under root, as sorted generic relative paths.
std::vector<std::string> ListFiles(const fs::path& root);
// Every item under root: files as their generic relative path, folders with a
// trailing `/`.
std::set<std::string> ListTree(const fs::path& root);

struct ToolRun {
  int status;
  std::string out;
};

// Runs the tool's front end in this process with these arguments (argv[0] is
// added), capturing every message.
ToolRun RunInProcess(const std::vector<std::string>& args);

// Runs the built executable as a child process, capturing its standard output.
ToolRun RunExecutable(const std::vector<std::string>& args);

// One of the two above.
using ToolRunner = ToolRun (*)(const std::vector<std::string>& args);

// A run of the tool and what it must do: its arguments, the whole of its standard
// output, and its exit status.
struct RunCase {
  std::vector<std::string> args;
  std::string out;
  int status;
};

// Runs the case one way and checks its output line by line (so that a difference
// reads well), then whole (line ends included), and its status. A failure names the
// arguments.
void ExpectRun(const RunCase& c, ToolRunner run);

// Splits text into lines (without their newlines); a final newline ends the last.
std::vector<std::string> Lines(const std::string& text);

// Expected lines with their placeholders filled in: every key of names (such as
// "{out}") in every line is replaced by its value.
std::vector<std::string> Expand(const std::vector<std::string>& lines, const std::map<std::string, std::string>& names);

// Names the instances of a test run at several thread counts as the -j option
// spells them ("j1", "j8"), for INSTANTIATE_TEST_SUITE_P.
struct ThreadsName {
  template <typename ParamInfo>
  std::string operator()(const ParamInfo& info) const {
    return "j" + std::to_string(info.param);
  }
};

// An entry name's bytes as the tool's lines show them: as they are on POSIX, read in
// the system code page on Windows (where a line is text).
std::string EntryText(const std::string& bytes);

// Peak resident memory of this process in bytes, 0 when unknown.
uint64_t PeakResidentBytes();

}  // namespace test
