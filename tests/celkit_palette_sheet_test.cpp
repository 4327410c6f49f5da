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
#include "kit/io/files.hpp"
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

// The atlas rectangles lie inside the sheet, do not overlap, and hold the
// frame's pixels: its colours, transparent where it has index 0, and nothing
// visible is trimmed away. The pivot is the frame origin.
void check_sheet(const std::string& dir, const std::string& kind, bool opaque) {
  SCOPED_TRACE(dir);
  const json m = read_json(dir + kind + ".json");
  const json atlas = read_json(dir + kind + "_sheet.json");
  EXPECT_EQ(m["sheet"], kind + "_sheet.png");
  EXPECT_EQ(atlas["meta"]["image"], kind + "_sheet.png");
  const Png sheet = read_png(dir + kind + "_sheet.png");
  ASSERT_EQ(sheet.colour_type, PNG_COLOR_TYPE_RGBA);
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
