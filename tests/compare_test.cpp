// celkit compare end to end: exports of sample files, some of them edited
// here as an image editor or a hand on the manifest would, one put back
// with celkit import and exported again; what compare says on standard
// output, its exit code and the data of the gallery it writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "format/ascii.hpp"
#include "format/kinds.hpp"
#include "kit/app/cli.hpp"
#include "kit/io/files.hpp"
#include "kit/io/png_file.hpp"
#include "kit/io/png_read.hpp"
#include "samples/sample_files.hpp"
#include "support/celkit.hpp"
#include "support/harness.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::save_indexed;

// What one run of celkit left behind. The code starts at -1, a value no test here expects, and
// run_kit replaces it with what celkit_main returns.
struct Kit {
  int code = -1;
  std::string out, err;
};

// Runs celkit inside the test process, with string streams in place of the real output. The
// arguments come by value because the program name has to be put in front of them.
Kit run_kit(std::vector<std::string> args) {
  args.insert(args.begin(), "celkit");
  // argv holds pointers into the strings of args, so args must not grow or change between this
  // loop and the call. No null pointer ends the list; the count passed along is the only bound.
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  Kit k;
  k.code = kit::celkit_main(static_cast<int>(argv.size()), argv.data(), kit::Console{out, err, false});
  k.out = out.str();
  k.err = err.str();
  return k;
}

// A file that cannot be opened gives the parser empty input, so json::parse throws and the running
// test fails there.
json read_json(const std::string& path) {
  std::ifstream in(path);
  return json::parse(in);
}
// The stream is a temporary, closed at the end of the statement, so the whole text is in the file
// before a following run_kit reads it.
void write_json(const std::string& path, const json& j) { std::ofstream(path) << j.dump(2); }

// The page data of a compare gallery page (a script that sets one object).
json page_data(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string s = ss.str();
  // Cuts from the first opening brace to the last closing one, dropping the assignment around the
  // object. In x = {"a":{}}; these are at 4 and 11, so 11 - 4 + 1 = 8 characters are parsed.
  return json::parse(s.substr(s.find('{'), s.rfind('}') - s.find('{') + 1));
}

// The pixels whose colour differs between two indexed pictures of one size,
// counted and boxed: what compare must find.
struct Seen {
  long long pixels = 0;
  // The box starts inside out, so the first differing pixel sets all four edges. They are
  // inclusive, and mean something only when pixels is above 0.
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
};
// Compares colours looked up through each palette, not indices, so two indices of equal colour
// count as the same. One offset serves both pictures and b's size is not checked: the caller must
// pass pictures of equal size.
Seen differing(const kit::PngImage& a, const kit::PngImage& b) {
  Seen s;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * a.width + x;
      auto ca = a.palette[a.indices[i]], cb = b.palette[b.indices[i]];
      // A pixel of alpha 0 shows nothing whatever its colour, so {10, 20, 30, 0} and {0, 0, 0, 0}
      // are made equal before the comparison.
      if (ca[3] == 0) ca = {0, 0, 0, 0};
      if (cb[3] == 0) cb = {0, 0, 0, 0};
      if (ca == cb) continue;
      ++s.pixels;
      s.x0 = std::min(s.x0, x);
      s.y0 = std::min(s.y0, y);
      s.x1 = std::max(s.x1, x);
      s.y1 = std::max(s.y1, y);
    }
  }
  return s;
}

// The input folders of a gallery (every folder but the shared one).
std::vector<std::string> page_folders(const std::string& root) {
  std::vector<std::string> v;
  for (const auto& e : fs::directory_iterator(root)) {
    if (e.is_directory() && e.path().filename() != "gallery") v.push_back(e.path().filename().string());
  }
  // Directory iteration has no promised order; sorting lets the tests compare with a fixed list.
  std::sort(v.begin(), v.end());
  return v;
}

// A temporary folder with a data folder of sample files in it; exports, edited copies and
// galleries of a test go beside that data folder. The kind names must be spelt in capitals, as
// find_kind knows no others.
struct Set {
  test::TempDir dir;
  std::string data;  // a folder of data files
  explicit Set(const std::vector<std::string>& kinds) {
    data = dir.file("data");
    fs::create_directories(data);
    for (const std::string& k : kinds) dir.write("data/" + k + ".CVT", cels::sample_file(cel::find_kind(k)));
  }
  std::string exported(const std::string& name, const std::string& from) const {
    const Kit k = run_kit({"export", from, "--json", "-q", "-o", dir.file(name)});
    // An EXPECT, since the ASSERT macros return without a value and cannot stand in a function
    // that returns a string. After a failed export the path is returned all the same.
    EXPECT_EQ(k.code, 0) << k.err;
    return dir.file(name);
  }
};

