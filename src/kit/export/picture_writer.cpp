#include "kit/export/picture_writer.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "kit/io/bmp_file.hpp"
#include "kit/io/colours.hpp"
#include "kit/io/error.hpp"
#include "kit/io/files.hpp"
#include "kit/io/png_encode.hpp"
#include "kit/io/png_file.hpp"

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

// "plbar000.bmp" -> "plbar000"
std::string stem(const std::string& name) {
  const std::size_t n = name.size();
  return n > 4 && name.compare(n - 4, 4, ".bmp") == 0 ? name.substr(0, n - 4) : name;
}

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

class PngWriter final : public PictureWriter {
 public:
  explicit PngWriter(const PictureWriterSetup& setup)
      : setup_(setup), encoder_(setup.compact ? kCompactLevel : kDefaultLevel) {}

  std::string file_name(const std::string& picture) const override { return stem(picture) + ".png"; }
  bool in_scratch(const PictureRecord& picture) const override { return !picture.held_whole; }
  bool takes_from_memory() const override { return true; }

  bool take(const PictureRecord& p, const cel::Canvas& canvas) override {
    // A later picture of the same name replaces an earlier one.
    made_.erase(p.name);
    if (canvas.pixels() == nullptr || p.width == 0 || p.height == 0) return false;
    const IndexedPicture picture{p.width, p.height, canvas.pixels(), canvas.head() + kColourTableAt,
                                 transparent0(p)};
    const std::vector<std::uint8_t>& png = encoder_.encode(picture, setup_.compact);
    AtomicFile file(*setup_.folder, file_name(p.name), setup_.cleanup);
    file.write(png.data(), png.size());
    setup_.staged->add(std::move(file));
    made_.insert(p.name);
    return true;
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
  bool transparent0(const PictureRecord& p) const { return p.sprite && !setup_.opaque; }

  PictureWriterSetup setup_;
  PngEncoder encoder_;
  std::set<std::string> made_;  // PNG files made from memory, by picture name
};

class BmpWriter final : public PictureWriter {
 public:
  explicit BmpWriter(const PictureWriterSetup& setup) : setup_(setup) {}

  std::string file_name(const std::string& picture) const override { return picture; }
  bool in_scratch(const PictureRecord&) const override { return true; }
  bool takes_from_memory() const override { return false; }
  bool take(const PictureRecord&, const cel::Canvas&) override { return false; }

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
