// The console and the process on Windows: text to the console as wide characters and
// to a file or pipe in the code page, the console window and its keys, the console
// control handler that removes the registered files, memory and threads, and the call
// tables that gather every Windows call.
#ifdef _WIN32

#include "platform/CleanupPlace.h"
#include "platform/Win32Internal.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace plat {
namespace win {

unsigned Win32HardwareThreads() { return std::thread::hardware_concurrency(); }

void* Win32AlignedMalloc(size_t size, size_t alignment) { return _aligned_malloc(size == 0 ? 1 : size, alignment); }

void Win32AlignedFree(void* block) { _aligned_free(block); }

void Win32AdviseLargeBlock(void*, size_t) {}

// ---- Console ----

namespace {

// UTF-16 units converted and written at a time. The buffers for them live on the stack,
// so output needs no memory of its own (the out-of-memory line goes out too).
constexpr uint32_t kPieceUnits = 2048;

// One piece of UTF-8 text for output: a run of valid UTF-8, decoded into `units` wide
// characters, or a run of bytes that are no UTF-8 (text already in the code page).
struct TextPiece {
  size_t bytes;
  uint32_t units;
  bool valid;
};

TextPiece NextPiece(const char* text, size_t length, wchar_t* wide) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  TextPiece piece = {0, 0, true};
  char32_t code;
  if (DecodeUtf8(bytes, length, &code) == 0) {
    piece.valid = false;
    while (piece.bytes < length && piece.bytes < kPieceUnits &&
           DecodeUtf8(bytes + piece.bytes, length - piece.bytes, &code) == 0) {
      ++piece.bytes;
    }
    return piece;
  }
  while (piece.bytes < length && piece.units + 2 <= kPieceUnits) {
    size_t n = DecodeUtf8(bytes + piece.bytes, length - piece.bytes, &code);
    if (n == 0) break;
    piece.units += PutUtf16(code, wide + piece.units);
    piece.bytes += n;
  }
  return piece;
}

// Writes every byte; false when a write fails or takes nothing (a closed pipe).
bool WriteAll(HANDLE out, const char* text, size_t length) {
  while (length > 0) {
    DWORD chunk = length > 0x10000000u ? 0x10000000u : DWORD(length);
    DWORD put = 0;
    if (!::WriteFile(out, text, chunk, &put, nullptr) || put == 0) return false;
    text += put;
    length -= put;
  }
  return true;
}

// Text to a console, as wide characters: every name shows as it is, whatever the code
// page. Bytes that are no UTF-8 are read in the code page. False when the console takes
// not all of it.
bool WriteToConsole(HANDLE console, const char* text, size_t length) {
  wchar_t wide[kPieceUnits];
  while (length > 0) {
    TextPiece piece = NextPiece(text, length, wide);
    uint32_t units = piece.units;
    if (!piece.valid) units = uint32_t(::MultiByteToWideChar(CP_ACP, 0, text, int(piece.bytes), wide, kPieceUnits));
    if (units > 0 && !WindowsCalls().writeConsole(console, wide, units)) return false;
    text += piece.bytes;
    length -= piece.bytes;
  }
  return true;
}

// Text to a file or a pipe, in the code page: what it holds comes out as the bytes the
// code page gives it, anything else as `?`, line ends as they are. Bytes that are no
// UTF-8 go out unchanged. False when not all of it went out.
bool WriteInCodePage(HANDLE out, const char* text, size_t length) {
  size_t ascii = 0;
  while (ascii < length && static_cast<unsigned char>(text[ascii]) < 0x80) ++ascii;
  if (ascii == length) return WriteAll(out, text, length);
  UINT codePage = ::GetACP();
  // UTF-8 takes neither flags nor a default character; nothing is missing from it.
  bool utf8 = codePage == CP_UTF8;
  wchar_t wide[kPieceUnits];
  char bytes[kPieceUnits * 3];
  while (length > 0) {
    TextPiece piece = NextPiece(text, length, wide);
    if (!piece.valid) {
      if (!WriteAll(out, text, piece.bytes)) return false;
    } else {
      int n = ::WideCharToMultiByte(codePage, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, wide, int(piece.units), bytes,
                                    int(sizeof bytes), utf8 ? nullptr : "?", nullptr);
      if (n <= 0 || !WriteAll(out, bytes, size_t(n))) return false;
    }
    text += piece.bytes;
    length -= piece.bytes;
  }
  return true;
}

// Text to a standard handle, in the form its kind takes; false when there is no such
// handle or not all of the text went out.
bool WriteText(DWORD which, const char* text, size_t length) {
  HANDLE out = ::GetStdHandle(which);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return false;
  if (WindowsCalls().isConsole(static_cast<FileHandle>(out))) return WriteToConsole(out, text, length);
  return WriteInCodePage(out, text, length);
}

bool SystemIsConsole(FileHandle handle) {
  DWORD mode = 0;
  return ::GetConsoleMode(static_cast<HANDLE>(handle), &mode) != 0;
}

bool SystemWriteConsole(FileHandle console, const wchar_t* text, uint32_t length) {
  while (length > 0) {
    DWORD put = 0;
    if (!::WriteConsoleW(static_cast<HANDLE>(console), text, length, &put, nullptr) || put == 0) return false;
    text += put;
    length -= put;
  }
  return true;
}

// Whether a standard handle is the console; false when there is no such handle.
bool StdIsConsole(DWORD which) {
  HANDLE handle = ::GetStdHandle(which);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         WindowsCalls().isConsole(static_cast<FileHandle>(handle));
}

}  // namespace

