// The platform calls against the real file system. The same tests run natively and
// under Wine, so both implementations are held to one behaviour: `\` and `/` both
// separate folders, "already exists" covers a file in the way, listings come back in
// one sorted order with the kind of each entry, links are followed or refused as asked,
// and a replaced file hands its rights on.
#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "tests/common/TestUtil.h"
#include "tests/platform/HeldFolder.h"

#ifndef _WIN32
#include <limits.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using plat::Access;
using plat::Create;
using plat::FileHandle;
using plat::MakeFolderResult;
using plat::OpenMode;
using plat::PathKind;

// The host's own separator tells which implementation runs.
constexpr bool kPosix = fs::path::preferred_separator == '/';

// The path is taken by value, so the caller's string keeps its own separators. "/tmp/x/sub" comes
// back as "\tmp\x\sub", a spelling POSIX itself would read as one single name.
std::string Backslashed(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// Reads from the file's current position, not from its start. The buffer starts n bytes long and
// is cut to what the call reports, so a short read gives a shorter string and a read at the end
// gives "".
std::string ReadBack(FileHandle file, uint32_t n) {
  std::string text(n, '\0');
  uint32_t done = 0;
  EXPECT_TRUE(plat::ReadFile(file, text.data(), n, &done));
  text.resize(done);
  return text;
}

// The odd starting value makes a call that succeeds without storing a size show up as a wrong
// number instead of passing for an empty file.
uint64_t SizeOf(FileHandle file) {
  uint64_t size = 0xDEAD;
  EXPECT_TRUE(plat::FileSize(file, &size));
  return size;
}

// One handle goes through the whole test, so every step builds on the contents and the file
// position that the steps before it left behind.
TEST(Platform, FilesAreWrittenReadAtOffsetsSizedAndCut) {
  test::TempDir dir;
  std::string path = dir / "file.bin";
  FileHandle file = plat::OpenFile(path.c_str(), {Access::ReadWrite, Create::Truncate});
  ASSERT_NE(file, plat::kInvalidHandle);
  uint32_t done = 0;
  // This write leaves the position at 11, the end of the file, which is why the read through
  // ReadBack below finds nothing.
  ASSERT_TRUE(plat::WriteFile(file, "hello world", 11, &done));
  EXPECT_EQ(done, 11u);
  EXPECT_EQ(SizeOf(file), 11u);
  // At the end: a read gets nothing and says so.
  EXPECT_EQ(ReadBack(file, 10), "");

  // Reads at an offset, as the parts of an archive are read side by side.
  std::string at(5, '\0');
  // Offset 6 in "hello world" is the "w", so five bytes from there are exactly the last word.
  ASSERT_TRUE(plat::ReadFileAt(file, 6, at.data(), 5, &done));
  EXPECT_EQ(done, 5u);
  EXPECT_EQ(at, "world");
  // Eleven bytes less the offset 9 leaves two to read. Only the count is checked, since the rest
  // of the buffer still holds bytes of the earlier read.
  ASSERT_TRUE(plat::ReadFileAt(file, 9, at.data(), 5, &done));
  EXPECT_EQ(done, 2u) << "a read past the end gets what is there";
  ASSERT_TRUE(plat::ReadFileAt(file, 11, at.data(), 5, &done));
  EXPECT_EQ(done, 0u);

  // Writes at an offset, as an archive's header is written last, past the end too.
  ASSERT_TRUE(plat::WriteFileAt(file, 0, "H", 1, &done));
  EXPECT_EQ(done, 1u);
  // Offset 11 is the size of the file, so this write makes it one byte longer: "Hello world!", 12
  // bytes.
  ASSERT_TRUE(plat::WriteFileAt(file, 11, "!", 1, &done));
  EXPECT_EQ(SizeOf(file), 12u);
  EXPECT_TRUE(plat::ReadRange(file, 0, at.data(), 5));
  EXPECT_EQ(at, "Hello");
  // ReadRange is all or nothing: 12 - 8 = 4 bytes are left and 5 are asked for, so it fails where
  // ReadFileAt would succeed with a smaller count.
  EXPECT_FALSE(plat::ReadRange(file, 8, at.data(), 5)) << "only 4 bytes are there";

  // A cut file is written on from its new end.
  ASSERT_TRUE(plat::CutFile(file, 5));
  EXPECT_EQ(SizeOf(file), 5u);
  // WriteAll takes no offset, so this holds only if CutFile also moved the position to 5. Had it
  // stayed further on, the file would get a gap before "abc".
  ASSERT_TRUE(plat::WriteAll(file, "abc", 3));
  // "Hello" and "abc" make 8 bytes, so this cut changes no contents. It checks that a cut to the
  // present size still leaves the position at the end, where the "!" then lands.
  ASSERT_TRUE(plat::CutFile(file, 8));
  ASSERT_TRUE(plat::WriteAll(file, "!", 1));
  plat::CloseFile(file);
  EXPECT_EQ(test::ReadAll(path), "Helloabc!");
}

// Each way of creating is tried with a file there and with none. What the file holds afterwards
// tells an emptied file from one that was kept.
TEST(Platform, EachWayOfCreatingOpensMakesOrEmpties) {
  struct Case {
    Create create;
    bool exists;  // a file "oldxyz" is there first
    bool opens;
    std::string after;  // contents after a write of "new"
  };
  // Writing "new" over a kept "oldxyz" replaces only its first three bytes and gives "newxyz",
  // while an emptied file ends up as "new". Create::New is the one way that refuses a file already
  // there.
  const std::vector<Case> cases = {
      {Create::Existing, true, true, "newxyz"}, {Create::Existing, false, false, ""},
      {Create::Truncate, true, true, "new"},    {Create::Truncate, false, true, "new"},
      {Create::Keep, true, true, "newxyz"},     {Create::Keep, false, true, "new"},
      {Create::New, true, false, "oldxyz"},     {Create::New, false, true, "new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.create) << (c.exists ? " over a file" : " with no file"));
    // A folder for each case, so that no file made by one case is in the way of the next.
    test::TempDir dir;
    std::string path = dir / "f.bin";
    if (c.exists) test::WriteAll(path, "oldxyz");
    FileHandle file = plat::OpenFile(path.c_str(), {Access::Write, c.create});
    if (!c.opens) {
      EXPECT_EQ(file, plat::kInvalidHandle);
      // A refused open must leave things as they were: no file made where there was none, and an
      // existing one neither removed nor, as the next check shows, changed.
      EXPECT_EQ(fs::exists(path), c.exists);
      if (c.exists) {
        EXPECT_EQ(test::ReadAll(path), c.after);
      }
      // There is no handle to write through or close in this case.
      continue;
    }
    ASSERT_NE(file, plat::kInvalidHandle);
    uint32_t done = 0;
    EXPECT_TRUE(plat::WriteFile(file, "new", 3, &done));
    plat::CloseFile(file);
    EXPECT_EQ(test::ReadAll(path), c.after);
  }
}

// Opening a folder as a file fails for reading and for writing alike, also when only regular files
// are accepted.
TEST(Platform, FolderIsNoFileToOpen) {
  test::TempDir dir;
  for (OpenMode mode : {OpenMode{Access::Read, Create::Existing}, OpenMode{Access::Write, Create::Truncate},
                        OpenMode{Access::Read, Create::Existing, true, true}}) {
    EXPECT_EQ(plat::OpenFile(dir.str().c_str(), mode), plat::kInvalidHandle);
  }
  // The mode that empties files must not have removed or replaced the folder either.
  EXPECT_TRUE(fs::is_directory(dir.path()));
}

TEST(Platform, BackslashesSeparateFoldersEverywhere) {
  test::TempDir dir;
  std::string sub = Backslashed(dir / "sub");
  EXPECT_EQ(plat::MakeFolder(sub.c_str()), MakeFolderResult::Created);
  EXPECT_TRUE(fs::is_directory(dir.path() / "sub"));
  // Doubled separators count once, as in the unpacker's output paths.
  std::string file = Backslashed(dir.str()) + "\\\\sub\\a01.rTexture";
  // The path now has two backslashes before "sub" and must still reach the folder made above,
  // where the file is then looked up through std::filesystem.
  FileHandle handle = plat::OpenFile(file.c_str(), {Access::Write, Create::Truncate});
  ASSERT_NE(handle, plat::kInvalidHandle);
  uint32_t done = 0;
  EXPECT_TRUE(plat::WriteFile(handle, "x", 1, &done));
  plat::CloseFile(handle);
  EXPECT_EQ(test::ReadAll(dir.path() / "sub" / "a01.rTexture"), "x");
  EXPECT_EQ(plat::KindOf(file.c_str()), PathKind::Regular);
}

// The cases share one scratch folder and run in order: "made" has to be created by the first case
// before the next two can find it there.
TEST(Platform, MakeFolderTellsAlreadyExistsApart) {
  struct Case {
    const char* what;
    const char* path;  // under the scratch folder
    MakeFolderResult result;
  };
  // A file in the way counts as AlreadyExists, so that result alone does not promise a folder at
  // the path. A missing parent is not created on the way; the call fails.
  const std::vector<Case> cases = {
      {"a new folder", "made", MakeFolderResult::Created},
      {"the same folder again", "made", MakeFolderResult::AlreadyExists},
      {"the same with a trailing separator", "made\\", MakeFolderResult::AlreadyExists},
      {"a new folder with a trailing separator", "made2\\", MakeFolderResult::Created},
      {"a file in the way", "file", MakeFolderResult::AlreadyExists},
      {"a missing parent", "missing\\child", MakeFolderResult::Failed},
      {"below a file", "file\\child", MakeFolderResult::Failed},
  };
  test::TempDir dir;
  test::WriteAll(dir.path() / "file", "content");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = Backslashed(dir.str()) + "\\" + c.path;
    EXPECT_EQ(plat::MakeFolder(path.c_str()), c.result);
  }
  EXPECT_TRUE(fs::is_directory(dir.path() / "made"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "made2"));
  // Neither the folder asked for at the file's own name nor the one asked for below it may have
  // touched the file.
  EXPECT_EQ(test::ReadAll(dir.path() / "file"), "content");
}

// A path that goes on below a regular file is Missing, just like one below nothing, and a trailing
// separator does not change what a folder is.
TEST(Platform, KindsOfPaths) {
  struct Case {
    const char* path;
    PathKind kind;
  };
  const std::vector<Case> cases = {
      {"nothing", PathKind::Missing},       {"nothing\\below", PathKind::Missing},
      {"file.txt", PathKind::Regular},      {"file.txt\\below", PathKind::Missing},
      {"folder", PathKind::Folder},         {"folder\\", PathKind::Folder},
      {"folder/inner", PathKind::Folder},
  };
  test::TempDir dir;
  test::WriteAll(dir.path() / "file.txt", "x");
  fs::create_directories(dir.path() / "folder" / "inner");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string path = dir.str() + "/" + c.path;
    EXPECT_EQ(plat::KindOf(path.c_str()), c.kind);
    // With no links among these paths, asking not to follow them must give the same answer.
    EXPECT_EQ(plat::KindOf(path.c_str(), false), c.kind);
  }
}

