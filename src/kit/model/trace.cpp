// The tracing watcher: a source for every byte of the 19 texture pages, kept
// up to date as the converter fills them (raw reads, cell block hand-offs,
// copies between pages), and the layers of the pictures being traced.
#include "kit/model/trace.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <tuple>

#include "convert/convert.hpp"
#include "format/kinds.hpp"
#include "kit/io/error.hpp"
#include "kit/model/damage.hpp"
#include "picture/state.hpp"

namespace kit {

namespace {

// Hears from the converter through the watcher's hooks. The fill hooks keep sources_ and
// palette_src_ in step with the page and palette bytes, part() counts parts and takes page
// snapshots, and pixel_source() queues layers that look up their source at the moment of drawing.
// take() then turns what was queued into one picture and resets the state for the next.
class Tracer : public cel::PictureWatcher {
 public:
  // Decides on picture 0 at once, since its pixels arrive before any take(). An empty trace
  // function traces nothing.
  Tracer(cel::State& st, const std::vector<std::uint8_t>& file, const std::function<bool(int)>& trace,
         std::vector<PageSnapshot>* pages, std::vector<std::pair<std::int64_t, std::int64_t>>& items)
      : st_(st), file_(file), trace_(trace), pages_(pages), items_(items) {
    sources_.resize(static_cast<std::size_t>(cel::kTexturePages) * cel::kPageBytes);
    tracing_ = trace_ && trace_(0);
  }

  bool traces() const override { return true; }

  void origin(int, int) override { sprite_ = true; }

  void item(const char* what, std::int64_t offset, std::int64_t size) override {
    items_.push_back({offset, size});
    named_.push_back(LayoutItem{what, offset, size});
  }
  // The items with their names, for the words of a fault.
  const std::vector<LayoutItem>& named_items() const { return named_; }

  void part(const cel::PartFacts& f) override {
    // Counted even when no pages are wanted, because pixel_source() numbers its layers from it.
    const int n = parts_++;
    flips_ = static_cast<std::uint8_t>((f.hflip ? 1 : 0) | (f.vflip ? 2 : 0));
    if (pages_ == nullptr) return;
    // Two 4-bit pages share one buffer: page_no 7 lies in buffer 3, in its second half.
    const int buffer = f.four_bit ? f.page_no / 2 : f.page_no;
    if (buffer < 0 || buffer >= cel::kTexturePages) return;
    // The generation makes a refilled buffer a new snapshot, while parts drawing from unchanged
    // content share one. page_no tells apart the two 4-bit pages of a buffer.
    const auto key = std::make_tuple(buffer, generation_[static_cast<std::size_t>(buffer)], f.four_bit, f.page_no);
    auto it = snapshot_of_.find(key);
    if (it == snapshot_of_.end()) {
      it = snapshot_of_.emplace(key, pages_->size()).first;
      pages_->push_back(snapshot(f, buffer));
    }
    (*pages_)[it->second].uses.push_back(PageUse{finished_, n, f.src_x, f.src_y, f.w, f.h, f.x, f.y});
  }

