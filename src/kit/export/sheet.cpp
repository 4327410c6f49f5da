#include "kit/export/sheet.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <exception>
#include <functional>
#include <numeric>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "kit/io/bmp_file.hpp"
#include "kit/io/colours.hpp"
#include "kit/io/files.hpp"
#include "kit/io/png_format.hpp"
#include "kit/io/spare_cores.hpp"
#include "kit/io/zstream.hpp"
#include "kit/io/version.hpp"

namespace kit {

namespace {

constexpr int kPadding = 1;

struct Placed {
  const SheetFrame* frame;
  int source_w, source_h;  // the picture's size
  Rect kept;               // the trimmed rectangle inside the picture
  Rect on_sheet;
  ColourTable colours;
  std::array<bool, kColourCount> used;          // the indices it shows on the sheet
  std::array<std::uint8_t, kColourCount> lut;  // indexed sheet: its indices' entries there
};

// The smallest rectangle holding every pixel other than index 0, grown row
// by row from the top; a picture with none keeps its top-left pixel.
class Extent {
 public:
  explicit Extent(int w, int h) : w_(w), x0_(w), y0_(h) {}
  void add_row(int y, const std::uint8_t* row) {
    int first = 0;
    while (first < w_ && row[first] == 0) ++first;
    if (first == w_) return;
    int last = w_ - 1;
    while (row[last] == 0) --last;
    x0_ = std::min(x0_, first);
    x1_ = std::max(x1_, last);
    y0_ = std::min(y0_, y);
    y1_ = y;
  }
  Rect rect() const {
    if (x1_ < 0) return Rect{0, 0, 1, 1};
    return Rect{x0_, y0_, x1_ - x0_ + 1, y1_ - y0_ + 1};
  }

 private:
  int w_, x0_, y0_, x1_ = -1, y1_ = -1;
};

// The indices among n pixels, added to `used`.
void mark_used(const std::uint8_t* row, std::size_t n, std::array<bool, kColourCount>& used) {
  for (std::size_t k = 0; k < n; ++k) used[row[k]] = true;
}

// The visible extent of rows given bottom row first in memory.
Rect visible_extent(int w, int h, const std::uint8_t* bottom_up) {
  Extent extent(w, h);
  for (int y = 0; y < h; ++y) {
    extent.add_row(y, bottom_up + static_cast<std::size_t>(h - 1 - y) * static_cast<std::size_t>(w));
  }
  return extent.rect();
}

nlohmann::ordered_json xywh(const Rect& r) { return {{"x", r.x}, {"y", r.y}, {"w", r.w}, {"h", r.h}}; }

}  // namespace

std::vector<Rect> pack_shelves(const std::vector<Rect>& sizes, int padding, SheetSize& sheet) {
  std::vector<Rect> out = sizes;
  std::vector<std::size_t> order(sizes.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (sizes[a].h != sizes[b].h) return sizes[a].h > sizes[b].h;
    return sizes[a].w > sizes[b].w;
  });
  std::int64_t area = 0;
  int widest = 0;
  for (const Rect& r : sizes) {
    area += static_cast<std::int64_t>(r.w + padding) * (r.h + padding);
    widest = std::max(widest, r.w);
  }
  const int target = std::max(widest, static_cast<int>(std::ceil(std::sqrt(static_cast<double>(area)))));
  int x = 0, y = 0, shelf_h = 0;
  sheet = SheetSize{};
  for (std::size_t i : order) {
    Rect& r = out[i];
    if (x > 0 && x + r.w > target) {
      y += shelf_h + padding;
      x = 0;
      shelf_h = 0;
    }
    r.x = x;
    r.y = y;
    x += r.w + padding;
    shelf_h = std::max(shelf_h, r.h);
    sheet.w = std::max(sheet.w, r.x + r.w);
    sheet.h = std::max(sheet.h, r.y + r.h);
  }
  return out;
}

std::shared_ptr<const HeldFrame> hold_frame(int w, int h, const std::uint8_t* bottom_up, const std::uint8_t* colour_table,
                                            bool opaque) {
  auto held = std::make_shared<HeldFrame>();
  held->source_w = w;
  held->source_h = h;
  held->kept = opaque ? Rect{0, 0, w, h} : visible_extent(w, h, bottom_up);
  const Rect& k = held->kept;
  held->pixels.resize(static_cast<std::size_t>(k.w) * static_cast<std::size_t>(k.h));
  for (int y = 0; y < k.h; ++y) {
    const std::uint8_t* row = bottom_up + static_cast<std::size_t>(h - 1 - (k.y + y)) * static_cast<std::size_t>(w);
    std::memcpy(held->pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(k.w), row + k.x,
                static_cast<std::size_t>(k.w));
  }
  mark_used(held->pixels.data(), held->pixels.size(), held->used);
  std::memcpy(held->colours.data(), colour_table, held->colours.size());
  return held;
}