bool Win32WriteStdout(const char* text, size_t length) { return WriteText(STD_OUTPUT_HANDLE, text, length); }

bool Win32StderrIsTerminal() { return StdIsConsole(STD_ERROR_HANDLE); }

void Win32WriteStderr(const char* text, size_t length) { WriteText(STD_ERROR_HANDLE, text, length); }

bool Win32StdoutIsTerminal() {
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  return out != nullptr && out != INVALID_HANDLE_VALUE && WindowsCalls().isConsole(static_cast<FileHandle>(out));
}

uint64_t Win32Milliseconds() { return ::GetTickCount64(); }

unsigned Win32TerminalColumns() {
  HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (err == nullptr || err == INVALID_HANDLE_VALUE || !::GetConsoleScreenBufferInfo(err, &info)) return 0;
  // The window's width: a line narrower than it never reaches the buffer's edge either.
  int columns = int(info.srWindow.Right) - int(info.srWindow.Left) + 1;
  return columns > 0 ? unsigned(columns) : 0;
}

namespace {

bool SystemConsoleMadeForProcess() {
  DWORD processes[2];
  return ::GetConsoleProcessList(processes, 2) == 1;
}

}  // namespace

// A window of its own, with nothing redirected: keys come from it and the lines show in
// it. Output into a file or a launcher's pipe has nobody at the window to press a key.
bool Win32OwnsConsoleWindow() {
  return WindowsCalls().consoleMadeForProcess() && StdIsConsole(STD_INPUT_HANDLE) && StdIsConsole(STD_OUTPUT_HANDLE);
}

void Win32WaitForKey() {
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  // Without console input (a pipe, a file, none) there is no key to wait for.
  if (in == nullptr || in == INVALID_HANDLE_VALUE || !::GetConsoleMode(in, &mode)) return;
  ::FlushConsoleInputBuffer(in);
  INPUT_RECORD record;
  DWORD read = 0;
  while (::ReadConsoleInputW(in, &record, 1, &read) && read == 1) {
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) return;
  }
}

}  // namespace win

using namespace win;

namespace {

// An interrupt that came while they were held: the handler waits for the release.
std::atomic<bool> g_holding{false};
std::atomic<bool> g_heldEvent{false};

BOOL WINAPI OnConsoleEvent(DWORD event) { return HandleConsoleEvent(event) ? TRUE : FALSE; }

}  // namespace

bool HandleConsoleEvent(uint32_t event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      if (g_holding.load()) {
        // The step being done (an archive put in place and its line printed) goes on
        // to its end; the release ends the process then.
        g_heldEvent.store(true);
        if (g_holding.load()) {
          for (;;) ::Sleep(INFINITE);
        }
      }
      detail::RemoveRegisteredFiles(false);
      ::ExitProcess(1);
  }
  return false;
}

void SetUpProcess() {
  static std::once_flag once;
  std::call_once(once, [] { ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE); });
}

void HoldInterrupts() { g_holding.store(true); }

void ReleaseInterrupts() {
  g_holding.store(false);
  if (g_heldEvent.exchange(false)) {
    detail::RemoveRegisteredFiles(true);
    ::ExitProcess(1);
  }
}

// ---- The call tables ----

const CallTable& SystemCalls() {
  static const CallTable table = {
      .openFile = Win32OpenFile,
      .readFile = Win32ReadFile,
      .readFileAt = Win32ReadFileAt,
      .writeFile = Win32WriteFile,
      .writeFileAt = Win32WriteFileAt,
      .fileSize = Win32FileSize,
      .cutFile = Win32CutFile,
      .closeFile = Win32CloseFile,
      .snapshotOf = Win32SnapshotOf,
      .makeFolder = Win32MakeFolder,
      .pathKind = Win32PathKind,
      .resolveLink = Win32ResolveLink,
      .openFolder = Win32OpenFolder,
      .openFolderAt = Win32OpenFolderAt,
      .closeFolder = Win32CloseFolder,
      .folderIdOf = Win32FolderIdOf,
      .listFolderAt = Win32ListFolderAt,
      .openFileAt = Win32OpenFileAt,
      .inspectAt = Win32InspectAt,
      .createTemporaryAt = Win32CreateTemporaryAt,
      .putInPlace = Win32PutInPlace,
      .discardFile = Win32DiscardFile,
      .hardwareThreads = Win32HardwareThreads,
      .alignedMalloc = Win32AlignedMalloc,
      .alignedFree = Win32AlignedFree,
      .adviseLargeBlock = Win32AdviseLargeBlock,
      .writeStdout = Win32WriteStdout,
      .stdoutIsTerminal = Win32StdoutIsTerminal,
      .stderrIsTerminal = Win32StderrIsTerminal,
      .writeStderr = Win32WriteStderr,
      .terminalColumns = Win32TerminalColumns,
      .ownsConsoleWindow = Win32OwnsConsoleWindow,
      .waitForKey = Win32WaitForKey,
      .milliseconds = Win32Milliseconds,
  };
  return table;
}

const WindowsCallTable& WindowsSystemCalls() {
  static const WindowsCallTable table = {
      .isConsole = SystemIsConsole,
      .writeConsole = SystemWriteConsole,
      .consoleMadeForProcess = SystemConsoleMadeForProcess,
  };
  return table;
}

WindowsCallTable& WindowsCalls() {
  static WindowsCallTable table = WindowsSystemCalls();
  return table;
}

}  // namespace plat

#endif  // _WIN32
