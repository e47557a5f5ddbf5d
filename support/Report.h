// The one sink for the tool's messages, and its one way out on a lack of memory. Every
// line an operation prints goes through Report, which formats it printf-style and writes
// it to standard output (or to a capture installed by a test). Names and paths are always
// %s arguments: where standard output is a terminal (a console), their control characters
// show as `?`, so that a name cannot forge a line or steer the terminal; a file or a pipe
// gets every byte. A line that cannot be written (a closed pipe, say) is lost; the
// operation goes on as it would have.
#pragma once

#include <string>

// The formats are checked as the C++ runtime formats them, which is the GNU way on
// every system (g++ would otherwise check them against the Windows C runtime's rules).
#if defined(__clang__)
#define LUMO_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#elif defined(__GNUC__)
#define LUMO_PRINTF(fmt, args) __attribute__((format(gnu_printf, fmt, args)))
#else
#define LUMO_PRINTF(fmt, args)
#endif

void Report(const char* format, ...) LUMO_PRINTF(1, 2);
// Writes the tool's own text as it is, on a terminal too (the usage and help, whose
// tabs and line ends are meant).
void ReportText(const char* text);

// While alive, collects every Report line into `text` instead of standard output, as a
// file would get it (every byte of every name).
// Only one capture is active at a time; the operations report from one thread.
class ReportCapture {
 public:
  ReportCapture();
  ~ReportCapture();
  ReportCapture(const ReportCapture&) = delete;
  ReportCapture& operator=(const ReportCapture&) = delete;

  std::string text;

 private:
  ReportCapture* previous_;
};

// Runs before each line Report writes (the progress display clears itself there); null
// for none. Called on the thread that reports.
using BeforeReportHook = void (*)(void* context);
void SetBeforeReportHook(BeforeReportHook hook, void* context);

// Prints "Out of memory.", removes the temporary files registered with the platform and
// ends the process with exit status 1: the one exit below the front end, for an
// allocation that has no failure path of its own.
[[noreturn]] void OutOfMemory();

// Tests may put a handler in place that leaves by throwing, so that the unwinding can be
// checked for leaks; it must not return. Null restores the default.
using OutOfMemoryHandler = void (*)();
void SetOutOfMemoryHandler(OutOfMemoryHandler handler);
