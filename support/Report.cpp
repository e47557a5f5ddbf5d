#include "support/Report.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "platform/Platform.h"

namespace {
ReportCapture* g_capture = nullptr;
BeforeReportHook g_beforeReport = nullptr;
void* g_beforeReportContext = nullptr;
std::atomic<OutOfMemoryHandler> g_outOfMemoryHandler{nullptr};
}  // namespace

ReportCapture::ReportCapture() : previous_(g_capture) { g_capture = this; }
ReportCapture::~ReportCapture() { g_capture = previous_; }

void SetBeforeReportHook(BeforeReportHook hook, void* context) {
  g_beforeReport = hook;
  g_beforeReportContext = context;
}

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
    return;
  }
  if (g_beforeReport != nullptr) g_beforeReport(g_beforeReportContext);
  // A line that cannot go out is lost output only.
  plat::WriteStdout(text, size_t(n));
}

void SetOutOfMemoryHandler(OutOfMemoryHandler handler) { g_outOfMemoryHandler.store(handler); }

void OutOfMemory() {
  Report("Out of memory.\n");
  plat::RemoveCleanupFiles();
  if (OutOfMemoryHandler handler = g_outOfMemoryHandler.load()) handler();
  // Standard output is written unbuffered, so nothing is lost by leaving at once.
  std::_Exit(1);
}
