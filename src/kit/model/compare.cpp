/*
 * Finds what differs between two exports. compare_exports() pairs the inputs by folder and kind
 * and shares the pairs out among threads; compare_input() then matches pictures by name, compares
 * their facts and, where both have a file, reads the two and leaves the pixels and palettes to
 * compare_pictures(). Each thread writes only the result slots of the pairs it drew, so the shared
 * state is the counter that deals them out and the first failure. Inputs that one side lacks are
 * filled in after the threads have ended.
 */
#include "kit/model/compare.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <atomic>
#include <exception>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "kit/io/bmp_read.hpp"
#include "kit/io/error.hpp"
#include "kit/io/files.hpp"
#include "kit/io/png_read.hpp"

namespace fs = std::filesystem;

namespace kit {

namespace {

using Json = nlohmann::ordered_json;
using Rgba = std::array<std::uint8_t, 4>;

constexpr std::size_t kFactText = 120;  // characters of a fact's value shown at most

std::string shown(const Json& v) {
  // Text that is not valid UTF-8 is shown with replacement characters; by default dump() would
  // throw on it.
  std::string s = v.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (s.size() > kFactText) s = s.substr(0, kFactText - 1) + "…";
  return s;
}

// The facts of two JSON objects that differ, key by key.
std::vector<std::string> fact_changes(const Json& a, const Json& b) {
  std::vector<std::string> out;
  for (const auto& [key, value] : a.items()) {
    // The contains() test must come first: b is const, and reading a missing key with [] is not
    // allowed there.
    if (!b.contains(key)) out.push_back(key + ": " + shown(value) + " → none");
    else if (b[key] != value) out.push_back(key + ": " + shown(value) + " → " + shown(b[key]));
  }
  for (const auto& [key, value] : b.items()) {
    if (!a.contains(key)) out.push_back(key + ": none → " + shown(value));
  }
  return out;
}

// The colour of pixel i as it is seen; every transparent pixel alike.
Rgba colour_at(const PngImage& p, std::size_t i) {
  Rgba c{};
  if (p.indexed) {
    const std::uint8_t k = p.indices[i];
    // An index past the end of the palette counts as opaque black.
    c = k < p.palette.size() ? p.palette[k] : Rgba{0, 0, 0, 255};
  } else {
    std::copy_n(p.rgba.begin() + static_cast<std::ptrdiff_t>(4 * i), 4, c.begin());
  }
  if (c[3] == 0) c = Rgba{0, 0, 0, 0};
  return c;
}

// Read at whatever size the file has (an edited export may have resized a
// picture), within the reader's bound.
PngImage read_picture(const std::string& path) { return read_picture_file(path, PngExpect{}); }

void compare_pictures(PictureChange& c, const PngImage& a, const PngImage& b, bool keep_mask) {
  const int w = std::max(a.width, b.width), h = std::max(a.height, b.height);
  // The box starts inside out, so the first differing pixel sets all four edges.
  int left = w, top = h, right = -1, bottom = -1;
  if (keep_mask) c.mask.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      bool differs;
      // The walk covers the larger width and height. For 4 x 2 against 3 x 3 that is 12 positions,
      // of which 3 x 2 are common; the other 6 count as changed, even the corner that neither
      // picture has.
      if (x >= a.width || y >= a.height || x >= b.width || y >= b.height) {
        differs = true;
      } else {
        differs = colour_at(a, static_cast<std::size_t>(y) * static_cast<std::size_t>(a.width) + static_cast<std::size_t>(x)) !=
                  colour_at(b, static_cast<std::size_t>(y) * static_cast<std::size_t>(b.width) + static_cast<std::size_t>(x));
      }
      if (!differs) continue;
      ++c.pixels;
      left = std::min(left, x);
      top = std::min(top, y);
      right = std::max(right, x);
      bottom = std::max(bottom, y);
      if (keep_mask) c.mask[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)] = 1;
    }
  }
  if (c.pixels > 0) {
    c.box_x = left;
    c.box_y = top;
    // Both edges are inside the box: left 2 and right 4 make a width of 3.
    c.box_w = right - left + 1;
    c.box_h = bottom - top + 1;
    c.mask_w = w;
    c.mask_h = h;
  } else {
    c.mask.clear();
  }
  // Entries are compared whether or not a pixel uses them, so a picture can have palette changes
  // and no changed pixels.
  if (a.indexed && b.indexed) {
    const std::size_t n = std::max(a.palette.size(), b.palette.size());
    for (std::size_t k = 0; k < n; ++k) {
      if (k >= a.palette.size() || k >= b.palette.size() || a.palette[k] != b.palette[k]) c.palette.push_back(static_cast<int>(k));
    }
    if (keep_mask && !c.palette.empty()) {
      c.a_palette = a.palette;
      c.b_palette = b.palette;
    }
  }
}

