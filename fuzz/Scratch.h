// The scratch folder of a fuzz target that works on files: a folder of its own
// below the system's temporary folder, made once at start-up and removed when the
// fuzzer ends normally (a crash leaves it to look at).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace fuzz {

// Stops the fuzzer with what went wrong, naming the target.
[[noreturn]] inline void Fail(const char* target, const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", target, what.c_str());
  std::abort();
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
