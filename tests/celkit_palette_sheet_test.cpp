// celkit export's palettes (GIMP palettes and sub-palettes) and sprite
// sheets with their atlases.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "builder/layouts.hpp"
#include "convert/convert.hpp"
#include "format/ascii.hpp"
#include "format/kinds.hpp"
#include "kit/export/export.hpp"
#include "kit/export/sheet.hpp"
#include "kit/io/error.hpp"
#include "kit/io/colours.hpp"
#include "kit/io/files.hpp"
#include "kit/io/spare_cores.hpp"
#include "kit/model/inputs.hpp"
#include "picture/bmp.hpp"
#include "support/celkit.hpp"
#include "support/harness.hpp"
#include "support/png_back.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::Bytes;
using test::Kit;
using test::Png;
using test::all_kinds;
using test::expect_same_picture;
using test::expect_transparency;
using test::file_name;
using test::folder_of;
using test::is_sprite_picture;
using test::option_fixture;
using test::read_json;
using test::read_png;
using test::run_kit;
using test::sample;
using test::tree;
using test::write_samples;
using test::kBack01, test::kBack02, test::kEnding, test::kEndJob, test::kFinale, test::kInbaro, test::kMorning,
    test::kOption, test::kPlbaro, test::kSelcom;

// ================================================================ palettes

// A GIMP palette file read back: its name, its columns and its colours.
struct Gpl {
  bool ok = false;
  std::string name;
  int columns = 0;
  std::vector<std::array<int, 3>> colours;
  std::vector<std::string> labels;
};

Gpl read_gpl(const std::string& path) {
  Gpl g;
  std::ifstream f(path);
  std::string line;
  if (!std::getline(f, line) || line != "GIMP Palette") return g;
  while (std::getline(f, line)) {
    if (line.rfind("Name: ", 0) == 0) {
      g.name = line.substr(6);
    } else if (line.rfind("Columns: ", 0) == 0) {
      g.columns = std::stoi(line.substr(9));
    } else if (line.empty() || line[0] == '#') {
      continue;
    } else {
      std::istringstream in(line);
      std::array<int, 3> c{};
      if (!(in >> c[0] >> c[1] >> c[2])) return g;
      for (int v : c) {
        if (v < 0 || v > 255) return g;
      }
      std::string label;
      std::getline(in >> std::ws, label);
      g.colours.push_back(c);
      g.labels.push_back(label);
    }
  }
  g.ok = true;
  return g;
}

// --palette over every family: each picture names a GIMP palette that
// parses (name, 16 columns, 256 colours) and holds exactly its PNG's
// palette, the manifest lists the same colours, and every palette file
// written is named by a picture.
TEST(CelkitPalette, GimpPalettesMatchThePngPalettes) {
  const std::vector<int> kinds = {0, 14, 26, kOption, 28, kFinale, kBack01, kEnding, kEndJob};
  test::TempDir in, out;
  write_samples(in, kinds);
  ASSERT_EQ(run_kit({"export", in.path(), "-o", out.path(), "--json", "--palette", "-q"}).code, 0);
  for (int kind : kinds) {
    SCOPED_TRACE(cel::kind_names[kind]);
    const std::string dir = out.path() + "/" + folder_of(kind) + "/";
    const json m = read_json(dir + cel::kind_names[kind] + ".json");
    EXPECT_EQ(m["options"]["palette"], true);
    std::set<std::string> named;
    for (const json& p : m["pictures"]) {
      const std::string file = p["file"];
      const std::string gpl = p["palette"];
      named.insert(gpl);
      const Gpl g = read_gpl(dir + gpl);
      ASSERT_TRUE(g.ok) << gpl;
      EXPECT_EQ(g.name.rfind(std::string(cel::kind_names[kind]) + " palette ", 0), 0u) << g.name;
      EXPECT_EQ(g.columns, 16);
      ASSERT_EQ(g.colours.size(), 256u) << gpl;
      EXPECT_EQ(g.labels[255], "Index 255");
      const Png png = read_png(dir + file);
      ASSERT_EQ(png.palette.size(), 256u);
      for (std::size_t c = 0; c < 256; ++c) {
        const std::array<int, 3> want = {png.palette[c].red, png.palette[c].green, png.palette[c].blue};
        ASSERT_EQ(g.colours[c], want) << file << " colour " << c;
      }
    }
    std::set<std::string> written;
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      if (name.ends_with(".gpl") && name.find("_palette_") != std::string::npos) written.insert(name);
    }
    EXPECT_EQ(written, named);
    for (const json& entry : m["palettes"]) {
      const Gpl g = read_gpl(dir + entry["file"].get<std::string>());
      ASSERT_EQ(entry["colours"].size(), 256u);
      for (std::size_t c = 0; c < 256; ++c) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "#%02x%02x%02x", g.colours[c][0], g.colours[c][1], g.colours[c][2]);
        ASSERT_EQ(entry["colours"][c], hex) << entry["file"] << " colour " << c;
      }
    }
    EXPECT_EQ(m["palettes"].size(), named.size());
  }
}

