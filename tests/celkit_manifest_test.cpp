// celkit export's manifests: what they record of the input, the options and
// every picture (role, origin, parts, sequence), their schema kept by the
// Manifest type, and every file they name present in the export.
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
#include "kit/model/manifest.hpp"
#include "kit/model/source_file.hpp"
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

// ================================================================ manifest

TEST(CelkitExport, ManifestDescribesPicturesOriginsAndParts) {
  test::TempDir in, out;
  in.write("D_OPTION.CVT", celb::option_file(option_fixture()));
  ASSERT_EQ(run_kit({"export", in.file("D_OPTION.CVT"), "-o", out.path(), "--json", "-q"}).code, 0);
  const std::string dir = out.path() + "/d_option/";
  const json m = read_json(dir + "D_OPTION.json");
  EXPECT_EQ(m["kind"], "D_OPTION");
  EXPECT_EQ(m["family"], "option screen");
  EXPECT_EQ(m["complete"], true);
  ASSERT_EQ(m["pictures"].size(), 2u);

  // The frames as built: part records (x, y, page, cell, w, h, attr).
  const celb::OptionFile built = option_fixture();
  for (std::size_t i = 0; i < 2; ++i) {
    const json& p = m["pictures"][i];
    SCOPED_TRACE(p.dump());
    const std::string file = p["file"];
    EXPECT_EQ(file, "d_opt00" + std::to_string(i) + ".png");
    const Png png = read_png(dir + file);
    EXPECT_EQ(p["width"], png.width);
    EXPECT_EQ(p["height"], png.height);
    EXPECT_EQ(p["sprite"], true);
    const int ox = p["origin"]["x"], oy = p["origin"]["y"];
    const std::vector<celb::Part>& parts = built.frames.frames[i].parts;
    ASSERT_EQ(p["parts"].size(), parts.size());
    for (std::size_t k = 0; k < parts.size(); ++k) {
      const json& q = p["parts"][k];
      const celb::Part& b = parts[k];
      // The part record's position is relative to the frame origin.
      EXPECT_EQ(q["dest"]["x"].get<int>() - ox, b.x);
      EXPECT_EQ(q["dest"]["y"].get<int>() - oy, b.y);
      EXPECT_EQ(q["dest"]["w"], b.w);
      EXPECT_EQ(q["dest"]["h"], b.h);
      EXPECT_EQ(q["source"]["page"], b.page);
      EXPECT_EQ(q["source"]["x"], (b.cell & 15) * 8);
      EXPECT_EQ(q["source"]["y"], (b.cell >> 4) * 8);
      EXPECT_EQ(q["source"]["w"], b.w);
      EXPECT_EQ(q["source"]["h"], b.h);
      EXPECT_EQ(q["bits"], 4);
      EXPECT_EQ(q["hflip"], (b.attr & 0x200) != 0);
      EXPECT_EQ(q["vflip"], (b.attr & 0x100) != 0);
      // Sub-palettes are packed into banks per frame, in ascending order.
      EXPECT_EQ(q["sub_palette"], (i == 0 && k == 1) ? 1 : 0);
      // The destination lies on the canvas in this fixture.
      EXPECT_GE(q["dest"]["x"].get<int>(), 0);
      EXPECT_LE(q["dest"]["x"].get<int>() + b.w, png.width);
      EXPECT_LE(q["dest"]["y"].get<int>() + b.h, png.height);
    }
  }
}

