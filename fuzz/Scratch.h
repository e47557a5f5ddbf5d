// The scratch folder of a fuzz target that works on files: a folder of its own
// below the system's temporary folder, made once at start-up and removed when the
// fuzzer ends normally (a crash leaves it to look at); and the file helpers such a
// target needs.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>

namespace fuzz {

// Stops the fuzzer with what went wrong, naming the target.
[[noreturn]] inline void Fail(const char* target, const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", target, what.c_str());
  std::abort();
}

// The text `times` times over.
inline std::string Repeat(const std::string& text, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

// The file's bytes (empty when it cannot be read).
inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Writes the file, making its folders; stops the fuzzer when it cannot.
inline void WriteFile(const char* target, const std::filesystem::path& path, const void* data, size_t size) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(static_cast<const char*>(data), std::streamsize(size));
  if (!file) Fail(target, "cannot write " + path.string());
}

class ScratchFolder {
 public:
  ~ScratchFolder() {
    std::error_code error;
    if (!path_.empty()) std::filesystem::remove_all(path_, error);
  }

  // Makes a new folder named prefix and a random number; aborts when none can be made.
  void Make(const char* target, const std::string& prefix) {
    std::random_device random;
    for (;;) {
      path_ = std::filesystem::temp_directory_path() / (prefix + std::to_string(random()));
      std::error_code error;
      if (std::filesystem::create_directory(path_, error)) return;
      if (error && error != std::errc::file_exists) Fail(target, "cannot make a scratch folder");
    }
  }

  const std::filesystem::path& Path() const { return path_; }
  std::string operator/(const char* name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace fuzz