// The option screen packs the sub-palettes a frame uses into banks: the
// manifest tells which sub-palette fills each bank, and the file's
// sub-palettes come out as one GIMP palette, a row of 16 colours each, the
// colours of the words stored in the file.
TEST(CelkitPalette, SubPaletteBanksOfTheOptionScreen) {
  const celb::OptionFile built = option_fixture();
  test::TempDir in, out;
  in.write("D_OPTION.CVT", celb::option_file(built));
  ASSERT_EQ(run_kit({"export", in.path(), "-o", out.path(), "--json", "--palette", "-q"}).code, 0);
  const std::string dir = out.path() + "/d_option/";
  const json m = read_json(dir + "D_OPTION.json");
  ASSERT_EQ(m["pictures"].size(), 2u);
  EXPECT_EQ(m["pictures"][0]["banks"], json::parse(R"([{"bank": 0, "sub_palette": 0}, {"bank": 1, "sub_palette": 1}])"));
  EXPECT_EQ(m["pictures"][1]["banks"], json::parse(R"([{"bank": 0, "sub_palette": 0}])"));
  EXPECT_EQ(m["sub_palettes_file"], "D_OPTION_sub_palettes.gpl");
  const Gpl g = read_gpl(dir + "D_OPTION_sub_palettes.gpl");
  ASSERT_TRUE(g.ok);
  EXPECT_EQ(g.name, "D_OPTION sub-palettes");
  EXPECT_EQ(g.columns, 16);
  ASSERT_EQ(g.colours.size(), 32u);
  ASSERT_EQ(m["sub_palettes"].size(), 2u);
  for (int sub = 0; sub < 2; ++sub) {
    EXPECT_EQ(m["sub_palettes"][static_cast<std::size_t>(sub)]["sub_palette"], sub);
    for (int c = 0; c < 16; ++c) {
      std::uint8_t entry[4];
      cel::colour_entry(built.sub_palettes[static_cast<std::size_t>(16 * sub + c)], entry);
      const std::array<int, 3> want = {entry[2], entry[1], entry[0]};
      EXPECT_EQ(g.colours[static_cast<std::size_t>(16 * sub + c)], want) << sub << " " << c;
      EXPECT_EQ(g.labels[static_cast<std::size_t>(16 * sub + c)],
                "Sub-palette " + std::to_string(sub) + " colour " + std::to_string(c));
    }
  }
  // Families without banks have none in the manifest and no sub-palette file.
  test::TempDir back_in, back_out;
  write_samples(back_in, {kBack01});
  ASSERT_EQ(run_kit({"export", back_in.path(), "-o", back_out.path(), "--json", "--palette", "-q"}).code, 0);
  const json back = read_json(back_out.path() + "/z_back01/Z_BACK01.json");
  EXPECT_FALSE(back["pictures"][0].contains("banks"));
  EXPECT_TRUE(back["sub_palettes"].empty());
  EXPECT_FALSE(fs::exists(back_out.path() + "/z_back01/Z_BACK01_sub_palettes.gpl"));
}

// ================================================================ sheets

// A sheet's pixels as RGBA, whichever form it has: an indexed sheet's entry
// 0 is its only transparent one.
struct SheetPixels {
  int width = 0, height = 0;
  bool indexed = false;
  Bytes rgba;
  const png_byte* at(int x, int y) const {
    return rgba.data() + 4 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x));
  }
};