TEST(CelkitExport, ManifestOfFullScreenPicturesHasNoOrigin) {
  test::TempDir in, out;
  write_samples(in, {kBack01, kFinale});
  ASSERT_EQ(run_kit({"export", in.path(), "-o", out.path(), "--json", "--format", "bmp", "-q"}).code, 0);
  const json back = read_json(out.path() + "/z_back01/Z_BACK01.json");
  EXPECT_EQ(back["family"], "background");
  EXPECT_EQ(back["format"], "bmp");
  ASSERT_EQ(back["pictures"].size(), 1u);
  EXPECT_EQ(back["pictures"][0]["file"], "z_back01.bmp");
  EXPECT_EQ(back["pictures"][0]["width"], 320);
  EXPECT_EQ(back["pictures"][0]["height"], 240);
  EXPECT_EQ(back["pictures"][0]["sprite"], false);
  EXPECT_FALSE(back["pictures"][0].contains("origin"));
  EXPECT_TRUE(back["pictures"][0]["parts"].empty());

  const json fin = read_json(out.path() + "/d_finbar/D_FINBAR.json");
  ASSERT_GT(fin["pictures"].size(), 3u);
  // Listed in the order finished (picture 002 comes last); 000 to 002 are full-screen.
  for (const json& p : fin["pictures"]) {
    const bool frame = std::stoi(p["file"].get<std::string>().substr(5, 3)) >= 3;
    EXPECT_EQ(p["sprite"], frame) << p.dump();
    EXPECT_EQ(p.contains("origin"), frame) << p.dump();
    EXPECT_EQ(p["parts"].empty(), !frame) << p.dump();
  }
  EXPECT_EQ(fin["pictures"].back()["file"], "fnbar002.bmp");
}

// The digest of a file as coreutils' sha256sum gives it.
std::string sha256sum(const std::string& path) {
  std::FILE* pipe = ::popen(("sha256sum '" + path + "'").c_str(), "r");
  if (pipe == nullptr) return "";
  char buf[65] = {};
  const std::size_t n = std::fread(buf, 1, 64, pipe);
  ::pclose(pipe);
  return std::string(buf, n);
}

