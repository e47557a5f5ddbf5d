// File and folder helpers of the benchmark (a Linux program: plain POSIX calls).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// Removes path and everything under it; true when nothing is left (also when it
// was not there).
bool RemoveTree(const std::string& path);
// Makes path and its missing parents; true when the folder exists afterwards.
bool MakeFolders(const std::string& path);
bool PathExists(const std::string& path);
bool IsFolder(const std::string& path);
// True for a folder that holds no entry at all.
bool IsEmptyFolder(const std::string& path);
// The whole file; false when it cannot be read.
bool ReadWhole(const std::string& path, std::vector<uint8_t>& out);
bool WriteWhole(const std::string& path, const std::string& text);
// Writes n bytes to a new file at path (replacing one); false on any failure.
bool WriteBytes(const std::string& path, const uint8_t* data, size_t n);
// Whether both files can be read and hold the same bytes; read piece by piece, so
// files of any size cost a small buffer.
bool SameFile(const std::string& a, const std::string& b);
// The size of a regular file; false when it is none.
bool FileSize(const std::string& path, uint64_t& size);
// Makes `to` a hard link to `from`, or a copy of it where the file system cannot
// link; false when neither works.
bool LinkOrCopy(const std::string& from, const std::string& to);
// Regular files at any depth under root, and their total size.
bool CountFiles(const std::string& root, uint64_t& files, uint64_t& bytes);
// The folder holding the running executable.
std::string ExecutableFolder();
// Searches PATH; empty when the program is not found.
std::string FindOnPath(const std::string& program);
// The one-minute load average, or -1 when it cannot be read.
double LoadAverage();
// The processor name the kernel reports.
std::string CpuModelName();
// A word fit to be pasted into a /bin/sh command line.
std::string ShellQuote(const std::string& text);

}  // namespace bench