SheetPixels sheet_pixels(const Png& png) {
  SheetPixels s{png.width, png.height, png.colour_type == PNG_COLOR_TYPE_PALETTE, {}};
  if (!s.indexed) {
    EXPECT_EQ(png.colour_type, PNG_COLOR_TYPE_RGBA);
    s.rgba = png.pixels;
    return s;
  }
  EXPECT_EQ(png.bit_depth, 8);
  EXPECT_TRUE(png.has_trns && png.trns.size() == 1 && png.trns[0] == 0) << "entry 0 alone transparent";
  for (png_byte i : png.pixels) {
    EXPECT_LT(i, png.palette.size());
    const png_color c = png.palette[i];
    s.rgba.insert(s.rgba.end(), {c.red, c.green, c.blue, static_cast<png_byte>(i == 0 ? 0 : 255)});
  }
  return s;
}

// The form follows the colours: indexed when the visible pixels show at most
// 255 colours, else RGBA; transparent pixels are transparent black in both.
void expect_sheet_form(const SheetPixels& sheet) {
  std::set<std::uint32_t> colours;
  for (std::size_t i = 0; i < sheet.rgba.size(); i += 4) {
    const png_byte* p = sheet.rgba.data() + i;
    if (p[3] == 0) {
      ASSERT_TRUE(p[0] == 0 && p[1] == 0 && p[2] == 0) << "a transparent pixel that is not black";
    } else {
      ASSERT_EQ(p[3], 255);
      colours.insert(p[0] | (p[1] << 8) | (p[2] << 16));
    }
  }
  EXPECT_EQ(sheet.indexed, colours.size() <= 255) << colours.size() << " colours";
}

// The atlas rectangles lie inside the sheet, do not overlap, and hold the
// frame's pixels: its colours, transparent where it has index 0, and nothing
// visible is trimmed away. The pivot is the frame origin.
void check_sheet(const std::string& dir, const std::string& kind, bool opaque) {
  SCOPED_TRACE(dir);
  const json m = read_json(dir + kind + ".json");
  const json atlas = read_json(dir + kind + "_sheet.json");
  EXPECT_EQ(m["sheet"], kind + "_sheet.png");
  EXPECT_EQ(atlas["meta"]["image"], kind + "_sheet.png");
  const SheetPixels sheet = sheet_pixels(read_png(dir + kind + "_sheet.png"));
  expect_sheet_form(sheet);
  ASSERT_EQ(sheet.width, atlas["meta"]["size"]["w"].get<int>());
  ASSERT_EQ(sheet.height, atlas["meta"]["size"]["h"].get<int>());

  std::set<std::string> sprites;
  std::vector<kit::Rect> placed;
  for (const json& p : m["pictures"]) {
    if (!p["sprite"].get<bool>()) continue;
    const std::string file = p["file"];
    const std::string key = file.substr(0, file.size() - 4);
    sprites.insert(key);
    ASSERT_TRUE(atlas["frames"].contains(key)) << key;
    const json& f = atlas["frames"][key];
    const kit::Rect r{f["frame"]["x"], f["frame"]["y"], f["frame"]["w"], f["frame"]["h"]};
    const kit::Rect kept{f["spriteSourceSize"]["x"], f["spriteSourceSize"]["y"], f["spriteSourceSize"]["w"],
                         f["spriteSourceSize"]["h"]};
    ASSERT_GE(r.x, 0);
    ASSERT_GE(r.y, 0);
    ASSERT_GE(r.w, 1);
    ASSERT_GE(r.h, 1);
    ASSERT_LE(r.x + r.w, sheet.width) << key;
    ASSERT_LE(r.y + r.h, sheet.height) << key;
    ASSERT_EQ(kept.w, r.w);
    ASSERT_EQ(kept.h, r.h);
    // One transparent pixel at least between any two frames.
    for (const kit::Rect& o : placed) {
      const bool apart = r.x + r.w + 1 <= o.x || o.x + o.w + 1 <= r.x || r.y + r.h + 1 <= o.y || o.y + o.h + 1 <= r.y;
      ASSERT_TRUE(apart) << key << " touches or overlaps another frame";
    }
    placed.push_back(r);
    EXPECT_EQ(f["sourceSize"]["w"], p["width"]);
    EXPECT_EQ(f["sourceSize"]["h"], p["height"]);
    EXPECT_DOUBLE_EQ(f["pivot"]["x"].get<double>(), p["origin"]["x"].get<double>() / p["width"].get<double>());
    EXPECT_DOUBLE_EQ(f["pivot"]["y"].get<double>(), p["origin"]["y"].get<double>() / p["height"].get<double>());
    if (opaque) {
      EXPECT_EQ(f["trimmed"], false);
    }

    const Png pic = read_png(dir + file);
    ASSERT_TRUE(kept.x >= 0 && kept.y >= 0 && kept.x + kept.w <= pic.width && kept.y + kept.h <= pic.height) << key;
    for (int y = 0; y < pic.height; ++y) {
      for (int x = 0; x < pic.width; ++x) {
        const png_byte v = *pic.at(x, y);
        const bool inside = x >= kept.x && x < kept.x + kept.w && y >= kept.y && y < kept.y + kept.h;
        if (!inside) {
          ASSERT_EQ(v, 0) << key << ": visible pixel " << x << "," << y << " trimmed away";
          continue;
        }
        const png_byte* s = sheet.at(r.x + x - kept.x, r.y + y - kept.y);
        if (v == 0 && !opaque) {
          ASSERT_EQ(s[3], 0) << key << " " << x << "," << y;
        } else {
          const png_color& c = pic.palette[v];
          ASSERT_EQ(s[0], c.red) << key << " " << x << "," << y;
          ASSERT_EQ(s[1], c.green) << key << " " << x << "," << y;
          ASSERT_EQ(s[2], c.blue) << key << " " << x << "," << y;
          ASSERT_EQ(s[3], 255) << key << " " << x << "," << y;
        }
      }
    }
  }
  EXPECT_EQ(atlas["frames"].size(), sprites.size()) << "one atlas frame per sprite frame, no other";
  // Outside the frames the sheet is transparent.
  for (int y = 0; y < sheet.height; ++y) {
    for (int x = 0; x < sheet.width; ++x) {
      const bool in_a_frame = std::any_of(placed.begin(), placed.end(), [x, y](const kit::Rect& r) {
        return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
      });
      if (!in_a_frame) {
        ASSERT_EQ(sheet.at(x, y)[3], 0) << "sheet pixel " << x << "," << y << " between the frames";
      }
    }
  }
}