// The name and kind of a listed entry, with the equality that EXPECT_EQ needs to compare whole
// vectors of them.
struct Entry {
  std::string name;
  PathKind kind;
  bool operator==(const Entry&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Entry.
// The kind is printed as a number because the enum has no text form here.
void PrintTo(const Entry& e, std::ostream* os) { *os << e.name << " (kind " << int(e.kind) << ")"; }

// Turns a listing into entries that can be compared. The vector goes in with a stale entry, which
// ListAt must clear even when the folder cannot be opened. A caller that passes no flag sees a
// failed listing as an empty one.
std::vector<Entry> List(const std::string& folder, bool* listed = nullptr) {
  std::vector<plat::FolderEntry> found = {{"stale", PathKind::Other}};
  bool ok = test::ListAt(folder, &found);
  if (listed != nullptr) *listed = ok;
  std::vector<Entry> entries;
  for (const plat::FolderEntry& e : found) entries.push_back({e.name, e.kind});
  return entries;
}

// An empty folder and a failed listing both give no entries; only the returned flag tells them
// apart, so each case checks both.
TEST(Platform, ListingTellsAnEmptyFolderFromOneThatCannotBeListed) {
  test::TempDir dir;
  fs::create_directory(dir.path() / "empty");
  test::WriteAll(dir.path() / "only.txt", "x");
  struct Case {
    std::string folder;
    bool listed;
    std::vector<Entry> entries;
  };
  const std::vector<Case> cases = {
      {dir.str(), true, {{"empty", PathKind::Folder}, {"only.txt", PathKind::Regular}}},
      {Backslashed(dir.str()) + "\\", true, {{"empty", PathKind::Folder}, {"only.txt", PathKind::Regular}}},
      {dir / "empty", true, {}},
      {dir / "missing", false, {}},
      {dir / "only.txt", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    // Starts as the opposite of what is expected, so a flag that is never set fails the check.
    bool listed = !c.listed;
    EXPECT_EQ(List(c.folder, &listed), c.entries);
    EXPECT_EQ(listed, c.listed);
  }
}

// Drops the kinds and keeps the order, for the tests that are about sorting.
std::vector<std::string> Names(const std::vector<Entry>& entries) {
  std::vector<std::string> names;
  for (const Entry& e : entries) names.push_back(e.name);
  return names;
}

TEST(Platform, ListingIsSortedWithLetterCaseFolded) {
  // Letters of both cases and digits: the order both systems agree on.
  const std::vector<std::string> sorted = {"0zero", "10", "9nine", "A", "alpha2", "Beta", "c", "Delta", "gamma"};
  test::TempDir dir;
  // The files are made in reverse, so a listing that merely follows the order of creation would
  // fail.
  for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) test::WriteAll(dir.path() / *it, *it);
  // A folder is sorted among the files, not ahead of them: "Folder" belongs between "Delta" and
  // "gamma".
  fs::create_directory(dir.path() / "Folder");
  std::vector<Entry> entries = List(Backslashed(dir.str()));
  const std::vector<std::string> expected = {"0zero", "10", "9nine", "A", "alpha2", "Beta",
                                             "c",     "Delta", "Folder", "gamma"};
  EXPECT_EQ(Names(entries), expected);
  for (const Entry& e : entries) {
    EXPECT_EQ(e.kind, e.name == "Folder" ? PathKind::Folder : PathKind::Regular) << e.name;
  }
}

// "A" and "a" fold to the same text, so their raw bytes 0x41 and 0x61 decide, and both come before
// "ab". The test needs a file system where those two names are different files.
TEST(Platform, PosixListingFollowsTheNtfsOrderForEveryAsciiName) {
  if (!kPosix) GTEST_SKIP() << "the system lists in its own order";
  // Folded to upper case, '[' '_' and '~' come after the letters; names equal but
  // for case are ordered by their raw bytes.
  const std::vector<std::string> sorted = {"!bang", "0", "A", "a", "ab", "B", "Zed", "[x", "_under", "~tilde"};
  test::TempDir dir;
  for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) test::WriteAll(dir.path() / *it, "x");
  EXPECT_EQ(Names(List(dir.str())), sorted);
}

// Identities must be equal for every spelling that reaches the same folder and differ between two
// folders. Here one folder is reached by slashes, by backslashes, through "..", from its held
// parent and by inspecting its name.
TEST(Platform, FolderIdentityFollowsTheFolderNotTheSpelling) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "a" / "b");
  fs::create_directories(dir.path() / "c");
  plat::FileId a1{}, a2{}, a3{}, c{}, below{};
  ASSERT_TRUE(test::FolderIdAt(dir / "a", &a1));
  ASSERT_TRUE(test::FolderIdAt(Backslashed(dir / "a"), &a2));
  // Goes down into "b" and back up, so this is folder "a" again under a longer path.
  ASSERT_TRUE(test::FolderIdAt(dir.str() + "/a/b/..", &a3));
  ASSERT_TRUE(test::FolderIdAt(dir / "c", &c));
  EXPECT_EQ(a1, a2);
  EXPECT_EQ(a1, a3);
  EXPECT_FALSE(a1 == c);
  plat::FileId missing{};
  EXPECT_FALSE(test::FolderIdAt(dir / "none", &missing));
  // The same folder reached below its parent, and as a name in it.
  plat::FolderHandle parent = plat::OpenFolder(dir.str().c_str());
  ASSERT_NE(parent, plat::kInvalidFolder);
  plat::FolderOpen result;
  plat::FolderHandle a = plat::OpenFolderAt(parent, "a", false, false, &result);
  ASSERT_NE(a, plat::kInvalidFolder);
  EXPECT_EQ(result, plat::FolderOpen::Opened);
  ASSERT_TRUE(plat::FolderIdOf(a, &below));
  EXPECT_EQ(below, a1);
  plat::NameInfo info;
  ASSERT_TRUE(plat::InspectAt(parent, "a", &info));
  EXPECT_EQ(info.kind, PathKind::Folder);
  // The identity had by inspecting the name equals the one had from the open folder, so the two
  // ways can be compared with each other.
  EXPECT_EQ(info.id, a1);
  plat::CloseFolder(a);
  plat::CloseFolder(parent);
}

