// The seams that only the Windows platform calls have, for its tests: the calls behind
// console output and the console window, the form a path takes for the system, and what
// the console control handler does.
#pragma once

#ifdef _WIN32

#include <cstdint>
#include <string>

#include "platform/Platform.h"

namespace plat {

// The calls behind console output, in slots the tests may change (and must restore) as
// they do the CallTable's.
struct WindowsCallTable {
  // Whether the handle is a console, which gets wide text; a file, a pipe or a device
  // such as NUL is none.
  bool (*isConsole)(FileHandle handle);
  // Writes UTF-16 text to a console; false when not all of it went out.
  bool (*writeConsole)(FileHandle console, const wchar_t* text, uint32_t length);
  // Whether the console window was made for this process alone (no other process
  // is attached to it, as when files are dropped onto the program).
  bool (*consoleMadeForProcess)();
};
const WindowsCallTable& WindowsSystemCalls();
WindowsCallTable& WindowsCalls();

// The path as the system calls get it, as UTF-8: the user's own spelling, or the `\\?\`
// form of its full path once that reaches the short-path limit (248 characters for a
// folder to make, 260 otherwise). False when the path is no valid UTF-8.
bool SystemPathText(const char* path, bool folderToMake, std::string* form);

// What the console control handler does for a console event (CTRL_C_EVENT and the
// others): for Ctrl+C, Ctrl+Break, closing the console, logoff and shutdown the
// registered files are removed and the process ends with status 1, never returning;
// false for any other event, which is left to the next handler.
bool HandleConsoleEvent(uint32_t event);

}  // namespace plat

#endif  // _WIN32
