// celkit import end to end: an export, its PNG pictures edited here as an
// image editor would save them, the import, and the new file exported again
// to see that it shows exactly the edit. Inputs are the sample files and
// small files made with the builder.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "builder/images.hpp"
#include "builder/layouts.hpp"
#include "format/ascii.hpp"
#include "format/kinds.hpp"
#include "kit/app/cli.hpp"
#include "kit/io/files.hpp"
#include "kit/io/png_file.hpp"
#include "kit/io/png_read.hpp"
#include "support/png_back.hpp"
#include "samples/sample_files.hpp"
#include "support/celkit.hpp"
#include "support/harness.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::Bytes;

using test::Kit;
using test::save_indexed;
using test::read_json;

// celkit ARGS..., which writes nothing on its standard output.
Kit run_kit(const std::vector<std::string>& args) {
  const Kit k = test::run_kit(args);
  EXPECT_EQ(k.out, "");
  return k;
}

// One data file exported into a folder of its own.
struct Export {
  test::TempDir dir;
  std::string kind;
  std::string data;    // F
  std::string folder;  // the export folder
  json manifest;

  Export(const std::string& kind_name, const Bytes& file, const std::vector<std::string>& options = {}) : kind(kind_name) {
    data = dir.file(kind_name + ".CVT");
    dir.write(kind_name + ".CVT", file);
    std::vector<std::string> args = {"export", data, "--json", "-q", "-o", dir.file("out")};
    args.insert(args.end(), options.begin(), options.end());
    const Kit k = run_kit(args);
    EXPECT_EQ(k.code, 0) << k.err;
    folder = dir.file("out/" + cel::ascii_lower(kind_name));
    manifest = read_json(folder + "/" + kind_name + ".json");
  }
  std::vector<std::string> files() const {
    std::vector<std::string> v;
    for (const json& p : manifest["pictures"]) {
      if (!p["file"].is_null()) v.push_back(p["file"]);
    }
    return v;
  }
  std::string png(const std::string& file) const { return folder + "/" + file; }
  // celkit import FOLDER --data F -o G, with a report.
  Kit import(const std::string& output, const std::vector<std::string>& options = {}) const {
    std::vector<std::string> args = {"import", folder, "--data", data, "-o", output, "--report", dir.file("report.json")};
    args.insert(args.end(), options.begin(), options.end());
    return run_kit(args);
  }
  json report() const { return read_json(dir.file("report.json")); }
};

// A PNG file written whole at `path`, as celkit writes its files.
struct PngAt {
  PngAt(const std::string& path, const kit::PngShape& shape)
      : folder(kit::Folder::named(std::filesystem::path(path).parent_path().string())),
        file(folder, std::filesystem::path(path).filename().string(), nullptr),
        png(file, shape) {}
  void write_row(const std::uint8_t* row) { png.write_row(row); }
  void finish() {
    png.finish();
    file.commit();
  }
  kit::Folder folder;
  kit::AtomicFile file;
  kit::PngFile png;
};

void save_rgba(const std::string& path, int w, int h, const std::vector<std::uint8_t>& rgba) {
  PngAt png(path, kit::PngShape{w, h, true, nullptr, false});
  for (int y = 0; y < h; ++y) png.write_row(rgba.data() + static_cast<std::size_t>(y) * w * 4);
  png.finish();
}

// The picture as RGBA, the way an editor that drops the palette saves it.
std::vector<std::uint8_t> as_rgba(const kit::PngImage& img) {
  std::vector<std::uint8_t> out(img.indices.size() * 4);
  for (std::size_t p = 0; p < img.indices.size(); ++p) {
    const auto& e = img.palette[img.indices[p]];
    std::copy(e.begin(), e.end(), out.begin() + static_cast<std::ptrdiff_t>(4 * p));
  }
  return out;
}

// Edits one picture's indices in place.
void edit(const Export& e, const std::string& file, const std::function<void(kit::PngImage&)>& change) {
  kit::PngImage img = kit::read_png_file(e.png(file));
  change(img);
  save_indexed(e.png(file), img);
}

// The indices of every picture of an export.
std::map<std::string, std::vector<std::uint8_t>> pictures_of(const Export& e) {
  std::map<std::string, std::vector<std::uint8_t>> out;
  for (const std::string& f : e.files()) out[f] = kit::read_png_file(e.png(f)).indices;
  return out;
}

// Lines of a run's standard error, without "celkit: ".
std::vector<std::string> lines_of(const std::string& err) {
  std::vector<std::string> out;
  std::stringstream in(err);
  for (std::string line; std::getline(in, line);) out.push_back(line.rfind("celkit: ", 0) == 0 ? line.substr(8) : line);
  return out;
}

// Re-exports G and checks it: every picture shows what the edited export
// shows, except the pictures listed as changed, which differ from the
// original export; G equals F outside the reported ranges.
void expect_import_shows(const Export& e, const std::string& g, const std::map<std::string, std::vector<std::uint8_t>>& original,
                         const std::map<std::string, std::vector<std::uint8_t>>& edited, const std::string& what) {
  const Bytes gb = test::read_file(g);
  Export again(e.kind, gb);
  const auto now = pictures_of(again);
  const json rep = e.report();
  std::set<std::string> changed;
  for (const json& c : rep["changed"]) changed.insert(c.get<std::string>());
  std::set<std::string> edited_names;
  for (const json& c : rep["edited"]) edited_names.insert(c.get<std::string>());
  ASSERT_EQ(now.size(), edited.size()) << what;
  for (const auto& [file, px] : edited) {
    if (changed.count(file)) {
      EXPECT_NE(now.at(file), original.at(file)) << what << ": " << file << " is listed as changed";
    } else {
      EXPECT_EQ(now.at(file), px) << what << ": " << file;
    }
    EXPECT_EQ(edited_names.count(file) > 0, px != original.at(file)) << what << ": " << file << " edited or not";
  }
  const Bytes f = test::read_file(e.data);
  if (rep["moved"].empty()) {
    ASSERT_EQ(gb.size(), f.size()) << what;
    std::vector<char> listed(f.size(), 0);
    for (const json& r : rep["ranges"]) {
      const std::size_t at = r["offset"], n = r["size"];
      std::fill(listed.begin() + static_cast<std::ptrdiff_t>(at), listed.begin() + static_cast<std::ptrdiff_t>(at + n), 1);
    }
    for (std::size_t i = 0; i < f.size(); ++i) {
      if (!listed[i]) {
        ASSERT_EQ(gb[i], f[i]) << what << ": byte " << i << " outside the listed ranges";
      }
    }
  }
}

// ---------------------------------------------------------------- unchanged

TEST(Import, UnchangedExportOfEverySampleGivesTheSameFile) {
  for (int k = 0; k < cel::kKindCount; ++k) {
    const Bytes f = test::sample(k);
    Export e(cel::kind_names[k], f, {"--pages"});
    const std::string g = e.dir.file("G.CVT");
    const Kit r = e.import(g);
    ASSERT_EQ(r.code, 0) << cel::kind_names[k] << ": " << r.err;
    EXPECT_EQ(test::read_file(g), f) << cel::kind_names[k];
    EXPECT_TRUE(e.report()["ranges"].empty()) << cel::kind_names[k];
    EXPECT_TRUE(e.report()["edited"].empty()) << cel::kind_names[k];
  }
}

// ---------------------------------------------------------------- one edit per family

// A two-colour patch like a line of text: index a where the pattern is set, b elsewhere.
void text_patch(kit::PngImage& img, int x0, int y0, int w, int h, std::uint8_t a, std::uint8_t b) {
  for (int y = y0; y < y0 + h; ++y) {
    for (int x = x0; x < x0 + w; ++x) {
      const bool ink = ((x * 7 + y * 3) % 5 == 0) || (y == y0 + h / 2 && x % 6 != 0);
      img.indices[static_cast<std::size_t>(y) * img.width + x] = ink ? a : b;
    }
  }
}

// Recolours one region: every pixel of the colour of the picture's first
// opaque pixel takes the next colour of its bank of 16 (the same bank, so
// the same part can draw it).
void recolour(kit::PngImage& img) {
  std::size_t first = 0;
  while (first < img.indices.size() && img.indices[first] == 0) ++first;
  ASSERT_LT(first, img.indices.size()) << "no opaque pixel";
  const std::uint8_t from = img.indices[first];
  const auto to = static_cast<std::uint8_t>((from & 0xF0) | ((from & 15) % 15 + 1));
  for (std::uint8_t& i : img.indices) {
    if (i == from) i = to;
  }
}

TEST(Import, OneEditPerFamilyShowsExactlyTheEdit) {
  enum Edit { Text, Recolour };
  struct Case {
    const char* kind;
    int picture;  // index among the export's files; -1 = the last
    Edit edit;
    std::vector<std::string> options;
    const char* item;  // what every rewritten range must be
  };
  const Case cases[] = {
      {"Z_BACK01", 0, Text, {}, "raw page bytes"},
      {"D_ENDBAR", -1, Text, {}, "cell block"},     // a page-column picture
      {"D_ENDJOB", 0, Text, {}, "raw page bytes"},  // the screen
      {"D_FINBAR", 0, Text, {}, "cell block"},      // the 352 x 256 picture
      {"D_PLBARO", 0, Recolour, {"--propagate"}, "cell block"},
      {"D_INJOBE", 1, Recolour, {"--propagate"}, "cell block"},
      {"D_MORNIN", 0, Recolour, {"--propagate"}, "raw page bytes"},
      {"D_OPTION", 0, Recolour, {"--propagate"}, "cell block"},
      {"D_SELCOM", 0, Recolour, {"--propagate"}, "cell block"},  // a section frame
      {"D_SELCOM", -1, Recolour, {"--propagate"}, "raw page bytes"},  // a group B frame
      {"D_FINBAR", 3, Recolour, {"--propagate"}, "cell block"},  // the first sprite frame
      {"D_ENDBAR", 0, Recolour, {"--propagate"}, "cell block"},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.kind) + " picture " + std::to_string(c.picture);
    Export e(c.kind, test::sample(cel::find_kind(c.kind)));
    const auto original = pictures_of(e);
    const std::vector<std::string> files = e.files();
    const std::string file = files[c.picture < 0 ? files.size() - 1 : static_cast<std::size_t>(c.picture)];
    edit(e, file, [&](kit::PngImage& img) {
      if (c.edit == Text) {
        text_patch(img, 24, 40, 60, 12, img.indices[0], static_cast<std::uint8_t>(img.indices[0] + 1));
      } else {
        recolour(img);
      }
    });
    const auto edited = pictures_of(e);
    ASSERT_NE(edited.at(file), original.at(file)) << what;
    const std::string g = e.dir.file("G.CVT");
    const Kit r = e.import(g, c.options);
    ASSERT_EQ(r.code, 0) << what << ": " << r.err;
    const json rep = e.report();
    ASSERT_FALSE(rep["ranges"].empty()) << what;
    for (const json& range : rep["ranges"]) {
      EXPECT_EQ(range["item"].get<std::string>().rfind(c.item, 0), 0u) << what << ": " << range.dump();
    }
    EXPECT_EQ(rep["edited"], json::array({file})) << what;
    expect_import_shows(e, g, original, edited, what);
  }
}

// ---------------------------------------------------------------- RGB pictures

