// A progress line for long work: files and bytes done of the total, and the file in
// work when it is large. It shows only where standard error is a terminal (a console on
// Windows), and only once the work has gone on for about a second; it is rewritten in
// place, and cleared before every message line and at the end, so that the terminal
// reads exactly as it would without it. Nothing of it reaches standard output, a file
// or a pipe.
//
// The line is always narrower than the terminal, whose width is asked at each redraw
// (80 columns when the system cannot say), so that it never wraps and a carriage return
// always reaches its start: the name is shortened in its middle, and when even the
// counts do not fit they are cut. Control characters in the name show as `?`.
//
// All calls but Add come from the thread that made the line, which commits (and
// reports); workers only raise the counters handed to Working and call Add.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

class CProgress {
 public:
  // verb names the work ("Packing", "Unpacking").
  CProgress(const char* verb, uint64_t totalFiles, uint64_t totalBytes);
  ~CProgress();
  CProgress(const CProgress&) = delete;
  CProgress& operator=(const CProgress&) = delete;

  // One more file (or entry) is done, of these bytes.
  void Done(uint64_t bytes);
  // From any thread: bytes of work done as it goes (inflated bytes, say), counted with
  // those of Done. On the thread that made the line it also redraws the line when due,
  // so that long work done there moves it too.
  void Add(uint64_t bytes);
  // The file in work that the line names while it is large: its name, its size and the
  // bytes of it done so far, which a worker may raise (null: none of it yet). Null name
  // for none.
  void Working(const char* name, uint64_t size, const std::atomic<uint64_t>* done);
  // Redraws the line when it is due: from about a second after the start, at most ten
  // times a second.
  void Tick();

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
  std::atomic<uint64_t> added_{0};
  std::thread::id owner_;
  std::string working_;  // as the terminal shows it
  uint64_t workingSize_ = 0;
  const std::atomic<uint64_t>* workingDone_ = nullptr;
  uint64_t start_;
  uint64_t lastDraw_ = 0;
  size_t shown_ = 0;  // columns of the line on the terminal now
};
