// A progress line for long work: files and bytes done of the total, and the file in
// work when it is large. It shows only where standard error is a terminal (a console on
// Windows), and only once the work has gone on for about a second; it is rewritten in
// place, and cleared before every message line and at the end, so that the terminal
// reads exactly as it would without it. Nothing of it reaches standard output, a file
// or a pipe.
//
// All calls come from the thread that commits (and reports); workers only raise the
// counters handed to Working.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

class CProgress {
 public:
  // verb names the work ("Packing", "Unpacking").
  CProgress(const char* verb, uint64_t totalFiles, uint64_t totalBytes);
  ~CProgress();
  CProgress(const CProgress&) = delete;
  CProgress& operator=(const CProgress&) = delete;

  // One more file (or entry) is done, of these bytes.
  void Done(uint64_t bytes);
  // The file in work that the line names while it is large: its name, its size and the
  // bytes of it done so far, which a worker may raise (null: none of it yet). Null name
  // for none.
  void Working(const char* name, uint64_t size, const std::atomic<uint64_t>* done);
  // Redraws the line when it is due: from about a second after the start, at most ten
  // times a second.
  void Tick();

  // The clock the line goes by, in milliseconds; tests put their own in place and
  // must put back null (the steady clock).
  using Clock = uint64_t (*)();
  static Clock& TestClock();

 private:
  static void ClearBeforeReport(void* self);
  void Clear();
  uint64_t Now() const;

  bool active_;
  std::string verb_;
  uint64_t totalFiles_;
  uint64_t totalBytes_;
  uint64_t files_ = 0;
  uint64_t bytes_ = 0;
  std::string working_;
  uint64_t workingSize_ = 0;
  const std::atomic<uint64_t>* workingDone_ = nullptr;
  uint64_t start_;
  uint64_t lastDraw_ = 0;
  size_t shown_ = 0;  // characters of the line on the terminal now
};