// What a user needs to trust an export: which bytes went in (size and
// SHA-256 of the input), with which options and which celkit, and how large
// each picture file came out.
TEST(CelkitExport, ManifestRecordsInputOptionsAndFileSizes) {
  test::TempDir in, png_out, bmp_out;
  write_samples(in, {kEnding, kBack01});
  ASSERT_EQ(run_kit({"export", in.path(), "-o", png_out.path(), "--json", "--sheet", "--compact", "--pages", "-q"}).code, 0);
  ASSERT_EQ(run_kit({"export", in.path(), "-o", bmp_out.path(), "--json", "--format", "bmp", "--opaque", "-q"}).code, 0);
  struct Case {
    std::string out;
    json options;
  };
  const std::vector<Case> cases = {
      {png_out.path(),
       {{"format", "png"}, {"opaque", false}, {"sheet", true}, {"palette", false}, {"compact", true}, {"pages", true}}},
      {bmp_out.path(),
       {{"format", "bmp"}, {"opaque", true}, {"sheet", false}, {"palette", false}, {"compact", false}, {"pages", false}}},
  };
  for (const Case& c : cases) {
    for (int kind : {kEnding, kBack01}) {
      SCOPED_TRACE(c.out + " " + cel::kind_names[kind]);
      const std::string dir = c.out + "/" + folder_of(kind) + "/";
      const json m = read_json(dir + cel::kind_names[kind] + ".json");
      EXPECT_EQ(m["input"], file_name(kind));
      EXPECT_EQ(m["input_path"], in.file(file_name(kind)));
      EXPECT_EQ(m["input_size"], sample(kind).size());
      EXPECT_EQ(m["input_sha256"], sha256sum(in.file(file_name(kind))));
      EXPECT_EQ(m["options"], c.options);
      EXPECT_EQ("celkit " + m["celkit"].get<std::string>() + "\n", run_kit({"--version"}).out);
      ASSERT_FALSE(m["pictures"].empty());
      for (const json& p : m["pictures"]) {
        EXPECT_EQ(p["bytes"], fs::file_size(dir + p["file"].get<std::string>())) << p["file"];
      }
    }
  }
  // The digest itself, on the test vector everybody knows.
  test::TempDir any;
  any.write("abc", {'a', 'b', 'c'});
  const kit::FileDigest abc = kit::SourceFile::read_whole(any.file("abc")).digest();
  EXPECT_EQ(abc.size, 3u);
  EXPECT_EQ(abc.sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Every picture's role, by the layout of its family: sprite frames drawn
// from parts, the finale's and ending's pictures stored as page columns, the
// ending's screen of raw pages, the one background picture.
TEST(CelkitExport, ManifestNamesEachPicturesRole) {
  test::TempDir in, out;
  write_samples(in, all_kinds());
  ASSERT_EQ(run_kit({"export", in.path(), "-o", out.path(), "--json", "-q"}).code, 0);
  for (int kind : all_kinds()) {
    SCOPED_TRACE(cel::kind_names[kind]);
    const json m = read_json(out.path() + "/" + folder_of(kind) + "/" + cel::kind_names[kind] + ".json");
    // By picture number: the manifest lists them in the order finished.
    std::map<std::string, std::string> role;
    for (const json& p : m["pictures"]) role[p["file"]] = p["role"];
    std::size_t i = 0;
    for (const auto& [file, r] : role) {
      std::string want = is_sprite_picture(kind, i, role.size()) ? "sprite_frame" : "page_column";
      if (cel::family_of(kind) == cel::Family::Background) want = "background";
      if (cel::family_of(kind) == cel::Family::Ending && !is_sprite_picture(kind, i, role.size()) &&
          (kind == kEndJob ? i == 0 : i + 5 == role.size())) {
        want = "screen";
      }
      EXPECT_EQ(r, want) << file;
      ++i;
    }
  }
}

// Sequences: a portrait file's frame sets, one of them empty, give one
// sequence each in chain order, naming its frames in drawing order; sprite
// frames alone belong to one. The atlas's animations name the same frames,
// leave out the empty set, and each key is a frame of the atlas.
TEST(CelkitExport, SequencesFollowTheFrameSets) {
  const cel::PortraitOffsets& where = cel::portrait_offsets[kPlbaro];
  celb::PortraitFile f;
  f.palette_offset = where.portrait_palette_offset;
  f.cells_offset = where.portrait_cells_offset;
  celb::FrameSet a;
  a.frames = {celb::Frame{{celb::Part{0, 0, 0, 0, 8, 8, 0}}}, celb::Frame{{celb::Part{2, 2, 0, 0, 4, 4, 0}}},
              celb::Frame{{celb::Part{0, 0, 0, 1, 8, 8, 0}}}};
  a.cells.output = Bytes(16384, 9);
  celb::FrameSet empty;
  celb::FrameSet b;
  b.frames = {celb::Frame{{celb::Part{0, 0, 0, 0, 4, 4, 0}}}, celb::Frame{{celb::Part{1, 1, 0, 0, 3, 3, 0}}}};
  b.cells.output = Bytes(300, 2);
  f.sets = {a, empty, b};
  test::TempDir in, out;
  in.write(file_name(0), celb::portrait_file(f));
  ASSERT_EQ(run_kit({"export", in.path(), "-o", out.path(), "--json", "--sheet", "-q"}).code, 0);
  const std::string dir = out.path() + "/" + folder_of(0) + "/";
  const json m = read_json(dir + std::string(cel::kind_names[kPlbaro]) + ".json");
  const json want = json::parse(R"([
    {"name": "frame_set_0", "of": "frame set", "pictures": ["plbar000.png", "plbar001.png", "plbar002.png"]},
    {"name": "frame_set_1", "of": "frame set", "pictures": []},
    {"name": "frame_set_2", "of": "frame set", "pictures": ["plbar003.png", "plbar004.png"]}])");
  EXPECT_EQ(m["sequences"], want);
  for (const json& p : m["pictures"]) {
    const int n = std::stoi(p["file"].get<std::string>().substr(5, 3));
    EXPECT_EQ(p["sequence"], n < 3 ? "frame_set_0" : "frame_set_2") << p["file"];
  }
  const json atlas = read_json(dir + std::string(cel::kind_names[kPlbaro]) + "_sheet.json");
  EXPECT_EQ(atlas["animations"], json::parse(R"({"frame_set_0": ["plbar000", "plbar001", "plbar002"],
                                                  "frame_set_2": ["plbar003", "plbar004"]})"));
}

// Over the samples of every family with sprite frames: each sprite frame is
// in exactly one sequence, nothing else is in any, sequences hold runs of
// consecutive picture numbers, and every frame the atlas animates is a frame
// of the atlas. The command menu's sixteen frame lists are sixteen sequences.
TEST(CelkitExport, SequencesCoverEverySpriteFrameOfTheSamples) {
  test::TempDir in, out;
  write_samples(in, all_kinds());
  ASSERT_EQ(run_kit({"export", in.path(), "-o", out.path(), "--json", "--sheet", "-q"}).code, 0);
  for (int kind : all_kinds()) {
    SCOPED_TRACE(cel::kind_names[kind]);
    const std::string dir = out.path() + "/" + folder_of(kind) + "/";
    const json m = read_json(dir + cel::kind_names[kind] + ".json");
    std::map<std::string, std::string> in_sequence;
    for (const json& s : m["sequences"]) {
      int last = -1;
      for (const json& file : s["pictures"]) {
        EXPECT_TRUE(in_sequence.emplace(file, s["name"]).second) << file << " in two sequences";
        const int n = std::stoi(file.get<std::string>().substr(5, 3));
        if (last >= 0) {
          EXPECT_EQ(n, last + 1) << file;
        }
        last = n;
      }
    }
    for (const json& p : m["pictures"]) {
      const bool sprite = p["role"] == "sprite_frame";
      EXPECT_EQ(in_sequence.count(p["file"]), sprite ? 1u : 0u) << p["file"];
      EXPECT_EQ(p["sequence"], sprite ? json(in_sequence[p["file"]]) : json(nullptr)) << p["file"];
    }
    if (cel::family_of(kind) == cel::Family::CommandMenu) {
      EXPECT_EQ(m["sequences"].size(), 16u);
    }
    if (!m.contains("sheet")) continue;
    const json atlas = read_json(dir + cel::kind_names[kind] + "_sheet.json");
    std::size_t animated = 0;
    for (const auto& [name, keys] : atlas["animations"].items()) {
      ASSERT_FALSE(keys.empty()) << name;
      for (const json& key : keys) {
        EXPECT_TRUE(atlas["frames"].contains(key)) << name << ": " << key;
        EXPECT_EQ(in_sequence[key.get<std::string>() + ".png"], name) << key;
        ++animated;
      }
    }
    EXPECT_EQ(animated, atlas["frames"].size()) << "every frame on the sheet is in an animation";
  }
}

// ================================================================ schema

// Every manifest the samples give, in both formats with every option, and
// those of files cut short (complete: false, with the error), read into the
// Manifest type and written again: byte for byte the same text. Fields the
// type dropped, or wrote in another order or form, would show here.
TEST(CelkitManifestSchema, EveryManifestRoundTripsThroughTheType) {
  test::TempDir in, cut;
  write_samples(in, all_kinds());
  for (int k : {kPlbaro, kOption, kFinale, kEnding, kBack01}) {
    const Bytes& whole = sample(k);
    cut.write(file_name(k), Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2)));
  }
  int manifests = 0, incomplete = 0;
  for (const char* format : {"png", "bmp"}) {
    for (const test::TempDir* from : {&in, &cut}) {
      test::TempDir out;
      run_kit({"export", from->path(), "-o", out.path(), "--format", format, "--json", "--sheet", "--pages", "--palette",
               "-q"});
      for (const auto& [name, bytes] : tree(out.path())) {
        if (fs::path(name).extension() != ".json" || name.find("_sheet") != std::string::npos) continue;
        SCOPED_TRACE(std::string(format) + " " + name);
        const std::string text(bytes.begin(), bytes.end());
        const kit::Manifest m = kit::parse_manifest(text);
        EXPECT_EQ(kit::manifest_text(m), text);
        ++manifests;
        if (!m.complete) {
          ++incomplete;
          EXPECT_TRUE(m.error.has_value());
        }
      }
    }
  }
  EXPECT_EQ(manifests, 2 * (cel::kKindCount + 5));
  EXPECT_GT(incomplete, 0);
}

