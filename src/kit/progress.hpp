// What `celkit export` shows while it works, on standard error: on a
// terminal a bar of files and pictures done, redrawn ten times a second by a
// thread of its own; elsewhere nothing until the summary. Lines said through
// it (failures, the summary) appear on lines of their own, the bar moving
// below them. Counters are atomic: every worker thread reports to it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

namespace kit {

class Progress {
 public:
  // draw_bar: stderr is a terminal and the user did not ask for silence.
  Progress(std::ostream& err, bool draw_bar, int files);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void picture_done() { pictures_.fetch_add(1, std::memory_order_relaxed); }
  void file_done() { files_done_.fetch_add(1, std::memory_order_relaxed); }
  // A line of its own (no line end needed).
  void say(const std::string& line);
  // Stops drawing and takes the bar away.
  void stop();

  // The bar's text for the counts (no carriage return), e.g.
  // "[##########----------] 2/4 files, 17 pictures".
  static std::string bar(int files_done, int files, long long pictures);

 private:
  void draw_locked();
  void run();

  std::ostream& err_;
  const bool draw_bar_;
  const int files_;
  std::atomic<int> files_done_{0};
  std::atomic<long long> pictures_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool shown_ = false;
  int drawn_files_ = -1;  // the counts the bar shows
  long long drawn_pictures_ = -1;
  std::thread drawer_;
};

}  // namespace kit
