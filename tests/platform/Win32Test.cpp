// The Windows platform layer where Windows differs: names in every script under every
// code page (scripts/test.sh runs the *CodePage* tests again under 932 and 1251), paths
// past 260 characters in every spelling, entry names converted exactly or not at all,
// console output as wide text or code page bytes, the console window taken for the
// program's own only with nothing redirected, a replace that keeps the attributes,
// the console control handler, links where the system can make them, and the resources
// of the built .exe. What the file system holds is checked with wide calls of the test's
// own, never through the layer under test.
#ifdef _WIN32

#include <windows.h>

#include <winioctl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/Win32Calls.h"
#include "tests/common/TestUtil.h"
#include "tests/platform/HeldFolder.h"

namespace {

using plat::Access;
using plat::Create;
using plat::FileHandle;
using plat::MakeFolderResult;
using plat::OpenMode;
using plat::PathKind;

// ---- Helpers: the file system seen through the test's own wide calls ----

std::wstring Wide(const std::string& text) {
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring wide(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), n);
  return wide;
}

std::string Narrow(const std::wstring& wide) {
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string text(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), text.data(), n, nullptr, nullptr);
  return text;
}

std::string Backslashed(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

// The `\\?\` form of a path's full path, which reaches any file whatever its length.
std::wstring Verbatim(const std::string& path) {
  std::wstring wide = Wide(path);
  DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  std::wstring full(size, L'\0');
  full.resize(GetFullPathNameW(wide.c_str(), size, full.data(), nullptr));
  return L"\\\\?\\" + full;
}

DWORD AttributesOf(const std::string& path) { return GetFileAttributesW(Verbatim(path).c_str()); }
bool Exists(const std::string& path) { return AttributesOf(path) != INVALID_FILE_ATTRIBUTES; }

void Put(const std::string& path, const std::string& content) {
  HANDLE file = CreateFileW(Verbatim(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
  DWORD put = 0;
  WriteFile(file, content.data(), DWORD(content.size()), &put, nullptr);
  CloseHandle(file);
  ASSERT_EQ(put, content.size());
}

void MakeDir(const std::string& path) {
  ASSERT_TRUE(CreateDirectoryW(Verbatim(path).c_str(), nullptr)) << path;
}

std::string Get(const std::string& path) {
  HANDLE file = CreateFileW(Verbatim(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "<missing>";
  std::string content;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) content.append(chunk, got);
  CloseHandle(file);
  return content;
}

// A path in a scratch folder: the name may be in any script (std::filesystem would read
// it in the code page).
std::string In(const test::TempDir& dir, const std::string& name) { return dir.str() + "/" + name; }

// Removes a tree whatever its depth, given in the `\\?\` form.
void RemoveTree(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring child = folder + L"\\" + name;
      SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        DeleteFileW(child.c_str());
      } else if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        RemoveDirectoryW(child.c_str());
      } else {
        RemoveTree(child);
      }
    } while (FindNextFileW(find, &found));
    FindClose(find);
  }
  RemoveDirectoryW(folder.c_str());
}

// A scratch folder whose trees may go past 260 characters, which its own clean-up
// cannot reach on Windows.
class DeepTempDir : public test::TempDir {
 public:
  ~DeepTempDir() { RemoveTree(Verbatim(str())); }
};

// Writes and reads back through the layer under test.
bool WriteThrough(const std::string& path, const std::string& content) {
  FileHandle file = plat::OpenFile(path.c_str(), {Access::Write, Create::Truncate});
  if (file == plat::kInvalidHandle) return false;
  uint32_t done = 0;
  bool ok = plat::WriteFile(file, content.data(), uint32_t(content.size()), &done) && done == content.size();
  plat::CloseFile(file);
  return ok;
}

std::string ReadThrough(const std::string& path) {
  FileHandle file = plat::OpenFile(path.c_str(), {Access::Read, Create::Existing});
  if (file == plat::kInvalidHandle) return "<no open>";
  std::string content(4096, '\0');
  uint32_t done = 0;
  plat::ReadFile(file, content.data(), uint32_t(content.size()), &done);
  plat::CloseFile(file);
  content.resize(done);
  return content;
}

struct Listed {
  std::string name;
  PathKind kind;
  bool operator<(const Listed& other) const { return name < other.name; }
  bool operator==(const Listed&) const = default;
};

void PrintTo(const Listed& e, std::ostream* os) { *os << e.name << " (kind " << int(e.kind) << ")"; }

std::vector<Listed> ListThrough(const std::string& folder) {
  std::vector<plat::FolderEntry> found;
  EXPECT_TRUE(test::ListAt(folder, &found)) << folder;
  std::vector<Listed> entries;
  for (const plat::FolderEntry& e : found) entries.push_back({e.name, e.kind});
  return entries;
}

// The process's current folder for a while (the relative spellings are taken from it).
class CurrentFolder {
 public:
  explicit CurrentFolder(const std::string& folder) {
    DWORD size = GetCurrentDirectoryW(0, nullptr);
    saved_.resize(size);
    saved_.resize(GetCurrentDirectoryW(size, saved_.data()));
    EXPECT_TRUE(SetCurrentDirectoryW(Wide(folder).c_str()));
  }
  ~CurrentFolder() { SetCurrentDirectoryW(saved_.c_str()); }
  CurrentFolder(const CurrentFolder&) = delete;
  CurrentFolder& operator=(const CurrentFolder&) = delete;

 private:
  std::wstring saved_;
};

// Puts the Windows seams back when a test is done with them.
class WindowsCallsOverride {
 public:
  WindowsCallsOverride() : saved_(plat::WindowsCalls()) {}
  ~WindowsCallsOverride() { plat::WindowsCalls() = saved_; }
  WindowsCallsOverride(const WindowsCallsOverride&) = delete;
  WindowsCallsOverride& operator=(const WindowsCallsOverride&) = delete;
  plat::WindowsCallTable& calls() { return plat::WindowsCalls(); }

