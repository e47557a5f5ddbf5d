// The one sink for the tool's messages. Every line an operation prints goes through
// Report, which formats it printf-style and writes it to standard output (or to a
// capture installed by a test). Names and paths are always %s arguments.
#pragma once

#include <string>

#if defined(__GNUC__)
#define LUMO_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define LUMO_PRINTF(fmt, args)
#endif

void Report(const char* format, ...) LUMO_PRINTF(1, 2);

// While alive, collects every Report line into `text` instead of standard output.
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