  void bytes_read(const std::uint8_t* dst, std::size_t n, std::int64_t offset) override {
    touched(dst, n);
    const auto* palette = reinterpret_cast<const std::uint8_t*>(st_.palette);
    for (std::size_t i = 0; i < n; ++i) {
      if (dst + i >= palette && dst + i < palette + 512) {
        palette_src_[static_cast<std::size_t>(dst + i - palette)] = ByteSource{ByteSource::Raw, offset + static_cast<std::int64_t>(i), 0};
      }
    }
    // Reads into other buffers are kept a while: colours copied from them
    // into the palette come from those file bytes.
    recent_[next_recent_++ % recent_.size()] = Read{dst, n, offset};
    for (std::size_t i = 0; i < n; ++i) {
      // Bytes outside the pages give -1 and are passed over.
      const long at = page_index(dst + i);
      if (at >= 0) sources_[static_cast<std::size_t>(at)] = ByteSource{ByteSource::Raw, offset + static_cast<std::int64_t>(i), 0};
    }
  }
  void page_decoded(const std::uint8_t* dst, std::size_t n, std::int64_t block, std::uint32_t index) override {
    touched(dst, n);
    for (std::size_t i = 0; i < n; ++i) {
      const long at = page_index(dst + i);
      // The index runs on from the given one: with index 100, the byte at i = 5 is output byte 105
      // of the block.
      if (at >= 0) sources_[static_cast<std::size_t>(at)] = ByteSource{ByteSource::Cells, block, index + static_cast<std::uint32_t>(i)};
    }
  }
  void page_copied(const std::uint8_t* dst, const std::uint8_t* src, std::size_t n) override {
    touched(dst, n);
    // All sources are gathered before any is written, so an overlapping copy does not pick up
    // entries it has just changed.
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
  // Works in bytes, two to a colour: first 16 and j 3 give k = 35, the high byte of colour 17. A
  // byte found neither in a page nor in a recent read is set to None, which replaces its former
  // source.
  void palette_copied(int first, const std::uint8_t* bytes, int count) override {
    for (int j = 0; j < 2 * count; ++j) {
      const std::uint8_t* b = bytes + j;
      ByteSource src;
      const long at = page_index(b);
      if (at >= 0) {
        src = sources_[static_cast<std::size_t>(at)];
      } else {
        // The second bound keeps the search off slots not yet filled: after 3 reads it visits
        // slots 2, 1 and 0.
        for (std::size_t back = 1; back <= recent_.size() && back <= next_recent_; ++back) {  // the latest read first
          const Read& r = recent_[(next_recent_ - back) % recent_.size()];
          if (b >= r.dst && b < r.dst + r.n) {
            src = ByteSource{ByteSource::Raw, r.offset + (b - r.dst), 0};
            break;
          }
        }
      }
      const std::size_t k = static_cast<std::size_t>(2 * first + j);
      if (k < palette_src_.size()) palette_src_[k] = src;
    }
  }

  void pixel_source(int x, int y, const std::uint8_t* byte, int nibble, int shift, bool grid) override {
    // Only negative coordinates are dropped here; take() drops those past the right and bottom
    // edges.
    if (!tracing_ || x < 0 || y < 0) return;
    const long at = page_index(byte);
    Layer l;
    if (at >= 0) l.source = sources_[static_cast<std::size_t>(at)];
    l.nibble = static_cast<std::uint8_t>(nibble);
    // For a byte of 0xA7, nibble 0 gives 0xA7, nibble 1 gives 7 and nibble 2 gives 10.
    l.value = nibble == 0 ? *byte : nibble == 1 ? (*byte & 15) : (*byte >> 4);
    l.shift = static_cast<std::uint8_t>(shift);
    l.grid = grid;
    if (!grid) {
      // part() has already counted the part being drawn, so its number is one less than parts_.
      l.part = static_cast<std::uint16_t>(parts_ > 0 ? parts_ - 1 : 0);
      l.flips = flips_;
    }
    pending_.push_back({x, y, l});
  }

  // The picture the canvas has finished.
  TracedPicture take(cel::Canvas& canvas) {
    TracedPicture p;
    p.name = canvas.name();
    p.width = canvas.width();
    p.height = canvas.height();
    p.sprite = sprite_;
    p.colour_table = table_of_head(canvas.head());
    // A source is kept only where the file still holds the palette's byte
    // there: writes into the palette that no hook reports (clearing it,
    // scans into its first bytes) leave no stale source behind.
    const auto* palette = reinterpret_cast<const std::uint8_t*>(st_.palette);
    for (std::size_t k = 0; k < 512; ++k) {
      const ByteSource& s = palette_src_[k];
      const bool holds = s.kind == ByteSource::Raw && s.at >= 0 && static_cast<std::size_t>(s.at) < file_.size() &&
                         file_[static_cast<std::size_t>(s.at)] == palette[k];
      p.palette_sources[k] = holds ? s : ByteSource{};
    }
    const std::size_t w = static_cast<std::size_t>(p.width);
    p.pixels.resize(w * static_cast<std::size_t>(p.height));
    for (int y = 0; y < p.height; ++y) std::copy(canvas.row(y), canvas.row(y) + w, p.pixels.begin() + static_cast<std::ptrdiff_t>(y * w));
    if (tracing_) {
      p.traced = true;
      const std::size_t pixels = p.pixels.size();
      // Counts each pixel's layers one place further on, so that the running sum below turns
      // counts into starts. Three pixels with 2, 0 and 1 layers give 0, 2, 0, 1 and then 0, 2, 2,
      // 3: the middle pixel's range is empty and the last entry is the total.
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
      // A write position for each pixel, which moves on as layers are placed while first keeps the
      // starts.
      std::vector<std::uint32_t> fill(p.first.begin(), p.first.end() - 1);
      for (const Pending& q : pending_) {  // in drawing order, so each pixel's layers stay in it
        if (q.x < p.width && q.y < p.height) p.layers[fill[static_cast<std::size_t>(q.y) * w + static_cast<std::size_t>(q.x)]++] = q.layer;
      }
    }
    // Only the state of one picture is cleared. Page sources, generations and snapshots carry
    // over, since a later picture may draw from pages filled earlier.
    pending_.clear();
    sprite_ = false;
    parts_ = 0;
    ++finished_;
    // Must follow the increment, as it asks about the next picture.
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
    // Tries each buffer in turn, because the pages are reached through separate pointers, which
    // may be null. Byte 5 of page 2 gives 2 * kPageBytes + 5.
    for (int k = 0; k < cel::kTexturePages; ++k) {
      const std::uint8_t* base = st_.page[static_cast<std::size_t>(k)];
      if (base != nullptr && p >= base && p < base + cel::kPageBytes) {
        return static_cast<long>(k) * static_cast<long>(cel::kPageBytes) + (p - base);
      }
    }
    return -1;
  }

  // A new generation for every page buffer that bytes at dst..dst+n reach.
  void touched(const std::uint8_t* dst, std::size_t n) {
    // With n = 0 the last byte would lie before dst.
    if (n == 0) return;
    const long a = page_index(dst), b = page_index(dst + n - 1);
    if (a >= 0) ++generation_[static_cast<std::size_t>(a / static_cast<long>(cel::kPageBytes))];
    // A run that ends in another page than it began in renews both; within one page the generation
    // rises once.
    if (b >= 0 && b / static_cast<long>(cel::kPageBytes) != a / static_cast<long>(cel::kPageBytes)) {
      ++generation_[static_cast<std::size_t>(b / static_cast<long>(cel::kPageBytes))];
    }
  }

  PageSnapshot snapshot(const cel::PartFacts& f, int buffer) const {
    PageSnapshot s;
    s.page_no = f.page_no;
    s.four_bit = f.four_bit;
    s.sub_palette = f.sub_palette;
    // The colours of the canvas as they stand when the page is first drawn from; later uses do not
    // change them.
    s.colour_table = table_of_head(st_.out_fp.head());
    s.values.resize(128 * 128);
    s.sources.resize(128 * 128);
    const std::uint8_t* page = st_.page[static_cast<std::size_t>(buffer)];
    const std::size_t base = static_cast<std::size_t>(buffer) * cel::kPageBytes;
    for (int y = 0; y < 128; ++y) {
      for (int x = 0; x < 128; ++x) {
        // A 4-bit row takes 64 bytes and an odd page starts at 8192: page_no 5, y 2, x 7 gives
        // 8192 + 128 + 3 = 8323, and the odd x takes the high half.
        const std::size_t at = f.four_bit ? static_cast<std::size_t>((f.page_no & 1) * 8192 + y * 64 + x / 2)
                                          : static_cast<std::size_t>(y * 128 + x);
        Layer& l = s.sources[static_cast<std::size_t>(y * 128 + x)];
        l.source = sources_[base + at];
        l.nibble = f.four_bit ? static_cast<std::uint8_t>(x % 2 == 0 ? 1 : 2) : 0;
        l.value = !f.four_bit ? page[at] : x % 2 == 0 ? (page[at] & 15) : (page[at] >> 4);
        s.values[static_cast<std::size_t>(y * 128 + x)] = l.value;
      }
    }
    return s;
  }

  struct Read {
    const std::uint8_t* dst = nullptr;
    std::size_t n = 0;
    std::int64_t offset = 0;
  };

  cel::State& st_;
  const std::vector<std::uint8_t>& file_;
  std::array<ByteSource, 512> palette_src_{};
  // A ring: the ninth read replaces the first. next_recent_ counts on without wrapping and is
  // reduced only when a slot is indexed.
  std::array<Read, 8> recent_{};
  std::size_t next_recent_ = 0;
  // Held by reference like the file and the lists, so they must all outlive the tracer.
  const std::function<bool(int)>& trace_;
  std::vector<PageSnapshot>* pages_;
  std::vector<std::pair<std::int64_t, std::int64_t>>& items_;
  std::vector<LayoutItem> named_;
  std::array<std::uint64_t, cel::kTexturePages> generation_{};
  // Holds positions in pages_ rather than pointers, which would dangle when the vector grows.
  std::map<std::tuple<int, std::uint64_t, bool, int>, std::size_t> snapshot_of_;
  int parts_ = 0;
  std::uint8_t flips_ = 0;  // of the part being drawn
  // One entry for each byte of all pages, laid end to end as page_index() counts them.
  std::vector<ByteSource> sources_;
  std::vector<Pending> pending_;
  bool tracing_ = false;
  bool sprite_ = false;
  int finished_ = 0;
};

}  // namespace

// Runs one conversion with a Tracer as its watcher; the observer collects each picture through
// take(). kind must be a valid index into kind_names. With ok false the result still holds the
// pictures finished before the failure.
Rendering render(const std::vector<std::uint8_t>& file, int kind, const std::function<bool(int)>& trace, bool pages,
                 std::size_t max_pixels) {
  Rendering result;
  cel::State st;
  st.in_path = std::string(cel::kind_names[kind]) + ".CVT";
  Tracer tracer(st, file, trace, pages ? &result.pages : nullptr, result.items);
  st.watcher = &tracer;
  st.numbers = cel::PictureNumbers::FourDigits;  // celkit's names, the same on every system
  st.out_fp.set_discard(true);
  st.out_fp.set_window(max_pixels);
  st.out_fp.set_observer([&](const cel::Canvas& canvas) {
    // Checked before take(), which copies rows for the full height and so needs the whole picture
    // in one band.
    if (canvas.bands() != 1) throw Error("a picture is larger than the importer holds");
    result.pictures.push_back(tracer.take(st.out_fp));
  });
  try {
    const std::optional<cel::Fault> fault = cel::convert(st, kind, cel::DataFile::held(file));
    result.ok = !fault;
    if (fault) result.message = fault_words(*fault, static_cast<std::int64_t>(file.size()), tracer.named_items());
  } catch (const Error& e) {
    // An Error, such as the observer's, becomes the message, and ok keeps its default of false.
    result.message = e.what();
  }
  return result;
}

}  // namespace kit