// The keys of a manifest and of its entries, in the order they are written.
TEST(CelkitManifestSchema, KeysInTheirOrder) {
  test::TempDir in, out;
  in.write("D_OPTION.CVT", celb::option_file(option_fixture()));
  ASSERT_EQ(run_kit({"export", in.file("D_OPTION.CVT"), "-o", out.path(), "--json", "--palette", "--pages", "--sheet",
                     "-q"}).code, 0);
  const Bytes bytes = test::read_file(out.path() + "/d_option/D_OPTION.json");
  const nlohmann::ordered_json m = nlohmann::ordered_json::parse(std::string(bytes.begin(), bytes.end()));
  auto keys = [](const nlohmann::ordered_json& j) {
    std::vector<std::string> v;
    for (const auto& [k, value] : j.items()) v.push_back(k);
    return v;
  };
  using Keys = std::vector<std::string>;
  EXPECT_EQ(keys(m), (Keys{"input", "input_path", "input_size", "input_sha256", "kind", "family", "format", "options",
                           "complete", "pictures", "palettes", "sub_palettes", "sub_palettes_file", "sequences", "pages",
                           "sheet", "celkit"}));
  EXPECT_EQ(keys(m["options"]), (Keys{"format", "opaque", "sheet", "palette", "compact", "pages"}));
  ASSERT_FALSE(m["pictures"].empty());
  EXPECT_EQ(keys(m["pictures"][0]), (Keys{"file", "bytes", "width", "height", "role", "sequence", "sprite", "origin",
                                          "palette", "banks", "parts"}));
  ASSERT_FALSE(m["pictures"][0]["parts"].empty());
  EXPECT_EQ(keys(m["pictures"][0]["parts"][0]), (Keys{"dest", "source", "bits", "hflip", "vflip", "sub_palette"}));
  EXPECT_EQ(keys(m["pictures"][0]["parts"][0]["source"]), (Keys{"page", "x", "y", "w", "h"}));
  EXPECT_EQ(keys(m["sequences"][0]), (Keys{"name", "of", "pictures"}));
  ASSERT_FALSE(m["pages"].empty());
  EXPECT_EQ(keys(m["pages"][0]), (Keys{"file", "page", "bits", "sub_palette", "used_by"}));
  EXPECT_EQ(keys(m["pages"][0]["used_by"][0]), (Keys{"picture", "part", "source", "dest"}));
}

