// celkit import of what an export holds besides its pictures' own files:
// a sprite frame edited in the sheet (export --sheet) is an edit of its
// picture, placed by the atlas; a picture saved in another format, beside
// its file or in its place, or renamed, is warned of by name, and --strict
// refuses the import for it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "format/kinds.hpp"
#include "kit/io/files.hpp"
#include "kit/io/png_file.hpp"
#include "kit/io/png_read.hpp"
#include "support/celkit.hpp"
#include "support/harness.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::Bytes;
using test::Kit;

void save_rgba(const std::string& path, int w, int h, const std::vector<std::uint8_t>& rgba) {
  const kit::Folder folder = kit::Folder::named(fs::path(path).parent_path().string());
  kit::AtomicFile file(folder, fs::path(path).filename().string(), nullptr);
  kit::PngFile png(file, kit::PngShape{w, h, true, nullptr, false});
  for (int y = 0; y < h; ++y) png.write_row(rgba.data() + static_cast<std::size_t>(y) * w * 4);
  png.finish();
  file.commit();
}

// D_PLBARO exported with its sheet (and the options given), to edit.
struct SheetExport {
  test::TempDir dir;
  std::string data, folder, sheet;
  json atlas;
  kit::PngImage image;  // the sheet as exported, as RGBA

  explicit SheetExport(const std::vector<std::string>& options = {}) {
    data = dir.file("D_PLBARO.CVT");
    dir.write("D_PLBARO.CVT", test::sample(test::kPlbaro));
    std::vector<std::string> args = {"export", data, "--json", "--sheet", "-q", "-o", dir.file("out")};
    args.insert(args.end(), options.begin(), options.end());
    const Kit e = test::run_kit(args);
    EXPECT_EQ(e.code, 0) << e.err;
    folder = dir.file("out/d_plbaro");
    sheet = folder + "/D_PLBARO_sheet.png";
    atlas = test::read_json(folder + "/D_PLBARO_sheet.json");
    image = kit::read_png_file(sheet);
    if (image.indexed) {  // as RGBA, the form an editor saves it in here
      image.rgba.resize(image.indices.size() * 4);
      for (std::size_t p = 0; p < image.indices.size(); ++p) {
        const auto& c = image.palette[image.indices[p]];
        std::copy(c.begin(), c.end(), image.rgba.begin() + static_cast<std::ptrdiff_t>(4 * p));
      }
      image.indexed = false;
    }
  }
  Kit import(const std::vector<std::string>& more = {}) const {
    std::vector<std::string> args = {"import", folder, "--data", data, "-o", dir.file("G.CVT"), "--report", dir.file("r.json")};
    args.insert(args.end(), more.begin(), more.end());
    return test::run_kit(args);
  }
  std::uint8_t* at(kit::PngImage& img, int x, int y) const { return &img.rgba[4 * (static_cast<std::size_t>(y) * img.width + x)]; }
  // The frame's rectangle on the sheet and its place in the picture.
  struct Frame {
    int sx, sy, w, h, px, py;
  };
  Frame frame(const std::string& key) const {
    const json& f = atlas["frames"][key];
    return {f["frame"]["x"], f["frame"]["y"], f["frame"]["w"], f["frame"]["h"], f["spriteSourceSize"]["x"], f["spriteSourceSize"]["y"]};
  }
  // The first opaque pixel of a frame, on the sheet.
  std::pair<int, int> opaque_pixel(const std::string& key) {
    const Frame f = frame(key);
    for (int y = f.sy; y < f.sy + f.h; ++y) {
      for (int x = f.sx; x < f.sx + f.w; ++x) {
        if (at(image, x, y)[3] == 255) return {x, y};
      }
    }
    ADD_FAILURE() << key << " has no opaque pixel";
    return {0, 0};
  }
};

// The indices of a picture of the data file `g`, exported again.
std::vector<std::uint8_t> picture_of(const std::string& g, const std::string& file) {
  test::TempDir d;
  EXPECT_EQ(test::run_kit({"export", g, "--kind", "D_PLBARO", "-q", "-o", d.path()}).code, 0);
  return kit::read_png_file(d.file("d_plbaro/" + file)).indices;
}

