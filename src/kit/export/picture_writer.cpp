#include "kit/export/picture_writer.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "kit/export/work_pool.hpp"
#include "kit/io/bmp_file.hpp"
#include "kit/io/colours.hpp"
#include "kit/io/error.hpp"
#include "kit/io/files.hpp"
#include "kit/io/png_encode.hpp"
#include "kit/io/png_file.hpp"
#include "kit/model/manifest.hpp"
#include "picture/canvas.hpp"

namespace kit {

namespace {

// The deflate levels for the PNG of a picture held whole (libdeflate's;
// where the backend is zlib, levels above 9 are 9). 5 for the
// default output, where the time of an export counts most: on the large
// benchmark set it takes a fifth less time than level 6 for 0.75 % more
// bytes (deflate is nine tenths of an export's work). 7 for --compact,
// which asks for smaller files: its IDAT is about 1.5 % smaller than level
// 5's for two thirds more time (level 8 takes 1.2 % more off for twice
// the time again).
constexpr int kDefaultLevel = 5;
constexpr int kCompactLevel = 7;

// A picture cut into bands, from its scratch bitmap: streamed through
// zlib a block of rows at a time. The compact form needs the
// highest index first, which takes one more read of the file.
void bmp_to_png(const std::string& bmp_path, ByteSink& png_file, bool transparent0, bool compact) {
  const BmpFile bmp(bmp_path);
  const int block = rows_per_block(bmp.width());
  std::vector<std::uint8_t> rows(static_cast<std::size_t>(block) * static_cast<std::size_t>(bmp.width()));
  PngForm form;
  if (compact) {
    std::uint8_t highest = 0;
    for (int y = 0; y < bmp.height(); y += block) {
      const int n = std::min(block, bmp.height() - y);
      bmp.read_rows(y, n, rows.data());
      highest = std::max(highest, highest_index(rows.data(), static_cast<std::size_t>(n) * static_cast<std::size_t>(bmp.width())));
    }
    form = compact_form(highest);
  }
  PngShape shape{bmp.width(), bmp.height(), false, bmp.colour_table(), transparent0};
  shape.entries = form.entries;
  shape.bits = form.bits;
  PngFile png(png_file, shape);
  for (int y = 0; y < bmp.height(); y += block) {
    const int n = std::min(block, bmp.height() - y);
    bmp.read_rows(y, n, rows.data());
    for (int r = 0; r < n; ++r) png.write_row(rows.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(bmp.width()));
  }
  png.finish();
}

// Encoders kept between pictures and inputs, since their buffers and the
// compressor's state are costly to make: a picture borrows one of its level
// and gives it back when its PNG is written. Not thread_local: the MinGW
// runtime can free a thread's thread_local storage before the destructors
// of what it holds run, and a compressor's end then reads freed memory.
// The shelf is never destroyed, so a thread still encoding while the
// process exits finds it whole.
class EncoderShelf {
 public:
  class Loan {
   public:
    Loan(EncoderShelf& shelf, int level, std::unique_ptr<PngEncoder> e)
        : shelf_(shelf), level_(level), encoder_(std::move(e)) {}
    Loan(const Loan&) = delete;
    Loan& operator=(const Loan&) = delete;
    ~Loan() { shelf_.give_back(level_, std::move(encoder_)); }
    PngEncoder& operator*() const { return *encoder_; }

   private:
    EncoderShelf& shelf_;
    int level_;
    std::unique_ptr<PngEncoder> encoder_;
  };

  static EncoderShelf& of_process() {
    static auto* shelf = new EncoderShelf;
    return *shelf;
  }

  Loan borrow(int level) {
    {
      std::lock_guard lock(mutex_);
      std::vector<std::unique_ptr<PngEncoder>>& kept = kept_[level == kCompactLevel];
      if (!kept.empty()) {
        std::unique_ptr<PngEncoder> e = std::move(kept.back());
        kept.pop_back();
        return Loan(*this, level, std::move(e));
      }
    }
    return Loan(*this, level, std::make_unique<PngEncoder>(level));
  }

 private:
  void give_back(int level, std::unique_ptr<PngEncoder> e) {
    std::lock_guard lock(mutex_);
    kept_[level == kCompactLevel].push_back(std::move(e));
  }

  std::mutex mutex_;
  std::vector<std::unique_ptr<PngEncoder>> kept_[2];  // default level, compact level
};

class PngWriter final : public PictureWriter {
 public:
  explicit PngWriter(const PictureWriterSetup& setup) : setup_(setup), tasks_(setup.pool) {}
  // The pictures' tasks end before the slots they fill.
  ~PngWriter() override { tasks_.cancel(); }

  std::string file_name(const std::string& picture) const override { return picture_file(picture, ".png"); }
  bool in_scratch(const PictureRecord& picture) const override { return !picture.held_whole; }
  bool takes_from_memory() const override { return true; }

  bool take(const PictureRecord& p, const cel::Canvas& canvas) override {
    // A picture's file that could not be made fails the input: no need to
    // convert the rest.
    if (tasks_.failed() && p.complete) throw Error("a picture file could not be made");
    // A later picture of the same name replaces an earlier one.
    made_.erase(p.name);
    if (canvas.pixels() == nullptr || p.width == 0 || p.height == 0) return false;
    Slot* slot = &slots_.emplace_back();
    slot->picture = p.name;
    made_[p.name] = slot;
    const std::size_t pixels = static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height);
    // A copy for the pool when it has room; else made here, from the canvas.
    if (setup_.pool != nullptr) {
      std::shared_ptr<Copy> copy = spare_copy();
      copy->pixels.assign(canvas.pixels(), canvas.pixels() + pixels);
      std::copy_n(canvas.head() + kColourTableAt, copy->colours.size(), copy->colours.begin());
      copy->picture = IndexedPicture{p.width, p.height, copy->pixels.data(), copy->colours.data(), transparent0(p)};
      const bool cut_short = !p.complete;
      const auto work = [this, slot, copy, cut_short] {
        make_file(slot, copy->picture, cut_short);
        give_back(copy);
      };
      if (tasks_.offer(pixels + copy->colours.size(), work)) return true;
      give_back(copy);
    }
    const IndexedPicture picture{p.width, p.height, canvas.pixels(), canvas.head() + kColourTableAt, transparent0(p)};
    make_file(slot, picture, false);
    return true;
  }