// Every file a manifest names is in its folder, in both formats: the
// pictures, the frames of each sequence, the pages and the pictures that
// use them, the palettes and the sheet.
TEST(CelkitManifestSchema, EveryFileNamedExists) {
  test::TempDir in;
  write_samples(in, all_kinds());
  for (const char* format : {"png", "bmp"}) {
    test::TempDir out;
    ASSERT_EQ(run_kit({"export", in.path(), "-o", out.path(), "--format", format, "--json", "--sheet", "--pages",
                       "--palette", "-q"}).code, 0);
    int named = 0, page_users = 0;
    for (int kind : all_kinds()) {
      const std::string dir = out.path() + "/" + folder_of(kind) + "/";
      const json m = test::read_manifest(dir, kind);
      std::vector<std::string> files;
      for (const json& p : m["pictures"]) {
        if (!p["file"].is_null()) files.push_back(p["file"]);
        if (!p["palette"].is_null()) files.push_back(p["palette"]);
      }
      for (const json& s : m["sequences"]) {
        for (const json& f : s["pictures"]) files.push_back(f);
      }
      for (const json& pg : m["pages"]) {
        files.push_back(pg["file"]);
        for (const json& u : pg["used_by"]) {
          files.push_back(u["picture"]);
          ++page_users;
        }
      }
      for (const json& pal : m["palettes"]) files.push_back(pal["file"]);
      if (m.contains("sub_palettes_file")) files.push_back(m["sub_palettes_file"]);
      if (m.contains("sheet")) files.push_back(m["sheet"]);
      for (const std::string& f : files) {
        EXPECT_TRUE(fs::is_regular_file(dir + f)) << format << ": " << cel::kind_names[kind] << ".json names " << f;
        EXPECT_EQ(fs::path(f).extension() == ".bmp", std::string(format) == "bmp" && f.rfind("pages/", 0) != 0 &&
                                                         fs::path(f).extension() != ".gpl" && f != m.value("sheet", ""))
            << f;
      }
      named += static_cast<int>(files.size());
    }
    EXPECT_GT(named, 1000) << format;
    EXPECT_GT(page_users, 100) << format;
  }
}

}  // namespace
