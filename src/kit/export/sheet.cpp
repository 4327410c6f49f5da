#include "kit/export/sheet.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <numeric>

#include "kit/io/bmp_file.hpp"
#include "kit/io/colours.hpp"
#include "kit/io/files.hpp"
#include "kit/io/png_file.hpp"
#include "kit/io/version.hpp"

namespace kit {

namespace {

constexpr int kPadding = 1;
constexpr std::size_t kBandBudget = 8u << 20;  // bytes of sheet rows composed at once

struct Placed {
  const SheetFrame* frame;
  int source_w, source_h;  // the picture's size
  Rect kept;               // the trimmed rectangle inside the picture
  Rect on_sheet;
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

// The visible extent of a picture in a bitmap file, read a block of rows at a time.
Rect visible_extent(const BmpFile& bmp) {
  const int w = bmp.width();
  const int h = bmp.height();
  Extent extent(w, h);
  const int block = rows_per_block(w);
  std::vector<std::uint8_t> rows(static_cast<std::size_t>(block) * static_cast<std::size_t>(w));
  for (int y = 0; y < h; y += block) {
    const int n = std::min(block, h - y);
    bmp.read_rows(y, n, rows.data());
    for (int r = 0; r < n; ++r) {
      extent.add_row(y + r, rows.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(w));
    }
  }
  return extent.rect();
}

// The same over rows given bottom row first in memory.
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
  std::memcpy(held->colours.data(), colour_table, held->colours.size());
  return held;
}

namespace {

// The frames that have pixels, each with the rectangle the sheet shows of it.
std::vector<Placed> frames_to_place(const std::vector<SheetFrame>& frames, bool opaque) {
  std::vector<Placed> placed;
  for (const SheetFrame& f : frames) {
    if (f.held) {
      if (f.held->source_w == 0 || f.held->source_h == 0) continue;
      placed.push_back(Placed{&f, f.held->source_w, f.held->source_h, f.held->kept, Rect{}});
      continue;
    }
    const BmpFile bmp(f.bmp_path);
    if (bmp.width() == 0 || bmp.height() == 0) continue;
    const Rect kept = opaque ? Rect{0, 0, bmp.width(), bmp.height()} : visible_extent(bmp);
    placed.push_back(Placed{&f, bmp.width(), bmp.height(), kept, Rect{}});
  }
  return placed;
}

// One band of the sheet's rows, top..bottom, as RGBA: each frame that
// crosses it lays its rows there.
class Band {
 public:
  Band(int sheet_w, int rows, bool opaque)
      : row_bytes_(4 * static_cast<std::size_t>(sheet_w)), rows_(row_bytes_ * static_cast<std::size_t>(rows)), opaque_(opaque) {}

  void start(int top) {
    top_ = top;
    std::fill(rows_.begin(), rows_.end(), 0);
  }
  const std::uint8_t* row(int y) const { return rows_.data() + static_cast<std::size_t>(y - top_) * row_bytes_; }

  // The rows a..b of the frame placed at `p`.
  void lay_frame(const Placed& p, int a, int b) {
    const Rect& s = p.on_sheet;
    if (const HeldFrame* held = p.frame->held.get()) {
      for (int y = a; y < b; ++y) {
        lay(s, held->pixels.data() + static_cast<std::size_t>(y - s.y) * static_cast<std::size_t>(held->kept.w),
            held->colours.data(), y);
      }
      return;
    }
    const BmpFile bmp(p.frame->bmp_path);
    const int block = rows_per_block(bmp.width());
    file_rows_.resize(static_cast<std::size_t>(block) * static_cast<std::size_t>(bmp.width()));
    for (int y = a; y < b; y += block) {
      const int n = std::min(block, b - y);
      bmp.read_rows(p.kept.y + (y - s.y), n, file_rows_.data());
      for (int r = 0; r < n; ++r) {
        lay(s, file_rows_.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(bmp.width()) + p.kept.x,
            bmp.colour_table(), y + r);
      }
    }
  }

 private:
  // One row of indices at sheet row y; index 0 stays transparent unless the sheet is opaque.
  void lay(const Rect& s, const std::uint8_t* src, const std::uint8_t* colours, int y) {
    std::uint8_t* dst = rows_.data() + static_cast<std::size_t>(y - top_) * row_bytes_ + 4 * static_cast<std::size_t>(s.x);
    for (int k = 0; k < s.w; ++k, dst += 4) {
      if (src[k] != 0 || opaque_) put_rgba(dst, colours, src[k]);
    }
  }

  std::size_t row_bytes_;
  std::vector<std::uint8_t> rows_;
  std::vector<std::uint8_t> file_rows_;  // rows of a frame's file as read
  bool opaque_;
  int top_ = 0;
};

// The sheet's PNG, composed band by band so that its memory stays bounded.
void write_sheet_png(const std::vector<Placed>& placed, const SheetSize& sheet, bool opaque, ByteSink& sink) {
  PngFile png(sink, PngShape{sheet.w, sheet.h, true, nullptr, false});
  const int band_rows = static_cast<int>(std::max<std::size_t>(1, kBandBudget / (4 * static_cast<std::size_t>(sheet.w))));
  Band band(sheet.w, band_rows, opaque);
  for (int top = 0; top < sheet.h; top += band_rows) {
    const int bottom = std::min(sheet.h, top + band_rows);
    band.start(top);
    for (const Placed& p : placed) {
      const int a = std::max(top, p.on_sheet.y);
      const int b = std::min(bottom, p.on_sheet.y + p.on_sheet.h);
      if (a < b) band.lay_frame(p, a, b);
    }
    for (int y = top; y < bottom; ++y) png.write_row(band.row(y));
  }
  png.finish();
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

int write_sheet(const std::vector<SheetFrame>& frames, const std::vector<Animation>& animations, bool opaque,
                const Folder& folder, const std::string& png_name, const std::string& atlas_name, FileSet& files,
                CleanupList* cleanup) {
  std::vector<Placed> placed = frames_to_place(frames, opaque);
  if (placed.empty()) return 0;
  std::vector<Rect> sizes;
  for (const Placed& p : placed) sizes.push_back(Rect{0, 0, p.kept.w, p.kept.h});
  SheetSize sheet;
  const std::vector<Rect> spots = pack_shelves(sizes, kPadding, sheet);
  for (std::size_t i = 0; i < placed.size(); ++i) placed[i].on_sheet = spots[i];
  {
    AtomicFile file(folder, png_name, cleanup);
    write_sheet_png(placed, sheet, opaque, file);
    files.add(std::move(file));
  }
  const std::string text = atlas_text(placed, animations, png_name, sheet);
  AtomicFile file(folder, atlas_name, cleanup);
  file.write(text.data(), text.size());
  files.add(std::move(file));
  return static_cast<int>(placed.size());
}

}  // namespace kit