// An editor that saves RGBA: unchanged pixels keep their index, a new colour
// takes the index of that colour that the page pixel can show, alpha 0 in a
// sprite frame is index 0.
TEST(Import, RgbaPicturesAreMatchedByColour) {
  Export e("D_PLBARO", test::sample(cel::find_kind("D_PLBARO")));
  const auto original = pictures_of(e);
  const std::string file = e.files()[0];
  const kit::PngImage img = kit::read_png_file(e.png(file));
  std::vector<std::uint8_t> rgba = as_rgba(img);
  // The colour of the first opaque pixel's index, one step on in its bank.
  std::size_t first = 0;
  while (img.indices[first] == 0) ++first;
  const std::uint8_t from = img.indices[first];
  const auto to = static_cast<std::uint8_t>((from & 0xF0) | ((from & 15) % 15 + 1));
  auto edited = original;
  for (std::size_t p = 0; p < img.indices.size(); ++p) {
    if (img.indices[p] != from) continue;
    std::copy(img.palette[to].begin(), img.palette[to].end(), rgba.begin() + static_cast<std::ptrdiff_t>(4 * p));
    edited[file][p] = to;
  }
  // The palette of the sample repeats no colour within a bank, so the match is unique.
  for (int i = 0; i < 256; ++i) {
    if (i != to && (i & 0xF0) == (to & 0xF0)) {
      ASSERT_NE(img.palette[static_cast<std::size_t>(i)], img.palette[to]);
    }
  }
  save_rgba(e.png(file), img.width, img.height, rgba);
  const std::string g = e.dir.file("G.CVT");
  const Kit r = e.import(g, {"--propagate"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(e.report()["edited"], json::array({file}));
  expect_import_shows(e, g, original, edited, "RGBA recolour");

  // The same RGBA picture with one opaque pixel made transparent.
  rgba[4 * first + 3] = 0;
  edited[file][first] = 0;
  save_rgba(e.png(file), img.width, img.height, rgba);
  const Kit t = e.import(g, {"--propagate"});
  ASSERT_EQ(t.code, 0) << t.err;
  expect_import_shows(e, g, original, edited, "RGBA with a transparent pixel");
}

// ---------------------------------------------------------------- builder fixtures

// A portrait file of kind 0 (D_PLBARO) whose first frame set draws from two
// 4-bit logical pages, the palette one distinct colour per index. The pages
// hold noise (whose block has room for small edits, as its coding is mostly
// literals) or, `tight`, a checkered pattern that codes to a few copies.
// Each of `more_blocks` is the page of one more frame set.
// `same_colours`: pairs of indices (a, b) where b takes a's colour.
Bytes portrait_fixture(const std::vector<std::vector<celb::Part>>& frames, const std::vector<Bytes>& more_blocks = {},
                       bool tight = false, const std::vector<std::pair<int, int>>& same_colours = {}) {
  celb::PortraitFile f;
  f.palette_offset = cel::portrait_offsets[cel::find_kind("D_PLBARO")].portrait_palette_offset;
  f.cells_offset = cel::portrait_offsets[cel::find_kind("D_PLBARO")].portrait_cells_offset;
  for (int i = 0; i < 256; ++i) f.palette[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(i * 97 + 1);
  for (const auto& [a, b] : same_colours) f.palette[static_cast<std::size_t>(b)] = f.palette[static_cast<std::size_t>(a)];
  celb::Image even(128, 128), odd(128, 128);
  std::uint32_t r = 99;
  for (int y = 0; y < 128; ++y) {
    for (int x = 0; x < 128; ++x) {
      r = r * 1103515245u + 12345u;
      even.set(x, y, tight ? 1 + (x / 4 + y / 4) % 15 : 1 + static_cast<int>((r >> 16) % 15));  // values 8 and up: 4-bit
      odd.set(x, y, tight ? 1 + (x * y) % 15 : 1 + static_cast<int>((r >> 20) % 15));
    }
  }
  celb::FrameSet set;
  for (const auto& parts : frames) set.frames.push_back(celb::Frame{parts});
  set.cells.output = celb::page4(even, odd);
  f.sets.push_back(set);
  for (const Bytes& b : more_blocks) {
    celb::FrameSet more;
    more.frames.push_back(celb::Frame{{celb::Part{0, 0, 0, 0, 8, 8, 0}}});
    more.cells.output = b;
    f.sets.push_back(more);
  }
  return celb::portrait_file(f);
}

// Parts relative to the portrait frame origin (60, 16).
const std::vector<celb::Part> kLayered = {
    {0, 0, 0, 0x00, 16, 16, 0},          // A: logical page 0 from (0, 0)
    {8, 8, 0, 0x02, 16, 16, 0x0201},     // B: over A, mirrored left-right, bank 1
    {-70, 40, 1, 0x00, 24, 8, 0x0100},   // C: 10 columns left of the canvas, mirrored top-bottom
    {40, 0, 0, 0x04, 7, 8, 0},           // D: odd width: its last column is never drawn
};

struct Px {
  int x, y, index;
};

TEST(Import, LayeredClippedFlippedAndOddWidthParts) {
  struct Case {
    const char* name;
    std::vector<Px> pixels;  // in picture 0 (canvas coordinates)
  };
  const Case cases[] = {
      {"the top part where two overlap", {{60 + 10, 16 + 10, 16 + 3}, {60 + 12, 16 + 9, 16 + 15}}},
      {"the part below, where the top one is not", {{60 + 2, 16 + 3, 7}}},
      {"a clipped part's first column on the canvas", {{0, 16 + 40, 5}, {13, 16 + 47, 2}}},
      {"a mirrored part", {{60 + 23, 16 + 23, 16 + 1}}},
      {"an odd-width part's six drawn columns", {{60 + 40, 16, 9}, {60 + 45, 16 + 7, 10}}},
      {"a transparent pixel over two parts", {{60 + 9, 16 + 9, 0}}},
  };
  for (const Case& c : cases) {
    Export e("D_PLBARO", portrait_fixture({kLayered}));
    const auto original = pictures_of(e);
    auto edited = original;
    edit(e, "plbar000.png", [&](kit::PngImage& img) {
      for (const Px& p : c.pixels) img.indices[static_cast<std::size_t>(p.y) * img.width + p.x] = static_cast<std::uint8_t>(p.index);
      edited["plbar000.png"] = img.indices;
    });
    ASSERT_NE(edited, original) << c.name;
    const std::string g = e.dir.file("G.CVT");
    const Kit r = e.import(g);
    ASSERT_EQ(r.code, 0) << c.name << ": " << r.err;
    expect_import_shows(e, g, original, edited, c.name);
    ASSERT_EQ(e.report()["ranges"].size(), 1u) << c.name;
  }
}

TEST(Import, APageShownByTwoFramesChangesBothOnlyWhenAskedOrEditedAlike) {
  const std::vector<celb::Part> one = {{0, 0, 0, 0x00, 16, 16, 0}};
  const std::vector<celb::Part> shifted = {{20, 30, 0, 0x00, 16, 16, 0x0003}};  // the same page pixels, bank 3
  const Px in_first{60 + 5, 16 + 6, 11}, in_second{60 + 25, 16 + 36, 48 + 11};

  {  // Edited alike in both: no --propagate needed.
    Export e("D_PLBARO", portrait_fixture({one, shifted}));
    const auto original = pictures_of(e);
    auto edited = original;
    for (const auto& [file, px] : std::vector<std::pair<std::string, Px>>{{"plbar000.png", in_first}, {"plbar001.png", in_second}}) {
      edit(e, file, [&](kit::PngImage& img) {
        img.indices[static_cast<std::size_t>(px.y) * img.width + px.x] = static_cast<std::uint8_t>(px.index);
        edited[file] = img.indices;
      });
    }
    const std::string g = e.dir.file("G.CVT");
    const Kit r = e.import(g);
    ASSERT_EQ(r.code, 0) << r.err;
    expect_import_shows(e, g, original, edited, "edited alike");
    EXPECT_TRUE(e.report()["changed"].empty());
  }
  {  // Edited in one: refused, then allowed with --propagate, which lists the other.
    Export e("D_PLBARO", portrait_fixture({one, shifted}));
    const auto original = pictures_of(e);
    auto edited = original;
    edit(e, "plbar000.png", [&](kit::PngImage& img) {
      img.indices[static_cast<std::size_t>(in_first.y) * img.width + in_first.x] = static_cast<std::uint8_t>(in_first.index);
      edited["plbar000.png"] = img.indices;
    });
    const std::string g = e.dir.file("G.CVT");
    const Kit refused = e.import(g);
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find("plbar001.png (85, 52) would change"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(g));
    const Kit r = e.import(g, {"--propagate"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(e.report()["changed"], json::array({"plbar001.png"}));
    expect_import_shows(e, g, original, edited, "propagated");
    const kit::PngImage again = kit::read_png_file(Export("D_PLBARO", test::read_file(g)).png("plbar001.png"));
    EXPECT_EQ(again.indices[static_cast<std::size_t>(in_second.y) * again.width + in_second.x], in_second.index);
  }
}

TEST(Import, ABlockWithNoSpareBytesIsRefusedInPlaceAndMovedWithReflow) {
  // The first set's block codes a checkered page tightly; noise over the
  // part cannot fit there. A second set's block follows it.
  Bytes second(8192, 0);
  for (std::size_t i = 0; i < second.size(); ++i) second[i] = static_cast<std::uint8_t>(0x11 * (1 + i % 7));
  const Bytes f = portrait_fixture({{{0, 0, 0, 0x00, 64, 64, 0}}}, {second}, true);
  Export e("D_PLBARO", f);
  const auto original = pictures_of(e);
  auto edited = original;
  edit(e, "plbar000.png", [&](kit::PngImage& img) {
    std::uint32_t r = 12345;
    for (int y = 16; y < 16 + 64; ++y) {
      for (int x = 60; x < 60 + 64; ++x) {
        r = r * 1103515245u + 12345u;
        img.indices[static_cast<std::size_t>(y) * img.width + x] = static_cast<std::uint8_t>(1 + (r >> 16) % 15);
      }
    }
    edited["plbar000.png"] = img.indices;
  });
  const std::string g = e.dir.file("G.CVT");
  const Kit keep = e.import(g);
  EXPECT_EQ(keep.code, 1);
  EXPECT_NE(keep.err.find("import refused: the cell block at offset " + std::to_string(cel::portrait_offsets[cel::find_kind("D_PLBARO")].portrait_cells_offset) +
                          " needs "),
            std::string::npos)
      << keep.err;
  EXPECT_FALSE(fs::exists(g));

  const Kit reflow = e.import(g, {"--layout", "reflow"});
  ASSERT_EQ(reflow.code, 0) << reflow.err;
  EXPECT_NE(reflow.err.find("was made anew: the bytes from "), std::string::npos) << reflow.err;
  const json rep = e.report();
  ASSERT_EQ(rep["moved"].size(), 1u);
  EXPECT_GT(rep["moved"][0]["by"].get<int>(), 0);
  EXPECT_EQ(rep["output_size"].get<std::size_t>(), f.size() + rep["moved"][0]["by"].get<std::size_t>());
  expect_import_shows(e, g, original, edited, "reflow");
}

// With reflow, an edit whose block is made anew and moved, and whose page
// pixels another frame shows, is refused for those pixels (the block can
// move: the portraits find what follows by reading on), and --propagate
// takes it.
TEST(Import, ReflowTellsTheProblemsOfThePixelsOfAMovedBlock) {
  Bytes second(8192, 0);
  for (std::size_t i = 0; i < second.size(); ++i) second[i] = static_cast<std::uint8_t>(0x11 * (1 + i % 7));
  const std::vector<celb::Part> whole = {{0, 0, 0, 0x00, 64, 64, 0}};
  Export e("D_PLBARO", portrait_fixture({whole, whole}, {second}, true));
  edit(e, "plbar000.png", [&](kit::PngImage& img) {
    std::uint32_t r = 12345;
    for (int y = 16; y < 16 + 64; ++y) {
      for (int x = 60; x < 60 + 64; ++x) {
        r = r * 1103515245u + 12345u;
        img.indices[static_cast<std::size_t>(y) * img.width + x] = static_cast<std::uint8_t>(1 + (r >> 16) % 15);
      }
    }
  });
  const std::string g = e.dir.file("G.CVT");
  const Kit refused = e.import(g, {"--layout", "reflow"});
  EXPECT_EQ(refused.code, 1);
  const std::vector<std::string> lines = lines_of(refused.err);
  ASSERT_GT(lines.size(), 3u) << refused.err;
  EXPECT_EQ(lines[0].rfind("import refused: ", 0), 0u) << lines[0];
  EXPECT_NE(lines[1].find(": the page pixel edited here is also shown where it was not edited: plbar001.png ("), std::string::npos)
      << lines[1];
  EXPECT_EQ(refused.err.find("made anew grows by"), std::string::npos) << refused.err;
  EXPECT_FALSE(fs::exists(g));
  const Kit r = e.import(g, {"--layout", "reflow", "--propagate"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(e.report()["moved"].size(), 1u);
}

// Noise over a picture: the block that holds it no longer fits and is made
// anew. Where the items after it are found by reading on, everything after
// it moves; where a family finds them at fixed offsets (the command menu's
// closing groups), only the bytes up to the unread zeros before those move,
// into those zeros; with no such room the move is refused.
Bytes menu_without_room() {
  Bytes f = test::sample(cel::find_kind("D_SELCOM"));
  for (std::size_t i = celb::menu::kGroupBBlock - 1; f[i] == 0; --i) f[i] = 0xEE;  // the zeros before group B
  return f;
}

TEST(Import, ReflowMovesWhatIsFoundByReadingOnAndRefusesFixedOffsets) {
  struct Case {
    const char* kind;
    Bytes file;
    int picture;  // -1 = the last
    bool moves;
    bool same_size;  // the growth taken up by unread zeros
  };
  const Case cases[] = {
      {"D_FINBAR", test::sample(cel::find_kind("D_FINBAR")), 0, true, false},
      {"D_ENDBAR", test::sample(cel::find_kind("D_ENDBAR")), -1, true, false},
      {"D_SELCOM", test::sample(cel::find_kind("D_SELCOM")), 0, true, true},
      {"D_SELCOM", menu_without_room(), 0, false, false},
  };
  for (const Case& c : cases) {
    Export e(c.kind, c.file);
    const auto original = pictures_of(e);
    auto edited = original;
    const std::vector<std::string> files = e.files();
    const std::string file = files[c.picture < 0 ? files.size() - 1 : static_cast<std::size_t>(c.picture)];
    bool sprite = false;
    for (const json& p : e.manifest["pictures"]) {
      if (p["file"] == file) sprite = p["sprite"];
    }
    edit(e, file, [&](kit::PngImage& img) {
      std::uint32_t r = 7;
      for (std::uint8_t& i : img.indices) {
        r = r * 1103515245u + 12345u;
        // A sprite frame: its opaque pixels, within their banks.
        if (sprite && i != 0) i = static_cast<std::uint8_t>((i & 0xF0) | (1 + (r >> 16) % 15));
        if (!sprite) i = static_cast<std::uint8_t>(1 + (r >> 16) % 100);
      }
      edited[file] = img.indices;
    });
    const std::string g = e.dir.file("G.CVT");
    const Kit keep = e.import(g, {"--propagate"});
    EXPECT_EQ(keep.code, 1) << c.kind;
    EXPECT_NE(keep.err.find("more bytes than it has to hold the edit"), std::string::npos) << c.kind << ": " << keep.err;
    const Kit reflow = e.import(g, {"--layout", "reflow", "--propagate"});
    if (!c.moves) {
      EXPECT_EQ(reflow.code, 1) << c.kind;
      EXPECT_NE(reflow.err.find("finds those items at fixed offsets, and no unread zeros lie before them"), std::string::npos)
          << c.kind << ": " << reflow.err;
      EXPECT_FALSE(fs::exists(g)) << c.kind;
      continue;
    }
    ASSERT_EQ(reflow.code, 0) << c.kind << ": " << reflow.err;
    const json rep = e.report();
    ASSERT_EQ(rep["moved"].size(), 1u) << c.kind;
    EXPECT_EQ(rep["moved"][0].contains("until"), c.same_size) << c.kind;
    EXPECT_EQ(rep["output_size"] == rep["input_size"], c.same_size) << c.kind;
    expect_import_shows(e, g, original, edited, c.kind);
    if (c.same_size) {  // from the end of the zeros taken up on, G is F
      const Bytes gb = test::read_file(g);
      const std::size_t from = rep["moved"][0]["until"].get<std::size_t>() + rep["moved"][0]["by"].get<std::size_t>();
      EXPECT_TRUE(std::equal(gb.begin() + static_cast<std::ptrdiff_t>(from), gb.end(), c.file.begin() + static_cast<std::ptrdiff_t>(from)))
          << c.kind;
    }
  }
}

// ---------------------------------------------------------------- pages

TEST(Import, APageEditChangesEveryPictureThatShowsItAndNoOther) {
  struct Case {
    const char* kind;
    const char* item;  // what every rewritten range must be
  };
  const Case cases[] = {
      {"D_MORNIN", "raw page bytes"}, {"D_SELCOM", "raw page bytes"}, {"D_PLBARO", "cell block"},
      {"D_OPTION", "cell block"},     {"D_FINBAR", "cell block"}, {"D_ENDBAR", "cell block"},
  };
  for (const Case& c : cases) {
    Export e(c.kind, test::sample(cel::find_kind(c.kind)), {"--pages"});
    ASSERT_FALSE(e.manifest["pages"].empty()) << c.kind;
    // The last page: one of its values recoloured to the next one a page of its depth holds.
    const json& page = e.manifest["pages"].back();
    const std::string file = page["file"];
    const int most = page["bits"] == 4 ? 15 : 127;
    kit::PngImage img = kit::read_png_file(e.png(file));
    std::uint8_t from = 0;
    for (std::uint8_t v : img.indices) from = std::max(from, v);
    ASSERT_GT(from, 0) << c.kind;
    const auto to = static_cast<std::uint8_t>(from % most + 1);
    for (std::uint8_t& v : img.indices) {
      if (v == from) v = to;
    }
    const std::vector<std::uint8_t> edited_page = img.indices;
    save_indexed(e.png(file), img);

    const auto original = pictures_of(e);
    const std::string g = e.dir.file("G.CVT");
    const Kit r = e.import(g);
    ASSERT_EQ(r.code, 0) << c.kind << ": " << r.err;
    const json rep = e.report();
    EXPECT_EQ(rep["edited"], json::array({file})) << c.kind;
    for (const json& range : rep["ranges"]) {
      EXPECT_EQ(range["item"].get<std::string>().rfind(c.item, 0), 0u) << c.kind << ": " << range.dump();
    }
    // Again with the pages: the page as edited, the pictures that draw from
    // it changed and listed, every other picture as it was.
    Export again(c.kind, test::read_file(g), {"--pages"});
    EXPECT_EQ(kit::read_png_file(again.png(file)).indices, edited_page) << c.kind;
    // Pages that hold the same file bytes (a page filled twice from them)
    // change with it and are listed too; the pictures that change are those
    // that draw from a changed page.
    std::set<std::string> users, changed;
    for (const json& f : rep["changed"]) changed.insert(f.get<std::string>());
    for (const json& pg : e.manifest["pages"]) {
      const std::string name = pg["file"];
      const bool differs = name == file || kit::read_png_file(again.png(name)).indices != kit::read_png_file(e.png(name)).indices;
      if (name != file) {
        EXPECT_EQ(differs, changed.count(name) > 0) << c.kind << ": " << name;
      }
      if (!differs) continue;
      for (const json& u : pg["used_by"]) users.insert(u["picture"].get<std::string>());
    }
    const auto now = pictures_of(again);
    bool any = false;
    for (const auto& [name, px] : original) {
      const bool differs = now.at(name) != px;
      EXPECT_EQ(differs, changed.count(name) > 0) << c.kind << ": " << name;
      if (differs) {
        EXPECT_TRUE(users.count(name)) << c.kind << ": " << name << " changed but does not use the page";
      }
      any = any || differs;
    }
    EXPECT_TRUE(any) << c.kind << ": no picture shows the edited page";
  }
}

// A cell block whose page holds values above 127 takes another such value:
// the ending's first frame block is noise of 1-255, the next two blocks hold
// nothing above 127 (so the frames read the pages as 8-bit ones again), and
// the new byte changes nothing of how the block's pages are read.
TEST(Import, APageHoldingValuesAbove127TakesAnother) {
  celb::EndingFile ef;
  ef.frames = {.frames = {{.parts = {{.x = 0, .y = 0, .page = 0, .cell = 0x00, .w = 32, .h = 32, .attr = 0}}}}};
  ef.groups_before_marker1 = {{0, 0, 5, 0}};
  ef.sub_palettes = std::vector<uint16_t>(64, 0x0100);
  ef.sub_palettes[0] = 0;
  Bytes noise(16384);
  std::uint32_t r = 7;
  for (std::uint8_t& b : noise) {
    r = r * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(1 + (r >> 16) % 255);
  }
  ef.frame_cells1 = {.output = noise};
  ef.frame_cells2 = {.output = Bytes(30, 9)};
  ef.frame_cells3 = {.output = Bytes(30, 9)};
  ef.groups_before_marker2 = {{0, 0, 5, 0}};
  ef.screen_pages = Bytes(81920, 0x33);
  for (int i = 0; i < 4; ++i) ef.pictures[i] = {.palette = {0, static_cast<uint16_t>(i)}, .cells = {.output = Bytes(64, 1)}};
  const std::string kind = "D_ENDBAR";
  Export e(kind, celb::ending_file(ef), {"--pages"});
  std::string file;
  kit::PngImage img;
  for (const json& page : e.manifest["pages"]) {
    img = kit::read_png_file(e.png(page["file"]));
    if (page["bits"] == 8 && *std::max_element(img.indices.begin(), img.indices.end()) > 127) {
      file = page["file"];
      break;
    }
  }
  ASSERT_FALSE(file.empty()) << "no 8-bit page holds a value above 127";
  const std::size_t at = 5 * 128 + 9;
  img.indices[at] = static_cast<std::uint8_t>(img.indices[at] == 129 ? 130 : 129);
  save_indexed(e.png(file), img);
  const std::string g = e.dir.file("G.CVT");
  const Kit k = e.import(g, {"--propagate"});
  ASSERT_EQ(k.code, 0) << k.err;
  EXPECT_EQ(e.report()["edited"], json::array({file}));
  Export again(kind, test::read_file(g), {"--pages"});
  EXPECT_EQ(kit::read_png_file(again.png(file)).indices, img.indices);
}

TEST(Import, APageAndAPictureThatDisagreeAreRefused) {
  Export e("D_PLBARO", portrait_fixture({{{0, 0, 0, 0x00, 16, 16, 0}}}), {"--pages"});
  edit(e, "pages/page000.png", [](kit::PngImage& img) { img.indices[3 * 128 + 4] = 2; });
  edit(e, "plbar000.png", [](kit::PngImage& img) { img.indices[static_cast<std::size_t>(16 + 3) * img.width + 60 + 4] = 3; });
  const Kit r = e.import(e.dir.file("G.CVT"));
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("is given two values: 2 for pages/page000.png (4, 3) and 3 for plbar000.png (64, 19)"), std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(e.dir.file("G.CVT")));
  // Agreeing, they go in together.
  edit(e, "pages/page000.png", [](kit::PngImage& img) { img.indices[3 * 128 + 4] = 3; });
  const Kit ok = e.import(e.dir.file("G.CVT"));
  EXPECT_EQ(ok.code, 0) << ok.err;
}

TEST(Import, NearestTakesTheClosestColourThePagePixelCanShow) {
  Export e("D_PLBARO", portrait_fixture({kLayered}));
  const kit::PngImage img = kit::read_png_file(e.png("plbar000.png"));
  std::vector<std::uint8_t> rgba = as_rgba(img);
  // Pixels (62, 19) and (63, 19) lie on part A alone (bank 0): a colour one
  // step off the colour of index 5 is nearest to index 5.
  const std::size_t p = static_cast<std::size_t>(19) * img.width + 62;
  const auto& five = img.palette[5];
  for (const std::size_t q : {p, p + 1}) {
    rgba[4 * q] = static_cast<std::uint8_t>(five[0] ^ 1);
    rgba[4 * q + 1] = five[1];
    rgba[4 * q + 2] = five[2];
  }
  save_rgba(e.png("plbar000.png"), img.width, img.height, rgba);
  const std::string g = e.dir.file("G.CVT");
  const Kit refused = e.import(g);
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find("use --nearest"), std::string::npos) << refused.err;
  const Kit r = e.import(g, {"--nearest"});
  ASSERT_EQ(r.code, 0) << r.err;
  // One line for the picture; every pixel in the report.
  EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
            "celkit: plbar000.png: 2 pixels take the nearest colour they can show, 1 colour used (each in " +
                e.dir.file("report.json") + ")\n");
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;  // and the summary line
  ASSERT_EQ(e.report()["nearest"].size(), 2u);
  EXPECT_NE(e.report()["nearest"][0].get<std::string>().find("plbar000.png (62, 19): "), std::string::npos);
  EXPECT_NE(e.report()["nearest"][1].get<std::string>().find("plbar000.png (63, 19): "), std::string::npos);
  const Kit unreported = run_kit({"import", e.folder, "--data", e.data, "-o", g, "--nearest"});
  ASSERT_EQ(unreported.code, 0) << unreported.err;
  EXPECT_EQ(unreported.err.substr(0, unreported.err.find('\n') + 1),
            "celkit: plbar000.png: 2 pixels take the nearest colour they can show, 1 colour used (--report lists each)\n");
  const kit::PngImage again = kit::read_png_file(Export("D_PLBARO", test::read_file(g)).png("plbar000.png"));
  EXPECT_EQ(again.indices[p], 5);
  EXPECT_EQ(again.indices[p + 1], 5);
}

// An index the part cannot draw (bank 1 where only part A, bank 0, lies)
// takes, with --nearest, the index of the part's bank nearest its colour.
TEST(Import, NearestTakesTheClosestColourForAnIndexToo) {
  Export e("D_PLBARO", portrait_fixture({kLayered}));
  const std::size_t p = static_cast<std::size_t>(19) * 256 + 62;
  kit::PngImage img = kit::read_png_file(e.png("plbar000.png"));
  auto dist = [&](int i) {
    long d = 0;
    for (int c = 0; c < 3; ++c) {
      const long k = static_cast<long>(img.palette[static_cast<std::size_t>(i)][static_cast<std::size_t>(c)]) - img.palette[20][static_cast<std::size_t>(c)];
      d += k * k;
    }
    return d;
  };
  int best = 1;
  for (int i = 2; i <= 15; ++i) {
    if (dist(i) < dist(best)) best = i;
  }
  img.indices[p] = 20;
  save_indexed(e.png("plbar000.png"), img);
  const std::string g = e.dir.file("G.CVT");
  ASSERT_EQ(e.import(g).code, 1);
  const Kit r = e.import(g, {"--nearest"});
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(e.report()["nearest"].size(), 1u);
  EXPECT_EQ(e.report()["nearest"][0].get<std::string>().rfind("plbar000.png (62, 19): index 20 (#", 0), 0u) << e.report()["nearest"];
  EXPECT_EQ(kit::read_png_file(Export("D_PLBARO", test::read_file(g)).png("plbar000.png")).indices[p], best);
}

TEST(Import, DryRunChecksEverythingAndWritesOnlyTheReport) {
  Export e("Z_BACK01", test::sample(cel::find_kind("Z_BACK01")));
  edit(e, "z_back01.png", [](kit::PngImage& img) { text_patch(img, 10, 10, 30, 8, 1, 2); });
  const std::string g = e.dir.file("G.CVT");
  const Kit r = e.import(g, {"--dry-run"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "celkit: dry run: 1 edited picture, 8 byte ranges rewritten; nothing written\n");
  EXPECT_FALSE(fs::exists(g));
  const json rep = e.report();
  EXPECT_FALSE(rep["written"].get<bool>());
  EXPECT_EQ(rep["ranges"].size(), 8u);  // one per row of the patch
  const Kit w = e.import(g);
  ASSERT_EQ(w.code, 0) << w.err;
  EXPECT_TRUE(e.report()["written"].get<bool>());
  EXPECT_EQ(e.report()["ranges"], rep["ranges"]);
}

// ---------------------------------------------------------------- editors' palettes

// How editors save an indexed picture: the palette reordered and cut to the
// colours used with an unused white entry added (ImageMagick), the palette
// lengthened with unused entries, the transparency dropped (ImageMagick's
// -type Palette, which also paints the transparent pixels black), RGB
// without alpha, and RGBA.
enum class Form { Reordered, Lengthened, NoTransparency, BlackBackground, Rgb, Rgba, RgbColourKey };

// RGB with the transparent pixels' colour as its tRNS colour key (as Pillow
// saves an indexed picture converted to RGB): every pixel of that colour,
// opaque ones too, reads as transparent.
void save_rgb_keyed(const std::string& path, const kit::PngImage& img, const std::array<std::uint8_t, 4>& key) {
  FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr) << path;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(out);
    FAIL() << "libpng could not write " << path;
  }
  png_init_io(png, out);
  png_set_IHDR(png, info, static_cast<png_uint_32>(img.width), static_cast<png_uint_32>(img.height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color_16 colour{};
  colour.red = key[0];
  colour.green = key[1];
  colour.blue = key[2];
  png_set_tRNS(png, info, nullptr, 0, &colour);
  png_write_info(png, info);
  std::vector<png_byte> row(static_cast<std::size_t>(img.width) * 3);
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < img.width; ++x) {
      const auto& e = img.palette[img.indices[static_cast<std::size_t>(y) * img.width + x]];
      std::copy_n(e.begin(), 3, row.begin() + 3 * x);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(out);
}

void save_form(const std::string& path, const kit::PngImage& img, Form form) {
  const bool clear0 = !img.palette.empty() && img.palette[0][3] == 0;
  auto write = [&](const std::vector<std::array<std::uint8_t, 4>>& palette, const std::vector<std::uint8_t>& indices) {
    std::vector<std::uint8_t> table(1024, 0);
    for (std::size_t i = 0; i < palette.size(); ++i) {
      table[4 * i] = palette[i][2];
      table[4 * i + 1] = palette[i][1];
      table[4 * i + 2] = palette[i][0];
    }
    PngAt png(path, kit::PngShape{img.width, img.height, false, table.data(), palette[0][3] == 0, static_cast<int>(palette.size()), 8});
    for (int y = 0; y < img.height; ++y) png.write_row(indices.data() + static_cast<std::size_t>(y) * img.width);
    png.finish();
  };
  std::vector<std::array<std::uint8_t, 4>> palette = img.palette;
  std::vector<std::uint8_t> indices = img.indices;
  switch (form) {
    case Form::Reordered: {
      // The colours used, most used first (the transparent one stays first).
      std::map<int, long> count;
      for (std::uint8_t i : img.indices) ++count[i];
      std::vector<int> order;
      for (const auto& [i, n] : count) {
        if (!(clear0 && i == 0)) order.push_back(i);
      }
      std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return count[a] > count[b]; });
      if (clear0) order.insert(order.begin(), 0);
      std::vector<std::uint8_t> to(256, 0);
      palette.clear();
      for (std::size_t k = 0; k < order.size(); ++k) {
        to[static_cast<std::size_t>(order[k])] = static_cast<std::uint8_t>(k);
        palette.push_back(img.palette[static_cast<std::size_t>(order[k])]);
      }
      palette.push_back({255, 255, 255, 255});
      for (std::uint8_t& i : indices) i = to[i];
      write(palette, indices);
      return;
    }
    case Form::Lengthened:
      while (palette.size() < 256) palette.push_back({255, 255, 255, 255});
      write(palette, indices);
      return;
    case Form::NoTransparency:
    case Form::BlackBackground:
      palette[0][3] = 255;
      if (form == Form::BlackBackground) palette[0] = {0, 0, 0, 255};
      write(palette, indices);
      return;
    case Form::RgbColourKey:
      save_rgb_keyed(path, img, img.palette[0]);
      return;
    case Form::Rgb:
    case Form::Rgba: {
      std::vector<std::uint8_t> rgba = as_rgba(img);
      for (std::size_t p = 0; form == Form::Rgb && p < indices.size(); ++p) rgba[4 * p + 3] = 255;
      save_rgba(path, img.width, img.height, rgba);
      return;
    }
  }
}

// Every form, unedited, gives the file back byte for byte; edited (a pixel
// of the part below, one of the mirrored top part in bank 1, one made
// transparent), it comes back exactly as drawn, read by colour.
TEST(Import, EditorsPalettesAreReadByColour) {
  const std::pair<Form, const char*> forms[] = {
      {Form::Reordered, "reordered and cut, an unused entry added"},
      {Form::Lengthened, "lengthened with unused entries"},
      {Form::NoTransparency, "transparency dropped"},
      {Form::BlackBackground, "transparency dropped, transparent pixels black"},
      {Form::Rgb, "RGB without alpha"},
      {Form::Rgba, "RGBA"},
      {Form::RgbColourKey, "RGB with a colour key that an opaque colour shares"},
  };
  for (const auto& [form, name] : forms) {
    for (const bool edited_form : {false, true}) {
      const std::string what = std::string(name) + (edited_form ? ", edited" : ", unedited");
      // Colour 17 (value 1 in bank 1, where part B draws) is colour 0's.
      Export e("D_PLBARO", portrait_fixture({kLayered}, {}, false, {{0, 17}}));
      const auto original = pictures_of(e);
      ASSERT_NE(std::find(original.at("plbar000.png").begin(), original.at("plbar000.png").end(), 17), original.at("plbar000.png").end());
      auto edited = original;
      for (const std::string& file : e.files()) {
        kit::PngImage img = kit::read_png_file(e.png(file));
        if (edited_form && file == "plbar000.png") {
          for (const Px& p : std::vector<Px>{{60 + 2, 16 + 3, 7}, {60 + 12, 16 + 9, 16 + 15}, {60 + 9, 16 + 9, 0}}) {
            img.indices[static_cast<std::size_t>(p.y) * img.width + p.x] = static_cast<std::uint8_t>(p.index);
          }
          edited[file] = img.indices;
        }
        save_form(e.png(file), img, form);
      }
      const std::string g = e.dir.file("G.CVT");
      const Kit r = e.import(g);
      ASSERT_EQ(r.code, 0) << what << ": " << r.err;
      if (!edited_form) {
        EXPECT_EQ(test::read_file(g), test::read_file(e.data)) << what;
        EXPECT_TRUE(e.report()["edited"].empty()) << what;
        continue;
      }
      EXPECT_EQ(e.report()["edited"], json::array({"plbar000.png"})) << what;
      expect_import_shows(e, g, original, edited, what);
    }
  }
}

// A page saved by an editor that changed its palette is read by colour too:
// reordered, lengthened, without its transparency (value 0 then shows its
// colour opaque, or the editor's black), RGB or RGBA. Unedited, each gives
// the file back byte for byte; one value changed in it comes back as drawn.
TEST(Import, EditorsPagesAreReadByColour) {
  const std::pair<Form, const char*> forms[] = {
      {Form::Reordered, "reordered and cut"},          {Form::Lengthened, "lengthened"},
      {Form::NoTransparency, "transparency dropped"}, {Form::BlackBackground, "transparency dropped, value 0 black"},
      {Form::Rgb, "RGB without alpha"},               {Form::Rgba, "RGBA"},
  };
  for (const auto& [form, name] : forms) {
    for (const bool edited_form : {false, true}) {
      const std::string what = std::string(name) + (edited_form ? ", edited" : ", unedited");
      Export e("D_ENDBAR", test::sample(cel::find_kind("D_ENDBAR")), {"--pages"});
      const std::string file = "pages/page000.png";
      kit::PngImage img = kit::read_png_file(e.png(file));
      ASSERT_EQ(img.indices[0], 0) << what << ": the page has value 0";
      std::size_t at = 0;
      while (at < img.indices.size() && img.indices[at] == 0) ++at;
      ASSERT_LT(at, img.indices.size()) << what;
      const auto to = static_cast<std::uint8_t>(img.indices[at] % 15 + 1);
      if (edited_form) img.indices[at] = to;
      const std::vector<std::uint8_t> edited_page = img.indices;
      save_form(e.png(file), img, form);
      const std::string g = e.dir.file("G.CVT");
      const Kit r = e.import(g);
      ASSERT_EQ(r.code, 0) << what << ": " << r.err;
      if (!edited_form) {
        EXPECT_EQ(test::read_file(g), test::read_file(e.data)) << what;
        EXPECT_TRUE(e.report()["edited"].empty()) << what;
        continue;
      }
      EXPECT_EQ(e.report()["edited"], json::array({file})) << what;
      Export again("D_ENDBAR", test::read_file(g), {"--pages"});
      EXPECT_EQ(kit::read_png_file(again.png(file)).indices, edited_page) << what;
    }
  }
  // RGB with value 0's colour as its colour key (Pillow's RGB of an indexed
  // page), where value 5 has that colour too: its pixels stay 5.
  Export e("D_PLBARO", portrait_fixture({kLayered}, {}, false, {{0, 5}}), {"--pages"});
  const std::string file = "pages/page000.png";
  const kit::PngImage img = kit::read_png_file(e.png(file));
  ASSERT_NE(std::find(img.indices.begin(), img.indices.end(), 5), img.indices.end());
  ASSERT_EQ(img.palette[5], (std::array<std::uint8_t, 4>{img.palette[0][0], img.palette[0][1], img.palette[0][2], 255}));
  save_form(e.png(file), img, Form::RgbColourKey);
  const std::string g = e.dir.file("G.CVT");
  const Kit r = e.import(g);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(test::read_file(g), test::read_file(e.data)) << "a colour key that an opaque value shares";
  EXPECT_TRUE(e.report()["edited"].empty());
}

// A program found on PATH that answers `args` with exit code 0 and
// `expect` in its output, or empty when there is none (or only something
// else by that name). Several can share a name (python3 without Pillow in
// one folder, with it in another): the first that answers is taken.
std::string find_program(const std::string& name, const std::vector<std::string>& args, const std::string& expect) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string program = dir + "/" + name;
    if (dir.empty() || access(program.c_str(), X_OK) != 0) continue;
    const test::Run v = test::run_program_in(program, dir, args, 20);
    if (v.code == 0 && (v.out + v.err).find(expect) != std::string::npos) return program;
  }
  return "";
}

// Pillow's way of saving, given a mode (P keeps the picture indexed, RGB and
// RGBA convert it as an editor does on opening), for each file named after
// the edits: EDITS MODE FILE..., EDITS a list of FILE,x,y,index,r,g,b,a; an
// edit of alpha 0 in RGB paints the transparency's colour key.
constexpr const char* kPillowSave = R"(import sys
from PIL import Image
edits, mode = sys.argv[1], sys.argv[2]
for f in sys.argv[3:]:
    im = Image.open(f)
    im.load()
    if mode != 'P':
        im = im.convert(mode)
    for e in edits.split(';'):
        if not e.startswith(f + ','):
            continue
        x, y, i, r, g, b, a = map(int, e[len(f) + 1:].split(','))
        if mode == 'P':
            im.putpixel((x, y), i)
        elif mode == 'RGBA':
            im.putpixel((x, y), (r, g, b, a))
        else:
            im.putpixel((x, y), (r, g, b) if a else im.info['transparency'])
    im.save(f)
)";

