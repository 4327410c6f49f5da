#include "kit/app/progress.hpp"

#include <algorithm>
#include <vector>

namespace kit {

namespace {

constexpr int kBarMin = 10;
constexpr int kBarMax = 30;
constexpr int kNameMin = 8;  // a file name cut shorter than this says nothing
constexpr const char* kClearToEnd = "\x1b[K";

std::string duration(double seconds) {
  const long long t = static_cast<long long>(seconds + 0.5);
  const long long h = t / 3600, m = t / 60 % 60, s = t % 60;
  std::string out = h > 0 ? std::to_string(h) + ":" + (m < 10 ? "0" : "") + std::to_string(m) : std::to_string(m);
  return out + ":" + (s < 10 ? "0" : "") + std::to_string(s);
}

// The last `keep` bytes of a name after "...", cut at the start of a UTF-8
// character.
std::string cut_left(const std::string& name, std::size_t keep) {
  if (name.size() <= keep) return name;
  std::size_t from = name.size() - (keep - 3);
  while (from < name.size() && (static_cast<unsigned char>(name[from]) & 0xC0) == 0x80) ++from;
  return "..." + name.substr(from);
}

std::string joined(const std::vector<std::string>& parts) {
  std::string s;
  for (const std::string& p : parts) {
    if (p.empty()) continue;
    if (!s.empty()) s += "  ";
    s += p;
  }
  return s;
}

}  // namespace

std::string Progress::line(const ProgressCounts& c, int columns) {
  const int avail = std::max(columns, 2) - 1;
  double share = 1.0;
  if (c.bytes > 0) {
    share = static_cast<double>(std::clamp<std::int64_t>(c.bytes_done, 0, c.bytes)) / static_cast<double>(c.bytes);
  } else if (c.files > 0) {
    share = static_cast<double>(c.files_done) / c.files;
  }
  const std::string percent = std::to_string(static_cast<int>(share * 100)) + "%";
  std::string files = std::to_string(c.files_done) + "/" + std::to_string(c.files) + " files";
  std::string left;
  if (c.seconds >= 1 && c.bytes_done > 0 && c.bytes_done < c.bytes) {
    left = duration(c.seconds * static_cast<double>(c.bytes - c.bytes_done) / static_cast<double>(c.bytes_done)) +
           " left";
  }
  std::string pictures = std::to_string(c.pictures) + (c.pictures == 1 ? " picture" : " pictures");
  std::string name = c.current;

  // The bar keeps one width for a terminal width, a quarter of it, so that
  // it does not jump as the parts beside it come and go; the parts take the
  // rest, narrower and narrower: the name cut, then the parts left off one
  // by one.
  const int bar_width = std::clamp(avail / 4, kBarMin, kBarMax);
  const int room = avail - bar_width - 3;  // "[", "] "
  if (room < static_cast<int>(percent.size())) return percent.substr(0, static_cast<std::size_t>(avail));
  std::string* drop_order[] = {&name, &pictures, &left, &files, nullptr};
  for (std::string* next : drop_order) {
    for (;;) {
      const std::string text = joined({percent, files, left, pictures, name});
      if (static_cast<int>(text.size()) <= room) {
        const int filled = static_cast<int>(share * bar_width);
        return "[" + std::string(static_cast<std::size_t>(filled), '#') +
               std::string(static_cast<std::size_t>(bar_width - filled), '-') + "] " + text;
      }
      const std::size_t over = text.size() - static_cast<std::size_t>(room);
      if (next != &name || name.size() < over + kNameMin) break;
      name = cut_left(name, name.size() - over);
    }
    if (next == nullptr) break;
    next->clear();
  }
  return percent.substr(0, static_cast<std::size_t>(avail));
}

Progress::Progress(std::ostream& err, ProgressStyle style, int files, std::int64_t bytes)
    : err_(err), style_(std::move(style)), files_(files), bytes_(bytes), start_(std::chrono::steady_clock::now()) {
  if (!style_.draw) return;
  {
    // Drawn at once, so that even a run over before the first tick shows it.
    std::lock_guard lock(mutex_);
    draw_locked();
  }
  drawer_ = std::thread([this] { run(); });
}

Progress::~Progress() { stop(); }

int Progress::columns() const {
  const int n = style_.columns ? style_.columns() : 0;
  return n > 0 ? n : 80;
}

void Progress::file_started(const std::string& name) {
  std::lock_guard lock(mutex_);
  current_ = name;
}

void Progress::draw_locked() {
  ProgressCounts c;
  c.files_done = files_done_.load();
  c.files = files_;
  c.pictures = pictures_.load();
  c.bytes_done = bytes_done_.load();
  c.bytes = bytes_;
  c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  c.current = c.files_done < files_ ? current_ : "";
  const int width = columns();
  const std::string text = line(c, width);
  if (style_.escapes) {
    err_ << '\r' << text << kClearToEnd;
  } else {
    // Spaces over what is left of a longer line, within the width.
    const std::size_t room = static_cast<std::size_t>(std::max(width - 1, 1));
    const std::size_t pad = std::min(shown_, room) > text.size() ? std::min(shown_, room) - text.size() : 0;
    err_ << '\r' << text << std::string(pad, ' ');
    if (pad > 0) err_ << '\r' << text;
  }
  err_ << std::flush;
  shown_ = std::max<std::size_t>(text.size(), 1);
}

void Progress::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    draw_locked();
    wake_.wait_for(lock, std::chrono::milliseconds(100));
  }
}

void Progress::say(const std::string& line) {
  std::lock_guard lock(mutex_);
  if (shown_ > 0) {
    if (style_.escapes) {
      err_ << '\r' << kClearToEnd;
    } else {
      err_ << '\r' << std::string(shown_, ' ') << '\r';
    }
    shown_ = 0;
  }
  err_ << line << '\n';
  if (style_.draw && !stopping_) {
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
  if (drawer_.joinable()) drawer_.join();
  std::lock_guard lock(mutex_);
  if (shown_ > 0) {
    if (style_.escapes) {
      err_ << '\r' << kClearToEnd;
    } else {
      err_ << '\r' << std::string(shown_, ' ') << '\r';
    }
    err_ << std::flush;
  }
  shown_ = 0;
}

}  // namespace kit