// A frame pixel made transparent in the sheet comes back in its picture as
// index 0, and the import says it took the frame from the sheet; the same
// edit made in the picture too is taken once; the picture and the sheet
// edited differently are refused naming both.
TEST(ImportSheet, AFrameEditedInTheSheetIsAnEditOfItsPicture) {
  SheetExport e;
  const Kit same = e.import();
  ASSERT_EQ(same.code, 0) << same.err;
  EXPECT_EQ(same.err, "celkit: 0 edited pictures, 0 byte ranges rewritten; written to " + e.dir.file("G.CVT") + "\n");
  EXPECT_EQ(test::read_file(e.dir.file("G.CVT")), test::read_file(e.data));

  const auto [x, y] = e.opaque_pixel("plbar001");
  const SheetExport::Frame f = e.frame("plbar001");
  const int px = f.px + x - f.sx, py = f.py + y - f.sy;
  kit::PngImage edited = e.image;
  e.at(edited, x, y)[3] = 0;
  save_rgba(e.sheet, edited.width, edited.height, edited.rgba);
  const Kit r = e.import({"--propagate"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("celkit: plbar001.png: edited in D_PLBARO_sheet.png, taken from its frame there\n"), std::string::npos) << r.err;
  const json report = test::read_json(e.dir.file("r.json"));
  EXPECT_EQ(report["edited"], json::array({"plbar001.png"}));
  kit::PngImage picture = kit::read_png_file(e.folder + "/plbar001.png");
  const std::size_t p = static_cast<std::size_t>(py) * picture.width + px;
  ASSERT_NE(picture.indices[p], 0);
  std::vector<std::uint8_t> want = picture.indices;
  want[p] = 0;
  EXPECT_EQ(picture_of(e.dir.file("G.CVT"), "plbar001.png"), want);

  // The picture's file gone, the sheet's frame is taken all the same.
  const Bytes g = test::read_file(e.dir.file("G.CVT"));
  fs::rename(e.folder + "/plbar001.png", e.dir.file("plbar001.png"));
  const Kit gone = e.import({"--propagate"});
  ASSERT_EQ(gone.code, 0) << gone.err;
  EXPECT_EQ(gone.err.substr(0, gone.err.find('\n')),
            "celkit: warning: plbar001.png is not in the folder; taken from its frame in the sheet (--strict refuses it)");
  EXPECT_EQ(test::read_file(e.dir.file("G.CVT")), g);
  fs::rename(e.dir.file("plbar001.png"), e.folder + "/plbar001.png");

  // The same edit in the picture's file: taken, the same file made.
  kit::PngImage both = picture;
  both.indices[p] = 0;
  {
    std::vector<std::uint8_t> rgba(both.indices.size() * 4);
    for (std::size_t i = 0; i < both.indices.size(); ++i) {
      const auto& c = both.palette[both.indices[i]];
      std::copy(c.begin(), c.end(), rgba.begin() + static_cast<std::ptrdiff_t>(4 * i));
    }
    save_rgba(e.folder + "/plbar001.png", both.width, both.height, rgba);
    const Kit agree = e.import({"--propagate"});
    ASSERT_EQ(agree.code, 0) << agree.err;
    EXPECT_EQ(agree.err.find("taken from its frame"), std::string::npos) << agree.err;
    EXPECT_EQ(test::read_file(e.dir.file("G.CVT")), g);
    // The picture edited elsewhere as well: the two differ there.
    const std::size_t q = static_cast<std::size_t>(f.py) * both.width + f.px;
    rgba[4 * q + 3] = rgba[4 * q + 3] == 0 ? 255 : 0;
    save_rgba(e.folder + "/plbar001.png", both.width, both.height, rgba);
    const Kit differ = e.import({"--propagate"});
    EXPECT_EQ(differ.code, 1);
    EXPECT_EQ(differ.err.rfind("celkit: import refused: ", 0), 0u) << differ.err;
    EXPECT_NE(differ.err.find("plbar001.png and its frame in D_PLBARO_sheet.png are both edited and differ: plbar001.png (" +
                              std::to_string(f.px) + ", " + std::to_string(f.py) + ") is not D_PLBARO_sheet.png (" +
                              std::to_string(f.sx) + ", " + std::to_string(f.sy) + "); edit the picture in one of them"),
              std::string::npos)
        << differ.err;
  }
}

// A pixel painted between the frames belongs to no picture: refused, naming
// it; so is an atlas that places a frame outside the sheet or its picture.
// A sheet saved without transparency (the space between the frames
// and the frames' transparent pixels one colour) gives the file back.
TEST(ImportSheet, PixelsOutsideTheFramesAndASheetWithoutTransparency) {
  SheetExport e;
  std::vector<char> inside(e.image.rgba.size() / 4, 0);
  for (const auto& [key, f] : e.atlas["frames"].items()) {
    for (int y = f["frame"]["y"]; y < f["frame"]["y"].get<int>() + f["frame"]["h"].get<int>(); ++y) {
      for (int x = f["frame"]["x"]; x < f["frame"]["x"].get<int>() + f["frame"]["w"].get<int>(); ++x) {
        inside[static_cast<std::size_t>(y) * e.image.width + x] = 1;
      }
    }
  }
  std::size_t outside = 0;
  while (outside < inside.size() && inside[outside]) ++outside;
  ASSERT_LT(outside, inside.size());
  const int ox = static_cast<int>(outside % e.image.width), oy = static_cast<int>(outside / e.image.width);

  kit::PngImage painted = e.image;
  std::uint8_t* q = e.at(painted, ox, oy);
  q[0] = 255, q[1] = 0, q[2] = 0, q[3] = 255;
  save_rgba(e.sheet, painted.width, painted.height, painted.rgba);
  const Kit r = e.import();
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
            "celkit: import refused: D_PLBARO_sheet.png (" + std::to_string(ox) + ", " + std::to_string(oy) +
                "): this pixel lies outside every frame of the atlas D_PLBARO_sheet.json and belongs to no picture; draw "
                "inside a frame's rectangle, or in the picture's own file");
  EXPECT_FALSE(fs::exists(e.dir.file("G.CVT")));

  // An atlas that places a frame outside the sheet or its picture is
  // refused before any pixel of it is taken.
  save_rgba(e.sheet, e.image.width, e.image.height, e.image.rgba);
  const std::string atlas_file = e.folder + "/D_PLBARO_sheet.json";
  for (const auto& [field, value] : std::vector<std::pair<std::string, int>>{{"w", 100000}, {"x", -1}}) {
    json atlas = e.atlas;
    atlas["frames"]["plbar001"]["frame"][field] = value;
    const std::string text = atlas.dump();
    e.dir.write("out/d_plbaro/D_PLBARO_sheet.json", Bytes(text.begin(), text.end()));
    const Kit bad = e.import();
    EXPECT_EQ(bad.code, 1) << field;
    EXPECT_NE(bad.err.find("its frame plbar001 does not lie inside the sheet and its picture"), std::string::npos) << bad.err;
  }
  {
    // The manifest claims a wider picture than the data file makes.
    json atlas = e.atlas;
    json manifest = test::read_json(e.folder + "/D_PLBARO.json");
    for (json& p : manifest["pictures"]) {
      if (p["file"] == "plbar001.png") p["width"] = 100000;
    }
    atlas["frames"]["plbar001"]["spriteSourceSize"]["x"] = 99000;
    const std::string m = manifest.dump(), a = atlas.dump();
    const Bytes kept = test::read_file(e.folder + "/D_PLBARO.json");
    e.dir.write("out/d_plbaro/D_PLBARO.json", Bytes(m.begin(), m.end()));
    e.dir.write("out/d_plbaro/D_PLBARO_sheet.json", Bytes(a.begin(), a.end()));
    const Kit bad = e.import();
    EXPECT_EQ(bad.code, 1);
    EXPECT_NE(bad.err.find("places the frame plbar001 outside its picture"), std::string::npos) << bad.err;
    e.dir.write("out/d_plbaro/D_PLBARO.json", kept);
  }
  const std::string a = e.atlas.dump();
  e.dir.write("out/d_plbaro/D_PLBARO_sheet.json", Bytes(a.begin(), a.end()));

  kit::PngImage flat = e.image;
  for (std::size_t p = 0; p < inside.size(); ++p) {
    std::uint8_t* c = &flat.rgba[4 * p];
    if (c[3] == 0) c[0] = 255, c[1] = 0, c[2] = 255;
    c[3] = 255;
  }
  save_rgba(e.sheet, flat.width, flat.height, flat.rgba);
  const Kit same = e.import();
  ASSERT_EQ(same.code, 0) << same.err;
  EXPECT_EQ(test::read_file(e.dir.file("G.CVT")), test::read_file(e.data));
}