// One pixel drawn: its index and the colour that index shows.
struct Drawn {
  std::string file;
  int x, y, index;
  std::array<std::uint8_t, 4> rgba;
};

// How a tool saves the pictures of an export folder: each file re-saved,
// the drawn pixels painted as that tool paints them.
struct Tool {
  const char* name;
  std::string program;  // empty: not installed, the case is skipped
  std::function<void(const std::string& program, const std::string& folder, const std::vector<std::string>& files,
                     const std::vector<Drawn>& drawn)>
      save;
};

void run_tool(const std::string& program, const std::string& folder, const std::vector<std::string>& args) {
  const test::Run r = test::run_program_in(program, folder, args, 120);
  ASSERT_EQ(r.code, 0) << program << ": " << r.err;
}

std::string hex_of(const std::array<std::uint8_t, 4>& c) {
  char s[8];
  std::snprintf(s, sizeof s, "#%02x%02x%02x", c[0], c[1], c[2]);
  return s;
}

// ImageMagick's convert, as it is (`out` the file), as PNG8: or with
// -type Palette (which drops the transparency); drawn pixels with -draw.
Tool imagemagick_form(const char* name, const std::string& convert, const std::vector<std::string>& way) {
  return {name, convert,
          [way](const std::string& program, const std::string& folder, const std::vector<std::string>& files, const std::vector<Drawn>& drawn) {
            for (const std::string& file : files) {
              std::vector<std::string> args = {file};
              for (const Drawn& d : drawn) {
                if (d.file != file) continue;
                const std::string at = std::to_string(d.x) + "," + std::to_string(d.y);
                if (d.rgba[3] == 0) {
                  args.insert(args.end(), {"-fill", "none", "-draw", "color " + at + " point"});
                } else {
                  args.insert(args.end(), {"-fill", hex_of(d.rgba), "-draw", "point " + at});
                }
              }
              if (!way.empty() && way[0] == "PNG8:") {
                args.push_back("PNG8:" + file);
              } else {
                args.insert(args.end(), way.begin(), way.end());
                args.push_back(file);
              }
              run_tool(program, folder, args);
            }
          }};
}