TEST(CelkitSheet, AtlasRectanglesHoldTheFrames) {
  test::TempDir in, out, opaque;
  write_samples(in, {kPlbaro, kMorning, kSelcom, kFinale, kEnding});
  in.write("D_OPTION.CVT", celb::option_file(option_fixture()));
  ASSERT_EQ(run_kit({"export", in.path(), "-o", out.path(), "--json", "--sheet", "-q"}).code, 0);
  ASSERT_EQ(run_kit({"export", in.path(), "-o", opaque.path(), "--json", "--sheet", "--opaque", "-q"}).code, 0);
  for (int kind : {kPlbaro, kMorning, kOption, kSelcom, kFinale, kEnding}) {
    check_sheet(out.path() + "/" + folder_of(kind) + "/", cel::kind_names[kind], false);
    check_sheet(opaque.path() + "/" + folder_of(kind) + "/", cel::kind_names[kind], true);
  }
  // Frames cut into bands are read back from their bitmaps for the sheet.
  for (const bool is_opaque : {false, true}) {
    test::TempDir banded;
    kit::ExportOptions options;
    options.output = banded.path();
    options.json = true;
    options.sheet = true;
    options.opaque = is_opaque;
    options.canvas_window = 4096;
    for (int kind : {kPlbaro, kSelcom}) {
      const kit::ExportReport r = kit::export_input(kit::InputFile{in.file(file_name(kind)), kind}, options);
      ASSERT_TRUE(r.ok) << r.message;
      check_sheet(banded.path() + "/" + folder_of(kind) + "/", cel::kind_names[kind], is_opaque);
    }
  }
}

TEST(CelkitSheet, NoSheetWithoutSpriteFrames) {
  test::TempDir in, out;
  write_samples(in, {kBack01, kEndJob});
  ASSERT_EQ(run_kit({"export", in.path(), "-o", out.path(), "--sheet", "--json", "-q"}).code, 0);
  for (int kind : {kBack01, kEndJob}) {
    const std::string dir = out.path() + "/" + folder_of(kind) + "/";
    EXPECT_FALSE(fs::exists(dir + cel::kind_names[kind] + "_sheet.png"));
    EXPECT_FALSE(fs::exists(dir + cel::kind_names[kind] + "_sheet.json"));
    EXPECT_FALSE(read_json(dir + cel::kind_names[kind] + ".json").contains("sheet"));
  }
}

