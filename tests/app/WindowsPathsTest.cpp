// Output folders in the forms Windows gives paths: on a share (`\\server\share\`), in the
// `\\?\` and `\\.\` forms of a local folder or a share, and drive-relative (`C:newdir`,
// `C:`, resolved against that drive's current folder). The tool runs in-process, and
// what it made is looked at through the folder's own local path.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/common/ArcBuilder.h"
#include "tests/common/TestUtil.h"
#include "tests/common/TypeCodes.h"

namespace {

namespace fs = std::filesystem;

std::string Backslashed(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

std::wstring Wide(const std::string& text) {
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring wide(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), n);
  return wide;
}

// A share of this machine, `\\localhost\<name>`, for the life of the object. Wine serves
// `\\server\share\...` from `dosdevices/unc/server/share/...` in its prefix, so a folder
// made there (through drive Z:, the Unix root) is a share; where that cannot be done (on
// Windows itself, or without the prefix's path) there is none.
class LocalShare {
 public:
  LocalShare() {
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix == nullptr || prefix[0] != '/') return;
    static int count = 0;
    name_ = "lumoarc-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(count++);
    local_ = "Z:" + Backslashed(std::string(prefix) + "/dosdevices/unc/localhost/" + name_);
    std::error_code error;
    fs::create_directories(local_, error);
    if (error) return;
    // Only a share the system reaches by its name counts.
    std::ofstream(fs::path(unc() + "\\probe"), std::ios::binary) << "probe";
    ready_ = test::ReadAll(local_ + "\\probe") == "probe";
  }
  ~LocalShare() {
    std::error_code error;
    if (!name_.empty()) fs::remove_all(local_, error);
  }
  LocalShare(const LocalShare&) = delete;
  LocalShare& operator=(const LocalShare&) = delete;

  bool ready() const { return ready_; }
  // The share by its network name, and the same folder by its local path.
  std::string unc() const { return "\\\\localhost\\" + name_; }
  const std::string& local() const { return local_; }

 private:
  std::string name_;
  std::string local_;
  bool ready_ = false;
};

// An archive of two entries, one in a folder, and where the tool puts them below an
// output folder.
void WriteArchive(const std::string& path) {
  test::ArcBuilder arc;
  arc.Add("a", test::kTexture, test::Bytes("a bytes"));
  arc.Add("tex\\b", test::kTexture, test::Bytes("b bytes"));
  arc.Write(path);
}

void ExpectUnpackedInto(const fs::path& folder) {
  EXPECT_EQ(test::ReadAll(folder / "a.rTexture"), "a bytes") << folder;
  EXPECT_EQ(test::ReadAll(folder / "tex" / "b.rTexture"), "b bytes") << folder;
}

const std::string kExtracted = "Extracting a\nExtracting tex\\b\n";

