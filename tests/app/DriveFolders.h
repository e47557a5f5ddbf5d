// A scratch folder made the current folder for a test, with the drive-relative
// names a user can drop: D: alone (the current folder of that drive), D:\ (its
// root), D:stage01 (a folder with no separator after the colon) and the file
// D:stage01.arc. On Windows D is the drive of the current folder; elsewhere the
// names are plain relative ones, so a folder literally named "C:" stands in for it.
#pragma once

#include <fstream>
#include <string>

#include "tests/common/TestUtil.h"

namespace test {

class DriveFolders {
 public:
  DriveFolders() : previous_(fs::current_path()) {
    fs::current_path(dir_.path());
    drive_ = fs::current_path().root_name().string();
    if (drive_.empty()) {
      drive_ = "C:";
      fs::create_directory(drive_);
    }
    fs::create_directory(drive_ + "stage01");
    std::ofstream(drive_ + "stage01.arc", std::ios::binary) << "not an archive";
  }
  ~DriveFolders() {
    std::error_code error;
    fs::current_path(previous_, error);
  }
  DriveFolders(const DriveFolders&) = delete;
  DriveFolders& operator=(const DriveFolders&) = delete;

  // "C:" or the drive of the current folder.
  const std::string& drive() const { return drive_; }

 private:
  TempDir dir_;
  fs::path previous_;
  std::string drive_;
};

}  // namespace test