// A frame in memory: w x h indices, bottom row first, index 0 around a
// border of `margin` pixels, the rest drawn from `values` indices of a colour
// table whose colours count from `first_colour`.
struct TestFrame {
  int w, h, margin, values, first_colour;
};

std::shared_ptr<const kit::HeldFrame> held_test_frame(const TestFrame& f, bool opaque, std::mt19937& rng) {
  // Rows taken at random from a third as many, so that deflate finds
  // matches rows back, across the stripes; those rows show every one of the
  // values (they have room for them all), in random order.
  const auto w = static_cast<std::size_t>(f.w);
  std::vector<Bytes> rows(static_cast<std::size_t>(std::max(2, f.h / 3)), Bytes(w, 0));
  int n = 0;
  for (Bytes& row : rows) {
    for (int x = f.margin; x < f.w - f.margin; ++x) row[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(1 + n++ % f.values);
    std::shuffle(row.begin() + f.margin, row.end() - f.margin, rng);
  }
  Bytes pixels(w * static_cast<std::size_t>(f.h), 0);
  for (int y = f.margin; y < f.h - f.margin; ++y) {
    const Bytes& row = rows[rng() % rows.size()];
    std::copy(row.begin(), row.end(), pixels.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y) * w));
  }
  kit::ColourTable table{};
  for (int i = 0; i < 256; ++i) {
    const int c = f.first_colour + i;  // distinct colours for distinct c
    table[4 * static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(c);
    table[4 * static_cast<std::size_t>(i) + 1] = static_cast<std::uint8_t>(c >> 8);
    table[4 * static_cast<std::size_t>(i) + 2] = 7;
  }
  return kit::hold_frame(f.w, f.h, pixels.data(), table.data(), opaque);
}

