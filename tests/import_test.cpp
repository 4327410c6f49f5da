// celkit import end to end: an export, its PNG pictures edited here as an
// image editor would save them, the import, and the new file exported again
// to see that it shows exactly the edit. Inputs are the sample files and
// small files made with the builder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "builder/layouts.hpp"
#include "format/kinds.hpp"
#include "kit/cli.hpp"
#include "kit/png_file.hpp"
#include "kit/png_read.hpp"
#include "samples/sample_files.hpp"
#include "support/harness.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::Bytes;

struct Kit {
  int code = -1;
  std::string err;
};

Kit run_kit(std::vector<std::string> args) {
  args.insert(args.begin(), "celkit");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  Kit k;
  k.code = kit::celkit_main(static_cast<int>(argv.size()), argv.data(), kit::Console{out, err, false});
  k.err = err.str();
  EXPECT_EQ(out.str(), "");
  return k;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

json read_json(const std::string& path) {
  std::ifstream in(path);
  return json::parse(in);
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
    folder = dir.file("out/" + lower(kind_name));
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

// An indexed PNG written back with the palette (and transparency) it had.
void save_indexed(const std::string& path, const kit::PngImage& img) {
  std::vector<std::uint8_t> table(1024, 0);
  for (std::size_t i = 0; i < img.palette.size(); ++i) {
    table[4 * i] = img.palette[i][2];
    table[4 * i + 1] = img.palette[i][1];
    table[4 * i + 2] = img.palette[i][0];
  }
  const bool transparent0 = !img.palette.empty() && img.palette[0][3] == 0;
  kit::PngFile png(path, kit::PngShape{img.width, img.height, false, table.data(), transparent0});
  for (int y = 0; y < img.height; ++y) png.write_row(img.indices.data() + static_cast<std::size_t>(y) * img.width);
  png.finish();
}

void save_rgba(const std::string& path, int w, int h, const std::vector<std::uint8_t>& rgba) {
  kit::PngFile png(path, kit::PngShape{w, h, true, nullptr, false});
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
    const Bytes f = cels::sample_file(k);
    Export e(cel::kind_names[k], f);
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
    Export e(c.kind, cels::sample_file(cel::find_kind(c.kind)));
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
  Export e("D_PLBARO", cels::sample_file(cel::find_kind("D_PLBARO")));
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

}  // namespace
