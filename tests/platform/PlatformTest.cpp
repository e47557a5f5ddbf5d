// The platform calls against the real file system. The same tests run natively and
// under Wine, so both implementations are held to one behaviour: `\` and `/` both
// separate folders, "already exists" covers a file in the way, a missing folder is
// told apart from an empty match, and listings come back in one sorted order.
#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "tests/common/TestUtil.h"

namespace {

namespace fs = std::filesystem;
using plat::Disposition;
using plat::FileHandle;
using plat::MakeDirResult;

// The host's own separator tells which implementation runs.
constexpr bool kPosix = fs::path::preferred_separator == '/';

std::string Backslashed(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

std::string ReadBack(FileHandle file, uint32_t n) {
  std::string text(n, '\0');
  uint32_t done = 0;
  EXPECT_TRUE(plat::ReadFile(file, text.data(), n, &done));
  text.resize(done);
  return text;
}

uint64_t SizeOf(FileHandle file) {
  uint64_t size = 0xDEAD;
  EXPECT_TRUE(plat::GetFileSize(file, &size));
  return size;
}

TEST(Platform, FilesAreWrittenReadSizedSeekedAndTruncated) {
  test::TempDir dir;
  std::string path = dir / "file.bin";
  FileHandle file = plat::CreateFile(path.c_str(), plat::kAccessRead | plat::kAccessWrite, plat::kShareNone,
                                     Disposition::CreateAlways);
  ASSERT_NE(file, plat::kInvalidHandle);
  uint32_t done = 0;
  ASSERT_TRUE(plat::WriteFile(file, "hello world", 11, &done));
  EXPECT_EQ(done, 11u);
  EXPECT_EQ(SizeOf(file), 11u);

  ASSERT_TRUE(plat::SetFilePointer(file, plat::SeekOrigin::Begin));
  EXPECT_EQ(ReadBack(file, 5), "hello");
  // A read past the end gets what is there and reports it.
  EXPECT_EQ(ReadBack(file, 100), " world");
  EXPECT_EQ(ReadBack(file, 10), "");

  ASSERT_TRUE(plat::SetFilePointer(file, plat::SeekOrigin::End));
  ASSERT_TRUE(plat::WriteFile(file, "!", 1, &done));
  EXPECT_EQ(SizeOf(file), 12u);

  // Truncation happens at the file pointer.
  ASSERT_TRUE(plat::SetFilePointer(file, plat::SeekOrigin::Begin));
  ASSERT_TRUE(plat::SetEndOfFile(file));
  EXPECT_EQ(SizeOf(file), 0u);
  ASSERT_TRUE(plat::WriteFile(file, "abc", 3, &done));
  plat::CloseHandle(file);
  EXPECT_EQ(test::ReadAll(path), "abc");
}

TEST(Platform, DispositionsOpenCreateOrTruncate) {
  struct Case {
    Disposition disposition;
    bool exists;  // a file "old" is there first
    bool opens;
    std::string after;  // contents after a write of "new"
  };
  const std::vector<Case> cases = {
      {Disposition::OpenExisting, true, true, "newxyz"},
      {Disposition::OpenExisting, false, false, ""},
      {Disposition::CreateAlways, true, true, "new"},
      {Disposition::CreateAlways, false, true, "new"},
      {Disposition::OpenAlways, true, true, "newxyz"},
      {Disposition::OpenAlways, false, true, "new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.disposition) << (c.exists ? " over a file" : " with no file"));
    test::TempDir dir;
    std::string path = dir / "f.bin";
    if (c.exists) test::WriteAll(path, "oldxyz");
    FileHandle file = plat::CreateFile(path.c_str(), plat::kAccessWrite, plat::kShareNone, c.disposition);
    if (!c.opens) {
      EXPECT_EQ(file, plat::kInvalidHandle);
      EXPECT_FALSE(fs::exists(path));
      continue;
    }
    ASSERT_NE(file, plat::kInvalidHandle);
    uint32_t done = 0;
    EXPECT_TRUE(plat::WriteFile(file, "new", 3, &done));
    plat::CloseHandle(file);
    EXPECT_EQ(test::ReadAll(path), c.after);
  }
}

TEST(Platform, FolderIsNoFileToOpen) {
  test::TempDir dir;
  EXPECT_EQ(plat::CreateFile(dir.str().c_str(), plat::kAccessRead, plat::kShareRead, Disposition::OpenExisting),
            plat::kInvalidHandle);
}

TEST(Platform, BackslashesSeparateFoldersEverywhere) {
  test::TempDir dir;
  std::string sub = Backslashed(dir / "sub");
  EXPECT_EQ(plat::CreateDirectory(sub.c_str()), MakeDirResult::Created);
  EXPECT_TRUE(fs::is_directory(dir.path() / "sub"));
  // Doubled separators count once, as in the unpacker's output paths.
  std::string file = Backslashed(dir.str()) + "\\\\sub\\a01.rTexture";
  FileHandle handle = plat::CreateFile(file.c_str(), plat::kAccessWrite, plat::kShareNone, Disposition::CreateAlways);
  ASSERT_NE(handle, plat::kInvalidHandle);
  uint32_t done = 0;
  EXPECT_TRUE(plat::WriteFile(handle, "x", 1, &done));
  plat::CloseHandle(handle);
  EXPECT_EQ(test::ReadAll(dir.path() / "sub" / "a01.rTexture"), "x");
  EXPECT_EQ(plat::GetFileAttributes(file.c_str()) & plat::kAttributeDirectory, 0u);
  EXPECT_NE(plat::GetFileAttributes(file.c_str()), plat::kInvalidAttributes);
  EXPECT_EQ(plat::GetPathKind(file.c_str()), plat::PathKind::Regular);
}

TEST(Platform, CreateDirectoryTellsAlreadyExistsApart) {
  struct Case {
    const char* what;
    const char* path;  // under the scratch folder
    MakeDirResult result;
  };
  const std::vector<Case> cases = {
      {"a new folder", "made", MakeDirResult::Created},
      {"the same folder again", "made", MakeDirResult::AlreadyExists},
      {"the same with a trailing separator", "made\\", MakeDirResult::AlreadyExists},
      {"a new folder with a trailing separator", "made2\\", MakeDirResult::Created},
      {"a file in the way", "file", MakeDirResult::AlreadyExists},
      {"a missing parent", "missing\\child", MakeDirResult::Failed},
      {"below a file", "file\\child", MakeDirResult::Failed},
  };
  test::TempDir dir;
  test::WriteAll(dir.path() / "file", "content");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = Backslashed(dir.str()) + "\\" + c.path;
    EXPECT_EQ(plat::CreateDirectory(path.c_str()), c.result);
  }
  EXPECT_TRUE(fs::is_directory(dir.path() / "made"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "made2"));
  EXPECT_EQ(test::ReadAll(dir.path() / "file"), "content");
}

TEST(Platform, AttributesAndKindsOfPaths) {
  struct Case {
    const char* path;
    bool missing;
    bool folder;
    plat::PathKind kind;
  };
  const std::vector<Case> cases = {
      {"nothing", true, false, plat::PathKind::Missing},
      {"nothing\\below", true, false, plat::PathKind::Missing},
      {"file.txt", false, false, plat::PathKind::Regular},
      {"folder", false, true, plat::PathKind::Directory},
      {"folder\\", false, true, plat::PathKind::Directory},
      {"folder/inner", false, true, plat::PathKind::Directory},
  };
  test::TempDir dir;
  test::WriteAll(dir.path() / "file.txt", "x");
  fs::create_directories(dir.path() / "folder" / "inner");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string path = dir.str() + "/" + c.path;
    uint32_t attributes = plat::GetFileAttributes(path.c_str());
    if (c.missing) {
      EXPECT_EQ(attributes, plat::kInvalidAttributes);
    } else {
      ASSERT_NE(attributes, plat::kInvalidAttributes);
      EXPECT_EQ((attributes & plat::kAttributeDirectory) != 0, c.folder);
    }
    EXPECT_EQ(plat::GetPathKind(path.c_str()), c.kind);
  }
}

struct Entry {
  std::string name;
  bool directory;
  bool operator==(const Entry&) const = default;
};

void PrintTo(const Entry& e, std::ostream* os) { *os << e.name << (e.directory ? " (folder)" : ""); }

// Every entry of a listing but "." and "..", in the order given. The two may or
// may not come back; when they do, they are folders.
std::vector<Entry> List(const std::string& search, plat::FindError* error) {
  std::vector<Entry> entries;
  plat::FindData data;
  plat::FindHandle find = plat::FindFirstFile(search.c_str(), &data, error);
  if (find == plat::kInvalidFind) return entries;
  do {
    std::string name = data.name;
    if (name == "." || name == "..") {
      EXPECT_TRUE(data.directory) << name;
      continue;
    }
    entries.push_back({name, data.directory});
  } while (plat::FindNextFile(find, &data));
  plat::FindClose(find);
  return entries;
}

TEST(Platform, ListingTellsNoMatchFromAMissingFolder) {
  test::TempDir dir;
  test::WriteAll(dir.path() / "only.txt", "x");
  struct Case {
    const char* search;
    plat::FindError error;
    size_t entries;
  };
  const std::vector<Case> cases = {
      {"\\*", plat::FindError::None, 1},
      {"/*", plat::FindError::None, 1},
      {"\\*.none", plat::FindError::NotFound, 0},
      {"\\missing\\*", plat::FindError::Other, 0},
      {"/missing/*", plat::FindError::Other, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.search);
    plat::FindError error = plat::FindError::None;
    std::vector<Entry> entries = List(dir.str() + c.search, &error);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(entries.size(), c.entries);
  }
}

// Makes a scratch folder the current one for the life of the object.
class InFolder {
 public:
  explicit InFolder(const fs::path& folder) : previous_(fs::current_path()) { fs::current_path(folder); }
  ~InFolder() {
    std::error_code error;
    fs::current_path(previous_, error);
  }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  fs::path previous_;
};

TEST(Platform, ListingOfTheCurrentFolderByPatternAlone) {
  test::TempDir dir;
  fs::create_directory(dir.path() / "sub");
  test::WriteAll(dir.path() / "file.txt", "x");
  InFolder here(dir.path());
  struct Case {
    const char* search;
    std::vector<Entry> entries;
  };
  const std::vector<Case> cases = {
      {"*", {{"file.txt", false}, {"sub", true}}},
      {"*.txt", {{"file.txt", false}}},
      {"sub\\*", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.search);
    plat::FindError error = plat::FindError::None;
    EXPECT_EQ(List(c.search, &error), c.entries);
  }
}

std::vector<std::string> Names(const std::vector<Entry>& entries) {
  std::vector<std::string> names;
  for (const Entry& e : entries) names.push_back(e.name);
  return names;
}

TEST(Platform, ListingIsSortedWithLetterCaseFolded) {
  // Letters of both cases and digits: the order both systems agree on.
  const std::vector<std::string> sorted = {"0zero", "10", "9nine", "A", "alpha2", "Beta", "c", "Delta", "gamma"};
  test::TempDir dir;
  for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) test::WriteAll(dir.path() / *it, *it);
  fs::create_directory(dir.path() / "Folder");
  plat::FindError error = plat::FindError::Other;
  std::vector<Entry> entries = List(Backslashed(dir.str()) + "\\*", &error);
  EXPECT_EQ(error, plat::FindError::None);
  const std::vector<std::string> expected = {"0zero", "10", "9nine", "A", "alpha2", "Beta",
                                             "c",     "Delta", "Folder", "gamma"};
  EXPECT_EQ(Names(entries), expected);
  for (const Entry& e : entries) {
    EXPECT_EQ(e.directory, e.name == "Folder") << e.name;
  }
}