 private:
  plat::WindowsCallTable saved_;
};

// A standard handle pointed elsewhere for a while.
class StdHandleSwap {
 public:
  StdHandleSwap(DWORD which, HANDLE handle) : which_(which), saved_(GetStdHandle(which)) { SetStdHandle(which, handle); }
  ~StdHandleSwap() { SetStdHandle(which_, saved_); }
  StdHandleSwap(const StdHandleSwap&) = delete;
  StdHandleSwap& operator=(const StdHandleSwap&) = delete;

 private:
  DWORD which_;
  HANDLE saved_;
};

// ---- The code page the run is under ----

TEST(Win32CodePage, RunsUnderTheCodePageItWasStartedFor) {
  UINT codePage = GetACP();
  RecordProperty("code_page", int(codePage));
  std::printf("[ code page %u ]\n", codePage);
  // The ANSI code page is the system locale's, which Wine takes from LANG.
  // (Unless the system was set to UTF-8 for every program.)
  wchar_t localePage[8] = {};
  ASSERT_GT(GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_IDEFAULTANSICODEPAGE, localePage, 8), 0);
  if (codePage != CP_UTF8) {
    EXPECT_EQ(std::wcstoul(localePage, nullptr, 10), codePage);
  }
  // scripts/test.sh names the code page each of its runs is for.
  if (const char* expected = std::getenv("LUMOARC_EXPECTED_CODE_PAGE")) {
    EXPECT_EQ(codePage, std::strtoul(expected, nullptr, 10)) << "LANG=" << (std::getenv("LANG") ? std::getenv("LANG") : "");
  }
}

// ---- Names in every script ----

// Cyrillic, Japanese, accented Latin, and characters outside every ANSI code page.
const std::vector<std::string> kScriptNames = {
    "Привет", "日本語", "Café naïve", "łódź", "emoji 😀", "Дмитрий 日本 é ł",
};

TEST(Win32CodePageFiles, NamesInEveryScriptAreMadeWrittenListedAndReplaced) {
  test::TempDir dir;
  std::vector<Listed> expected;
  for (const std::string& name : kScriptNames) {
    SCOPED_TRACE(name);
    std::string folder = In(dir, name);
    std::string file = folder + "\\" + name + ".bin";
    EXPECT_EQ(plat::MakeFolder(folder.c_str()), MakeFolderResult::Created);
    EXPECT_EQ(plat::MakeFolder(Backslashed(folder).c_str()), MakeFolderResult::AlreadyExists);
    ASSERT_TRUE(WriteThrough(file, "contents of " + name));
    // The names on disk are the names themselves, not a code page's rendering of them.
    EXPECT_EQ(Get(dir.str() + "/" + name + "/" + name + ".bin"), "contents of " + name);
    EXPECT_EQ(ReadThrough(file), "contents of " + name);
    EXPECT_EQ(plat::KindOf(folder.c_str()), PathKind::Folder);
    EXPECT_EQ(plat::KindOf(file.c_str()), PathKind::Regular);
    EXPECT_EQ(plat::KindOf(file.c_str(), false), PathKind::Regular);
    EXPECT_FALSE(test::InspectIn(folder, name + ".bin").readOnly);
    EXPECT_EQ(ListThrough(folder), (std::vector<Listed>{{name + ".bin", PathKind::Regular}}));

    plat::FileId id{}, again{};
    ASSERT_TRUE(test::FolderIdAt(folder, &id));
    ASSERT_TRUE(test::FolderIdAt(folder + "/./", &again));
    EXPECT_EQ(id, again);

    EXPECT_TRUE(test::PutNewInPlace(folder, name + ".bin", "replaced"));
    EXPECT_EQ(ReadThrough(file), "replaced");
    EXPECT_EQ(ListThrough(folder).size(), 1u) << "no temporary file is left";
    expected.push_back({name, PathKind::Folder});
  }
  std::vector<Listed> listed = ListThrough(dir.str());
  std::set<Listed> got(listed.begin(), listed.end());
  EXPECT_EQ(got, std::set<Listed>(expected.begin(), expected.end()));
  // Folder identities tell the folders apart.
  plat::FileId first{}, second{};
  ASSERT_TRUE(test::FolderIdAt(In(dir, kScriptNames[0]), &first));
  ASSERT_TRUE(test::FolderIdAt(In(dir, kScriptNames[1]), &second));
  EXPECT_FALSE(first == second);
}

TEST(Win32CodePageFiles, ListingComesInTheFoldedOrderOfNtfs) {
  // Case folded beyond ASCII too: é sorts with É, both after every ASCII letter.
  const std::vector<std::string> sorted = {"alpha", "Beta", "zeta", "É1", "é2", "Привет", "日本語"};
  test::TempDir dir;
  for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) Put(In(dir, *it), "x");
  std::vector<std::string> names;
  for (const Listed& e : ListThrough(dir.str())) names.push_back(e.name);
  EXPECT_EQ(names, sorted);
}