// Sheets written a stripe of rows at a time: whatever the stripes (a row
// each, rows longer than the deflate window, one stripe for all) and the
// cores lent to them, libpng reads one valid stream whose pixels are the
// frames' at their atlas rectangles and transparent black between them;
// the bytes do not depend on the cores; the form is indexed exactly when
// the frames show at most 255 colours.
TEST(CelkitSheet, StripedSheetsDecodeToTheFrames) {
  struct Case {
    const char* name;
    std::vector<TestFrame> frames;
    std::size_t stripe_bytes;
    bool opaque;
    bool indexed;
  };
  const Case cases[] = {
      {"one row of one pixel", {{1, 1, 0, 1, 0}}, 1, false, true},
      {"one row, one stripe", {{37, 1, 0, 9, 0}}, 1 << 20, false, true},
      {"odd widths, a stripe a row", {{13, 9, 1, 30, 0}, {7, 21, 2, 5, 0}, {3, 3, 0, 2, 0}, {29, 5, 0, 60, 0}}, 1, false, true},
      {"odd widths, stripes of a few rows", {{13, 9, 1, 30, 0}, {7, 21, 2, 5, 0}, {3, 3, 0, 2, 0}, {29, 5, 0, 60, 0}}, 100, true, true},
      {"rows longer than the window", {{9000, 12, 0, 200, 0}, {8191, 3, 1, 3, 0}}, 1, false, true},
      {"a window of many rows", {{300, 400, 0, 50, 0}}, 1, false, true},
      {"more than 255 colours", {{40, 30, 2, 200, 0}, {35, 33, 1, 200, 1000}, {11, 70, 0, 3, 5000}}, 4000, false, false},
      {"more than 255 colours, opaque", {{40, 30, 2, 200, 0}, {35, 33, 1, 200, 1000}}, 1, true, false},
      {"255 colours and transparent", {{60, 50, 0, 255, 0}}, 3000, false, true},
      {"255 colours, opaque", {{60, 50, 0, 255, 0}}, 3000, true, true},
      {"256 colours, opaque (index 0 around the frame)", {{60, 50, 1, 255, 0}}, 3000, true, false},
      {"two tables, the same colours", {{20, 20, 0, 100, 0}, {21, 19, 0, 100, 0}}, 500, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(7);
    std::vector<kit::SheetFrame> frames;
    for (std::size_t i = 0; i < c.frames.size(); ++i) {
      frames.push_back(kit::SheetFrame{"f" + std::to_string(i), "", 0, 0, held_test_frame(c.frames[i], c.opaque, rng)});
    }
    Bytes written[2];
    for (int lent : {0, 3}) {
      test::TempDir dir;
      kit::SpareCores cores(lent);
      kit::SheetSettings settings;
      settings.opaque = c.opaque;
      settings.cores = &cores;
      settings.stripe_bytes = c.stripe_bytes;
      kit::FileSet files(nullptr, false);
      const kit::Folder folder = kit::Folder::open(dir.path());
      ASSERT_EQ(kit::write_sheet(frames, {}, settings, folder, "s.png", "s.json", files, nullptr),
                static_cast<int>(frames.size()));
      files.commit();
      written[lent == 0 ? 0 : 1] = test::read_file(dir.file("s.png"));
      if (lent != 0) continue;
      const SheetPixels sheet = sheet_pixels(read_png(dir.file("s.png")));
      EXPECT_EQ(sheet.indexed, c.indexed);
      const json atlas = read_json(dir.file("s.json"));
      Bytes expected(4 * static_cast<std::size_t>(sheet.width) * static_cast<std::size_t>(sheet.height), 0);
      for (std::size_t i = 0; i < frames.size(); ++i) {
        const kit::HeldFrame& f = *frames[i].held;
        const json& r = atlas["frames"][frames[i].key]["frame"];
        ASSERT_EQ(r["w"], f.kept.w);
        ASSERT_EQ(r["h"], f.kept.h);
        for (int y = 0; y < f.kept.h; ++y) {
          for (int x = 0; x < f.kept.w; ++x) {
            const std::uint8_t v = f.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(f.kept.w) +
                                            static_cast<std::size_t>(x)];
            if (v == 0 && !c.opaque) continue;
            png_byte* e = expected.data() + 4 * ((static_cast<std::size_t>(r["y"].get<int>() + y)) *
                                                     static_cast<std::size_t>(sheet.width) +
                                                 static_cast<std::size_t>(r["x"].get<int>() + x));
            kit::put_rgba(e, f.colours.data(), v);
          }
        }
      }
      ASSERT_EQ(sheet.rgba.size(), expected.size());
      EXPECT_TRUE(sheet.rgba == expected) << "the sheet's pixels are not the frames'";
    }
    EXPECT_TRUE(written[0] == written[1]) << "the bytes depend on the cores lent";
  }
}

// Shelf packing: every rectangle inside the sheet, none overlapping another
// or its padding, the order of the input kept.
TEST(CelkitSheet, ShelfPackingKeepsRectanglesApart) {
  const std::vector<std::vector<kit::Rect>> cases = {
      {{0, 0, 10, 10}},
      {{0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}},
      {{0, 0, 300, 2}, {0, 0, 2, 300}, {0, 0, 50, 50}},
      {{0, 0, 96, 64}, {0, 0, 96, 64}, {0, 0, 96, 64}, {0, 0, 96, 64}, {0, 0, 96, 64}},
      {{0, 0, 7, 3}, {0, 0, 3, 7}, {0, 0, 5, 5}, {0, 0, 1, 9}, {0, 0, 9, 1}, {0, 0, 4, 4}, {0, 0, 2, 8}},
  };
  for (const auto& sizes : cases) {
    kit::SheetSize sheet;
    const std::vector<kit::Rect> out = kit::pack_shelves(sizes, 1, sheet);
    ASSERT_EQ(out.size(), sizes.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].w, sizes[i].w);
      EXPECT_EQ(out[i].h, sizes[i].h);
      EXPECT_TRUE(out[i].x >= 0 && out[i].y >= 0 && out[i].x + out[i].w <= sheet.w && out[i].y + out[i].h <= sheet.h);
      for (std::size_t j = 0; j < i; ++j) {
        const kit::Rect& a = out[i];
        const kit::Rect& b = out[j];
        const bool apart = a.x + a.w + 1 <= b.x || b.x + b.w + 1 <= a.x || a.y + a.h + 1 <= b.y || b.y + b.h + 1 <= a.y;
        EXPECT_TRUE(apart) << "rectangles " << i << " and " << j;
      }
    }
  }
}

}  // namespace