TEST(Platform, PosixListingFollowsTheNtfsOrderForEveryAsciiName) {
  if (!kPosix) GTEST_SKIP() << "the system lists in its own order";
  // Folded to upper case, '[' '_' and '~' come after the letters; names equal but
  // for case are ordered by their raw bytes.
  const std::vector<std::string> sorted = {"!bang", "0", "A", "a", "ab", "B", "Zed", "[x", "_under", "~tilde"};
  test::TempDir dir;
  for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) test::WriteAll(dir.path() / *it, "x");
  plat::FindError error = plat::FindError::Other;
  EXPECT_EQ(Names(List(dir.str() + "/*", &error)), sorted);
}

TEST(Platform, FolderIdentityFollowsTheFolderNotTheSpelling) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "a" / "b");
  fs::create_directories(dir.path() / "c");
  plat::FolderId a1{}, a2{}, a3{}, c{};
  ASSERT_TRUE(plat::GetFolderId((dir / "a").c_str(), &a1));
  ASSERT_TRUE(plat::GetFolderId(Backslashed(dir / "a").c_str(), &a2));
  ASSERT_TRUE(plat::GetFolderId((dir.str() + "/a/b/..").c_str(), &a3));
  ASSERT_TRUE(plat::GetFolderId((dir / "c").c_str(), &c));
  EXPECT_EQ(a1, a2);
  EXPECT_EQ(a1, a3);
  EXPECT_FALSE(a1 == c);
  plat::FolderId missing{};
  EXPECT_FALSE(plat::GetFolderId((dir / "none").c_str(), &missing));
}