// Covers both ends of a temporary file: put in place, over an existing file or at a free name, and
// discarded without a trace.
TEST(Platform, TemporaryFilesArePutInPlaceOrDiscarded) {
  test::TempDir dir;
  test::WriteAll(dir.path() / "target.arc", "old");
  EXPECT_TRUE(test::PutNewInPlace(dir.str(), "target.arc", "new contents"));
  EXPECT_EQ(test::ReadAll(dir / "target.arc"), "new contents");
  // A file put at a name nothing has yet.
  EXPECT_TRUE(test::PutNewInPlace(Backslashed(dir.str()), "fresh.arc", "first"));
  EXPECT_EQ(test::ReadAll(dir / "fresh.arc"), "first");
  plat::NameInfo info = test::InspectIn(dir.str(), "fresh.arc");
  EXPECT_EQ(info.kind, PathKind::Regular);
  EXPECT_EQ(info.size, 5u);
  EXPECT_FALSE(info.readOnly);

  plat::FolderHandle folder = plat::OpenFolder(dir.str().c_str());
  ASSERT_NE(folder, plat::kInvalidFolder);
  std::string name;
  FileHandle file = plat::CreateTemporaryAt(folder, &name);
  ASSERT_NE(file, plat::kInvalidHandle);
  // The name is 16 characters long: the prefix "~arc" and 12 more. A change to the naming has to
  // be made here too.
  EXPECT_EQ(name.size(), 16u) << name;
  EXPECT_EQ(name.rfind("~arc", 0), 0u) << name;
  EXPECT_TRUE(fs::exists(dir.path() / name));
  // DiscardFile stands in for CloseFile here, as it does in PutNewInPlace on failure, so the
  // handle is not closed again.
  EXPECT_TRUE(plat::DiscardFile(file, folder, name.c_str()));
  EXPECT_FALSE(fs::exists(dir.path() / name));
  EXPECT_EQ(test::InspectIn(dir.str(), name).kind, PathKind::Missing);
  plat::CloseFolder(folder);

  // Nothing but the two outputs is left.
  std::vector<plat::FolderEntry> entries;
  ASSERT_TRUE(test::ListAt(dir.str(), &entries));
  // These are target.arc and fresh.arc. A temporary file left by either replacement or by the
  // discard would raise the count.
  EXPECT_EQ(entries.size(), 2u);
}