namespace {

// zlib's levels for the sheet. 4 is the knee: on the benchmark set's
// largest indexed sheet level 6 takes twice the time for 7 % fewer bytes,
// on an RGBA one 1.4 times for 15 %; level 3 saves a fifth of the time for
// 9 % and 24 % more. --compact asks for the smallest.
constexpr int kDefaultLevel = 4;
constexpr int kCompactLevel = 9;

// The frames that have pixels, each with the rectangle the sheet shows of
// it, its colours and the indices it uses there.
std::vector<Placed> frames_to_place(const std::vector<SheetFrame>& frames, bool opaque) {
  std::vector<Placed> placed;
  for (const SheetFrame& f : frames) {
    if (f.held) {
      if (f.held->source_w == 0 || f.held->source_h == 0) continue;
      placed.push_back(Placed{&f, f.held->source_w, f.held->source_h, f.held->kept, Rect{}, f.held->colours, f.held->used, {}});
      continue;
    }
    const BmpFile bmp(f.bmp_path);
    const int w = bmp.width();
    const int h = bmp.height();
    if (w == 0 || h == 0) continue;
    // One pass over the file: the visible extent and the indices used.
    Extent extent(w, h);
    std::array<bool, kColourCount> used{};
    const int block = rows_per_block(w);
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(block) * static_cast<std::size_t>(w));
    for (int y = 0; y < h; y += block) {
      const int n = std::min(block, h - y);
      bmp.read_rows(y, n, rows.data());
      for (int r = 0; r < n; ++r) {
        const std::uint8_t* row = rows.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(w);
        extent.add_row(y + r, row);
        mark_used(row, static_cast<std::size_t>(w), used);
      }
    }
    const Rect kept = opaque ? Rect{0, 0, w, h} : extent.rect();
    ColourTable colours{};
    std::memcpy(colours.data(), bmp.colour_table(), colours.size());
    placed.push_back(Placed{&f, w, h, kept, Rect{}, colours, used, {}});
  }
  return placed;
}

// The sheet's palette when the frames show at most 255 colours: entry 0
// transparent black (between the frames, and index 0 of a frame unless the
// sheet is opaque), then each colour in the order the frames first show it,
// with each frame's indices mapped to it. False, and nothing mapped, with more.
bool index_colours(std::vector<Placed>& placed, bool opaque, ColourTable& table, int& entries) {
  std::unordered_map<std::uint32_t, std::uint8_t> entry_of;
  table.fill(0);
  entries = 1;
  for (Placed& p : placed) {
    p.lut.fill(0);
    for (int i = opaque ? 0 : 1; i < kColourCount; ++i) {
      if (!p.used[static_cast<std::size_t>(i)]) continue;
      const std::size_t k = 4 * static_cast<std::size_t>(i);
      const std::uint32_t bgr = p.colours[k] | (p.colours[k + 1] << 8) | (p.colours[k + 2] << 16);
      auto [at, added] = entry_of.try_emplace(bgr, static_cast<std::uint8_t>(entries));
      if (added) {
        if (entries == kColourCount) return false;
        std::memcpy(table.data() + 4 * static_cast<std::size_t>(entries), p.colours.data() + k, 3);
        ++entries;
      }
      p.lut[static_cast<std::size_t>(i)] = at->second;
    }
  }
  return true;
}

struct SheetForm {
  bool indexed = false;
  ColourTable table{};  // indexed: entry 0 transparent, then the frames' colours
  int entries = 0;
};

// The rows top..bottom of the sheet, each behind its filter byte (none),
// into `raw`: each frame that crosses them lays its rows there.
class StripeComposer {
 public:
  StripeComposer(const std::vector<Placed>& placed, const SheetSize& sheet, const SheetForm& form, bool opaque)
      : placed_(placed), form_(form), opaque_(opaque), bpp_(form.indexed ? 1 : 4),
        line_(1 + bpp_ * static_cast<std::size_t>(sheet.w)) {}
  std::size_t line() const { return line_; }

  void compose(int top, int bottom, std::vector<std::uint8_t>& raw, std::vector<std::uint8_t>& file_rows) const {
    raw.assign(line_ * static_cast<std::size_t>(bottom - top), 0);  // filter none, transparent
    for (const Placed& p : placed_) {
      const int a = std::max(top, p.on_sheet.y);
      const int b = std::min(bottom, p.on_sheet.y + p.on_sheet.h);
      if (a < b) lay_frame(p, a, b, top, raw, file_rows);
    }
  }