Tool pillow_form(const char* name, const std::string& python, const std::string& mode) {
  return {name, python,
          [mode](const std::string& program, const std::string& folder, const std::vector<std::string>& files, const std::vector<Drawn>& drawn) {
            std::string edits;
            for (const Drawn& d : drawn) {
              edits += (edits.empty() ? "" : ";") + d.file + "," + std::to_string(d.x) + "," + std::to_string(d.y) + "," +
                       std::to_string(d.index) + "," + std::to_string(d.rgba[0]) + "," + std::to_string(d.rgba[1]) + "," +
                       std::to_string(d.rgba[2]) + "," + std::to_string(d.rgba[3]);
            }
            std::vector<std::string> args = {"-c", kPillowSave, edits, mode};
            args.insert(args.end(), files.begin(), files.end());
            run_tool(program, folder, args);
          }};
}

// An optimiser run over every file, the drawn pixels first painted into the
// indices (as the editor it follows saved them).
Tool optimiser_form(const char* name, const std::string& program_found, bool in_and_out) {
  return {name, program_found,
          [in_and_out](const std::string& program, const std::string& folder, const std::vector<std::string>& files,
                       const std::vector<Drawn>& drawn) {
            for (const std::string& file : files) {
              const std::string path = folder + "/" + file;
              kit::PngImage img = kit::read_png_file(path);
              bool changed = false;
              for (const Drawn& d : drawn) {
                if (d.file != file) continue;
                img.indices[static_cast<std::size_t>(d.y) * img.width + d.x] = static_cast<std::uint8_t>(d.index);
                changed = true;
              }
              if (changed) save_indexed(path, img);
              if (in_and_out) {
                // pngcrush -ow names its temporary file in the working folder; a name of our own beside the file instead
                run_tool(program, folder, {"-q", file, file + ".crushed"});
                fs::rename(path + ".crushed", path);
              } else {
                run_tool(program, folder, {"-quiet", file});
              }
            }
          }};
}