TEST(WindowsPathsTest, OutputFoldersOnAShareInEveryForm) {
  LocalShare share;
  if (!share.ready()) GTEST_SKIP() << "no share of this machine can be made here (Wine serves one from its prefix)";
  test::TempDir dir;
  const std::string archive = dir / "stage.arc";
  WriteArchive(archive);
  struct Case {
    std::string folder;  // as given to -unpack
    std::string local;   // the same folder by its local path
  };
  const std::vector<Case> cases = {
      {share.unc() + "\\out", share.local() + "\\out"},
      {share.unc() + "\\new\\deeper\\out", share.local() + "\\new\\deeper\\out"},
      {share.unc() + "/slashed/out/", share.local() + "\\slashed\\out"},
      {"\\\\?\\UNC" + share.unc().substr(1) + "\\verbatim\\out", share.local() + "\\verbatim\\out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    test::ExpectRun({{"-unpack", archive, c.folder}, kExtracted, 0}, test::RunInProcess);
    ExpectUnpackedInto(c.local);
  }
  // An archive dropped from a share unpacks beside itself there.
  WriteArchive(share.local() + "\\dropped.arc");
  test::ExpectRun({{share.unc() + "\\dropped.arc"}, kExtracted, 0}, test::RunInProcess);
  ExpectUnpackedInto(share.local() + "\\dropped");
}

TEST(WindowsPathsTest, OutputFoldersInTheVerbatimAndDeviceForms) {
  test::TempDir dir;
  const std::string archive = dir / "stage.arc";
  WriteArchive(archive);
  const std::string full = Backslashed(dir.str());
  ASSERT_EQ(full[1], ':') << full;
  for (const std::string form : {"\\\\?\\", "\\\\.\\"}) {
    SCOPED_TRACE(form);
    const std::string name = form == "\\\\?\\" ? "verbatim" : "device";
    test::ExpectRun({{"-unpack", archive, form + full + "\\mods\\" + name}, kExtracted, 0}, test::RunInProcess);
    ExpectUnpackedInto(dir.path() / "mods" / name);
  }
}

// The current folder of the process for a while.
class CurrentFolder {
 public:
  explicit CurrentFolder(const fs::path& folder) : saved_(fs::current_path()) { fs::current_path(folder); }
  ~CurrentFolder() {
    std::error_code error;
    fs::current_path(saved_, error);
  }
  CurrentFolder(const CurrentFolder&) = delete;
  CurrentFolder& operator=(const CurrentFolder&) = delete;

 private:
  fs::path saved_;
};

// The current folder the system keeps for a drive other than the current one (in the
// environment variable `=D:`), for a while.
class DriveFolder {
 public:
  DriveFolder(const std::string& drive, const std::string& folder) : name_(L"=" + Wide(drive)) {
    DWORD size = GetEnvironmentVariableW(name_.c_str(), nullptr, 0);
    if (size != 0) {
      saved_.resize(size);
      saved_.resize(GetEnvironmentVariableW(name_.c_str(), saved_.data(), size));
      had_ = true;
    }
    SetEnvironmentVariableW(name_.c_str(), Wide(folder).c_str());
  }
  ~DriveFolder() { SetEnvironmentVariableW(name_.c_str(), had_ ? saved_.c_str() : nullptr); }
  DriveFolder(const DriveFolder&) = delete;
  DriveFolder& operator=(const DriveFolder&) = delete;

 private:
  std::wstring name_;
  std::wstring saved_;
  bool had_ = false;
};

TEST(WindowsPathsTest, DriveRelativeOutputFoldersAreMadeInThatDrivesCurrentFolder) {
  test::TempDir dir;
  const std::string archive = dir / "stage.arc";
  WriteArchive(archive);
  fs::create_directory(dir.path() / "work");
  CurrentFolder current(dir.path() / "work");
  const std::string drive = fs::current_path().root_name().string();
  ASSERT_EQ(drive.size(), 2u) << "the current folder is on no drive";
  // The current drive: its current folder is the process's.
  test::ExpectRun({{"-unpack", archive, drive + "newdir"}, kExtracted, 0}, test::RunInProcess);
  ExpectUnpackedInto(dir.path() / "work" / "newdir");
  test::ExpectRun({{"-unpack", archive, drive + "newdir\\sub"}, kExtracted, 0}, test::RunInProcess);
  ExpectUnpackedInto(dir.path() / "work" / "newdir" / "sub");
  test::ExpectRun({{"-unpack", archive, drive}, kExtracted, 0}, test::RunInProcess);
  ExpectUnpackedInto(dir.path() / "work");

  // Another drive, whose current folder the system keeps apart.
  const std::string other = drive == "Z:" || drive == "z:" ? "C:" : "Z:";
  std::string otherFolder;
  if (other == "C:") {
    otherFolder = Backslashed(dir.str());
  } else {
    // The scratch folder on drive Z: (the Unix root under Wine), by its Unix path.
    using ToUnix = char* (*)(const wchar_t*);
    FARPROC found = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name");
    if (found == nullptr) GTEST_SKIP() << "the current folder of another drive is only set up under Wine here";
    auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(found));
    char* path = toUnix(Wide(Backslashed(dir.str())).c_str());
    ASSERT_NE(path, nullptr);
    otherFolder = "Z:" + Backslashed(path);
    HeapFree(GetProcessHeap(), 0, path);
  }
  DriveFolder kept(other, otherFolder);
  test::ExpectRun({{"-unpack", archive, other + "there"}, kExtracted, 0}, test::RunInProcess);
  ExpectUnpackedInto(dir.path() / "there");
}

}  // namespace

#endif  // _WIN32