TEST(Win32Paths, InvalidUtf8NamesNoFile) {
  test::TempDir dir;
  const std::vector<std::string> pieces = {"bad\xFF", "overlong\xC0\xAF", "surrogate\xED\xA0\x80", "cut\xE6\x97"};
  for (const std::string& piece : pieces) {
    SCOPED_TRACE(testing::PrintToString(piece));
    std::string path = In(dir, piece);
    EXPECT_EQ(plat::MakeFolder(path.c_str()), MakeFolderResult::Failed);
    EXPECT_EQ(plat::OpenFile(path.c_str(), {Access::Write, Create::Truncate}), plat::kInvalidHandle);
    EXPECT_EQ(plat::KindOf(path.c_str()), PathKind::Missing);
    EXPECT_EQ(plat::OpenFolder(path.c_str()), plat::kInvalidFolder);
    plat::FolderHandle folder = plat::OpenFolder(dir.str().c_str());
    ASSERT_NE(folder, plat::kInvalidFolder);
    plat::NameInfo info;
    EXPECT_FALSE(plat::InspectAt(folder, piece.c_str(), &info));
    EXPECT_EQ(plat::OpenFileAt(folder, piece.c_str(), {Access::Write, Create::Truncate}), plat::kInvalidHandle);
    EXPECT_EQ(plat::RegisterCleanupFile(folder, piece.c_str(), plat::kInvalidHandle), -1);
    plat::CloseFolder(folder);
    std::string form;
    EXPECT_FALSE(plat::SystemPathText(path.c_str(), false, &form));
  }
  EXPECT_EQ(ListThrough(dir.str()), std::vector<Listed>{});
}

// ---- The command line ----

// Runs the tool with a wide command line, its output going nowhere; its exit status.
DWORD RunToolWide(const std::wstring& arguments) {
  std::wstring command = L"\"" + Wide(LUMOARC_TOOL_PATH) + L"\" " + arguments;
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nul;
  startup.hStdOutput = nul;
  startup.hStdError = nul;
  PROCESS_INFORMATION process = {};
  DWORD status = 0xDEAD;
  if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  CloseHandle(nul);
  return status;
}

TEST(Win32CodePageTool, TakesAFolderNamedInAnyScriptFromItsCommandLine) {
  // The ANSI arguments are not what the program reads.
  char ignored[] = "ignored";
  char* argv[] = {ignored, nullptr};
  std::vector<std::string> arguments = plat::CommandLine(1, argv);
  ASSERT_FALSE(arguments.empty());
  EXPECT_NE(arguments[0], "ignored");
  EXPECT_NE(arguments[0].find("lumoarc_tests"), std::string::npos) << arguments[0];

  // A folder dropped onto the tool packs into an archive beside it, whatever its name.
  test::TempDir dir;
  std::string folder = In(dir, "Дмитрий 日本 ł mod");
  MakeDir(folder);
  Put(folder + "/a01.rTexture", "texture");
  ASSERT_TRUE(Exists(folder + "/a01.rTexture"));
  EXPECT_EQ(RunToolWide(L"\"" + Wide(Backslashed(folder)) + L"\""), 0u);
  EXPECT_TRUE(Exists(folder + ".arc"));
}

// ---- Entry names in the code page ----

struct NameCase {
  std::string bytes;  // in the code page
  std::string text;   // UTF-8
};

TEST(Win32CodePageNames, EntryNamesConvertExactlyOrNotAtAll) {
  UINT codePage = GetACP();
  // Both ways exact, under every code page.
  std::vector<NameCase> exact = {{"textures\\a01.rTexture", "textures\\a01.rTexture"}, {"", ""}};
  // Bytes that are no text in the code page: EntryNameToText is false (and renders them).
  std::vector<std::string> invalidBytes;
  // Text the code page cannot hold: TextToEntryName is false, best fit or not.
  std::vector<std::string> notHeld = {"😀", "emoji 😀.rTexture"};
  switch (codePage) {
    case 1252:
      exact.insert(exact.end(), {{"caf\xE9", "café"}, {"\x80uro", "€uro"}, {"na\xEFve\\\xC9t\xE9", "naïve\\Été"}});
      notHeld.insert(notHeld.end(), {"ł", "łódź", "Привет", "日本", "Ａ", "∞"});
      break;
    case 1251:
      exact.insert(exact.end(), {{"\xCF\xF0\xE8\xE2\xE5\xF2", "Привет"}, {"\xA8\xC6", "ЁЖ"}});
      notHeld.insert(notHeld.end(), {"café", "ł", "日本", "Ａ"});
      break;
    case 932:
      exact.insert(exact.end(), {{"\x93\xFA\x96\x7B\x8C\xEA", "日本語"},
                                 {"\x82\xA0", "あ"},
                                 {"\xB1", "ｱ"},
                                 {"\x81\x60", "～"},
                                 {"\x84\x50\x84\x82\x84\x79\x84\x72\x84\x75\x84\x84", "Привет"}});
      // A lead byte with nothing after it, or with a byte no trail byte can be.
      invalidBytes = {"a\x82", "\x82\x20"};
      notHeld.insert(notHeld.end(), {"café", "ł", "〜", "¥"});
      break;
    default:
      break;
  }
  for (const NameCase& c : exact) {
    SCOPED_TRACE(c.text);
    std::string text = "stale";
    EXPECT_TRUE(plat::EntryNameToText(c.bytes.data(), c.bytes.size(), &text));
    EXPECT_EQ(text, c.text);
    std::string bytes = "stale";
    EXPECT_TRUE(plat::TextToEntryName(c.text.data(), c.text.size(), &bytes));
    EXPECT_EQ(bytes, c.bytes);
  }
  for (const std::string& bytes : invalidBytes) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    std::string text;
    EXPECT_FALSE(plat::EntryNameToText(bytes.data(), bytes.size(), &text));
    // Still something to show in a message.
    EXPECT_FALSE(text.empty());
  }
  for (const std::string& text : notHeld) {
    SCOPED_TRACE(text);
    std::string bytes;
    EXPECT_FALSE(plat::TextToEntryName(text.data(), text.size(), &bytes));
  }
  std::string bytes;
  EXPECT_FALSE(plat::TextToEntryName("bad\xC0\xAF", 5, &bytes));
  if (codePage != 1252 && codePage != 1251 && codePage != 932) {
    GTEST_SKIP() << "only the code page's ASCII cases: no table for code page " << codePage;
  }
}