TEST(Platform, ReservedDeviceNamesOnlyOnWindows) {
  struct Case {
    const char* piece;
    bool reservedOnWindows;
  };
  // The part before the first dot decides, without regard to case or to spaces at its end:
  // "lpt9.x" and "CONOUT$ .a" are reserved. The whole part must match, so "CONX" and "xCON" are
  // free, and so are "COM" without a digit and "COM0".
  const std::vector<Case> cases = {
      {"CON", true},    {"con", true},   {"con.txt", true},   {"NUL ", true},    {"COM1", true},
      {"lpt9.x", true}, {"AUX", true},   {"PRN.a.b", true},   {"CONX", false},   {"COM0", false},
      {"COM", false},   {"console", false}, {"xCON", false}, {"stage01", false},
      {"CONIN$", true}, {"conout$", true}, {"Conin$.txt", true}, {"CONOUT$ .a", true}, {"CONIN", false},
      {"CONOUT", false}, {"CONIN$$", false}, {"xCONOUT$", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.piece);
    // Away from Windows every case must come out false, since these names are ordinary file names
    // there.
    EXPECT_EQ(plat::IsReservedDeviceName(c.piece, std::string(c.piece).size()), c.reservedOnWindows && !kPosix);
  }
}

// Names as the file system matches them: on Windows without regard to letter case,
// beyond ASCII too; elsewhere byte for byte.
TEST(Platform, NamesMatchAsTheFileSystemMatchesThem) {
  struct Case {
    std::string a;
    std::string b;
    bool sameOnWindows;
  };
  // The accented and Cyrillic pairs are spelled as UTF-8 bytes, for example C3 A9 against C3 89.
  // The last pair shows that a dot at the end is not dropped: "a" and "a." stay different names.
  const std::vector<Case> cases = {
      {"stage\\a01", "STAGE\\A01", true},
      {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89", true},  // été, ÉTÉ
      {"\xD0\xB4\xD0\xB0", "\xD0\x94\xD0\x90", true},    // да, ДА
      {"a01", "a02", false},
      {"a", "a.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    // Two names are the same to the file system exactly when their match texts are equal, so the
    // texts are compared with each other and not with a fixed spelling.
    EXPECT_EQ(plat::NameMatchText(c.a.data(), c.a.size()) == plat::NameMatchText(c.b.data(), c.b.size()),
              c.sameOnWindows && !kPosix);
    if (kPosix) {
      // Away from Windows the match text is the name itself, unchanged, which is what makes the
      // comparison byte for byte.
      EXPECT_EQ(plat::NameMatchText(c.a.data(), c.a.size()), c.a);
    }
  }
  // Bytes that are no UTF-8 come back as they are.
  const std::string raw = "\xFFx";
  EXPECT_EQ(plat::NameMatchText(raw.data(), raw.size()), raw);
}

TEST(Platform, AlignedBlocksAndThreadCount) {
  for (size_t alignment : {size_t(4), size_t(16), size_t(64)}) {
    SCOPED_TRACE(alignment);
    // 100 is no multiple of 16 or 64, so the size asked for need not fit the alignment.
    void* block = plat::AlignedMalloc(100, alignment);
    ASSERT_NE(block, nullptr);
    // The address must leave no remainder: for 64, its lowest six bits are zero.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignment, 0u);
    plat::AlignedFree(block);
  }
  // At least one thread is reported, so a caller never gets zero as a count.
  EXPECT_GE(plat::HardwareThreads(), 1u);
}

// Fills every slot, checks that one more is refused, then runs the clean-up and takes a slot
// again. It relies on no other test still holding a slot, or the loop would run out early.
TEST(Platform, CleanupSlotsAreTakenAndGivenBack) {
  test::TempDir dir;
  plat::FolderHandle folder = plat::OpenFolder(dir.str().c_str());
  ASSERT_NE(folder, plat::kInvalidFolder);
  std::vector<int> slots;
  for (int i = 0; i < plat::kCleanupSlots; ++i) {
    std::string name = "t" + std::to_string(i);
    test::WriteAll(dir / name, "x");
    // With no handle given, the file is known only by its name in the folder, so the folder has to
    // stay open until the clean-up has run.
    int slot = plat::RegisterCleanupFile(folder, name.c_str(), plat::kInvalidHandle);
    ASSERT_GE(slot, 0);
    slots.push_back(slot);
  }
  // A full table is reported with -1 and takes nothing over.
  EXPECT_EQ(plat::RegisterCleanupFile(folder, "extra", plat::kInvalidHandle), -1);
  // A slot given back no longer removes its file.
  plat::UnregisterCleanupFile(slots[0]);
  plat::RemoveCleanupFiles();
  EXPECT_TRUE(fs::exists(dir.path() / "t0"));
  // Starts at 1 because t0's slot was given back before the clean-up, which therefore left that
  // file alone.
  for (int i = 1; i < plat::kCleanupSlots; ++i) EXPECT_FALSE(fs::exists(dir.path() / ("t" + std::to_string(i))));
  // The first slot is given back a second time here, so giving back a free slot must do no harm.
  for (int slot : slots) plat::UnregisterCleanupFile(slot);
  // No file named "extra" was ever made: registering a name does not need the file to exist.
  int again = plat::RegisterCleanupFile(folder, "extra", plat::kInvalidHandle);
  EXPECT_GE(again, 0);
  plat::UnregisterCleanupFile(again);
  plat::CloseFolder(folder);
}

// A slot gives back the handle it was given, once.
TEST(Platform, CleanupSlotGivesBackItsHandle) {
  test::TempDir dir;
  plat::FolderHandle folder = plat::OpenFolder(dir.str().c_str());
  ASSERT_NE(folder, plat::kInvalidFolder);
  std::string name;
  plat::FileHandle file = plat::CreateTemporaryAt(folder, &name);
  ASSERT_NE(file, plat::kInvalidHandle);
  int slot = plat::RegisterCleanupFile(folder, name.c_str(), file);
  ASSERT_GE(slot, 0);
  // The handle passes from the slot back to the caller, who can then discard the file through it
  // below.
  EXPECT_EQ(plat::UnregisterCleanupFile(slot), file);
  // -1 is what a failed registration returns. It is accepted here and gives no handle, so a caller
  // need not check before giving the slot back.
  EXPECT_EQ(plat::UnregisterCleanupFile(-1), plat::kInvalidHandle);
  EXPECT_TRUE(plat::DiscardFile(file, folder, name.c_str()));
  EXPECT_FALSE(fs::exists(dir.path() / name));
  plat::CloseFolder(folder);
}

#ifndef _WIN32
// A slot holds a name up to the system's own path limit (PATH_MAX bytes with the NUL),
// which no longer name could be made under anyway.
TEST(Platform, CleanupSlotsHoldNamesUpToTheSystemsLimit) {
  // PATH_MAX counts the closing NUL, which leaves PATH_MAX - 1 characters for the longest name.
  const std::string longest(PATH_MAX - 1, 'x');
  // No real folder or file stands behind this slot. It is given back at once, so no clean-up ever
  // acts on it.
  int slot = plat::RegisterCleanupFile(plat::kInvalidFolder, longest.c_str(), plat::kInvalidHandle);
  EXPECT_GE(slot, 0);
  plat::UnregisterCleanupFile(slot);
  // One character more is refused instead of being cut short, as a shortened name would stand for
  // some other file.
  EXPECT_EQ(plat::RegisterCleanupFile(plat::kInvalidFolder, (longest + "x").c_str(), plat::kInvalidHandle), -1);
}
#endif

#ifndef _WIN32
// Links, FIFOs and file modes, which the tests can make only on POSIX (Wine can't make
// links).

TEST(PosixPlatform, LinksAreFollowedOrRefusedAsAsked) {
  test::TempDir dir;
  test::WriteAll(dir.path() / "real.txt", "real");
  fs::create_directory(dir.path() / "folder");
  // The link texts are relative and so are read from the folder that holds the link. The dangling
  // one names a file that is never made.
  fs::create_symlink("real.txt", dir.path() / "to-file");
  fs::create_directory_symlink("folder", dir.path() / "to-folder");
  fs::create_symlink("nowhere", dir.path() / "dangling");
  struct Case {
    const char* name;
    PathKind followed;
    PathKind unfollowed;
  };
  // Followed, a link has the kind of its target, and a dangling one is Missing; not followed, all
  // three are Link.
  const std::vector<Case> cases = {
      {"to-file", PathKind::Regular, PathKind::Link},
      {"to-folder", PathKind::Folder, PathKind::Link},
      {"dangling", PathKind::Missing, PathKind::Link},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir / c.name;
    EXPECT_EQ(plat::KindOf(path.c_str()), c.followed);
    EXPECT_EQ(plat::KindOf(path.c_str(), false), c.unfollowed);
  }
  // An open that may not follow refuses the link and writes nothing through it.
  std::string link = dir / "to-file";
  EXPECT_EQ(plat::OpenFile(link.c_str(), {Access::Write, Create::Truncate, false}), plat::kInvalidHandle);
  EXPECT_EQ(plat::OpenFile(link.c_str(), {Access::Read, Create::Existing, false}), plat::kInvalidHandle);
  // The refused open asked to empty the file, so unchanged contents show that the refusal came
  // before any truncation.
  EXPECT_EQ(test::ReadAll(dir.path() / "real.txt"), "real");
  FileHandle followed = plat::OpenFile(link.c_str(), {Access::Read, Create::Existing});
  ASSERT_NE(followed, plat::kInvalidHandle);
  EXPECT_EQ(ReadBack(followed, 10), "real");
  plat::CloseFile(followed);
  // A new file is never made through a dangling link.
  std::string dangling = dir / "dangling";
  EXPECT_EQ(plat::OpenFile(dangling.c_str(), {Access::Write, Create::New, false}), plat::kInvalidHandle);
  // Had the open gone through the link, its target would exist now.
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));

  // A listing gives the kind behind each link, so the dangling one is listed as Missing and does
  // not vanish from the list.
  std::vector<Entry> expected = {{"dangling", PathKind::Missing}, {"folder", PathKind::Folder},
                                 {"real.txt", PathKind::Regular}, {"to-file", PathKind::Regular},
                                 {"to-folder", PathKind::Folder}};
  EXPECT_EQ(List(dir.str()), expected);
}