  void finish_taking() override {
    tasks_.wait();
    if (const std::exception_ptr failure = tasks_.first_failure()) std::rethrow_exception(failure);
    for (Slot& s : slots_) {
      if (s.file) {
        setup_.staged->add(std::move(*s.file));
      } else {
        // The picture cut short whose file could not be made has none.
        const auto m = made_.find(s.picture);
        if (m != made_.end() && m->second == &s) made_.erase(m);
      }
    }
    slots_.clear();
  }

  std::string stage(const PictureRecord& p, bool conversion_ok) override {
    if (p.width == 0 || p.height == 0) return {};  // PNG has no empty pictures
    const std::string name = file_name(p.name);
    if (p.held_whole) return made_.count(p.name) != 0 ? name : std::string();
    try {
      AtomicFile file(*setup_.folder, name, setup_.cleanup);
      bmp_to_png(setup_.scratch->path() + "/" + p.name, file, transparent0(p), setup_.compact);
      setup_.staged->add(std::move(file));
      return name;
    } catch (const Error&) {
      // After a failed conversion the picture cut short may not read
      // back; the conversion's message is the one to report.
      if (conversion_ok || p.complete) throw;
    }
    return {};
  }

 private:
  // A picture copied off the canvas for the pool.
  struct Copy {
    std::vector<std::uint8_t> pixels;
    ColourTable colours{};
    IndexedPicture picture;
  };
  // The file of one picture taken, made here or by the pool.
  struct Slot {
    std::string picture;
    std::optional<AtomicFile> file;
  };

  // The picture's PNG as a finished temporary, in its slot. A picture cut
  // short by the data file's damage whose file cannot be made is left
  // without one (the damage is the failure to report).
  void make_file(Slot* slot, const IndexedPicture& picture, bool cut_short) {
    try {
      const EncoderShelf::Loan encoder =
          EncoderShelf::of_process().borrow(setup_.compact ? kCompactLevel : kDefaultLevel);
      const std::vector<std::uint8_t>& png = (*encoder).encode(picture, setup_.compact);
      AtomicFile file(*setup_.folder, file_name(slot->picture), setup_.cleanup);
      file.write(png.data(), png.size());
      file.finish();
      slot->file.emplace(std::move(file));
    } catch (...) {
      if (!cut_short) throw;
    }
  }

  bool transparent0(const PictureRecord& p) const { return p.sprite && !setup_.opaque; }

  // Copies are kept for the next pictures once encoded: memory taken and
  // given back for every picture makes the threads wait for each other in
  // the system's memory map.
  std::shared_ptr<Copy> spare_copy() {
    std::lock_guard lock(spare_mutex_);
    if (spare_.empty()) return std::make_shared<Copy>();
    std::shared_ptr<Copy> copy = std::move(spare_.back());
    spare_.pop_back();
    spare_bytes_ -= copy->pixels.capacity();
    return copy;
  }
  void give_back(const std::shared_ptr<Copy>& copy) {
    std::lock_guard lock(spare_mutex_);
    // At most a canvas window of them.
    const std::size_t bytes = copy->pixels.capacity();
    if (spare_bytes_ + bytes > cel::Canvas::kDefaultWindow) return;
    spare_bytes_ += bytes;
    spare_.push_back(copy);
  }

  PictureWriterSetup setup_;
  std::map<std::string, const Slot*> made_;  // PNG files made from memory: picture name -> its slot
  std::deque<Slot> slots_;  // in the order taken (a deque: a slot stays where it is while others are added)
  std::mutex spare_mutex_;
  std::vector<std::shared_ptr<Copy>> spare_;  // copies no task holds
  std::size_t spare_bytes_ = 0;
  WorkGroup tasks_;  // last: its tasks end before anything they use goes
};

class BmpWriter final : public PictureWriter {
 public:
  explicit BmpWriter(const PictureWriterSetup& setup) : setup_(setup) {}

  std::string file_name(const std::string& picture) const override { return picture_file(picture, ".bmp"); }
  bool in_scratch(const PictureRecord&) const override { return true; }
  bool takes_from_memory() const override { return false; }
  bool take(const PictureRecord&, const cel::Canvas&) override { return false; }
  void finish_taking() override {}

  std::string stage(const PictureRecord& p, bool) override {
    setup_.staged->add_move(setup_.scratch->folder(), p.name, *setup_.folder, file_name(p.name));
    return file_name(p.name);
  }

 private:
  PictureWriterSetup setup_;
};

}  // namespace

const char* format_name(PictureFormat format) {
  switch (format) {
    case PictureFormat::Png: return "png";
    case PictureFormat::Bmp: return "bmp";
  }
  return "png";
}

PictureFormat picture_format(const std::string& name) {
  return name == format_name(PictureFormat::Bmp) ? PictureFormat::Bmp : PictureFormat::Png;
}

std::unique_ptr<PictureWriter> make_picture_writer(const PictureWriterSetup& setup) {
  switch (setup.format) {
    case PictureFormat::Png: return std::make_unique<PngWriter>(setup);
    case PictureFormat::Bmp: return std::make_unique<BmpWriter>(setup);
  }
  return nullptr;
}

}  // namespace kit
