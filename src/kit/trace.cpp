// The tracing watcher: a source for every byte of the 19 texture pages, kept
// up to date as the converter fills them (raw reads, cell block hand-offs,
// copies between pages), and the layers of the pictures being traced.
#include "kit/trace.hpp"

#include <algorithm>
#include <new>

#include "driver/run.hpp"
#include "format/kinds.hpp"
#include "picture/error.hpp"
#include "picture/state.hpp"

namespace kit {

namespace {

// Keeps one ByteSource for each page byte, moved along as the hooks report fills and copies. While
// a picture is traced, pixel_source pairs each covered pixel with the source its byte has at that
// moment, since the page may be refilled later; take then groups these layers by pixel and resets
// for the next picture.
class Tracer : public cel::PictureWatcher {
 public:
  Tracer(cel::State& st, const std::function<bool(int)>& trace) : st_(st), trace_(trace) {
    sources_.resize(static_cast<std::size_t>(cel::kTexturePages) * cel::kPageBytes);
    tracing_ = trace_ && trace_(0);
  }

  // True for untraced pictures as well: a page filled during one may be drawn from in a later
  // traced one, so no fill may be missed.
  bool traces() const override { return true; }

  void origin(int, int) override { sprite_ = true; }

  void bytes_read(const std::uint8_t* dst, std::size_t n, std::int64_t offset) override {
    for (std::size_t i = 0; i < n; ++i) {
      const long at = page_index(dst + i);
      if (at >= 0) sources_[static_cast<std::size_t>(at)] = ByteSource{ByteSource::Raw, offset + static_cast<std::int64_t>(i), 0};
    }
  }
  void page_decoded(const std::uint8_t* dst, std::size_t n, std::int64_t block, std::uint32_t index) override {
    for (std::size_t i = 0; i < n; ++i) {
      const long at = page_index(dst + i);
      if (at >= 0) sources_[static_cast<std::size_t>(at)] = ByteSource{ByteSource::Cells, block, index + static_cast<std::uint32_t>(i)};
    }
  }
  void page_copied(const std::uint8_t* dst, const std::uint8_t* src, std::size_t n) override {
    // The sources are all read before one is stored, so a copy whose ranges overlap does not pick
    // up entries it has just overwritten.
    std::vector<ByteSource> moved(n);
    for (std::size_t i = 0; i < n; ++i) {
      const long from = page_index(src + i);
      moved[i] = from >= 0 ? sources_[static_cast<std::size_t>(from)] : ByteSource{};
    }
    for (std::size_t i = 0; i < n; ++i) {
      const long to = page_index(dst + i);
      if (to >= 0) sources_[static_cast<std::size_t>(to)] = moved[i];
    }
  }
  void pixel_source(int x, int y, const std::uint8_t* byte, int nibble, int shift, bool grid) override {
    // Pixels left of or above the canvas are dropped here; those past its right or bottom edge in
    // take, where the size is at hand.
    if (!tracing_ || x < 0 || y < 0) return;
    const long at = page_index(byte);
    Layer l;
    if (at >= 0) l.source = sources_[static_cast<std::size_t>(at)];
    l.nibble = static_cast<std::uint8_t>(nibble);
    // For byte 0xA7, nibble 1 gives 7, nibble 2 gives 10 and nibble 0 the whole byte.
    l.value = nibble == 0 ? *byte : nibble == 1 ? (*byte & 15) : (*byte >> 4);
    l.shift = static_cast<std::uint8_t>(shift);
    l.grid = grid;
    pending_.push_back({x, y, l});
  }