TEST(PosixPlatform, ResolveLinkFollowsAChainToTheFileARenameReplaces) {
  test::TempDir dir;
  fs::create_directory(dir.path() / "sub");
  test::WriteAll(dir.path() / "sub" / "real.arc", "x");
  fs::create_symlink("sub/real.arc", dir.path() / "one");
  // "two" holds an absolute path to "one", and "one" a path relative to its own folder, so the
  // chain needs both ways of reading a link.
  fs::create_symlink(dir / "one", dir.path() / "two");
  EXPECT_EQ(plat::ResolveLink((dir / "two").c_str()), dir / "sub/real.arc");
  // A path that is no link, and in the next line one with nothing there, comes back as it was
  // given.
  EXPECT_EQ(plat::ResolveLink((dir / "sub/real.arc").c_str()), dir / "sub/real.arc");
  EXPECT_EQ(plat::ResolveLink((dir / "missing.arc").c_str()), dir / "missing.arc");
  // The path comes back in the system's own spelling.
  EXPECT_EQ(plat::ResolveLink(Backslashed(dir / "two").c_str()), dir / "sub/real.arc");
}

// A FIFO normally makes an open wait for its other end. If an open here waited, the test would
// hang instead of failing.
TEST(PosixPlatform, FifoOpensNeverWaitAndRegularOnlyRefusesThem) {
  test::TempDir dir;
  std::string fifo = dir / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(plat::KindOf(fifo.c_str()), PathKind::Other);
  // The extra parentheses around the expected list keep the preprocessor from taking the comma
  // inside its braces for one between macro arguments.
  EXPECT_EQ((List(dir.str())), (std::vector<Entry>{{"pipe", PathKind::Other}}));
  // No writer: a plain open for reading reads as empty; a regular-only one refuses.
  FileHandle read = plat::OpenFile(fifo.c_str(), {Access::Read, Create::Existing});
  ASSERT_NE(read, plat::kInvalidHandle);
  EXPECT_EQ(ReadBack(read, 10), "");
  plat::CloseFile(read);
  EXPECT_EQ(plat::OpenFile(fifo.c_str(), {Access::Read, Create::Existing, true, true}), plat::kInvalidHandle);
  // No reader: a regular-only write fails at once instead of waiting for one.
  EXPECT_EQ(plat::OpenFile(fifo.c_str(), {Access::Write, Create::Truncate, false, true}), plat::kInvalidHandle);
}

