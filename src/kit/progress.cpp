/*
 * Keeps a status line alive on a stream while other threads count finished work. Counters change
 * without the mutex; the stream and the drawn state are used only under it, so the drawing thread
 * and say take turns, until stop ends the thread and erases the bar.
 */
#include "kit/progress.hpp"

#include <chrono>

namespace kit {

namespace {
constexpr int kBarWidth = 24;
constexpr const char* kClearLine = "\r\x1b[K";
}  // namespace

Progress::Progress(std::ostream& err, bool draw_bar, int files) : err_(err), draw_bar_(draw_bar), files_(files) {
  if (draw_bar_) drawer_ = std::thread([this] { run(); });
}

Progress::~Progress() { stop(); }

std::string Progress::bar(int files_done, int files, long long pictures) {
  // Rounds down: 1 of 5 files fills 24 / 5 = 4 cells. Zero files gives a full bar instead of a
  // division by zero.
  const int filled = files > 0 ? files_done * kBarWidth / files : kBarWidth;
  std::string s = "[";
  s.append(static_cast<std::size_t>(filled), '#');
  s.append(static_cast<std::size_t>(kBarWidth - filled), '-');
  s += "] " + std::to_string(files_done) + "/" + std::to_string(files) + " files, " + std::to_string(pictures) +
       (pictures == 1 ? " picture" : " pictures");
  return s;
}

void Progress::draw_locked() {
  drawn_files_ = files_done_.load();
  drawn_pictures_ = pictures_.load();
  err_ << kClearLine << bar(drawn_files_, files_, drawn_pictures_) << std::flush;
  shown_ = true;
}

void Progress::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (!shown_ || drawn_files_ != files_done_.load() || drawn_pictures_ != pictures_.load()) draw_locked();
    wake_.wait_for(lock, std::chrono::milliseconds(100));
  }
}

void Progress::say(const std::string& line) {
  std::lock_guard lock(mutex_);
  if (shown_) err_ << kClearLine;
  err_ << line << '\n';
  if (draw_bar_ && !stopping_) {
    draw_locked();
  } else {
    err_ << std::flush;
  }
}

void Progress::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  wake_.notify_all();
  // Joined with the mutex released, since run must take it again to leave its wait.
  if (drawer_.joinable()) drawer_.join();
  std::lock_guard lock(mutex_);
  if (shown_) err_ << kClearLine << std::flush;
  shown_ = false;
}

}  // namespace kit