std::vector<Tool> editors() {
  const std::string convert = find_program("convert", {"-version"}, "ImageMagick");
  const std::string python = find_program("python3", {"-c", "import PIL; print('Pillow', PIL.__version__)"}, "Pillow");
  const std::string optipng = find_program("optipng", {"-version"}, "OptiPNG");
  const std::string pngcrush = find_program("pngcrush", {"-version"}, "pngcrush");
  return {
      imagemagick_form("ImageMagick, as it is", convert, {}),
      imagemagick_form("ImageMagick, PNG8:", convert, {"PNG8:"}),
      imagemagick_form("ImageMagick, -type Palette", convert, {"-type", "Palette"}),
      pillow_form("Pillow, indexed", python, "P"),
      pillow_form("Pillow, RGB", python, "RGB"),
      pillow_form("Pillow, RGBA", python, "RGBA"),
      optimiser_form("optipng", optipng, false),
      optimiser_form("pngcrush", pngcrush, true),
  };
}

// Every picture and page of an export saved again by the tools modders use,
// each as it is commonly run: unedited, each gives the file back byte for
// byte; a pixel edit drawn with it (a pixel of the part below, one of the
// mirrored top part in bank 1, one made transparent) comes back as drawn and
// changes no other picture. A tool that is not installed is skipped (the
// same palette forms are built by EditorsPalettesAreReadByColour).
TEST(Import, EditorsResavesComeBackAsTheyWere) {
  std::vector<std::string> missing;
  for (const Tool& tool : editors()) {
    if (tool.program.empty()) {
      missing.push_back(tool.name);
      continue;
    }
    for (const char* kind : {"D_PLBARO", "D_ENDBAR", "D_OPTION", "Z_BACK01"}) {
      const std::string what = std::string(tool.name) + ", " + kind;
      Export e(kind, cels::sample_file(cel::find_kind(kind)), {"--pages"});
      std::vector<std::string> files = e.files();
      for (const json& p : e.manifest["pages"]) files.push_back(p["file"]);
      tool.save(tool.program, e.folder, files, {});
      if (HasFatalFailure()) return;
      const std::string g = e.dir.file("G.CVT");
      const Kit r = e.import(g);
      ASSERT_EQ(r.code, 0) << what << ": " << r.err;
      EXPECT_EQ(test::read_file(g), test::read_file(e.data)) << what;
      EXPECT_TRUE(e.report()["edited"].empty()) << what;
    }
    const std::string what = std::string(tool.name) + ", edited";
    Export e("D_PLBARO", portrait_fixture({kLayered}), {"--pages"});
    const auto original = pictures_of(e);
    auto edited = original;
    const std::string file = "plbar000.png";
    const kit::PngImage img = kit::read_png_file(e.png(file));
    std::vector<Drawn> drawn;
    for (const Px& p : std::vector<Px>{{60 + 2, 16 + 3, 7}, {60 + 12, 16 + 9, 16 + 15}, {60 + 9, 16 + 9, 0}}) {
      const std::size_t at = static_cast<std::size_t>(p.y) * img.width + p.x;
      ASSERT_NE(img.indices[at], p.index) << what;
      drawn.push_back({file, p.x, p.y, p.index, img.palette[static_cast<std::size_t>(p.index)]});
      edited[file][at] = static_cast<std::uint8_t>(p.index);
    }
    std::vector<std::string> files = e.files();
    for (const json& p : e.manifest["pages"]) files.push_back(p["file"]);
    tool.save(tool.program, e.folder, files, drawn);
    if (HasFatalFailure()) return;
    const std::string g = e.dir.file("G.CVT");
    const Kit r = e.import(g);
    ASSERT_EQ(r.code, 0) << what << ": " << r.err;
    EXPECT_EQ(e.report()["edited"], json::array({file})) << what;
    EXPECT_EQ(e.report()["changed"], json::array({"pages/page000.png"})) << what << ": the page under the edit, no other picture";
    expect_import_shows(e, g, original, edited, what);
  }
  if (!missing.empty()) {
    std::string names;
    for (const std::string& n : missing) names += (names.empty() ? "" : ", ") + n;
    GTEST_SKIP() << "not installed: " << names;
  }
}

// A colour edit is taken where the palette keeps the export's order: an
// entry changed in a palette an editor lengthened with unused entries
// edits its colour word, an unused entry changed there edits nothing.
TEST(Import, AColourEditInALengthenedPaletteEditsItsWordAndUnusedEntriesAreIgnored) {
  Export e("D_PLBARO", portrait_fixture({kLayered}), {"--compact"});
  const std::string file = "plbar000.png";
  const kit::PngImage img = kit::read_png_file(e.png(file));
  ASSERT_LT(img.palette.size(), 200u);
  std::size_t first = 0;
  while (img.indices[first] == 0) ++first;
  const std::uint8_t entry = img.indices[first];
  kit::PngImage saved = img;
  while (saved.palette.size() < 240) saved.palette.push_back({255, 255, 255, 255});
  saved.palette[230] = {8, 16, 24, 255};
  const std::string g = e.dir.file("G.CVT");
  save_indexed(e.png(file), saved);
  Kit r = e.import(g);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(test::read_file(g), test::read_file(e.data));
  EXPECT_TRUE(e.report()["edited"].empty());

  saved.palette[entry] = {248, 0, 8, 255};
  save_indexed(e.png(file), saved);
  r = e.import(g);
  ASSERT_EQ(r.code, 0) << r.err;
  const json rep = e.report();
  EXPECT_EQ(rep["edited"], json::array({file}));
  ASSERT_EQ(rep["ranges"].size(), 1u);
  EXPECT_EQ(rep["ranges"][0]["item"], "colour words");
  const kit::PngImage again = kit::read_png_file(Export("D_PLBARO", test::read_file(g)).png(file));
  EXPECT_EQ(again.indices, img.indices);
  EXPECT_EQ(again.palette[entry], (std::array<std::uint8_t, 4>{248, 0, 8, 255}));
}

