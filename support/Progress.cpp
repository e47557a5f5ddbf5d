#include "support/Progress.h"

#include <algorithm>

#include "platform/Platform.h"
#include "support/Report.h"
#include "support/StringBuffer.h"
#include "support/TerminalText.h"

namespace {

constexpr uint64_t kFirstDrawMs = 1000;
constexpr uint64_t kRedrawMs = 100;
// The width taken when the system cannot tell the terminal's.
constexpr unsigned kDefaultColumns = 80;
// The least a shortened name is shown in ("a...b"); with less room the line goes without
// the file in work.
constexpr size_t kLeastName = 5;

double MiB(uint64_t bytes) { return double(bytes) / (1024.0 * 1024.0); }

// The columns the line may take: one fewer than the terminal has, so that no terminal
// wraps it (a console moves to the next row as soon as its last column is written).
size_t LineRoom() {
  unsigned columns = plat::TerminalColumns();
  if (columns == 0) columns = kDefaultColumns;
  return columns - 1;
}

}  // namespace

uint64_t CProgress::Now() const { return plat::Milliseconds(); }

CProgress::CProgress(const char* verb, uint64_t totalFiles, uint64_t totalBytes)
    : active_(plat::StderrIsTerminal()), verb_(verb), totalFiles_(totalFiles), totalBytes_(totalBytes),
      owner_(std::this_thread::get_id()), start_(Now()) {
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
  // Back to the start, blanks over the old line, back again; never as far as the last
  // column of a terminal made narrower since.
  std::string blank = "\r" + std::string(std::min(shown_, LineRoom()), ' ') + "\r";
  plat::WriteStderr(blank.data(), blank.size());
  shown_ = 0;
}

void CProgress::Done(uint64_t bytes) {
  files_ += 1;
  bytes_ += bytes;
}

void CProgress::Add(uint64_t bytes) {
  added_.fetch_add(bytes, std::memory_order_relaxed);
  if (std::this_thread::get_id() == owner_) Tick();
}

void CProgress::Working(const char* name, uint64_t size, const std::atomic<uint64_t>* done) {
  if (name == nullptr) {
    working_.clear();
    workingDone_ = nullptr;
    return;
  }
  working_.clear();
  AppendShown(&working_, name);
  workingSize_ = size;
  workingDone_ = done;
}

void CProgress::Tick() {
  if (!active_) return;
  uint64_t now = Now();
  if (now - start_ < kFirstDrawMs || (shown_ != 0 && now - lastDraw_ < kRedrawMs)) return;
  lastDraw_ = now;
  const size_t room = LineRoom();
  uint64_t bytes = bytes_ + added_.load(std::memory_order_relaxed);
  CStringBufferA counts;
  FormatTo(&counts, "%s: %llu/%llu files, %.1f/%.1f MiB", verb_.c_str(), static_cast<unsigned long long>(files_),
           static_cast<unsigned long long>(totalFiles_), MiB(bytes), MiB(totalBytes_));
  std::string line = counts.c_str();
  if (!working_.empty()) {
    uint64_t done = workingDone_ != nullptr ? workingDone_->load(std::memory_order_relaxed) : 0;
    unsigned percent = workingSize_ != 0 ? unsigned(std::min<uint64_t>(done, workingSize_) * 100 / workingSize_) : 0;
    std::string share = " " + std::to_string(percent) + "%";
    size_t around = line.size() + 2 + share.size();
    size_t left = room > around ? room - around : 0;
    if (left >= std::min(kLeastName, DisplayColumns(working_))) line += ", " + ShortenInMiddle(working_, left) + share;
  }
  // Counts too wide for the terminal are cut.
  line.resize(FittingStart(line, room));
  size_t columns = DisplayColumns(line);
  std::string out = "\r" + line;
  // Blanks over what a longer line before left behind.
  size_t blank = std::min(shown_, room);
  if (columns < blank) out += std::string(blank - columns, ' ') + "\r" + line;
  plat::WriteStderr(out.data(), out.size());
  shown_ = columns;
}