  // The picture the canvas has finished.
  TracedPicture take(cel::Canvas& canvas) {
    TracedPicture p;
    p.name = canvas.name();
    p.width = canvas.width();
    p.height = canvas.height();
    p.sprite = sprite_;
    // The colour table follows the 14-byte file header and the 40-byte info header: 256 entries of
    // 4 bytes.
    std::copy(canvas.head() + 54, canvas.head() + 54 + 1024, p.colour_table.begin());
    const std::size_t w = static_cast<std::size_t>(p.width);
    p.pixels.resize(w * static_cast<std::size_t>(p.height));
    for (int y = 0; y < p.height; ++y) std::copy(canvas.row(y), canvas.row(y) + w, p.pixels.begin() + static_cast<std::ptrdiff_t>(y * w));
    if (tracing_) {
      p.traced = true;
      const std::size_t pixels = p.pixels.size();
      // Counts go one place ahead, so the running sum turns them into start positions: pixels with
      // 2, 0 and 1 layers give 0, 2, 2, 3, and pixel i owns the layers from first[i] up to, not
      // including, first[i + 1].
      p.first.assign(pixels + 1, 0);
      std::size_t kept = 0;
      for (const Pending& q : pending_) {
        if (q.x < p.width && q.y < p.height) {
          ++p.first[static_cast<std::size_t>(q.y) * w + static_cast<std::size_t>(q.x) + 1];
          ++kept;
        }
      }
      for (std::size_t i = 0; i < pixels; ++i) p.first[i + 1] += p.first[i];
      p.layers.resize(kept);
      // A copy serves as the write cursors, as first must keep the starts.
      std::vector<std::uint32_t> fill(p.first.begin(), p.first.end() - 1);
      for (const Pending& q : pending_) {  // in drawing order, so each pixel's layers stay in it
        if (q.x < p.width && q.y < p.height) p.layers[fill[static_cast<std::size_t>(q.y) * w + static_cast<std::size_t>(q.x)]++] = q.layer;
      }
    }
    pending_.clear();
    sprite_ = false;
    ++finished_;
    // Asked now, before the next picture draws its first pixel; the constructor did it for picture
    // 0.
    tracing_ = trace_ && trace_(finished_);
    return p;
  }

 private:
  struct Pending {
    int x, y;
    Layer layer;
  };
  // Index of a page-table byte among the 19 pages, or -1 outside them.
  long page_index(const std::uint8_t* p) const {
    for (int k = 0; k < cel::kTexturePages; ++k) {
      const std::uint8_t* base = st_.page[static_cast<std::size_t>(k)];
      if (base != nullptr && p >= base && p < base + cel::kPageBytes) {
        return static_cast<long>(k) * static_cast<long>(cel::kPageBytes) + (p - base);
      }
    }
    return -1;
  }

  cel::State& st_;
  const std::function<bool(int)>& trace_;
  std::vector<ByteSource> sources_;
  std::vector<Pending> pending_;
  bool tracing_ = false;
  bool sprite_ = false;
  int finished_ = 0;
};

}  // namespace

Rendering render(const std::vector<std::uint8_t>& file, int kind, const std::function<bool(int)>& trace,
                 std::size_t max_pixels) {
  Rendering result;
  cel::State st;
  st.in_path = std::string(cel::kind_names[kind]) + ".CVT";
  Tracer tracer(st, trace);
  st.watcher = &tracer;
  st.canvas.set_discard(true);
  st.canvas.set_window(max_pixels);
  // Runs inside Canvas::close, while the pixels are still in memory. A picture over max_pixels is
  // split into bands, which ends the rendering with a message.
  st.canvas.set_observer([&](const cel::Canvas& canvas) {
    if (canvas.bands() != 1) throw cel::Failure("a picture is larger than the importer holds\n");
    result.pictures.push_back(tracer.take(st.canvas));
  });
  try {
    st.input.open_memory(file);
    if (!st.allocate_pages()) cel::fail("insufficient memory.\n");
    cel::dispatch(st, static_cast<std::int16_t>(kind));
    st.release_pages();
    result.ok = true;
  } catch (const cel::Failure& f) {
    // close_quietly does not call the observer, so the unfinished picture is left out, while those
    // finished before the failure stay in the result.
    st.canvas.close_quietly();
    result.message = f.what();
  } catch (const std::bad_alloc&) {
    st.canvas.close_quietly();
    result.message = "insufficient memory.\n";
  }
  return result;
}

}  // namespace kit
