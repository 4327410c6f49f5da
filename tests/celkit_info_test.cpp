// celkit info: the layout items of each family, pictures reported without
// writing any, damaged and unknown files.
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

// ================================================================ info

// One entry of the "items" array of info --json.
struct Item {
  std::int64_t offset;
  std::int64_t size;
  std::string what;
  bool operator==(const Item&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const Item& i) {
    return os << "{" << i.offset << ", " << i.size << ", " << i.what << "}";
  }
};

std::vector<Item> items_of(const json& info) {
  std::vector<Item> v;
  for (const json& i : info.at("items")) v.push_back({i.at("offset"), i.at("size"), i.at("item")});
  return v;
}

json info_json(const test::TempDir& in, const std::string& name) {
  const Kit k = run_kit({"info", "--json", in.file(name)});
  EXPECT_EQ(k.code, 0) << k.out << k.err;
  return json::parse(k.out);
}

std::int64_t align4(std::int64_t n) { return (n + 3) & ~std::int64_t{3}; }
std::uint32_t long_at(const Bytes& b, std::int64_t at) {
  const auto i = static_cast<std::size_t>(at);
  return static_cast<std::uint32_t>(b[i] | b[i + 1] << 8 | b[i + 2] << 16);
}
std::uint16_t word_at(const Bytes& b, std::int64_t at) {
  const auto i = static_cast<std::size_t>(at);
  return static_cast<std::uint16_t>(b[i] | b[i + 1] << 8);
}