// Picture files the import does not read are each named in a warning (and
// in the report); with --strict they refuse the import, nothing written.
// The files an export writes beside the pictures (sheet, atlas, animated
// sequences, gallery page, palettes) and files that are no pictures are
// not warned of.
TEST(ImportSheet, PictureFilesNotReadAreWarnedOfByName) {
  SheetExport e({"--pages", "--apng", "--html", "--palette"});
  e.dir.write("out/d_plbaro/notes.txt", Bytes{'h', 'i'});
  const Kit clean = e.import();
  ASSERT_EQ(clean.code, 0) << clean.err;
  EXPECT_EQ(clean.err, "celkit: 0 edited pictures, 0 byte ranges rewritten; written to " + e.dir.file("G.CVT") + "\n");
  const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0};  // never read: its name is enough
  struct Case {
    std::string name;
    std::function<void()> make, undo;
    std::vector<std::string> warnings;
    std::string strict;
  };
  const std::string f = e.folder + "/";
  const std::vector<Case> cases = {
      {"saved as JPEG beside the PNG", [&] { e.dir.write("out/d_plbaro/plbar000.jpg", jpeg); },
       [&] { fs::remove(f + "plbar000.jpg"); },
       {"plbar000.jpg is not read (import reads plbar000.png): an edit saved in it is not taken (--strict refuses it)"},
       "1 picture file of the folder is not read (--strict): plbar000.jpg"},
      {"saved as JPEG in its place",
       [&] {
         fs::rename(f + "plbar002.png", e.dir.file("keep.png"));
         e.dir.write("out/d_plbaro/plbar002.JPEG", jpeg);
       },
       [&] {
         fs::remove(f + "plbar002.JPEG");
         fs::rename(e.dir.file("keep.png"), f + "plbar002.png");
       },
       {"plbar002.png is not in the folder, but plbar002.JPEG is: import reads each picture from its own file only, as "
        "exported; taken as unchanged (--strict refuses it)"},
       "1 picture of the manifest is not in the folder, and 1 picture file of the folder is not read (--strict): "
       "plbar002.png, plbar002.JPEG"},
      {"renamed", [&] { fs::rename(f + "plbar001.png", f + "plbar001 edited.png"); },
       [&] { fs::rename(f + "plbar001 edited.png", f + "plbar001.png"); },
       {"plbar001.png is not in the folder; taken as unchanged (--strict refuses it)",
        "plbar001 edited.png is no file of the export (a picture renamed?) and is not read (--strict refuses it)"},
       "1 picture of the manifest is not in the folder, and 1 picture file of the folder is not read (--strict): "
       "plbar001.png, plbar001 edited.png"},
      {"a page saved as BMP beside it", [&] { e.dir.write("out/d_plbaro/pages/page000.bmp", jpeg); },
       [&] { fs::remove(f + "pages/page000.bmp"); },
       {"pages/page000.bmp is not read (import reads pages/page000.png): an edit saved in it is not taken (--strict refuses it)"},
       "1 picture file of the folder is not read (--strict): pages/page000.bmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    fs::remove(e.dir.file("G.CVT"));
    const Kit r = e.import();
    ASSERT_EQ(r.code, 0) << r.err;
    std::string want;
    for (const std::string& w : c.warnings) want += "celkit: warning: " + w + "\n";
    want += "celkit: 0 edited pictures, 0 byte ranges rewritten; written to " + e.dir.file("G.CVT") + "\n";
    EXPECT_EQ(r.err, want);
    EXPECT_EQ(test::read_json(e.dir.file("r.json"))["warnings"], json(c.warnings));
    fs::remove(e.dir.file("G.CVT"));
    const Kit strict = e.import({"--strict"});
    EXPECT_EQ(strict.code, 1);
    EXPECT_EQ(strict.err.substr(0, strict.err.find('\n')), "celkit: import refused: " + c.strict);
    EXPECT_FALSE(fs::exists(e.dir.file("G.CVT")));
    c.undo();
  }
}

}  // namespace