TEST(Compare, AnExportWithItselfAndDataWithItselfAreAlike) {
  const Set s({"Z_BACK01", "D_PLBARO", "D_SELCOM"});
  const std::string a = s.exported("a", s.data), b = s.exported("b", s.data);
  struct Case {
    std::string a, b;
    std::string said;
  };
  // The cases pair export with export, data with data, export with data, and one input folder with
  // its twin. Their texts name g0 to g3, so their order must match the count n in the loop.
  const Case cases[] = {
      {a, b, "celkit: no difference in 3 inputs; the gallery in " + s.dir.file("g0/index.html") + "\n"},
      {s.data, s.data, "celkit: no difference in 3 inputs; the gallery in " + s.dir.file("g1/index.html") + "\n"},
      {a, s.data, "celkit: no difference in 3 inputs; the gallery in " + s.dir.file("g2/index.html") + "\n"},
      {a + "/d_plbaro", b + "/d_plbaro", "celkit: no difference in 1 input; the gallery in " + s.dir.file("g3/index.html") + "\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string g = s.dir.file("g" + std::to_string(n++));
    const Kit k = run_kit({"compare", c.a, c.b, "-o", g});
    EXPECT_EQ(k.code, 0) << c.a << " " << c.b << ": " << k.err;
    EXPECT_EQ(k.out, c.said);
    EXPECT_EQ(page_folders(g), std::vector<std::string>{}) << "no page of differences";
    const json index = page_data(g + "/index-data.js");
    EXPECT_FALSE(index["differs"].get<bool>());
    // Nothing of the exports made on the fly is left.
    for (const auto& e : fs::directory_iterator(g)) {
      // rfind with position 0 can only match at the start of the name, so a result of 0 means the
      // name begins with this prefix.
      EXPECT_NE(e.path().filename().string().rfind(".celkit-", 0), 0u) << e.path();
    }
  }
  EXPECT_EQ(run_kit({"compare", a, b, "-q"}).out, "");
}

TEST(Compare, AnEditedImportShowsExactlyTheEditedPictureItsPixelsAndItsBox) {
  const Set s({"Z_BACK01", "D_ENDBAR"});
  const std::string a = s.exported("a", s.data);
  // Z_BACK01's picture edited with a patch like a line of text, put back
  // with import, and the new data file exported again.
  const std::string folder = a + "/z_back01";
  const json manifest = read_json(folder + "/Z_BACK01.json");
  const std::string file = manifest["pictures"][0]["file"];
  const kit::PngImage before = kit::read_png_file(folder + "/" + file);
  test::TempDir edit;
  // The edit is made in a copy, so the export in a stays as it was and can serve as side A.
  fs::copy(folder, edit.file("z_back01"), fs::copy_options::recursive);
  kit::PngImage after = before;
  for (int y = 40; y < 52; ++y) {
    for (int x = 24; x < 84; ++x) {
      // Row 46 is filled from end to end, the other rows in a scattered pattern: at y = 40, x = 24
      // gives 288 and is left, x = 25 gives 295 and is set. Pixel 0 lies outside the patch, so the
      // new index is the same throughout. Pixels that already had that colour do not change, which
      // is why the expected count comes from differing() and not from this loop.
      if ((x * 7 + y * 3) % 5 == 0 || y == 46) after.indices[static_cast<std::size_t>(y) * after.width + x] = after.indices[0] + 1;
    }
  }
  save_indexed(edit.file("z_back01/" + file), after);
  const Seen want = differing(before, after);
  ASSERT_GT(want.pixels, 0);
  fs::create_directories(s.dir.file("new"));
  // This input goes over unedited, so just one of the two may be reported.
  fs::copy(s.data + "/D_ENDBAR.CVT", s.dir.file("new/D_ENDBAR.CVT"));
  const Kit im = run_kit({"import", edit.file("z_back01"), "--data", s.data + "/Z_BACK01.CVT", "-o", s.dir.file("new/Z_BACK01.CVT")});
  ASSERT_EQ(im.code, 0) << im.err;
  const std::string b = s.exported("b", s.dir.file("new"));

  // Both edges belong to the box, hence the + 1: columns 24 to 83 are 83 - 24 + 1 = 60 wide.
  const std::string box = std::to_string(want.x0) + "," + std::to_string(want.y0) + " " + std::to_string(want.x1 - want.x0 + 1) +
                          " x " + std::to_string(want.y1 - want.y0 + 1);
  // The exports, and the data folders exported on the fly, say the same.
  for (const auto& [from, to] : {std::pair{a, b}, std::pair{s.data, s.dir.file("new")}}) {
    const std::string g = s.dir.file("g");
    // Both rounds write to the same folder; without this the second could pass on pages left by
    // the first.
    fs::remove_all(g);
    const Kit k = run_kit({"compare", from, to, "-o", g});
    // Exit code 1 says that differences were found; trouble has its own code, 2.
    EXPECT_EQ(k.code, 1) << k.err;
    EXPECT_EQ(k.out, "z_back01 (Z_BACK01): 1 changed, facts differ: input_sha256\n"
                     "  " + fs::path(file).stem().string() + ": " + std::to_string(want.pixels) + " pixels in " + box + "\n"
                     "celkit: 1 of 2 inputs differ: 1 picture changed, 0 added, 0 removed; the gallery in " + g + "/index.html\n");
    EXPECT_EQ(page_folders(g), std::vector<std::string>{"z_back01"});
    const json page = page_data(g + "/z_back01/page-data.js");
    ASSERT_EQ(page["pictures"].size(), 1u);
    const json& p = page["pictures"][0];
    EXPECT_EQ(p["name"], fs::path(file).stem().string());
    EXPECT_EQ(p["sort"], "changed");
    EXPECT_EQ(p["pixels"], want.pixels);
    EXPECT_EQ(p["box"], json::array({want.x0, want.y0, want.x1 - want.x0 + 1, want.y1 - want.y0 + 1}));
    // The edit changed indices only, so no palette entry may be listed.
    EXPECT_EQ(p["palette"], json::array());
    // The difference picture marks exactly the changed pixels.
    const kit::PngImage mask = kit::read_png_file(g + "/z_back01/diff/" + fs::path(file).stem().string() + ".png");
    ASSERT_EQ(mask.width, before.width);
    long long marked = 0;
    for (std::size_t i = 0; i < mask.indices.size(); ++i) {
      const bool changed = before.palette[before.indices[i]] != after.palette[after.indices[i]];
      EXPECT_EQ(mask.indices[i] == 1, changed) << "pixel " << i;
      marked += mask.indices[i] == 1;
    }
    EXPECT_EQ(marked, want.pixels);
    // The pictures it shows are copies, byte for byte.
    EXPECT_EQ(test::read_file(g + "/z_back01/a/" + file), test::read_file(folder + "/" + file));
    const json index = page_data(g + "/index-data.js");
    EXPECT_TRUE(index["differs"].get<bool>());
    // The index lists the unchanged input too, though it has no page folder.
    EXPECT_EQ(index["inputs"].size(), 2u);
  }
}

TEST(Compare, AddedRemovedResizedAndRecolouredPicturesAndInputsOfOneSideAlone) {
  const Set s({"D_SELCOM", "Z_BACK01"});
  const std::string a = s.exported("a", s.data);
  const std::string b = s.dir.file("b");
  // B begins as a copy of A, so each difference below is one this test makes.
  fs::copy(a, b, fs::copy_options::recursive);
  fs::remove_all(b + "/z_back01");  // an input of A alone
  const std::string folder = b + "/d_selcom";
  json m = read_json(folder + "/D_SELCOM.json");
  json& pics = m["pictures"];
  // Reads the manifest's list as it stands at the call, so the names must be taken before an erase
  // shifts the positions.
  const auto stem = [&](int i) { return fs::path(pics[i]["file"].get<std::string>()).stem().string(); };
  const std::string removed = stem(0), recoloured = stem(1), resized = stem(2);
  // A picture gone from B's manifest is removed; one gone from A's, added.
  json ma = read_json(a + "/d_selcom/D_SELCOM.json");
  const std::string added = fs::path(ma["pictures"][3]["file"].get<std::string>()).stem().string();
  // Only A's manifest loses the entry. B was copied earlier and still lists the picture, which
  // makes it an added one.
  ma["pictures"].erase(3);
  write_json(a + "/d_selcom/D_SELCOM.json", ma);
  // A palette entry that no pixel shows changed, and one that pixels show.
  kit::PngImage img = kit::read_png_file(folder + "/" + pics[1]["file"].get<std::string>());
  std::vector<int> used(256, 0);
  for (std::uint8_t i : img.indices) ++used[i];
  // The highest index no pixel uses. The search has no lower bound, so the picture must leave at
  // least one entry free.
  int unused = 255;
  while (used[unused] != 0) --unused;
  // The lowest used index from 1 up; entry 0 is passed over even if pixels use it.
  int shown = 1;
  while (used[shown] == 0) ++shown;
  img.palette[unused] = {1, 2, 3, 255};
  // Flipping all eight bits always gives another value, 0x20 becoming 0xdf for instance. The full
  // alpha set next keeps the entry visible, so its pixels have to count.
  img.palette[shown][0] = static_cast<std::uint8_t>(img.palette[shown][0] ^ 0xff);
  img.palette[shown][3] = 255;
  save_indexed(folder + "/" + pics[1]["file"].get<std::string>(), img);
  // A picture one column narrower.
  kit::PngImage wide = kit::read_png_file(folder + "/" + pics[2]["file"].get<std::string>());
  kit::PngImage narrow = wide;
  narrow.width = wide.width - 1;
  narrow.indices.clear();
  for (int y = 0; y < wide.height; ++y) {
    // Takes each row without its last pixel. With a width of 10, row 2 gives entries 20 to 28, and
    // 29 is dropped.
    narrow.indices.insert(narrow.indices.end(), wide.indices.begin() + static_cast<long>(y) * wide.width,
                          wide.indices.begin() + static_cast<long>(y) * wide.width + narrow.width);
  }
  save_indexed(folder + "/" + pics[2]["file"].get<std::string>(), narrow);
  pics[2]["width"] = narrow.width;
  // Comes last, because the edits above address pictures 1 and 2 by position and this moves them
  // down by one.
  pics.erase(0);
  write_json(folder + "/D_SELCOM.json", m);

  const std::string g = s.dir.file("g");
  const Kit k = run_kit({"compare", a, b, "-o", g});
  ASSERT_EQ(k.code, 1) << k.err;
  EXPECT_NE(k.out.find("z_back01 (Z_BACK01): only in " + a + "\n"), std::string::npos) << k.out;
  EXPECT_NE(k.out.find("d_selcom (D_SELCOM): 2 changed, 1 added, 1 removed\n"), std::string::npos) << k.out;
  const json page = page_data(g + "/d_selcom/page-data.js");
  std::map<std::string, json> by_name;
  // Keyed by name, so the checks do not depend on the order in which the page lists its pictures.
  for (const json& p : page["pictures"]) by_name[p["name"]] = p;
  ASSERT_EQ(by_name.size(), 4u) << page.dump();
  EXPECT_EQ(by_name[removed]["sort"], "removed");
  EXPECT_EQ(by_name[added]["sort"], "added");
  EXPECT_TRUE(by_name[added]["a"].is_null());
  const json& rc = by_name[recoloured];
  // Both entries are reported as palette changes, but the pixel count below takes in only those of
  // the shown one, since no pixel uses the other.
  EXPECT_EQ(rc["palette"], json::array({shown, unused}));
  EXPECT_EQ(rc["pixels"], used[shown]);
  // Eight characters for each of the 256 entries.
  EXPECT_EQ(rc["palette_a"].get<std::string>().size(), 256u * 8);
  const json& rs = by_name[resized];
  // Every pixel of the column that went counts, and nothing else.
  EXPECT_EQ(rs["pixels"], wide.height);
  EXPECT_EQ(rs["box"], json::array({narrow.width, 0, 1, wide.height}));
  EXPECT_EQ(rs["facts"], json::array({"width: " + std::to_string(wide.width) + " → " + std::to_string(narrow.width)}));
  EXPECT_EQ(page_folders(g), std::vector<std::string>{"d_selcom"});
}

TEST(Compare, TroubleIsExitCodeTwoWithTheReason) {
  const Set s({"Z_BACK01"});
  const std::string a = s.exported("a", s.data);
  fs::create_directories(s.dir.file("empty"));
  s.dir.write("plain", {1, 2, 3});
  s.dir.write("a/z_back01/Z_BACK01.json.bad", {});
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // An empty err means that the exact wording is left open and only the celkit: prefix is
  // required. The third case puts a plain file where the gallery folder should go.
  const Case cases[] = {
      {{a, s.dir.file("nothing")}, "celkit: " + s.dir.file("nothing") + ": No such file or directory\n"},
      {{a, s.dir.file("empty")}, "celkit: " + s.dir.file("empty") + ": no data files in this folder or below\n"},
      {{a, a, "-o", s.dir.file("plain")}, ""},
      {{a}, "celkit: compare needs two paths, A and B\nTry 'celkit compare --help' for more information.\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"compare"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Kit k = run_kit(args);
    EXPECT_EQ(k.code, 2) << c.args.back();
    if (!c.err.empty()) EXPECT_EQ(k.err, c.err);
    else EXPECT_NE(k.err.find("celkit: "), std::string::npos) << k.err;
    EXPECT_EQ(k.out, "");
  }
  // A manifest that is not JSON.
  std::ofstream(a + "/z_back01/Z_BACK01.json") << "{ not json";
  // Run after the table, whose cases need the export in a with its manifest intact.
  const Kit k = run_kit({"compare", a, s.data});
  EXPECT_EQ(k.code, 2);
  EXPECT_NE(k.err.find("Z_BACK01.json: not JSON"), std::string::npos) << k.err;
}

}  // namespace