// A background is a palette, the 32-byte gap and five pages, whatever follows.
TEST(CelkitInfoItems, BackgroundLayoutAsATable) {
  celb::BackgroundFile f;
  f.pages[2] = Bytes(100, 7);
  f.trailer = Bytes(40, 1);
  test::TempDir in;
  in.write("Z_BACK03.CVT", celb::background_file(f));
  const json info = info_json(in, "Z_BACK03.CVT");
  std::vector<Item> want = {{0, 512, "palette"}, {512, 32, "gap"}};
  for (int p = 0; p < 5; ++p) want.push_back({544 + 16384 * p, 16384, "page " + std::to_string(p)});
  EXPECT_EQ(items_of(info), want);

  const Kit text = run_kit({"info", in.file("Z_BACK03.CVT")});
  EXPECT_EQ(text.code, 0);
  EXPECT_NE(text.out.find("  items     7\n      offset         hex       size  item\n"
                          "           0  0x00000000        512  palette\n"
                          "         512  0x00000200         32  gap\n"
                          "         544  0x00000220      16384  page 0\n"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("       66080  0x00010220      16384  page 4\n"), std::string::npos) << text.out;
}

// The finale's twelve items follow one another: each starts where the one
// before ends (cell blocks rounded up to a multiple of 4), and every item's
// size agrees with the bytes it stands on.
TEST(CelkitInfoItems, FinaleItemsTileTheFile) {
  celb::FinaleFile f;
  auto colours = [](int n, std::uint16_t base) {
    std::vector<std::uint16_t> c;
    for (int i = 0; i < n; ++i) c.push_back(static_cast<std::uint16_t>(base + i));
    return c;
  };
  f.picture0 = {colours(256, 0x0101), {Bytes(6 * 16384, 3), {}}};
  f.hidden1 = {colours(10, 0x0201), {Bytes(5000, 4), {}}};
  f.hidden2 = {{}, {Bytes(77, 5), {}}};
  f.groups_before_marker1 = {{1, 2, 3, 4}, {0, 0, 0, 5}, {9, 9, 9, 9}};
  f.picture1 = {colours(256, 0x0301), {Bytes(6 * 16384, 6), {}}};
  f.frames.frames = {celb::Frame{{celb::Part{0, 0, 0, 0, 8, 8, 0}}}};
  f.groups_before_marker2 = {{7, 7, 7, 7}};
  f.frame_cells1.output = Bytes(16384, 0x12);
  f.frame_cells2.output = Bytes(3000, 0x34);
  f.picture2 = {colours(256, 0x0401), {Bytes(6 * 16384, 8), {}}};
  const Bytes file = celb::finale_file(f);
  test::TempDir in;
  in.write("D_FINBAR.CVT", file);
  const std::vector<Item> items = items_of(info_json(in, "D_FINBAR.CVT"));

  std::vector<std::string> names;
  for (const Item& i : items) names.push_back(i.what);
  const std::vector<std::string> want = {
      "palette group list", "cell block", "palette group list", "cell block", "palette group list",
      "cell block", "groups before marker", "raw stretch", "palette group list", "cell block",
      "descriptor block", "groups before marker", "palette group list", "cell block", "cell block",
      "raw stretch", "palette group list", "cell block"};
  ASSERT_EQ(names, want);

  std::int64_t at = 0;
  for (const Item& i : items) {
    SCOPED_TRACE(::testing::PrintToString(i));
    EXPECT_EQ(i.offset, at);
    if (i.what == "cell block") {
      EXPECT_EQ(long_at(file, i.offset) + 4, i.size);
      at = align4(i.offset + i.size);
    } else {
      at = i.offset + i.size;
    }
    if (i.what == "palette group list") {
      EXPECT_EQ(word_at(file, at + 2), 0) << "stop group after the list";
    }
    if (i.what == "descriptor block") {
      EXPECT_EQ(word_at(file, i.offset + 8) + 4, i.size);
    }
  }
  EXPECT_EQ(at, static_cast<std::int64_t>(file.size()));
  // Sizes known from the description alone.
  EXPECT_EQ(items[0].size, 512);
  EXPECT_EQ(items[1].size, static_cast<std::int64_t>(celb::finished_block(f.picture0.cells).size()));
  EXPECT_EQ(items[2].size, 20);
  EXPECT_EQ(items[4].size, 0) << "an empty list is still an item";
  EXPECT_EQ(items[6].size, 12);
  EXPECT_EQ(items[7].size, 128 + 16384);
  EXPECT_EQ(items[10].size, static_cast<std::int64_t>(celb::desc_block(f.frames).size()));
  EXPECT_EQ(items[11].size, 4);
  EXPECT_EQ(items[15].size, 8192);
}

// Portraits are read palette first, then the chain and the cell blocks far
// after it; the list comes in file order all the same.
TEST(CelkitInfoItems, PortraitItemsInFileOrder) {
  const cel::PortraitOffsets& where = cel::portrait_offsets[kPlbaro];
  celb::PortraitFile f;
  f.palette_offset = where.portrait_palette_offset;
  f.cells_offset = where.portrait_cells_offset;
  celb::FrameSet a;
  a.frames = {celb::Frame{{celb::Part{0, 0, 0, 0, 8, 8, 0}, celb::Part{8, 0, 0, 1, 8, 8, 0}}}};
  a.cells.output = Bytes(16384, 9);
  a.filler_groups = 3;
  celb::FrameSet empty;
  celb::FrameSet b;
  b.frames = {celb::Frame{{celb::Part{0, 0, 0, 0, 4, 4, 0}}}, celb::Frame{{}}};
  b.cells.output = Bytes(300, 2);
  f.sets = {a, empty, b};
  const Bytes file = celb::portrait_file(f);
  test::TempDir in;
  in.write(file_name(0), file);
  const std::vector<Item> items = items_of(info_json(in, file_name(0)));

  const std::int64_t a_size = 56 + 12 + 2 * 12;
  const std::int64_t b_size = 56 + (12 + 12) + 12;
  const auto block_a = static_cast<std::int64_t>(celb::finished_block(a.cells).size());
  const auto block_b = static_cast<std::int64_t>(celb::finished_block(b.cells).size());
  const std::int64_t filler_at = align4(f.cells_offset + block_a);
  const std::vector<Item> want = {
      {0, a_size, "frame set"},
      {a_size, 56, "frame set"},
      {a_size + 56, b_size, "frame set"},
      {a_size + 56 + b_size, 20, "chain end"},
      {f.palette_offset, 512, "palette"},
      {f.cells_offset, block_a, "cell block"},
      {filler_at, 12, "filler groups"},
      {filler_at + 12, block_b, "cell block"},
  };
  EXPECT_EQ(items, want);
  EXPECT_TRUE(std::is_sorted(items.begin(), items.end(),
                             [](const Item& x, const Item& y) { return x.offset < y.offset; }));
}

// Over every sample: each place the converter seeks to or starts a block
// read lies inside a reported item (or at the end of the file, or where the
// decoder rounds up past a cell block), so no item of any family goes
// unreported, and each item lies inside the file.
TEST(CelkitInfoItems, EverySampleReadLiesInAnItem) {
  struct Items : cel::PictureWatcher {
    std::vector<Item> seen;
    void item(const char* what, std::int64_t offset, std::int64_t size) override {
      seen.push_back({offset, size, what});
    }
  };
  for (int kind : all_kinds()) {
    SCOPED_TRACE(cel::kind_names[kind]);
    const Bytes& file = sample(kind);
    const auto end = static_cast<std::int64_t>(file.size());
    std::vector<std::int64_t> trace;
    Items watcher;
    cel::State st;
    st.in_path = file_name(kind);
    st.in_fp.set_trace(&trace);
    st.out_fp.set_discard(true);
    st.watcher = &watcher;
    ASSERT_FALSE(cel::convert(st, kind, cel::DataFile::held(file)));
    ASSERT_FALSE(watcher.seen.empty());
    for (const Item& i : watcher.seen) {
      EXPECT_GE(i.offset, 0) << i;
      EXPECT_LE(i.offset + i.size, end) << i;
    }
    for (std::int64_t p : trace) {
      const bool inside = p == end || std::any_of(watcher.seen.begin(), watcher.seen.end(), [p](const Item& i) {
                            return (p >= i.offset && p < i.offset + i.size) ||
                                   (i.what == "cell block" && p == align4(i.offset + i.size));
                          });
      EXPECT_TRUE(inside) << "read at " << p << " outside every item";
    }
  }
}

TEST(CelkitInfo, ReportsPicturesWithoutWritingAny) {
  test::TempDir in;
  in.write("D_OPTION.CVT", celb::option_file(option_fixture()));
  const std::size_t size = celb::option_file(option_fixture()).size();
  const Kit text = test::run_celkit_binary(in.path(), {"info", "D_OPTION.CVT"});
  EXPECT_EQ(text.code, 0);
  EXPECT_EQ(in.files().size(), 1u) << "no picture file made";
  EXPECT_NE(text.out.find("D_OPTION (option screen)"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find(std::to_string(size) + " bytes"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("2 (2 sprite frames, 0 full-screen)"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("3 (4-bit pages)"), std::string::npos) << text.out;

  const Kit j = run_kit({"info", in.file("D_OPTION.CVT"), "--json"});
  ASSERT_EQ(j.code, 0);
  const json info = json::parse(j.out);
  EXPECT_EQ(info["kind"], "D_OPTION");
  EXPECT_EQ(info["family"], "option screen");
  EXPECT_EQ(info["size"], size);
  EXPECT_EQ(info["frames"], 2);
  EXPECT_EQ(info["parts"], 3);
  ASSERT_EQ(info["pictures"].size(), 2u);

  // The same pictures and sizes as an export.
  test::TempDir out;
  ASSERT_EQ(run_kit({"export", in.path(), "-o", out.path(), "--json", "-q"}).code, 0);
  const json m = read_json(out.path() + "/d_option/D_OPTION.json");
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(info["pictures"][i]["name"].get<std::string>().substr(0, 8),
              m["pictures"][i]["file"].get<std::string>().substr(0, 8));
    EXPECT_EQ(info["pictures"][i]["width"], m["pictures"][i]["width"]);
    EXPECT_EQ(info["pictures"][i]["height"], m["pictures"][i]["height"]);
    EXPECT_EQ(info["pictures"][i]["origin"], m["pictures"][i]["origin"]);
    EXPECT_EQ(info["pictures"][i]["parts"], m["pictures"][i]["parts"].size());
    EXPECT_EQ(info["pictures"][i]["bits"], 4);
  }
}

// Sprite frames and full-screen pictures counted apart, on files that hold
// both or only one of them: each picture's own flag and the totals follow
// the family's layout, in the text and in JSON.
TEST(CelkitInfo, CountsSpriteFramesApartFromFullScreenPictures) {
  test::TempDir in;
  for (int kind : {kFinale, kEnding, kEndJob, kBack01, kMorning}) {
    SCOPED_TRACE(cel::kind_names[kind]);
    in.write(file_name(kind), sample(kind));
    const Kit j = run_kit({"info", in.file(file_name(kind)), "--json"});
    ASSERT_EQ(j.code, 0) << j.err;
    const json info = json::parse(j.out);
    const std::size_t count = info["pictures"].size();
    ASSERT_GT(count, 0u);
    // The pictures in name order (the finale's 002 is finished last).
    std::map<std::string, bool> flags;
    for (const json& p : info["pictures"]) flags[p["name"].get<std::string>()] = p["sprite"].get<bool>();
    ASSERT_EQ(flags.size(), count);
    std::size_t sprites = 0;
    std::size_t i = 0;
    for (const auto& [name, flag] : flags) {
      const bool sprite = is_sprite_picture(kind, i++, count);
      EXPECT_EQ(flag, sprite) << name;
      sprites += sprite ? 1 : 0;
    }
    EXPECT_EQ(info["frames"], sprites);
    const Kit text = run_kit({"info", in.file(file_name(kind))});
    ASSERT_EQ(text.code, 0) << text.err;
    const std::string line = std::to_string(count) + " (" + std::to_string(sprites) + " sprite frames, " +
                             std::to_string(count - sprites) + " full-screen)";
    EXPECT_NE(text.out.find(line), std::string::npos) << line << " in\n" << text.out;
  }
}

// A file cut in the gap before page 0: the message says where it ends and
// what was being read, the report marks the item the end falls in and the
// one never reached, with every offset in hex beside decimal.
TEST(CelkitInfo, DamagedAndUnknownFiles) {
  test::TempDir in;
  Bytes cut = sample(kBack01);
  cut.resize(528);
  in.write("Z_BACK01.CVT", cut);
  const Kit text = run_kit({"info", in.file("Z_BACK01.CVT")});
  EXPECT_EQ(text.code, 1);
  EXPECT_EQ(text.out,
            "Z_BACK01.CVT\n"
            "  kind      Z_BACK01 (background)\n"
            "  size      528 bytes\n"
            "  pictures  0 (0 sprite frames, 0 full-screen)\n"
            "  error     the file ends at byte 528, before page 0 at 544 (16384 bytes)\n"
            "  items     3 (up to the failure)\n"
            "      offset         hex       size  item\n"
            "           0  0x00000000        512  palette\n"
            "         512  0x00000200         32  gap  <- cut: the file ends at 528\n"
            "         544  0x00000220      16384  page 0  <- past the end of the file, never reached\n");
  const Kit j = run_kit({"info", "--json", in.file("Z_BACK01.CVT")});
  EXPECT_EQ(j.code, 1);
  const json info = json::parse(j.out);
  EXPECT_EQ(info["complete"], false);
  EXPECT_EQ(info["error"], "the file ends at byte 528, before page 0 at 544 (16384 bytes)");
  EXPECT_EQ(info["size"], 528);
  EXPECT_TRUE(info["pictures"].empty());
  EXPECT_EQ(items_of(info), (std::vector<Item>{{0, 512, "palette"}, {512, 32, "gap"}, {544, 16384, "page 0"}}));
  std::vector<std::string> states;
  for (const json& i : info["items"]) states.push_back(i["state"]);
  EXPECT_EQ(states, (std::vector<std::string>{"whole", "cut", "past the end"}));

  // A size out of range (a descriptor block of 9 bytes, too short for its
  // frame-list word): the item it was read from.
  Bytes odd = sample(kOption);
  odd[8] = 5;
  odd[9] = 0;
  in.write("D_OPTION.CVT", odd);
  const Kit format = run_kit({"info", "--json", in.file("D_OPTION.CVT")});
  EXPECT_EQ(format.code, 1);
  EXPECT_EQ(json::parse(format.out)["error"],
            "the file does not follow its layout: a count, offset or size in or after the descriptor block at 0 (9 bytes) "
            "is out of range");

  in.write("PICTURE.CVT", cut);
  const Kit unknown = run_kit({"info", in.file("PICTURE.CVT")});
  EXPECT_EQ(unknown.code, 1);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, "celkit: " + in.file("PICTURE.CVT") +
                             ": its name is none of the 66 data file names; give its kind with --kind NAME "
                             "('celkit help kinds' lists them)\n");
  // Missing and unreadable files: see the table of command lines.
}

// A file cut in the middle of each kind of item its family's layout has:
// celkit's message names the byte where the file ends and the item the
// reader was in when it came, in its own words (no name in brackets, no
// '!'); export says the same with the path in front. {cut} is the cut
// offset; {at} and {size} are the cut item's offset and size, {at:NAME} and
// {size:NAME} those of the item NAME of the whole file.
TEST(CelkitInfo, FileCutInsideEachKindOfItem) {
  struct Case {
    const char* kind;
    const char* item;  // the item cut (the first of that name)
    std::string message;
    std::int64_t into = -1;  // where in it the file is cut; -1: in the middle
  };
  const std::vector<Case> cases = {
      {"Z_BACK01", "palette", "the file ends at byte {cut}, inside the palette at {at} ({size} bytes)"},
      // The gap is passed over by a seek: the page after it is what is read.
      {"Z_BACK01", "gap", "the file ends at byte {cut}, before page 0 at {at:page 0} ({size:page 0} bytes)"},
      {"Z_BACK01", "page 3", "the file ends at byte {cut}, inside page 3 at {at} ({size} bytes)"},
      {"D_MORNIN", "raw pages", "the file ends at byte {cut}, inside the raw pages at {at} ({size} bytes)"},
      {"D_OPTION", "descriptor block", "the file ends at byte {cut}, inside the descriptor block at {at} ({size} bytes)"},
      {"D_OPTION", "sub-palette area", "the file ends at byte {cut}, inside the sub-palette area at {at} ({size} bytes)"},
      {"D_OPTION", "cell block", "the file ends at byte {cut}, inside the cell block at {at} ({size} bytes)"},
      // Cut in the heads that give a block's size, and in the group a scan
      // for a marker was reading.
      {"D_OPTION", "descriptor block", "the file ends at byte {cut}, inside the descriptor block head at {at} (10 bytes)", 5},
      {"D_OPTION", "cell block", "the file ends at byte {cut}, inside the cell block head at {at} (4 bytes)", 2},
      {"D_OPTION", "sub-palette area", "the file ends at byte {cut}, inside the groups scanned for a marker at {at} (4 bytes)", 2},
      {"D_SELCOM", "section block", "the file ends at byte {cut}, inside the section block at {at} ({size} bytes)"},
      {"D_SELCOM", "group A palette", "the file ends at byte {cut}, inside the group A palette at {at} ({size} bytes)"},
      {"D_SELCOM", "group B page", "the file ends at byte {cut}, inside the group B page at {at} ({size} bytes)"},
      // A palette group cut short never ends its list: the list runs to the
      // end, and the cell block after it has no head.
      {"D_FINBAR", "palette group list", "the file ends at byte {cut}, before the cell block head at {cut} (4 bytes)"},
      {"D_FINBAR", "raw stretch", "the file ends at byte {cut}, inside the raw stretch at {at} ({size} bytes)"},
      // A portrait file's palette, near its end, is read first.
      {"D_PLBARO", "frame set", "the file ends at byte {cut}, before the palette at {at:palette} ({size:palette} bytes)"},
      {"D_PLBARO", "cell block", "the file ends at byte {cut}, inside the cell block at {at} ({size} bytes)"},
      {"D_ENDBAR", "descriptor block", "the file ends at byte {cut}, inside the descriptor block at {at} ({size} bytes)"},
      // The records are known as far as the one the end falls in.
      {"D_ENDBAR", "sub-palette records", "the file ends at byte {cut}, inside the sub-palette records at {at} ({records} bytes)"},
      {"D_ENDBAR", "descriptor block 2", "the file ends at byte {cut}, inside the descriptor block 2 at {at} ({size} bytes)"},
      {"D_ENDBAR", "descriptor block 2", "the file ends at byte {cut}, inside the descriptor block 2 head at {at} (10 bytes)", 5},
      {"D_ENDBAR", "screen palette", "the file ends at byte {cut}, inside the screen palette at {at} ({size} bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.item);
    const int kind = cel::find_kind(c.kind);
    test::TempDir whole_in, in;
    whole_in.write(file_name(kind), sample(kind));
    const std::vector<Item> items = items_of(info_json(whole_in, file_name(kind)));
    auto find = [&](const std::string& name) {
      const auto it = std::find_if(items.begin(), items.end(), [&](const Item& i) { return i.what == name; });
      EXPECT_NE(it, items.end()) << name;
      return it == items.end() ? Item{0, 0, ""} : *it;
    };
    const Item cut_item = find(c.item);
    const std::int64_t cut = cut_item.offset + (c.into >= 0 ? c.into : cut_item.size / 2);
    std::string want = c.message;
    auto fill = [&](const std::string& key, std::int64_t value) {
      for (std::size_t at = want.find(key); at != std::string::npos; at = want.find(key)) want.replace(at, key.size(), std::to_string(value));
    };
    for (std::size_t at = want.find("{at:"); at != std::string::npos; at = want.find("{at:")) {
      const std::string name = want.substr(at + 4, want.find('}', at) - at - 4);
      fill("{at:" + name + "}", find(name).offset);
      fill("{size:" + name + "}", find(name).size);
    }
    fill("{cut}", cut);
    fill("{at}", cut_item.offset);
    fill("{size}", cut_item.size);
    fill("{records}", ((cut - cut_item.offset) / 128 + 1) * 128);

    Bytes bytes = sample(kind);
    bytes.resize(static_cast<std::size_t>(cut));
    in.write(file_name(kind), bytes);
    const Kit info = run_kit({"info", "--json", in.file(file_name(kind))});
    EXPECT_EQ(info.code, 1);
    const json report = json::parse(info.out);
    EXPECT_EQ(report["error"], want);
    // The item the message names is marked so in the report.
    bool marked = false;
    for (const json& i : report["items"]) marked = marked || (i["state"] != "whole");
    EXPECT_TRUE(marked) << info.out;
    test::TempDir out;
    const Kit exported = run_kit({"export", in.file(file_name(kind)), "-o", out.path()});
    EXPECT_EQ(exported.code, 1);
    EXPECT_NE(exported.err.find("celkit: " + in.file(file_name(kind)) + ": " + want + "\n"), std::string::npos)
        << exported.err;
    EXPECT_EQ(exported.err.find_first_of("![]"), std::string::npos) << exported.err;
  }
}

}  // namespace
