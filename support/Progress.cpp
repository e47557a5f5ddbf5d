#include "support/Progress.h"

#include <algorithm>
#include <chrono>

#include "platform/Platform.h"
#include "support/StringBuffer.h"
#include "support/Report.h"

namespace {

constexpr uint64_t kFirstDrawMs = 1000;
constexpr uint64_t kRedrawMs = 100;
// A name longer than this shows its last characters only, so the line fits a terminal.
constexpr size_t kNameWidth = 40;

double MiB(uint64_t bytes) { return double(bytes) / (1024.0 * 1024.0); }

}  // namespace

CProgress::Clock& CProgress::TestClock() {
  static Clock clock = nullptr;
  return clock;
}

uint64_t CProgress::Now() const {
  if (Clock clock = TestClock()) return clock();
  return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

CProgress::CProgress(const char* verb, uint64_t totalFiles, uint64_t totalBytes)
    : active_(plat::StderrIsTerminal()), verb_(verb), totalFiles_(totalFiles), totalBytes_(totalBytes),
      start_(Now()) {
  if (active_) SetBeforeReportHook(&CProgress::ClearBeforeReport, this);
}

CProgress::~CProgress() {
  if (!active_) return;
  SetBeforeReportHook(nullptr, nullptr);
  Clear();
}

void CProgress::ClearBeforeReport(void* self) { static_cast<CProgress*>(self)->Clear(); }

void CProgress::Clear() {
  if (shown_ == 0) return;
  // Back to the start, blanks over the old line, back again.
  std::string blank = "\r" + std::string(shown_, ' ') + "\r";
  plat::WriteStderr(blank.data(), blank.size());
  shown_ = 0;
}

void CProgress::Done(uint64_t bytes) {
  files_ += 1;
  bytes_ += bytes;
}

void CProgress::Working(const char* name, uint64_t size, const std::atomic<uint64_t>* done) {
  if (name == nullptr) {
    working_.clear();
    workingDone_ = nullptr;
    return;
  }
  working_ = name;
  workingSize_ = size;
  workingDone_ = done;
}

void CProgress::Tick() {
  if (!active_) return;
  uint64_t now = Now();
  if (now - start_ < kFirstDrawMs || (shown_ != 0 && now - lastDraw_ < kRedrawMs)) return;
  lastDraw_ = now;
  CStringBufferA counts;
  FormatTo(&counts, "%s: %llu/%llu files, %.1f/%.1f MiB", verb_.c_str(), static_cast<unsigned long long>(files_),
           static_cast<unsigned long long>(totalFiles_), MiB(bytes_), MiB(totalBytes_));
  std::string line = "\r";
  line += counts.c_str();
  if (!working_.empty()) {
    uint64_t done = workingDone_ != nullptr ? workingDone_->load(std::memory_order_relaxed) : 0;
    unsigned percent = workingSize_ != 0 ? unsigned(std::min<uint64_t>(done, workingSize_) * 100 / workingSize_) : 0;
    std::string name = working_.size() > kNameWidth ? "..." + working_.substr(working_.size() - kNameWidth) : working_;
    line += ", " + name + " " + std::to_string(percent) + "%";
  }
  size_t length = line.size() - 1;
  // Blanks over what a longer line before left behind.
  if (length < shown_) line += std::string(shown_ - length, ' ') + "\r" + line.substr(1);
  plat::WriteStderr(line.data(), line.size());
  shown_ = length;
}