TEST(Win32CodePageNames, SuperscriptDevicesAreTheCodePagesOwn) {
  // "COM" followed by byte B9: a superscript one (a device) where the code page reads
  // the byte so. Names are judged as the text the code page gives them.
  UINT codePage = GetACP();
  bool superscript = codePage == 1252;
  auto isDevice = [](const std::string& bytes) {
    std::string text;
    plat::EntryNameToText(bytes.data(), bytes.size(), &text);
    return plat::IsReservedDeviceName(text.data(), text.size());
  };
  EXPECT_EQ(isDevice("COM\xB9"), superscript) << "code page " << codePage;
  EXPECT_EQ(isDevice("lpt\xB2.txt"), superscript) << "code page " << codePage;
  EXPECT_TRUE(isDevice("COM7"));
  EXPECT_FALSE(isDevice("COM\xB9\xB9"));
  // As text, whatever the code page.
  for (const std::string text : {"COM¹", "lpt².txt", "Com³"}) {
    EXPECT_TRUE(plat::IsReservedDeviceName(text.data(), text.size())) << text;
  }
  for (const std::string text : {"COM¹¹", "COM⁴", "LPT⁰"}) {
    EXPECT_FALSE(plat::IsReservedDeviceName(text.data(), text.size())) << text;
  }
}

// ---- Console output ----