// An editor paints a colour with the first index that has it: in bank 0,
// where the part that covers the pixel draws from bank 1. The index of the
// same colour that the part can draw is taken.
TEST(Import, AnIndexThePartCannotDrawTakesOneOfTheSameColourThatItCan) {
  std::vector<std::pair<int, int>> bank1_repeats_bank0;
  for (int i = 1; i < 16; ++i) bank1_repeats_bank0.push_back({i, 16 + i});
  Export e("D_PLBARO", portrait_fixture({kLayered}, {}, false, bank1_repeats_bank0));
  const auto original = pictures_of(e);
  auto edited = original;
  const Px top{60 + 12, 16 + 9, 16 + 5};  // part B, bank 1
  edit(e, "plbar000.png", [&](kit::PngImage& img) {
    const std::size_t p = static_cast<std::size_t>(top.y) * img.width + top.x;
    ASSERT_EQ(img.palette[5], img.palette[16 + 5]);
    img.indices[p] = 5;  // the first index of the colour
    edited["plbar000.png"] = img.indices;
    edited["plbar000.png"][p] = static_cast<std::uint8_t>(top.index);
  });
  const std::string g = e.dir.file("G.CVT");
  const Kit r = e.import(g);
  ASSERT_EQ(r.code, 0) << r.err;
  expect_import_shows(e, g, original, edited, "first index of a colour");
}

// ---------------------------------------------------------------- palettes

// A changed PLTE entry edits the colour word it was read from: every picture
// that uses that word changes (and is listed), the indices stay.
TEST(Import, PaletteEntriesEditTheirColourWords) {
  struct Case {
    const char* kind;
    int picture;
    std::uint32_t rgb;  // the new colour of the entry of pixel (0, 0) or, in a sprite, of its first opaque pixel
    std::vector<std::string> options;
    std::uint32_t shown;  // what the new file shows
    bool others_change;   // the other pictures share the palette
    std::string refusal;  // part of the message, or empty
  };
  const Case cases[] = {
      {"Z_BACK01", 0, 0xF80008, {}, 0xF80008, false, ""},
      {"D_PLBARO", 0, 0x00F8F8, {}, 0x00F8F8, true, ""},
      {"D_ENDBAR", -1, 0x102030, {}, 0x102030, false, ""},
      {"Z_BACK01", 0, 0xF90000, {}, 0, false,
       "z_back01.png colour 16 is #f90000: colours are stored with 5 bits per channel, so each channel must be a multiple of 8"},
      {"Z_BACK01", 0, 0xF90003, {"--round-colours"}, 0xF80000, false, ""},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.kind) + " " + c.refusal;
    Export e(c.kind, test::sample(cel::find_kind(c.kind)));
    const auto original = pictures_of(e);
    const std::vector<std::string> files = e.files();
    const std::string file = files[c.picture < 0 ? files.size() - 1 : static_cast<std::size_t>(c.picture)];
    std::uint8_t entry = 0;
    edit(e, file, [&](kit::PngImage& img) {
      std::size_t p = 0;
      while (img.palette[0][3] == 0 && img.indices[p] == 0) ++p;  // a sprite frame: its first opaque pixel
      entry = img.indices[p];
      img.palette[entry] = {static_cast<std::uint8_t>(c.rgb >> 16), static_cast<std::uint8_t>(c.rgb >> 8),
                            static_cast<std::uint8_t>(c.rgb), img.palette[entry][3]};
    });
    const std::string g = e.dir.file("G.CVT");
    const Kit r = e.import(g, c.options);
    if (!c.refusal.empty()) {
      EXPECT_EQ(r.code, 1) << what;
      EXPECT_NE(r.err.find(c.refusal), std::string::npos) << what << ": " << r.err;
      EXPECT_FALSE(fs::exists(g)) << what;
      continue;
    }
    ASSERT_EQ(r.code, 0) << what << ": " << r.err;
    const json rep = e.report();
    ASSERT_EQ(rep["ranges"].size(), 1u) << what;
    EXPECT_EQ(rep["ranges"][0]["item"], "colour words") << what;
    EXPECT_LE(rep["ranges"][0]["size"].get<int>(), 2) << what;
    EXPECT_EQ(rep["edited"], json::array({file})) << what;
    EXPECT_EQ(rep["changed"].size(), c.others_change ? files.size() - 1 : 0u) << what;
    Export again(c.kind, test::read_file(g));
    const kit::PngImage img = kit::read_png_file(again.png(file));
    const auto& col = img.palette[entry];
    EXPECT_EQ((std::uint32_t{col[0]} << 16) | (std::uint32_t{col[1]} << 8) | col[2], c.shown) << what;
    EXPECT_EQ(pictures_of(again), original) << what << ": the indices stay";
  }
}

// A colour word that is also read as the file's structure (the marker group
// an option or ending palette begins with, a stop group) is refused by name.
TEST(Import, AColourThatIsPartOfTheLayoutIsRefusedByName) {
  struct Case {
    const char* kind;
    int picture;
    int entry;
    std::array<std::uint8_t, 3> rgb;
  };
  const Case cases[] = {
      {"D_OPTION", 0, 0, {8, 8, 8}},
      {"D_ENDBAR", 0, 0, {8, 8, 8}},
  };
  for (const Case& c : cases) {
    Export e(c.kind, cels::sample_file(cel::find_kind(c.kind)));
    const std::vector<std::string> files = e.files();
    const std::string file = files[c.picture < 0 ? files.size() - 1 : static_cast<std::size_t>(c.picture)];
    edit(e, file, [&](kit::PngImage& img) {
      auto& entry = img.palette[static_cast<std::size_t>(c.entry)];
      entry = {c.rgb[0], c.rgb[1], c.rgb[2], entry[3]};
    });
    const Kit r = e.import(e.dir.file("G.CVT"));
    EXPECT_EQ(r.code, 1) << c.kind << " " << file;
    EXPECT_NE(r.err.find(file + ": colour " + std::to_string(c.entry) + " of this picture is part of the file's layout and cannot change"),
              std::string::npos)
        << c.kind << " " << file << ": " << r.err;
    EXPECT_EQ(r.err.find("would not convert"), std::string::npos) << r.err;
  }
}

TEST(Import, AColourTheConverterFillsItselfIsRefused) {
  // Command-menu section pictures have colours 64-255 cleared to 0.
  Export e("D_SELCOM", test::sample(cel::find_kind("D_SELCOM")));
  edit(e, "d_sel000.png", [](kit::PngImage& img) { img.palette[200] = {8, 8, 8, 255}; });
  const Kit r = e.import(e.dir.file("G.CVT"));
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("d_sel000.png colour 200: this colour comes from no colour word of the file"), std::string::npos) << r.err;
}