InputChange compare_input(const ExportedInput& a, const ExportedInput& b, bool keep_masks) {
  InputChange ic;
  ic.folder = b.folder;
  ic.kind = b.kind;
  ic.family = b.family;
  ic.facts = fact_changes(a.facts, b.facts);
  std::map<std::string, const ExportedPicture*> in_a;
  // Points into a.pictures, which outlives the map. If a name comes twice, the last one is
  // matched.
  for (const ExportedPicture& p : a.pictures) in_a[p.name] = &p;
  std::map<std::string, bool> seen;
  const auto file_of = [](const ExportedInput& in, const ExportedPicture& p) {
    return p.file.empty() ? std::string() : (kit::path_of(in.path) / kit::path_of(p.file)).string();
  };
  for (const ExportedPicture& pb : b.pictures) {
    seen[pb.name] = true;
    PictureChange c;
    c.name = pb.name;
    c.b_file = file_of(b, pb);
    c.bw = pb.width;
    c.bh = pb.height;
    const auto found = in_a.find(pb.name);
    if (found == in_a.end()) {
      c.sort = PictureChange::Added;
      ic.pictures.push_back(std::move(c));
      continue;
    }
    const ExportedPicture& pa = *found->second;
    c.a_file = file_of(a, pa);
    c.aw = pa.width;
    c.ah = pa.height;
    c.facts = fact_changes(pa.facts, pb.facts);
    if (!c.a_file.empty() && !c.b_file.empty()) {
      const PngImage ia = read_picture(c.a_file), ib = read_picture(c.b_file);
      // The sizes in the files replace the manifest's, since an edited picture may have another
      // size.
      c.aw = ia.width;
      c.ah = ia.height;
      c.bw = ib.width;
      c.bh = ib.height;
      compare_pictures(c, ia, ib, keep_masks);
    } else if (c.a_file.empty() != c.b_file.empty()) {
      // With a file on one side only there are no pixels to compare, so the missing file is
      // reported as a fact.
      c.facts.push_back(std::string("file: ") + (c.a_file.empty() ? "none → " + pb.file : pa.file + " → none"));
    }
    // Sizes need no test of their own here: where both files were read, the area outside the
    // common part has already counted as pixels.
    if (c.pixels > 0 || !c.palette.empty() || !c.facts.empty()) ic.pictures.push_back(std::move(c));
    else ++ic.same;
  }
  for (const ExportedPicture& pa : a.pictures) {
    if (seen.count(pa.name) != 0) continue;
    PictureChange c;
    c.sort = PictureChange::Removed;
    c.name = pa.name;
    c.a_file = file_of(a, pa);
    c.aw = pa.width;
    c.ah = pa.height;
    ic.pictures.push_back(std::move(c));
  }
  return ic;
}

}  // namespace

bool Comparison::differs() const {
  return std::any_of(inputs.begin(), inputs.end(), [](const InputChange& i) { return i.differs(); });
}

Comparison compare_exports(const std::vector<ExportedInput>& a, const std::vector<ExportedInput>& b, bool keep_masks) {
  Comparison out;
  // The line break keeps folder and kind apart, so "ab" with "c" and "a" with "bc" stay different
  // keys. The folder comes first because the sorted keys set the order of the result.
  const auto key = [](const ExportedInput& i) { return i.folder + "\n" + i.kind; };
  std::map<std::string, const ExportedInput*> in_a, in_b;
  for (const ExportedInput& i : a) in_a[key(i)] = &i;
  for (const ExportedInput& i : b) in_b[key(i)] = &i;
  std::map<std::string, bool> keys;
  for (const auto& [k, _] : in_a) keys[k] = true;
  for (const auto& [k, _] : in_b) keys[k] = true;
  // Inputs in both are compared on as many threads as there are cores, the
  // others need no work.
  std::vector<std::pair<const ExportedInput*, const ExportedInput*>> pairs;
  for (const auto& [k, _] : keys) {
    const auto ia = in_a.find(k), ib = in_b.find(k);
    pairs.emplace_back(ia != in_a.end() ? ia->second : nullptr, ib != in_b.end() ? ib->second : nullptr);
  }
  // Sized before the threads start: each result goes to its own slot without a lock, and the order
  // doesn't depend on which thread is quicker.
  out.inputs.resize(pairs.size());
  std::atomic<std::size_t> next{0};
  std::exception_ptr failure;
  std::mutex failure_mutex;
  auto work = [&] {
    for (std::size_t n = next++; n < pairs.size(); n = next++) {
      const auto [ia, ib] = pairs[n];
      if (ia == nullptr || ib == nullptr) continue;
      try {
        out.inputs[n] = compare_input(*ia, *ib, keep_masks);
      } catch (...) {
        // An exception leaving a thread would end the program, so the first is kept for the
        // caller. Moving the counter to the end stops the others after the pair they are on.
        const std::lock_guard<std::mutex> hold(failure_mutex);
        if (!failure) failure = std::current_exception();
        next = pairs.size();
      }
    }
  };
  {
    std::vector<std::jthread> pool;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // Counts from 1 because the calling thread works too: 8 cores and 3 pairs start 2 threads. If
    // none can be started, the call below does all the work.
    for (unsigned k = 1; k < std::min<std::size_t>(cores, pairs.size()); ++k) {
      try {
        pool.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // fewer threads
      }
    }
    work();
  }
  // The pool's scope has closed and joined every thread, so failure and the results can be read
  // without the lock.
  if (failure) std::rethrow_exception(failure);
  for (std::size_t n = 0; n < pairs.size(); ++n) {
    const auto [ia, ib] = pairs[n];
    if (ia != nullptr && ib != nullptr) continue;
    // Each key came from at least one of the maps, so when ia is null, ib is not.
    const ExportedInput& only = ia != nullptr ? *ia : *ib;
    InputChange& ic = out.inputs[n];
    ic.folder = only.folder;
    ic.kind = only.kind;
    ic.family = only.family;
    ic.only_a = ia != nullptr;
    ic.only_b = !ic.only_a;
  }
  return out;
}

}  // namespace kit
