#include "support/Report.h"

#include <cstdarg>
#include <cstdio>

#include "platform/Platform.h"

namespace {
ReportCapture* g_capture = nullptr;
}

ReportCapture::ReportCapture() : previous_(g_capture) { g_capture = this; }
ReportCapture::~ReportCapture() { g_capture = previous_; }

void Report(const char* format, ...) {
  char small[512];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    return;
  }
  std::string large;
  const char* text = small;
  if (size_t(n) >= sizeof small) {
    large.resize(size_t(n) + 1);
    std::vsnprintf(large.data(), large.size(), format, again);
    text = large.c_str();
  }
  va_end(again);
  if (g_capture != nullptr) {
    g_capture->text.append(text, size_t(n));
  } else {
    plat::WriteStdout(text, size_t(n));
  }
}