 private:
  void lay_frame(const Placed& p, int a, int b, int top, std::vector<std::uint8_t>& raw,
                 std::vector<std::uint8_t>& file_rows) const {
    const Rect& s = p.on_sheet;
    if (const HeldFrame* held = p.frame->held.get()) {
      for (int y = a; y < b; ++y) {
        lay(p, held->pixels.data() + static_cast<std::size_t>(y - s.y) * static_cast<std::size_t>(held->kept.w),
            row_at(raw, y - top));
      }
      return;
    }
    const BmpFile bmp(p.frame->bmp_path);
    const int block = rows_per_block(bmp.width());
    file_rows.resize(static_cast<std::size_t>(block) * static_cast<std::size_t>(bmp.width()));
    for (int y = a; y < b; y += block) {
      const int n = std::min(block, b - y);
      bmp.read_rows(p.kept.y + (y - s.y), n, file_rows.data());
      for (int r = 0; r < n; ++r) {
        lay(p, file_rows.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(bmp.width()) + p.kept.x,
            row_at(raw, y + r - top));
      }
    }
  }
  std::uint8_t* row_at(std::vector<std::uint8_t>& raw, int y) const {
    return raw.data() + static_cast<std::size_t>(y) * line_ + 1;
  }
  // One row of the frame's indices; index 0 stays transparent unless the sheet is opaque.
  void lay(const Placed& p, const std::uint8_t* src, std::uint8_t* row) const {
    const int w = p.on_sheet.w;
    if (form_.indexed) {
      std::uint8_t* dst = row + p.on_sheet.x;
      for (int k = 0; k < w; ++k) dst[k] = p.lut[src[k]];
      return;
    }
    std::uint8_t* dst = row + 4 * static_cast<std::size_t>(p.on_sheet.x);
    for (int k = 0; k < w; ++k, dst += 4) {
      if (src[k] != 0 || opaque_) put_rgba(dst, p.colours.data(), src[k]);
    }
  }

  const std::vector<Placed>& placed_;
  const SheetForm& form_;
  bool opaque_;
  std::size_t bpp_;
  std::size_t line_;
};

// One stripe's work, kept between rounds so its buffers are reused.
struct StripeWork {
  std::vector<std::uint8_t> raw;  // the rows before it that prime it, then its own
  std::vector<std::uint8_t> file_rows;
  DeflatedStripe out;
  std::exception_ptr error;
};

// The sheet's PNG: its stripes composed and deflated a round at a time, the
// calling thread and the cores it could borrow each taking one, and written
// in order as IDAT chunks, one a stripe.
void write_sheet_png(const std::vector<Placed>& placed, const SheetSize& sheet, const SheetForm& form,
                     const SheetSettings& settings, ByteSink& sink) {
  png::Head head;
  head.width = sheet.w;
  head.height = sheet.h;
  head.colour_type = form.indexed ? png::kIndexed : png::kRgba;
  head.colour_table = form.indexed ? form.table.data() : nullptr;
  head.entries = form.entries;
  head.transparent0 = form.indexed;
  std::vector<std::uint8_t> out;
  png::append_head(out, head);

  const int level = settings.compact ? kCompactLevel : kDefaultLevel;
  const StripeComposer composer(placed, sheet, form, settings.opaque);
  const std::size_t line = composer.line();
  const int stripe_rows = static_cast<int>(std::max<std::size_t>(1, settings.stripe_bytes / line));
  const int priming_rows = static_cast<int>((kStripeWindow + line - 1) / line);
  const int stripes = (sheet.h + stripe_rows - 1) / stripe_rows;

  auto run = [&](int i, StripeWork& work) {
    try {
      const int top = i * stripe_rows;
      const int bottom = std::min(sheet.h, top + stripe_rows);
      const int from = std::max(0, top - priming_rows);
      composer.compose(from, bottom, work.raw, work.file_rows);
      const std::size_t before = static_cast<std::size_t>(top - from) * line;
      const std::size_t dict = std::min(before, kStripeWindow);
      deflate_stripe(level, work.raw.data() + before - dict, dict, work.raw.data() + before,
                     static_cast<std::size_t>(bottom - top) * line, i == stripes - 1, work.out);
    } catch (...) {
      work.error = std::current_exception();
    }
  };

  std::vector<StripeWork> works(1);
  std::uint32_t adler = 1;
  for (int next = 0; next < stripes;) {
    const int borrowed = settings.cores != nullptr ? settings.cores->take(stripes - next - 1) : 0;
    const int round = 1 + borrowed;
    if (works.size() < static_cast<std::size_t>(round)) works.resize(static_cast<std::size_t>(round));
    {
      std::vector<std::jthread> helpers;
      int inline_from = round;
      for (int k = 1; k < round; ++k) {
        try {
          helpers.emplace_back(run, next + k, std::ref(works[static_cast<std::size_t>(k)]));
        } catch (const std::system_error&) {
          inline_from = k;  // no thread to be had: this one does the rest
          break;
        }
      }
      run(next, works[0]);
      for (int k = inline_from; k < round; ++k) run(next + k, works[static_cast<std::size_t>(k)]);
    }
    if (settings.cores != nullptr) settings.cores->give(borrowed);
    for (int k = 0; k < round; ++k) {
      StripeWork& work = works[static_cast<std::size_t>(k)];
      if (work.error) std::rethrow_exception(std::exchange(work.error, nullptr));
      const bool first = next + k == 0;
      const bool last = next + k == stripes - 1;
      adler = first ? work.out.adler : adler32_joined(adler, work.out.adler, work.out.size);
      const std::size_t n = (first ? 2 : 0) + work.out.bytes.size() + (last ? 4 : 0);
      const std::size_t at = out.size();
      out.resize(at + 8);
      png::chunk_start(out.data() + at, "IDAT", n);
      if (first) {
        const auto zlib_head = striped_header(level);
        out.insert(out.end(), zlib_head.begin(), zlib_head.end());
      }
      out.insert(out.end(), work.out.bytes.begin(), work.out.bytes.end());
      if (last) png::append32(out, adler);
      png::append32(out, png::chunk_crc(out.data() + at + 4, n));
      sink.write(out.data(), out.size());
      out.clear();
    }
    next += round;
  }
  png::append_end(out);
  sink.write(out.data(), out.size());
  sink.close();
}