// The bytes standard output gets for text when it is a file.
std::string WrittenToFile(const std::string& text, bool* ok) {
  test::TempDir dir;
  std::string path = dir / "out.txt";
  HANDLE file = CreateFileW(Verbatim(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
  {
    StdHandleSwap swap(STD_OUTPUT_HANDLE, file);
    *ok = plat::WriteStdout(text.data(), text.size());
  }
  CloseHandle(file);
  return Get(path);
}

std::string Repeated(const std::string& piece, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

TEST(Win32CodePageConsole, FileOrPipeGetsCodePageBytes) {
  UINT codePage = GetACP();
  struct Case {
    std::string text;
    std::string bytes;
  };
  std::vector<Case> cases = {
      {"Added textures\\a01.rTexture\n", "Added textures\\a01.rTexture\n"},
      {"two\nlines\n", "two\nlines\n"},
      // Bytes that are no UTF-8 are already code page text: they go out as they are.
      {"old \xE9\xFF name\n", "old \xE9\xFF name\n"},
  };
  switch (codePage) {
    case 1252:
      cases.insert(cases.end(), {{"café\n", "caf\xE9\n"}, {"ł Привет 日本\n", "? ?????? ??\n"},
                                 {Repeated("é", 3000) + "\n", Repeated("\xE9", 3000) + "\n"}});
      break;
    case 1251:
      cases.insert(cases.end(), {{"Привет\n", "\xCF\xF0\xE8\xE2\xE5\xF2\n"}, {"café ł\n", "caf? ?\n"},
                                 {Repeated("Ж", 3000) + "\n", Repeated("\xC6", 3000) + "\n"}});
      break;
    case 932:
      cases.insert(cases.end(), {{"日本語\n", "\x93\xFA\x96\x7B\x8C\xEA\n"}, {"café ł\n", "caf? ?\n"},
                                 {Repeated("日", 3000) + "\n", Repeated("\x93\xFA", 3000) + "\n"}});
      break;
    default:
      break;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    bool ok = false;
    EXPECT_EQ(WrittenToFile(c.text, &ok), c.bytes);
    EXPECT_TRUE(ok);
  }
  // A character outside every code page comes out as question marks, whether the
  // system counts its surrogate pair as one or two.
  bool ok = false;
  std::string emoji = WrittenToFile("😀\n", &ok);
  EXPECT_TRUE(emoji == "?\n" || emoji == "??\n") << emoji;
  if (codePage != 1252 && codePage != 1251 && codePage != 932) {
    GTEST_SKIP() << "only the ASCII cases: no table for code page " << codePage;
  }
}

std::wstring g_console;
std::vector<std::wstring> g_consoleWrites;
bool RecordConsole(FileHandle, const wchar_t* text, uint32_t length) {
  g_console.append(text, length);
  g_consoleWrites.emplace_back(text, length);
  return true;
}
bool FailConsole(FileHandle, const wchar_t*, uint32_t) { return false; }
bool AlwaysConsole(FileHandle) { return true; }

TEST(Win32CodePageConsole, ConsoleGetsEveryNameAsWideText) {
  WindowsCallsOverride override;
  override.calls().isConsole = AlwaysConsole;
  override.calls().writeConsole = RecordConsole;
  struct Case {
    std::string text;
    std::wstring shown;
  };
  std::vector<Case> cases = {
      {"Added a01.rTexture\n", L"Added a01.rTexture\n"},
      {"Привет 日本語 łódź 😀\n", L"Привет 日本語 łódź 😀\n"},
      {Repeated("😀", 3000), Wide(Repeated("😀", 3000))},
  };
  // Bytes that are no UTF-8 are read in the code page.
  if (GetACP() == 1252) cases.push_back({"old \xE9\n", L"old é\n"});
  if (GetACP() == 1251) cases.push_back({"old \xC6\n", L"old Ж\n"});
  if (GetACP() == 932) cases.push_back({"old \x93\xFA\n", L"old 日\n"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    g_console.clear();
    g_consoleWrites.clear();
    EXPECT_TRUE(plat::WriteStdout(c.text.data(), c.text.size()));
    EXPECT_EQ(g_console, c.shown);
    // No write ends between the two halves of a surrogate pair.
    for (const std::wstring& write : g_consoleWrites) {
      EXPECT_FALSE(write.back() >= 0xD800 && write.back() <= 0xDBFF);
    }
  }
  // Progress goes to standard error the same way.
  g_console.clear();
  plat::WriteStderr("Дмитрий\r", 15);
  EXPECT_EQ(g_console, L"Дмитрий\r");
  // A console that takes nothing fails the write.
  override.calls().writeConsole = FailConsole;
  EXPECT_FALSE(plat::WriteStdout("x\n", 2));
  EXPECT_FALSE(plat::WriteStdout("é\n", 3));
}

TEST(Win32Console, OnlyAConsoleIsTakenForOne) {
  test::TempDir dir;
  HANDLE file = CreateFileW(Verbatim(dir / "f").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  HANDLE nul = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
  const plat::WindowsCallTable& system = plat::WindowsSystemCalls();
  // NUL is a character device, as a console is, but no console.
  for (HANDLE handle : {file, nul, writeEnd}) EXPECT_FALSE(system.isConsole(handle));
  {
    StdHandleSwap swap(STD_ERROR_HANDLE, file);
    EXPECT_FALSE(plat::StderrIsTerminal());
    WindowsCallsOverride override;
    override.calls().isConsole = AlwaysConsole;
    EXPECT_TRUE(plat::StderrIsTerminal());
  }
  {
    // Output into NUL vanishes, successfully.
    StdHandleSwap swap(STD_OUTPUT_HANDLE, nul);
    EXPECT_TRUE(plat::WriteStdout("é\n", 3));
  }
  {
    // A pipe nobody reads any more: the write fails instead of ending the process.
    CloseHandle(readEnd);
    StdHandleSwap swap(STD_OUTPUT_HANDLE, writeEnd);
    EXPECT_FALSE(plat::WriteStdout("x\n", 2));
    EXPECT_FALSE(plat::WriteStdout("é\n", 3));
  }
  {
    // Without console input there is no key to wait for: the wait ends at once.
    StdHandleSwap swap(STD_INPUT_HANDLE, file);
    plat::WaitForKey();
  }
#ifdef LUMOARC_TESTS_UNDER_WINE
  // Started by another program, without a console window of its own.
  EXPECT_FALSE(plat::OwnsConsoleWindow());
#endif
  CloseHandle(writeEnd);
  CloseHandle(nul);
  CloseHandle(file);
}

// The handles the console seam takes for consoles, and whether the window was made for
// this process.
std::vector<HANDLE> g_consoles;
bool g_madeForProcess = false;
bool ListedConsole(FileHandle handle) {
  return std::find(g_consoles.begin(), g_consoles.end(), static_cast<HANDLE>(handle)) != g_consoles.end();
}
bool MadeForProcess() { return g_madeForProcess; }

TEST(Win32Console, TheWindowIsOwnedOnlyWhenMadeForThisProcessAndNothingIsRedirected) {
  test::TempDir dir;
  // Two handles standing for standard input and output; which of them is a console
  // the seam says.
  HANDLE in = CreateFileW(Verbatim(dir / "in").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                          nullptr);
  HANDLE out = CreateFileW(Verbatim(dir / "out").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(in, INVALID_HANDLE_VALUE);
  ASSERT_NE(out, INVALID_HANDLE_VALUE);
  WindowsCallsOverride override;
  override.calls().isConsole = ListedConsole;
  override.calls().consoleMadeForProcess = MadeForProcess;
  {
    StdHandleSwap swapIn(STD_INPUT_HANDLE, in);
    StdHandleSwap swapOut(STD_OUTPUT_HANDLE, out);
    struct Case {
      const char* what;
      bool made;
      bool inConsole;
      bool outConsole;
      bool owned;
    };
    const std::vector<Case> cases = {
        {"a window of its own, nothing redirected", true, true, true, true},
        {"output into a file or a launcher's pipe", true, true, false, false},
        {"input from a file", true, false, true, false},
        {"both redirected", true, false, false, false},
        {"a window shared with a command prompt", false, true, true, false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      g_madeForProcess = c.made;
      g_consoles.clear();
      if (c.inConsole) g_consoles.push_back(in);
      if (c.outConsole) g_consoles.push_back(out);
      EXPECT_EQ(plat::OwnsConsoleWindow(), c.owned);
    }
  }
  CloseHandle(out);
  CloseHandle(in);
}

// ---- Long paths ----

TEST(Win32LongPaths, LongPathsTakeTheVerbatimFormOfTheirFullPath) {
  test::TempDir dir;
  const std::string base = Backslashed(dir.str());
  std::string longPiece;
  while (longPiece.size() < 300) longPiece += "segment-abcdefghij\\";
  longPiece.pop_back();
  // A name whose full path is exactly n characters long.
  auto ofLength = [&](size_t n) { return base + "\\" + std::string(n - base.size() - 1, 'n'); };
  CurrentFolder current(dir.str());
  struct Case {
    std::string path;
    bool folderToMake;
    std::string form;
  };
  const std::vector<Case> cases = {
      // Short: as the user spelled it, whatever it is.
      {"a/b\\c.txt", false, "a/b\\c.txt"},
      {"out//a01.rTexture", false, "out//a01.rTexture"},
      {"NUL", false, "NUL"},
      {"C:drive-relative", false, "C:drive-relative"},
      {"日本語\\Привет", true, "日本語\\Привет"},
      {"\\\\?\\C:\\verbatim", false, "\\\\?\\C:\\verbatim"},
      // The `\\?\` form takes no `/` and no empty piece: the separators become single `\`s.
      {"\\\\?\\C:\\out//a01.rTexture", false, "\\\\?\\C:\\out\\a01.rTexture"},
      {"\\\\?\\UNC\\server\\share/out\\\\sub/", true, "\\\\?\\UNC\\server\\share\\out\\sub\\"},
      // At the limits: 260 for files, 248 for a folder to make.
      {ofLength(259), false, ofLength(259)},
      {ofLength(260), false, "\\\\?\\" + ofLength(260)},
      {ofLength(247), true, ofLength(247)},
      {ofLength(248), true, "\\\\?\\" + ofLength(248)},
      {ofLength(259), true, "\\\\?\\" + ofLength(259)},
      // Long: separators made `\` and folded, `.` and `..` resolved, relative made full.
      {dir.str() + "//" + longPiece + "/./gone/../日本語", false, "\\\\?\\" + base + "\\" + longPiece + "\\日本語"},
      {"rel/" + longPiece, false, "\\\\?\\" + base + "\\rel\\" + longPiece},
      {"\\\\server\\share\\" + longPiece, false, "\\\\?\\UNC\\server\\share\\" + longPiece},
      {"\\\\?\\" + base + "\\" + longPiece, false, "\\\\?\\" + base + "\\" + longPiece},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.substr(0, 60));
    std::string form;
    ASSERT_TRUE(plat::SystemPathText(c.path.c_str(), c.folderToMake, &form));
    EXPECT_EQ(form, c.form);
  }
}

// Every call on a tree past 300 characters, spelled one way.
void ExerciseLongTree(const std::string& root, const std::string& separator, const std::string& absolute) {
  std::string folder = root;
  std::string full = absolute;
  // Made a folder at a time, one of them in other scripts, through both limits.
  for (int level = 0; Verbatim(full).size() - 4 <= 320; ++level) {
    std::string piece = level == 1 ? "Дмитрий-日本語-łódź" : "segment-" + std::to_string(level) + "-0123456789";
    folder += separator + piece;
    full += "/" + piece;
    ASSERT_EQ(plat::MakeFolder(folder.c_str()), MakeFolderResult::Created) << folder.size();
  }
  EXPECT_EQ(plat::MakeFolder(folder.c_str()), MakeFolderResult::AlreadyExists);
  EXPECT_EQ(plat::MakeFolder((folder + separator + "sub").c_str()), MakeFolderResult::Created);
  EXPECT_EQ(plat::KindOf(folder.c_str()), PathKind::Folder);

  // The unpacker's spelling: the output folder, `//`, the name.
  std::string file = folder + "//a01.rTexture";
  ASSERT_TRUE(WriteThrough(file, "deep"));
  EXPECT_EQ(Get(full + "/a01.rTexture"), "deep");
  EXPECT_EQ(ReadThrough(file), "deep");
  EXPECT_EQ(plat::KindOf(file.c_str()), PathKind::Regular);
  EXPECT_EQ(plat::KindOf(file.c_str(), false), PathKind::Regular);
  EXPECT_FALSE(test::InspectIn(folder, "a01.rTexture").readOnly);
  EXPECT_EQ(ListThrough(folder),
            (std::vector<Listed>{{"a01.rTexture", PathKind::Regular}, {"sub", PathKind::Folder}}));

  plat::FileId id{}, viaSub{};
  ASSERT_TRUE(test::FolderIdAt(folder, &id));
  ASSERT_TRUE(test::FolderIdAt(folder + separator + "sub" + separator + "..", &viaSub));
  EXPECT_EQ(id, viaSub);

  EXPECT_TRUE(test::PutNewInPlace(folder, "a01.rTexture", "replaced"));
  EXPECT_EQ(Get(full + "/a01.rTexture"), "replaced");
  EXPECT_EQ(ListThrough(folder).size(), 2u) << "no temporary file is left";
}

TEST(Win32LongPaths, EveryCallWorksPastThreeHundredCharactersInEverySpelling) {
  DeepTempDir dir;
  CurrentFolder current(dir.str());
  struct Spelling {
    const char* what;
    std::string root;       // the tree's first folder, as spelled
    std::string separator;  // between the folders below it
    std::string absolute;   // the first folder's absolute path
  };
  const std::vector<Spelling> spellings = {
      {"absolute with \\", Backslashed(dir / "back"), "\\", dir / "back"},
      {"absolute with /", dir / "slash", "/", dir / "slash"},
      {"absolute with // after each folder", dir / "double", "//", dir / "double"},
      {"relative with \\", "relative", "\\", dir / "relative"},
      {"relative with / and ..", "gone/../up", "/", dir / "up"},
  };
  ASSERT_EQ(plat::MakeFolder("gone"), MakeFolderResult::Created);
  for (const Spelling& s : spellings) {
    SCOPED_TRACE(s.what);
    ASSERT_EQ(plat::MakeFolder(s.root.c_str()), MakeFolderResult::Created);
    ExerciseLongTree(s.root, s.separator, s.absolute);
  }
}

TEST(Win32LongPaths, CleanupRemovesARegisteredFileWithALongPath) {
  DeepTempDir dir;
  std::string folder = dir.str();
  while (folder.size() < 320) {
    folder += "/cleanup-segment-0123456789";
    ASSERT_EQ(plat::MakeFolder(folder.c_str()), MakeFolderResult::Created);
  }
  plat::FolderHandle held = plat::OpenFolder(folder.c_str());
  ASSERT_NE(held, plat::kInvalidFolder);
  // Shared with nobody: it can only go through its handle.
  std::string name;
  FileHandle file = plat::CreateTemporaryAt(held, &name);
  ASSERT_NE(file, plat::kInvalidHandle);
  std::string path = folder + "/" + name;
  int slot = plat::RegisterCleanupFile(held, name.c_str(), file);
  ASSERT_GE(slot, 0);
  plat::RemoveCleanupFiles();
  EXPECT_FALSE(Exists(path));
  EXPECT_EQ(plat::UnregisterCleanupFile(slot), plat::kInvalidHandle) << "the clean-up took the handle";
  plat::CloseFolder(held);
}

// ---- Putting a file in place keeps the attributes ----

TEST(Win32Replace, KeepsTheAttributesOfTheFileItReplaces) {
  constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  const std::vector<DWORD> attributes = {FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM,
                                         FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, FILE_ATTRIBUTE_NORMAL};
  for (DWORD kept : attributes) {
    SCOPED_TRACE(kept);
    test::TempDir dir;
    std::string to = In(dir, "Дмитрий.arc");
    Put(to, "old");
    ASSERT_TRUE(SetFileAttributesW(Verbatim(to).c_str(), kept));
    // What the file system holds of them (Wine keeps no content-indexing bit).
    DWORD held = AttributesOf(to) & kKept;
    EXPECT_TRUE(test::PutNewInPlace(dir.str(), "Дмитрий.arc", "new"));
    EXPECT_EQ(Get(to), "new");
    EXPECT_EQ(AttributesOf(to) & kKept, held);
    EXPECT_EQ(ListThrough(dir.str()).size(), 1u) << "no temporary file is left";
    SetFileAttributesW(Verbatim(to).c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  // Nothing to replace: the file keeps the attributes of its own.
  test::TempDir dir;
  EXPECT_TRUE(test::PutNewInPlace(dir.str(), "fresh.arc", "first"));
  EXPECT_EQ(Get(dir / "fresh.arc"), "first");
  EXPECT_EQ(AttributesOf(dir / "fresh.arc") & kKept, 0u);
}

TEST(Win32Replace, ReadOnlyAttributeMakesAFileReadOnly) {
  test::TempDir dir;
  std::string path = In(dir, "łódź.arc");
  Put(path, "x");
  EXPECT_FALSE(test::InspectIn(dir.str(), "łódź.arc").readOnly);
  ASSERT_TRUE(SetFileAttributesW(Verbatim(path).c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(test::InspectIn(dir.str(), "łódź.arc").readOnly);
  EXPECT_TRUE(test::InspectIn(Backslashed(dir.str()), "łódź.arc").readOnly);
  SetFileAttributesW(Verbatim(path).c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_FALSE(test::InspectIn(dir.str(), "łódź.arc").readOnly);
  EXPECT_EQ(test::InspectIn(dir.str(), "missing").kind, PathKind::Missing);
}

// ---- The console control handler ----

// A death test's child runs the test again from its start; it takes the parent's
// scratch folder from the environment instead of making one of its own.
class SharedScratch {
 public:
  SharedScratch() {
    if (const char* inherited = std::getenv(kVariable)) {
      path_ = inherited;
      return;
    }
    own_.emplace();
    path_ = own_->str();
    _putenv_s(kVariable, path_.c_str());
  }
  ~SharedScratch() {
    if (own_) _putenv_s(kVariable, "");
  }
  SharedScratch(const SharedScratch&) = delete;
  SharedScratch& operator=(const SharedScratch&) = delete;
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  static constexpr const char* kVariable = "LUMOARC_DEATH_TEST_SCRATCH";
  std::optional<DeepTempDir> own_;
  std::string path_;
};

TEST(Win32ProcessDeathTest, ConsoleEventsRemoveTheRegisteredFilesAndEndWithStatusOne) {
  SharedScratch scratch;
  std::string deep = scratch / "";
  while (deep.size() < 300) {
    deep += "deep-segment-0123456789/";
    // A child runs this again: the folders are there then.
    CreateDirectoryW(Verbatim(deep).c_str(), nullptr);
  }
  struct Event {
    const char* what;
    uint32_t event;
  };
  const std::vector<Event> events = {
      {"Ctrl+C", CTRL_C_EVENT},          {"Ctrl+Break", CTRL_BREAK_EVENT},     {"closing the console", CTRL_CLOSE_EVENT},
      {"logoff", CTRL_LOGOFF_EVENT},     {"shutdown", CTRL_SHUTDOWN_EVENT},
  };
  for (const Event& e : events) {
    SCOPED_TRACE(e.what);
    const std::string openName = "Дмитрий-" + std::to_string(e.event) + ".arc.tmp";
    const std::string longName = std::to_string(e.event) + ".arc.tmp";
    std::string open = scratch / openName;
    std::string longOne = deep + longName;
    Put(open, "partial");
    Put(longOne, "partial");
    EXPECT_EXIT(
        {
          plat::FolderHandle here = plat::OpenFolder((scratch / ".").c_str());
          plat::FolderHandle there = plat::OpenFolder(deep.c_str());
          // Held open without sharing its deletion: the handler removes it through the handle.
          plat::FileHandle file = plat::OpenFileAt(here, openName.c_str(), {Access::ReadWrite, Create::Existing});
          plat::RegisterCleanupFile(here, openName.c_str(), file);
          plat::RegisterCleanupFile(there, longName.c_str(), plat::kInvalidHandle);
          plat::HandleConsoleEvent(e.event);
        },
        testing::ExitedWithCode(1), "");
    EXPECT_FALSE(Exists(open));
    EXPECT_FALSE(Exists(longOne));
  }
  // Any other event is left to the next handler.
  EXPECT_FALSE(plat::HandleConsoleEvent(0x7F));
}

// ---- Links, where the system can make them ----

// Makes a junction at link to the folder target; false where the system cannot.
bool MakeJunction(const std::string& link, const std::string& target) {
  if (!CreateDirectoryW(Verbatim(link).c_str(), nullptr)) return false;
  HANDLE handle = CreateFileW(Verbatim(link).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  std::wstring substitute = L"\\??\\" + Verbatim(target).substr(4);
  std::wstring print = Verbatim(target).substr(4);
  // The mount point layout: tag, sizes, then both names, each with its zero.
  std::vector<char> data(16 + (substitute.size() + print.size() + 2) * 2, 0);
  auto put16 = [&](size_t at, size_t value) {
    data[at] = char(value & 0xFF);
    data[at + 1] = char(value >> 8);
  };
  DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  memcpy(data.data(), &tag, 4);
  put16(4, data.size() - 8);
  put16(8, 0);
  put16(10, substitute.size() * 2);
  put16(12, (substitute.size() + 1) * 2);
  put16(14, print.size() * 2);
  memcpy(data.data() + 16, substitute.data(), substitute.size() * 2);
  memcpy(data.data() + 16 + (substitute.size() + 1) * 2, print.data(), print.size() * 2);
  DWORD returned = 0;
  BOOL ok = DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, data.data(), DWORD(data.size()), nullptr, 0, &returned,
                            nullptr);
  CloseHandle(handle);
  if (!ok) RemoveDirectoryW(Verbatim(link).c_str());
  return ok != 0;
}

TEST(Win32Links, JunctionsAreFollowedOrRefusedAsAsked) {
  test::TempDir dir;
  MakeDir(dir / "target");
  Put(dir / "target/inside.txt", "inside");
  std::string junction = In(dir, "Дмитрий-junction");
  if (!MakeJunction(junction, dir / "target")) GTEST_SKIP() << "this system makes no junctions (Wine does not)";
  EXPECT_EQ(plat::KindOf(junction.c_str()), PathKind::Folder);
  EXPECT_EQ(plat::KindOf(junction.c_str(), false), PathKind::Link);
  plat::FileId viaLink{}, direct{};
  ASSERT_TRUE(test::FolderIdAt(junction, &viaLink));
  ASSERT_TRUE(test::FolderIdAt(dir / "target", &direct));
  EXPECT_EQ(viaLink, direct);
  EXPECT_EQ(ListThrough(dir.str()),
            (std::vector<Listed>{{"target", PathKind::Folder}, {"Дмитрий-junction", PathKind::Folder}}));
  EXPECT_EQ(ReadThrough(junction + "/inside.txt"), "inside");
  // A junction is no file: refused by an open that may not follow.
  EXPECT_EQ(plat::OpenFile(junction.c_str(), {Access::Write, Create::Truncate, false}), plat::kInvalidHandle);

  // A symbolic link to a file, where this process may make one.
  std::string link = dir / "to-file";
  constexpr DWORD kUnprivileged = 0x2;
  if (CreateSymbolicLinkW(Verbatim(link).c_str(), Verbatim(dir / "target/inside.txt").c_str(), kUnprivileged) &&
      Exists(link)) {
    EXPECT_EQ(plat::KindOf(link.c_str()), PathKind::Regular);
    EXPECT_EQ(plat::KindOf(link.c_str(), false), PathKind::Link);
    EXPECT_EQ(plat::OpenFile(link.c_str(), {Access::Write, Create::Truncate, false}), plat::kInvalidHandle);
    EXPECT_EQ(Get(dir / "target/inside.txt"), "inside");
    EXPECT_EQ(ReadThrough(link), "inside");
  }
  RemoveDirectoryW(Verbatim(junction).c_str());
}

// ---- The resources of the .exe ----

TEST(Win32Executable, CarriesItsVersionAndAManifestForLongPaths) {
  const std::wstring tool = Wide(LUMOARC_TOOL_PATH);
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(tool.c_str(), &ignored);
  ASSERT_GT(size, 0u) << LUMOARC_TOOL_PATH;
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(tool.c_str(), 0, size, info.data()));
  struct Translation {
    WORD language;
    WORD codePage;
  };
  Translation* translation = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                             &length));
  ASSERT_GE(length, sizeof(Translation));
  for (const wchar_t* field : {L"FileVersion", L"ProductVersion"}) {
    char block[16];
    std::snprintf(block, sizeof block, "%04x%04x", unsigned(translation->language), unsigned(translation->codePage));
    std::wstring key = L"\\StringFileInfo\\" + Wide(block) + L"\\" + field;
    wchar_t* value = nullptr;
    ASSERT_TRUE(VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &length)) << Narrow(key);
    EXPECT_EQ(Narrow(value), LUMOARC_VERSION) << Narrow(field);
  }
  VS_FIXEDFILEINFO* fixed = nullptr;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  unsigned major = 0, minor = 0, patch = 0;
  ASSERT_EQ(std::sscanf(LUMOARC_VERSION, "%u.%u.%u", &major, &minor, &patch), 3);
  EXPECT_EQ(fixed->dwFileVersionMS, DWORD(major << 16 | minor));
  EXPECT_EQ(fixed->dwFileVersionLS >> 16, patch);
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);

  HMODULE module = LoadLibraryExW(tool.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr);
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(found, nullptr) << "no RT_MANIFEST resource";
  HGLOBAL loaded = LoadResource(module, found);
  ASSERT_NE(loaded, nullptr);
  std::string manifest(static_cast<const char*>(LockResource(loaded)), SizeofResource(module, found));
  FreeLibrary(module);
  EXPECT_NE(manifest.find(">true</longPathAware>"), std::string::npos) << manifest;
  // Windows 7 and Windows 10/11 among the supported systems.
  EXPECT_NE(manifest.find("{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"), std::string::npos);
  EXPECT_NE(manifest.find("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"), std::string::npos);
  // Entry names stay in the system's code page.
  EXPECT_EQ(manifest.find("activeCodePage"), std::string::npos);
}

}  // namespace

#endif  // _WIN32