TEST(Platform, ReplaceAndDeleteFiles) {
  test::TempDir dir;
  std::string from = dir / "new.tmp";
  std::string to = dir / "target.arc";
  test::WriteAll(from, "new contents");
  test::WriteAll(to, "old");
  EXPECT_TRUE(plat::ReplaceFile(from.c_str(), to.c_str()));
  EXPECT_FALSE(fs::exists(from));
  EXPECT_EQ(test::ReadAll(to), "new contents");
  EXPECT_TRUE(plat::IsWritable(to.c_str()));
  EXPECT_TRUE(plat::DeleteFile(Backslashed(to).c_str()));
  EXPECT_FALSE(fs::exists(to));
  EXPECT_FALSE(plat::DeleteFile(to.c_str()));
  EXPECT_FALSE(plat::ReplaceFile(from.c_str(), to.c_str()));
}

TEST(Platform, ReservedDeviceNamesOnlyOnWindows) {
  struct Case {
    const char* piece;
    bool reservedOnWindows;
  };
  const std::vector<Case> cases = {
      {"CON", true},    {"con", true},   {"con.txt", true},   {"NUL ", true},    {"COM1", true},
      {"lpt9.x", true}, {"AUX", true},   {"PRN.a.b", true},   {"CONX", false},   {"COM0", false},
      {"COM", false},   {"console", false}, {"xCON", false}, {"stage01", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.piece);
    EXPECT_EQ(plat::IsReservedDeviceName(c.piece, std::string(c.piece).size()), c.reservedOnWindows && !kPosix);
  }
}

TEST(Platform, AlignedBlocksAndThreadCount) {
  for (size_t alignment : {size_t(4), size_t(16), size_t(64)}) {
    SCOPED_TRACE(alignment);
    void* block = plat::AlignedMalloc(100, alignment);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignment, 0u);
    plat::AlignedFree(block);
  }
  EXPECT_GE(plat::HardwareThreads(), 1u);
}

}  // namespace