// A picture gone from the folder (saved under another name, or as JPEG) is
// no edit, but is told by name; --strict refuses the import.
TEST(Import, AMissingPictureIsAWarningAndStrictRefusesIt) {
  Export e("D_PLBARO", portrait_fixture({kLayered, {{0, 0, 0, 0x00, 16, 16, 0}}}), {"--pages"});
  fs::rename(e.png("plbar001.png"), e.png("plbar001.jpg"));
  fs::remove(e.png("pages/page000.png"));
  const std::string g = e.dir.file("G.CVT");
  const Kit r = e.import(g);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("celkit: warning: plbar001.png is not in the folder, but plbar001.jpg is: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("celkit: warning: pages/page000.png is not in the folder"), std::string::npos) << r.err;
  EXPECT_EQ(test::read_file(g), test::read_file(e.data));
  fs::remove(g);
  const Kit s = e.import(g, {"--strict"});
  EXPECT_EQ(s.code, 1);
  EXPECT_NE(s.err.find("import refused: 2 pictures of the manifest are not in the folder, and 1 picture file of the folder is "
                       "not read (--strict): plbar001.png, pages/page000.png, plbar001.jpg"),
            std::string::npos)
      << s.err;
  EXPECT_FALSE(fs::exists(g));
}

// A BMP export imports too: unedited it gives the file back byte for byte,
// one pixel changed in the BMP comes back as drawn, and so does the same
// BMP saved again by ImageMagick as an editor's 8-bit BMP (when installed).
TEST(Import, BmpExportsRoundTrip) {
  const Px pixel{60 + 2, 16 + 3, 7};
  const std::string convert = find_program("convert", {"-version"}, "ImageMagick");
  for (const bool resaved : {false, true}) {
    if (resaved && convert.empty()) continue;
    Export e("D_PLBARO", portrait_fixture({kLayered}), {"--format", "bmp"});
    Export as_png("D_PLBARO", test::read_file(e.data));
    const auto original = pictures_of(as_png);
    const std::string g = e.dir.file("G.CVT");
    ASSERT_EQ(e.import(g).code, 0);
    EXPECT_EQ(test::read_file(g), test::read_file(e.data));
    const std::string bmp = e.folder + "/plbar000.bmp";
    Bytes b = test::read_file(bmp);
    const std::size_t at = 1078 + static_cast<std::size_t>(240 - 1 - pixel.y) * 256 + pixel.x;
    ASSERT_LT(at, b.size());
    b[at] = static_cast<std::uint8_t>(pixel.index);
    {
      std::ofstream out(bmp, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    if (resaved) {
      for (const std::string& file : e.files()) {
        const test::Run r = test::run_program_in(convert, e.folder, {file, "-type", "Palette", "-compress", "none", "BMP3:" + file}, 60);
        ASSERT_EQ(r.code, 0) << r.err;
      }
    }
    auto edited = original;
    edited["plbar000.png"][static_cast<std::size_t>(pixel.y) * 256 + pixel.x] = static_cast<std::uint8_t>(pixel.index);
    const Kit r = e.import(g);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(e.report()["edited"], json::array({"plbar000.bmp"}));
    const auto now = pictures_of(Export("D_PLBARO", test::read_file(g)));
    EXPECT_EQ(now, edited) << (resaved ? "saved again by ImageMagick" : "as exported");
  }
}

// ---------------------------------------------------------------- names

// An option screen of `count` pictures, each one frame of one 2 x 2 part:
// three frame records from three places of page 0 (all of it nibbles 1),
// the first shown by every entry of the list but those of pictures 1000,
// 1700 and 4900, which show the second and third (so an edit of one of
// those is an edit of that picture alone).
Bytes many_frames(int count) {
  celb::OptionFile f = test::option_fixture();
  f.frames.frames.clear();
  for (std::uint8_t cell : {0x00, 0x55, 0xAA}) f.frames.frames.push_back(celb::Frame{{celb::Part{0, 0, 0, cell, 2, 2, 0}}});
  f.frames.frames_at = 16;
  const std::uint16_t record = 12 + 12;
  Bytes list;
  for (int n = 0; n < count; ++n) {
    celb::put16(list, static_cast<std::uint16_t>(16 + (n == 1000 ? record : n == 1700 || n == 4900 ? 2 * record : 0)));
    celb::put16(list, 0);
  }
  celb::put16(list, 0);  // the end of the list
  celb::put16(list, 0);
  f.frames.tail = list;
  // Groups passed over before the marker: bytes of the file, so that the
  // manifest of this many pictures stays within what import reads for a
  // file of its size.
  f.groups_before_marker.assign(20000, celb::Group{1, 1, 1, 1});
  Bytes file = celb::option_file(f);
  // The list of the tail is the one read.
  celb::at(file, 12).put16(static_cast<std::uint16_t>(celb::desc_block(f.frames).size() - list.size()));
  return file;
}

// The names of an export of 5000 pictures: numbers from 1000 on in four
// digits, every name of the tree one that Windows takes (letters, digits,
// '_', '-', '.') and none two that differ only by case (as the older form's
// "d_optA00" and "d_opta00" for 1700 and 4900 did). Its unchanged import
// gives the file back; an export in the older form, whose pictures from
// 1000 on were named with the first digit past '9' ("d_opt:00.png"),
// imports too, with its edit where it was made; a manifest naming one
// picture in both forms is refused.
TEST(Import, PicturesPast999HaveNamesEverySystemTakesAndOlderNamesStillImport) {
  constexpr int kCount = 5000;
  Export e("D_OPTION", many_frames(kCount), {"--sheet", "--html", "--no-sync"});
  const std::vector<std::string> files = e.files();
  ASSERT_EQ(files.size(), static_cast<std::size_t>(kCount));
  const std::pair<int, const char*> named[] = {{0, "d_opt000.png"},     {999, "d_opt999.png"},   {1000, "d_opt1000.png"},
                                               {1099, "d_opt1099.png"}, {1100, "d_opt1100.png"}, {1700, "d_opt1700.png"},
                                               {4900, "d_opt4900.png"}, {4999, "d_opt4999.png"}};
  for (const auto& [n, name] : named) EXPECT_EQ(files[static_cast<std::size_t>(n)], name);

  const std::map<std::string, Bytes> all = test::tree(e.dir.file("out"));
  ASSERT_GT(all.size(), static_cast<std::size_t>(kCount));
  std::map<std::string, std::string> by_lower;
  for (const auto& [path, bytes] : all) {
    EXPECT_EQ(path.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-./"), std::string::npos)
        << path;
    const auto [at, fresh] = by_lower.emplace(cel::ascii_lower(path), path);
    EXPECT_TRUE(fresh) << path << " and " << at->second << " differ only by case";
  }

  const std::string g = e.dir.file("G.CVT");
  const Kit same = e.import(g);
  ASSERT_EQ(same.code, 0) << same.err;
  EXPECT_EQ(test::read_file(g), test::read_file(e.data));
  fs::remove(g);

  // The older form of the same export, picture 1000 edited.
  const std::string folder = e.folder;
  const std::map<std::string, std::string> older = {
      {"d_opt1000.png", "d_opt:00.png"}, {"d_opt1700.png", "d_optA00.png"}, {"d_opt4900.png", "d_opta00.png"}};
  json m = e.manifest;
  for (json& p : m["pictures"]) {
    const auto it = older.find(p["file"].get<std::string>());
    if (it != older.end()) p["file"] = it->second;
  }
  for (const auto& [now, then] : older) fs::rename(folder + "/" + now, folder + "/" + then);
  const std::string manifest = folder + "/D_OPTION.json";
  std::ofstream(manifest, std::ios::trunc) << m.dump(2);
  // The sheet's atlas names its frames by the pictures' files too.
  const std::string atlas_file = folder + "/D_OPTION_sheet.json";
  json atlas = read_json(atlas_file);
  for (const auto& [now, then] : older) {
    const std::string from = fs::path(now).stem().string(), to = fs::path(then).stem().string();
    ASSERT_TRUE(atlas["frames"].contains(from)) << from;
    atlas["frames"][to] = atlas["frames"][from];
    atlas["frames"].erase(from);
    for (auto& [name, frames] : atlas["animations"].items()) {
      for (json& f : frames) {
        if (f == from) f = to;
      }
    }
  }
  std::ofstream(atlas_file, std::ios::trunc) << atlas.dump(2);
  kit::PngImage img = kit::read_png_file(folder + "/d_opt:00.png");
  const std::vector<std::uint8_t> before = img.indices;
  const auto shown = std::find_if(img.indices.begin(), img.indices.end(), [](std::uint8_t i) { return i != 0; });
  ASSERT_NE(shown, img.indices.end());
  *shown = static_cast<std::uint8_t>(*shown + 1);  // colour 2 of the part's bank for colour 1
  save_indexed(folder + "/d_opt:00.png", img);
  const Kit r = e.import(g, {"--layout", "reflow"});  // the page's cell block has no spare byte
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(e.report()["edited"], json::array({"d_opt:00.png"}));
  // G's pictures, in order, as the converter draws them.
  const test::Conversion again = test::convert_in_process(test::kOption, test::read_file(g));
  ASSERT_TRUE(again.ok) << again.message;
  ASSERT_EQ(again.order.size(), static_cast<std::size_t>(kCount));
  for (int n : {999, 1000, 1001, 1700, 4900}) {
    const std::string& name = again.order[static_cast<std::size_t>(n)];
    EXPECT_EQ(test::parse_bmp(again.files.at(name)).pixels, n == 1000 ? img.indices : before) << name;
  }
  fs::remove(g);

  // Picture 1700 named in both forms.
  fs::copy_file(folder + "/d_optA00.png", folder + "/d_opt1700.png");
  m["pictures"].push_back(m["pictures"][1700]);
  m["pictures"].back()["file"] = "d_opt1700.png";
  std::ofstream(manifest, std::ios::trunc) << m.dump(2);
  const Kit twice = e.import(g);
  EXPECT_EQ(twice.code, 1);
  EXPECT_NE(twice.err.find("names one picture twice (d_optA00.png, d_opt1700.png)"), std::string::npos) << twice.err;
  EXPECT_FALSE(fs::exists(g));
}

// ---------------------------------------------------------------- refusals

TEST(Import, RefusalsWriteNothingAndSayWhy) {
  struct Case {
    const char* name;
    std::function<void(Export&)> change;  // edits the export
    std::vector<std::string> options;
    std::string message;  // part of the message
    bool reported = true;  // a refusal of the edits, written to the report too
  };
  auto set_px = [](Export& e, const std::string& file, std::vector<Px> pixels) {
    edit(e, file, [&](kit::PngImage& img) {
      for (const Px& p : pixels) img.indices[static_cast<std::size_t>(p.y) * img.width + p.x] = static_cast<std::uint8_t>(p.index);
    });
  };
  const Case cases[] = {
      {"an index no covering part can draw",
       [&](Export& e) { set_px(e, "plbar000.png", {{60 + 2, 16 + 3, 16 + 4}}); }, {},
       "import refused: plbar000.png (62, 19): index 20 cannot be drawn there; the page pixels laid on it can show 1-15 (part 0, "
       "sub-palette 0: indices 1-15); draw one of those, or use --nearest to take the nearest of their colours"},
      {"an opaque pixel where no part covers", [&](Export& e) { set_px(e, "plbar000.png", {{3, 200, 7}}); }, {},
       "import refused: plbar000.png (3, 200): no part covers this pixel, so it can only stay transparent (index 0)"},
      {"an odd-width part's undrawn column", [&](Export& e) { set_px(e, "plbar000.png", {{60 + 46, 16 + 2, 7}}); }, {},
       "import refused: plbar000.png (106, 18): no part covers this pixel"},
      {"one page pixel given two values",
       [&](Export& e) {
         set_px(e, "plbar000.png", {{60 + 5, 16 + 6, 11}});
         set_px(e, "plbar001.png", {{60 + 5, 16 + 6, 12}});
       },
       {}, "one page pixel (output byte 386 of the cell block at 66088, high half) is given two values: 11 for plbar000.png (65, 22) "
           "(part 0, sub-palette 0: indices 1-15) and 12 for plbar001.png (65, 22) (part 0, sub-palette 0: indices 1-15); give both the "
           "same value, or export with --pages and edit pages/page000.png (5, 6) instead"},
      {"a shared page pixel edited in one picture", [&](Export& e) { set_px(e, "plbar000.png", {{60 + 5, 16 + 6, 11}}); }, {},
       "import refused: plbar000.png (65, 22) (part 0, sub-palette 0: indices 1-15): the page pixel edited here is also shown where "
       "it was not edited: plbar001.png (65, 22) would change from 6 to 11; make the same edit there too, export with --pages and "
       "edit pages/page000.png (5, 6) instead, or use --propagate to let every picture that shows it change"},
      {"a changed picture size",
       [&](Export& e) {
         kit::PngImage img = kit::read_png_file(e.png("plbar000.png"));
         img.height -= 1;
         img.indices.resize(static_cast<std::size_t>(img.width) * img.height);
         save_indexed(e.png("plbar000.png"), img);
       },
       {}, "import refused: plbar000.png is 256 x 239, the data file makes it 256 x 240: a picture's size cannot change", false},
      {"alpha other than 0 and 255",
       [&](Export& e) {
         const kit::PngImage img = kit::read_png_file(e.png("plbar000.png"));
         std::vector<std::uint8_t> rgba = as_rgba(img);
         rgba[4 * (20 * img.width + 70) + 3] = 128;
         save_rgba(e.png("plbar000.png"), img.width, img.height, rgba);
       },
       {}, "import refused: plbar000.png (70, 20): alpha 128; only fully transparent (0) or opaque (255) pixels can be put back"},
      {"a colour no covering part can show",
       [&](Export& e) {
         const kit::PngImage img = kit::read_png_file(e.png("plbar000.png"));
         std::vector<std::uint8_t> rgba = as_rgba(img);
         const std::size_t p = static_cast<std::size_t>(20) * img.width + 64;
         rgba[4 * p] = 1, rgba[4 * p + 1] = 2, rgba[4 * p + 2] = 3;
         save_rgba(e.png("plbar000.png"), img.width, img.height, rgba);
       },
       {}, "import refused: plbar000.png (64, 20): colour #010203 is none of the colours the page pixels laid on it can show "
           "(part 0, sub-palette 0: indices 1-15); use --nearest to take the nearest of them"},
      {"a data file that is not the exported one",
       [&](Export& e) {
         Bytes f = test::read_file(e.data);
         f.back() ^= 1;
         e.dir.write(e.kind + ".CVT", f);
       },
       {}, "is not the file that was exported to", false},
      {"the data file as the output", [&](Export&) {}, {"SAME"}, "is the data file itself; import never writes over it", false},
  };
  for (const Case& c : cases) {
    Export e("D_PLBARO", portrait_fixture({kLayered, {{0, 0, 0, 0x00, 16, 16, 0}}}));
    c.change(e);
    const bool same = !c.options.empty() && c.options[0] == "SAME";
    const std::string g = same ? e.data : e.dir.file("G.CVT");
    const Bytes before = test::read_file(e.data);
    const Kit r = e.import(g, same ? std::vector<std::string>{} : c.options);
    EXPECT_EQ(r.code, 1) << c.name;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.reported ? 2 : 1) << c.name << ": " << r.err;
    if (!same) {
      EXPECT_FALSE(fs::exists(g)) << c.name;
    }
    EXPECT_EQ(test::read_file(e.data), before) << c.name;
    if (c.reported) {
      const json rep = e.report();
      EXPECT_FALSE(rep["written"].get<bool>()) << c.name;
      ASSERT_EQ(rep["refused"].size(), 1u) << c.name;
      EXPECT_NE(("import refused: " + rep["refused"][0].get<std::string>()).find(c.message), std::string::npos) << c.name;
    } else {
      EXPECT_FALSE(fs::exists(e.dir.file("report.json"))) << c.name;
    }
    for (const auto& entry : fs::directory_iterator(e.dir.path())) {
      EXPECT_EQ(entry.path().filename().string().find(".G.CVT"), std::string::npos) << c.name << ": a temporary file stayed";
    }
  }
}

// Two parts drawing the same page pixels side by side, the second
// mirrored left-right in bank 1: page pixel (x, y) shows at (60 + x, 16 + y)
// and at (95 - x, 16 + y).
const std::vector<celb::Part> kMirrored = {
    {0, 0, 0, 0x00, 16, 16, 0},
    {20, 0, 0, 0x00, 16, 16, 0x0201},
};

// An edit of the mirrored part that changes a pixel of the other one is
// named at the pixel edited, with the pixel that shares it, and the ways
// out work.
TEST(Import, AConflictThroughAFlippedPartIsNamedAtTheEditedPixel) {
  Export e("D_PLBARO", portrait_fixture({kMirrored}));
  const auto original = pictures_of(e);
  const std::size_t at_b = 18 * 256 + 92, at_a = 18 * 256 + 63;  // page pixel (3, 2)
  const int shown = original.at("plbar000.png")[at_a];
  ASSERT_EQ(original.at("plbar000.png")[at_b], 16 + shown);
  const int v = shown % 15 + 1;  // another value of the page pixel
  edit(e, "plbar000.png", [&](kit::PngImage& img) { img.indices[at_b] = static_cast<std::uint8_t>(16 + v); });
  const std::string g = e.dir.file("G.CVT");
  const Kit refused = e.import(g);
  EXPECT_EQ(refused.code, 1);
  const std::string message =
      "plbar000.png (92, 18) (part 1, sub-palette 1: indices 17-31, mirrored left-right): the page pixel edited here is also "
      "shown where it was not edited: plbar000.png (63, 18) would change from " + std::to_string(shown) + " to " + std::to_string(v) +
      "; make the same edit there too, export with --pages and edit pages/page000.png (3, 2) instead, or use --propagate to let "
      "every picture that shows it change";
  EXPECT_EQ(lines_of(refused.err), (std::vector<std::string>{"import refused: " + message, "the refusal is in " + e.dir.file("report.json")}));
  EXPECT_EQ(e.report()["refused"], json::array({message}));
  EXPECT_FALSE(fs::exists(g));

  // With --propagate: (63, 18) changes too, and the report says why.
  const Kit propagated = e.import(g, {"--propagate"});
  ASSERT_EQ(propagated.code, 0) << propagated.err;
  EXPECT_EQ(e.report()["changes"], json::parse(R"([{"file": "plbar000.png", "why": ["edited", "propagated"]}])"));
  EXPECT_EQ(e.report()["changed"], json::array({"plbar000.png"}));
  auto both = original;
  both["plbar000.png"][at_b] = static_cast<std::uint8_t>(16 + v);
  both["plbar000.png"][at_a] = static_cast<std::uint8_t>(v);
  EXPECT_EQ(pictures_of(Export("D_PLBARO", test::read_file(g))), both);

  // The same edit at both pixels needs nothing more.
  fs::remove(g);
  edit(e, "plbar000.png", [&](kit::PngImage& img) { img.indices[at_a] = static_cast<std::uint8_t>(v); });
  const Kit alike = e.import(g);
  ASSERT_EQ(alike.code, 0) << alike.err;
  EXPECT_EQ(pictures_of(Export("D_PLBARO", test::read_file(g))), both);
}

// Three problems of different steps in one edit, all told in one run and
// written to the report: an index the part cannot draw (62, 19), one page
// pixel (10, 10) given two values by two frames, and a page pixel shared
// with pixels not edited, through the mirrored part (92, 18). Past 50
// problems the rest are counted.
TEST(Import, EveryProblemOfAnEditIsToldAtOnce) {
  Export e("D_PLBARO", portrait_fixture({kMirrored, {{0, 0, 0, 0x00, 16, 16, 0}}}));
  const auto original = pictures_of(e);
  const int shown = original.at("plbar000.png")[18 * 256 + 63];
  const int v = shown % 15 + 1;
  const int one = original.at("plbar000.png")[26 * 256 + 70] % 15 + 1, other = one % 15 + 1;  // two new values of (10, 10)
  edit(e, "plbar000.png", [&](kit::PngImage& img) {
    img.indices[19 * 256 + 62] = 20;
    img.indices[18 * 256 + 92] = static_cast<std::uint8_t>(16 + v);
    img.indices[26 * 256 + 70] = static_cast<std::uint8_t>(one);  // page pixel (10, 10), and the same through the mirrored part
    img.indices[26 * 256 + 85] = static_cast<std::uint8_t>(16 + one);
  });
  edit(e, "plbar001.png", [&](kit::PngImage& img) { img.indices[26 * 256 + 70] = static_cast<std::uint8_t>(other); });
  const std::string g = e.dir.file("G.CVT");
  const Kit r = e.import(g);
  EXPECT_EQ(r.code, 1);
  const std::vector<std::string> problems = {
      "plbar000.png (62, 19): index 20 cannot be drawn there; the page pixels laid on it can show 1-15 (part 0, sub-palette 0: "
      "indices 1-15); draw one of those, or use --nearest to take the nearest of their colours",
      "one page pixel (output byte 645 of the cell block at 66088, low half) is given two values: " + std::to_string(one) +
          " for plbar000.png (70, 26) (part 0, sub-palette 0: indices 1-15) and " + std::to_string(other) +
          " for plbar001.png (70, 26) (part 0, sub-palette 0: indices 1-15); give both the same value, or export with --pages "
          "and edit pages/page000.png (10, 10) instead",
      "plbar000.png (92, 18) (part 1, sub-palette 1: indices 17-31, mirrored left-right): the page pixel edited here is also "
      "shown where they were not edited: plbar000.png (63, 18) would change from " + std::to_string(shown) + " to " +
          std::to_string(v) + "; plbar001.png (63, 18) would change from " + std::to_string(shown) + " to " + std::to_string(v) +
          "; make the same edit there too, export with --pages and edit pages/page000.png (3, 2) instead, or use --propagate to "
          "let every picture that shows it change",
  };
  std::vector<std::string> expected = {"import refused: 3 problems"};
  expected.insert(expected.end(), problems.begin(), problems.end());
  expected.push_back("the refusals are in " + e.dir.file("report.json"));
  EXPECT_EQ(lines_of(r.err), expected);
  const json rep = e.report();
  EXPECT_FALSE(rep["written"].get<bool>());
  EXPECT_EQ(rep["refused"], json(problems));
  EXPECT_FALSE(rep.contains("refused_count"));
  EXPECT_FALSE(fs::exists(g));

  // 60 pixels no part can draw: 50 told, 10 counted.
  edit(e, "plbar000.png", [&](kit::PngImage& img) {
    img.indices = original.at("plbar000.png");
    for (int k = 0; k < 60; ++k) img.indices[static_cast<std::size_t>(16 + k / 6) * 256 + 60 + k % 6] = 20;
  });
  edit(e, "plbar001.png", [&](kit::PngImage& img) { img.indices = original.at("plbar001.png"); });
  const Kit many = e.import(g);
  EXPECT_EQ(many.code, 1);
  const std::vector<std::string> lines = lines_of(many.err);
  ASSERT_EQ(lines.size(), 53u) << many.err;
  EXPECT_EQ(lines[0], "import refused: 60 problems");
  EXPECT_EQ(lines[1].rfind("plbar000.png (60, 16): index 20 cannot be drawn there", 0), 0u) << lines[1];
  EXPECT_EQ(lines[51], "and 10 more");
  EXPECT_EQ(e.report()["refused"].size(), 50u);
  EXPECT_EQ(e.report()["refused_count"], 60);
}

// A palette edit changes the colours of every picture and page that shows
// the colour word: the report lists each, and why, and no other. The pages
// whose colours changed are found by exporting G again.
TEST(Import, APaletteEditListsEveryPictureAndPageWhoseColoursChange) {
  struct Case {
    const char* kind;
    Bytes file;
    int entry;  // -1: the first opaque pixel's
  };
  const Case cases[] = {
      {"D_PLBARO", portrait_fixture({kLayered, {{0, 0, 0, 0x00, 16, 16, 0}}}), 5},
      {"D_PLBARO", portrait_fixture({kLayered, {{0, 0, 0, 0x00, 16, 16, 0}}}), 21},
      {"D_PLBARO", test::sample(cel::find_kind("D_PLBARO")), -1},
      {"D_ENDBAR", test::sample(cel::find_kind("D_ENDBAR")), -1},
      {"D_OPTION", test::sample(cel::find_kind("D_OPTION")), -1},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.kind) + " entry " + std::to_string(c.entry);
    Export e(c.kind, c.file, {"--pages"});
    std::string file;
    for (const std::string& f : e.files()) {
      bool sprite = false;
      for (const json& p : e.manifest["pictures"]) {
        if (p["file"] == f) sprite = p["sprite"];
      }
      if (sprite) {
        file = f;
        break;
      }
    }
    ASSERT_FALSE(file.empty()) << what;
    int entry = c.entry;
    edit(e, file, [&](kit::PngImage& img) {
      if (entry < 0) {
        std::size_t p = 0;
        while (img.indices[p] == 0) ++p;
        entry = img.indices[p];
      }
      auto& col = img.palette[static_cast<std::size_t>(entry)];
      col = {static_cast<std::uint8_t>(col[0] ^ 0x80), col[1], col[2], col[3]};
    });
    const std::string g = e.dir.file("G.CVT");
    const Kit r = e.import(g);
    ASSERT_EQ(r.code, 0) << what << ": " << r.err;
    const json rep = e.report();
    Export again(c.kind, test::read_file(g), {"--pages"});
    std::vector<std::string> files = e.files();
    for (const json& pg : e.manifest["pages"]) files.push_back(pg["file"]);
    json changes = json::array(), changed = json::array();
    int pages = 0;
    for (const std::string& f : files) {
      if (f == file) {
        changes.push_back({{"file", f}, {"why", {"edited"}}});
        continue;
      }
      if (kit::read_png_file(again.png(f)).palette == kit::read_png_file(e.png(f)).palette) continue;
      changes.push_back({{"file", f}, {"why", {"colour word"}}});
      changed.push_back(f);
      pages += f.rfind("pages/", 0) == 0;
      EXPECT_NE(r.err.find("celkit: " + f + " changed with the colour words it shares\n"), std::string::npos) << what << ": " << r.err;
    }
    EXPECT_EQ(rep["changes"], changes) << what;
    EXPECT_EQ(rep["changed"], changed) << what;
    EXPECT_GT(pages, 0) << what << ": " << rep.dump();
  }
}

// One file byte read as an 8-bit page by one frame set and as a 4-bit page
// by another: the first set's block fills two page buffers with values up
// to 127 (8-bit pages), the second set's block fills only part of the
// first buffer and holds a byte above 127, so that its frame reads the
// second buffer as 4-bit pages. An edit of the 4-bit page changes the
// 8-bit one (listed); the 8-bit page edited too, differently, is refused
// naming both pixels, and edited alike is taken.
TEST(Import, OneFileByteShownByAn8BitAndA4BitPage) {
  celb::PortraitFile f;
  f.palette_offset = cel::portrait_offsets[cel::find_kind("D_PLBARO")].portrait_palette_offset;
  f.cells_offset = cel::portrait_offsets[cel::find_kind("D_PLBARO")].portrait_cells_offset;
  for (int i = 0; i < 256; ++i) f.palette[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(i * 97 + 1);
  Bytes eight(32768);
  std::uint32_t r = 5;
  for (std::uint8_t& b : eight) {
    r = r * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(1 + (r >> 16) % 127);
  }
  celb::FrameSet first, second;
  first.frames.push_back(celb::Frame{{celb::Part{0, 0, 1, 0x00, 32, 16, 0}}});  // 8-bit page 1: the second buffer
  first.cells.output = eight;
  second.frames.push_back(celb::Frame{{celb::Part{0, 0, 2, 0x00, 64, 16, 0}}});  // 4-bit page 2: the same buffer
  second.cells.output = Bytes(64, 0x99);
  f.sets = {first, second};
  Export e("D_PLBARO", celb::portrait_file(f), {"--pages"});
  std::string page8, page4;
  for (const json& pg : e.manifest["pages"]) {
    for (const json& u : pg["used_by"]) {
      if (u["picture"] == "plbar000.png") page8 = pg["file"];
      if (u["picture"] == "plbar001.png") page4 = pg["file"];
    }
  }
  ASSERT_FALSE(page8.empty());
  ASSERT_FALSE(page4.empty());
  const kit::PngImage p8 = kit::read_png_file(e.png(page8)), p4 = kit::read_png_file(e.png(page4));
  // Byte 20 of the buffer: 8-bit pixel (20, 0), 4-bit pixels (40, 0) (its low half) and (41, 0).
  const std::uint8_t byte = p8.indices[20];
  ASSERT_EQ(p4.indices[40], byte & 15);
  ASSERT_EQ(p4.indices[41], byte >> 4);
  const auto low = static_cast<std::uint8_t>((byte & 15) % 15 + 1);
  edit(e, page4, [&](kit::PngImage& img) { img.indices[40] = low; });
  const std::string g = e.dir.file("G.CVT");
  const Kit one = e.import(g);
  ASSERT_EQ(one.code, 0) << one.err;
  EXPECT_EQ(e.report()["changes"], json::parse(R"([{"file": "plbar000.png", "why": ["shared page pixel"]},
                                                   {"file": "plbar001.png", "why": ["shared page pixel"]},
                                                   {"file": ")" + page8 + R"(", "why": ["shared page pixel"]},
                                                   {"file": ")" + page4 + R"(", "why": ["edited"]}])"));
  const auto changed = static_cast<std::uint8_t>((byte & 0xF0) | low);
  EXPECT_EQ(kit::read_png_file(Export("D_PLBARO", test::read_file(g), {"--pages"}).png(page8)).indices[20], changed);

  fs::remove(g);
  // Row 100 of the 8-bit page lies past the bytes the 4-bit page shows.
  edit(e, page8, [&](kit::PngImage& img) { img.indices[100 * 128 + 50] = static_cast<std::uint8_t>(img.indices[100 * 128 + 50] % 127 + 1); });
  const Kit refused = e.import(g);
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(lines_of(refused.err).front(),
            "import refused: " + page8 + " (20, 0) would change from " + std::to_string(byte) + " to " + std::to_string(changed) +
                ": it is the same file byte as " + page4 + " (40, 0), edited there (the byte is read as an 8-bit page pixel in "
                "one and as a 4-bit one in the other); make the same change in both pages, or edit only one of them");
  EXPECT_FALSE(fs::exists(g));
  edit(e, page8, [&](kit::PngImage& img) { img.indices[20] = changed; });
  const Kit alike = e.import(g);
  ASSERT_EQ(alike.code, 0) << alike.err;
}

}  // namespace