// The atlas: every frame's rectangles and pivot, the animations by the
// frames of them on the sheet, and what the sheet is.
std::string atlas_text(const std::vector<Placed>& placed, const std::vector<Animation>& animations,
                       const std::string& png_name, const SheetSize& sheet) {
  nlohmann::ordered_json atlas;
  nlohmann::ordered_json& list = atlas["frames"];
  list = nlohmann::ordered_json::object();
  for (const Placed& p : placed) {
    const double px = static_cast<double>(p.frame->origin_x) / p.source_w;
    const double py = static_cast<double>(p.frame->origin_y) / p.source_h;
    list[p.frame->key] = {
        {"frame", xywh(p.on_sheet)},
        {"rotated", false},
        {"trimmed", p.kept.w != p.source_w || p.kept.h != p.source_h},
        {"spriteSourceSize", xywh(p.kept)},
        {"sourceSize", {{"w", p.source_w}, {"h", p.source_h}}},
        {"pivot", {{"x", px}, {"y", py}}},
        {"anchor", {{"x", px}, {"y", py}}},
    };
  }
  // Built apart and added whole: the atlas keeps its members in a vector,
  // which a new member may move.
  nlohmann::ordered_json moves = nlohmann::ordered_json::object();
  for (const Animation& a : animations) {
    nlohmann::ordered_json keys = nlohmann::ordered_json::array();
    for (const std::string& key : a.frames) {
      if (list.contains(key)) keys.push_back(key);
    }
    if (!keys.empty()) moves[a.name] = std::move(keys);
  }
  atlas["animations"] = std::move(moves);
  atlas["meta"] = {
      {"app", "celkit"},
      {"version", kVersion},
      {"image", png_name},
      {"format", "RGBA8888"},
      {"size", {{"w", sheet.w}, {"h", sheet.h}}},
      {"scale", "1"},
  };
  return atlas.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace

int write_sheet(const std::vector<SheetFrame>& frames, const std::vector<Animation>& animations,
                const SheetSettings& settings, const Folder& folder, const std::string& png_name,
                const std::string& atlas_name, FileSet& files, CleanupList* cleanup) {
  std::vector<Placed> placed = frames_to_place(frames, settings.opaque);
  if (placed.empty()) return 0;
  std::vector<Rect> sizes;
  for (const Placed& p : placed) sizes.push_back(Rect{0, 0, p.kept.w, p.kept.h});
  SheetSize sheet;
  const std::vector<Rect> spots = pack_shelves(sizes, kPadding, sheet);
  for (std::size_t i = 0; i < placed.size(); ++i) placed[i].on_sheet = spots[i];
  SheetForm form;
  form.indexed = index_colours(placed, settings.opaque, form.table, form.entries);
  {
    AtomicFile file(folder, png_name, cleanup);
    write_sheet_png(placed, sheet, form, settings, file);
    files.add(std::move(file));
  }
  const std::string text = atlas_text(placed, animations, png_name, sheet);
  AtomicFile file(folder, atlas_name, cleanup);
  file.write(text.data(), text.size());
  files.add(std::move(file));
  return static_cast<int>(placed.size());
}

}  // namespace kit
