#include "kit/app/progress.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "format/shown.hpp"

namespace kit {

namespace {

constexpr int kBarMin = 10;
constexpr int kBarMax = 30;
constexpr int kNameMin = 12;      // a name cut shorter than this says nothing ("D_PLBARO.CVT")
constexpr int kNameBeside = 24;   // the least room left for the name when the pictures are shown too
constexpr int kLeftWidth = 10;    // "12:34 left", " 1h40 left"
constexpr int kPictureDigits = 6;
constexpr const char* kClearToEnd = "\x1b[K";

// The time left in kLeftWidth columns: minutes and seconds under 100
// minutes, then hours and minutes.
std::string time_left(double seconds) {
  const long long t = static_cast<long long>(seconds + 0.5);
  char text[32];
  if (t < 6000) std::snprintf(text, sizeof text, "%2lld:%02lld left", t / 60, t % 60);
  else if (t < 360000) std::snprintf(text, sizeof text, "%2lldh%02lld left", t / 3600, t / 60 % 60);
  else std::snprintf(text, sizeof text, " >99h left");
  std::string out = text;
  out.resize(kLeftWidth, ' ');
  return out;
}

int digits(long long n) { return static_cast<int>(std::to_string(std::max(0LL, n)).size()); }

std::string padded_left(const std::string& s, std::size_t width) {
  return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

// Where a UTF-8 character begins at or after `at`.
std::size_t character_start(const std::string& s, std::size_t at) {
  while (at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) ++at;
  return at;
}

// The name of the file being converted in at most `room` columns: whole
// when it fits; else the folder is cut from the left ("...CVT/D_PLBARO.CVT")
// and the file's own name kept whole; only a name longer than the room
// itself is cut, from the left. The name is shown escaped (cel::shown), so
// that it cannot move the cursor, retitle the terminal or turn the line.
std::string fitted_name(std::string path, std::size_t room) {
  path = cel::shown(path);
  if (path.size() <= room) return path;
  const std::size_t slash = path.rfind('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (slash != std::string::npos && base.size() + 4 <= room) {
    // "..." and as much of the folder's end as there is room for, then "/base".
    const std::string folder = path.substr(0, slash);
    const std::size_t keep = room - base.size() - 4;
    return "..." + folder.substr(character_start(folder, folder.size() - keep)) + "/" + base;
  }
  if (base.size() <= room) return base;
  if (room <= 3) return std::string(room, '.');
  return "..." + base.substr(character_start(base, base.size() - (room - 3)));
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
  const std::string percent = padded_left(std::to_string(static_cast<int>(share * 100)) + "%", 4);

  // Which parts are shown, and how wide each is, depends on the width and
  // the number of files alone, never on the counts of the moment: every
  // part keeps its columns from one redraw to the next (a part not known
  // yet, the time left in the first second, is blank in its place). The
  // bar is a quarter of the width (10 to 30); the rest takes, while there
  // is room, the files, the time left, the file's name and the pictures.
  const int bar_width = std::clamp(avail / 4, kBarMin, kBarMax);
  const int room = avail - bar_width - 3;  // "[", "] "
  if (room < static_cast<int>(percent.size())) {
    const std::string bare = std::to_string(static_cast<int>(share * 100)) + "%";
    return bare.substr(0, static_cast<std::size_t>(avail));
  }
  const int files_width = 2 * digits(c.files) + 7;  // "12/66 files"
  const int pictures_width = kPictureDigits + 9;    // "   340 pictures"
  int used = static_cast<int>(percent.size());
  const bool show_files = used + 2 + files_width <= room;
  if (show_files) used += 2 + files_width;
  const bool show_left = show_files && used + 2 + kLeftWidth <= room;
  if (show_left) used += 2 + kLeftWidth;
  const bool show_pictures = show_left && used + 2 + pictures_width + 2 + kNameBeside <= room;
  if (show_pictures) used += 2 + pictures_width;
  const bool show_name = show_left && used + 2 + kNameMin <= room;

  std::string text = percent;
  if (show_files) {
    text += "  " + padded_left(std::to_string(c.files_done), static_cast<std::size_t>(digits(c.files))) + "/" +
            std::to_string(c.files) + " files";
  }
  if (show_left) {
    const bool known = c.seconds >= 1 && c.bytes_done > 0 && c.bytes_done < c.bytes;
    text += "  " + (known ? time_left(c.seconds * static_cast<double>(c.bytes - c.bytes_done) /
                                      static_cast<double>(c.bytes_done))
                          : std::string(kLeftWidth, ' '));
  }
  if (show_pictures) {
    text += "  " + padded_left(std::to_string(c.pictures), kPictureDigits) + (c.pictures == 1 ? " picture " : " pictures");
  }
  if (show_name && !c.current.empty()) {
    text += "  " + fitted_name(c.current, static_cast<std::size_t>(room - static_cast<int>(text.size()) - 2));
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();  // nothing after the last part
  const int filled = static_cast<int>(share * bar_width);
  return "[" + std::string(static_cast<std::size_t>(filled), '#') +
         std::string(static_cast<std::size_t>(bar_width - filled), '-') + "] " + text;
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
  err_ << cel::shown(line) << '\n';  // its names escaped; it holds nothing else to escape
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