// The mask drops the file type and keeps the permission bits along with set-user-ID, set-group-ID
// and sticky.
mode_t ModeOf(const std::string& path) {
  struct stat info;
  EXPECT_EQ(stat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

TEST(PosixPlatform, APutFileTakesTheModeBitsOfTheFileItReplaces) {
  test::TempDir dir;
  std::string to = dir / "target.arc";
  // Each of these modes lets the owner write, so the next round can write the old contents again
  // over the file this one leaves.
  for (mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0755), mode_t(0604)}) {
    SCOPED_TRACE(testing::Message() << std::oct << mode);
    test::WriteAll(to, "old");
    // chmod sets the bits exactly, whatever the umask, so the file to be replaced really has the
    // mode under test.
    ASSERT_EQ(chmod(to.c_str(), mode), 0);
    EXPECT_TRUE(test::PutNewInPlace(dir.str(), "target.arc", "new"));
    EXPECT_EQ(ModeOf(to), mode);
    EXPECT_EQ(test::ReadAll(to), "new");
  }
  // With none there, the rights a new file gets.
  mode_t mask = umask(022);
  // The umask can be read only by setting it, and it belongs to the whole process, so the old
  // value is put back before the file is made.
  umask(mask);
  EXPECT_TRUE(test::PutNewInPlace(dir.str(), "fresh.arc", "new"));
  // With a umask of 022 this is 0644: a new file must not keep narrower rights from its time as a
  // temporary one.
  EXPECT_EQ(ModeOf(dir / "fresh.arc"), 0666 & ~mask);
}

// The answer has to come from the mode bits, because root may write a file whatever its mode and a
// trial by access would call none of them read-only.
TEST(PosixPlatform, NoWriteBitMeansReadOnlyForEveryoneRootIncluded) {
  test::TempDir dir;
  std::string path = dir / "file";
  test::WriteAll(path, "x");
  struct Case {
    mode_t mode;
    bool readOnly;
  };
  // The owner may write a file with its own write bit; with none at all, nobody may.
  const std::vector<Case> cases = {{0644, false}, {0600, false}, {0200, false}, {0444, true}, {0400, true}, {0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.mode);
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    // Modes 0200 and 0 give no right to read, yet the file can still be inspected, since that does
    // not need its contents.
    EXPECT_EQ(test::InspectIn(dir.str(), "file").readOnly, c.readOnly);
  }
  chmod(path.c_str(), 0644);
}
#endif

}  // namespace
