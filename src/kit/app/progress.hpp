// What `celkit export` shows while it works, on standard error. On a
// terminal: one line, redrawn ten times a second by a thread of its own,
// fitted to the terminal's width as it is at each redraw (so a resized
// window gets a line of its new width): a bar of the input bytes converted,
// the share done, files done of all, the time left, pictures made, and the
// file being converted. The bytes move within a file, picture by picture.
// A terminal that takes no escape codes (TERM=dumb or unset) gets the line
// redrawn with a carriage return and spaces alone. Elsewhere nothing is
// drawn. Lines said through it (failures, the summary) appear on lines of
// their own, the bar moving below them. Counters are atomic: every worker
// thread reports to it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

namespace kit {

struct ProgressStyle {
  bool draw = false;     // standard error is a terminal and the user did not ask for silence
  bool escapes = true;   // the terminal takes "\x1b[K" (clear to the end of the line)
  std::function<int()> columns;  // the terminal's width now; 0 or none: 80
};

// What the line shows.
struct ProgressCounts {
  int files_done = 0;
  int files = 0;
  long long pictures = 0;
  std::int64_t bytes_done = 0;
  std::int64_t bytes = 0;   // of all inputs
  double seconds = 0;       // since the start
  std::string current;      // the file being converted ("" when none)
};

class Progress {
 public:
  Progress(std::ostream& err, ProgressStyle style, int files, std::int64_t bytes);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void file_started(const std::string& name);
  void bytes_done(std::int64_t n) { bytes_done_.fetch_add(n, std::memory_order_relaxed); }
  void picture_done() { pictures_.fetch_add(1, std::memory_order_relaxed); }
  void file_done() { files_done_.fetch_add(1, std::memory_order_relaxed); }
  // A line of its own (no line end needed).
  void say(const std::string& line);
  // Stops drawing and takes the bar away.
  void stop();

  // The line for the counts, at most columns - 1 characters wide (the last
  // column is left free: writing there makes some terminals wrap). The bar
  // is a quarter of the width (10 to 30); after it, as far as there is room,
  // the share, the files, the time left, the pictures and the file being
  // converted (its folder cut from the left first, its own name kept
  // whole). The parts shown and their columns depend on the width and the
  // number of files alone, so they stay put from one redraw to the next.
  static std::string line(const ProgressCounts& counts, int columns);

 private:
  void draw_locked();
  void run();
  int columns() const;

  std::ostream& err_;
  const ProgressStyle style_;
  const int files_;
  const std::int64_t bytes_;
  const std::chrono::steady_clock::time_point start_;
  std::atomic<int> files_done_{0};
  std::atomic<long long> pictures_{0};
  std::atomic<std::int64_t> bytes_done_{0};
  std::mutex mutex_;  // guards what follows and the stream
  std::string current_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::size_t shown_ = 0;  // width of the line on screen, 0 when none
  std::thread drawer_;
};

}  // namespace kit
