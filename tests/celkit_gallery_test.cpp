// celkit export --html: the gallery's pages and index.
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

// ---------------------------------------------------------------- gallery

// The gallery's data scripts hold one JSON value: "window.CELKIT_DATA = …;".
json read_data_script(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  std::string text = s.str();
  const std::string head = "window.CELKIT_DATA = ";
  EXPECT_EQ(text.compare(0, head.size(), head), 0) << path;
  EXPECT_EQ(text.substr(text.size() - 2), ";\n") << path;
  return json::parse(text.substr(head.size(), text.size() - head.size() - 2));
}

// What the pages show comes from the export itself: the page data of an
// input lists its pictures as the manifest does, the index one card per
// input; no temporary file is left beside them.
TEST(CelkitGallery, PagesDescribeWhatWasExported) {
  test::TempDir in, out;
  write_samples(in, {kOption, kBack01});
  ASSERT_EQ(run_kit({"export", in.path(), "-o", out.path(), "--html", "--json", "-q"}).code, 0);
  const json index = read_data_script(out.path() + "/index-data.js");
  ASSERT_EQ(index["inputs"].size(), 2u);
  for (int kind : {kOption, kBack01}) {
    SCOPED_TRACE(cel::kind_names[kind]);
    const std::string dir = out.path() + "/" + folder_of(kind);
    const json m = read_json(dir + "/" + cel::kind_names[kind] + ".json");
    const json page = read_data_script(dir + "/page-data.js");
    EXPECT_EQ(page["index"], "../index.html");
    EXPECT_EQ(page["sha256"], m["input_sha256"]);
    ASSERT_EQ(page["pictures"].size(), m["pictures"].size());
    for (std::size_t i = 0; i < m["pictures"].size(); ++i) {
      EXPECT_EQ(page["pictures"][i]["file"], m["pictures"][i]["file"]);
      EXPECT_EQ(page["pictures"][i]["role"], m["pictures"][i]["role"]);
      EXPECT_EQ(page["pictures"][i]["parts"].size(), m["pictures"][i]["parts"].size());
    }
    EXPECT_FALSE(page["palettes"].empty());
    const auto card = std::find_if(index["inputs"].begin(), index["inputs"].end(),
                                   [&](const json& c) { return c["kind"] == cel::kind_names[kind]; });
    ASSERT_NE(card, index["inputs"].end());
    EXPECT_EQ((*card)["page"], folder_of(kind) + "/index.html");
    EXPECT_EQ((*card)["pictures"], m["pictures"].size());
  }
  for (const auto& entry : fs::recursive_directory_iterator(out.path())) {
    EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
  }
}

// A gallery that cannot be written fails the run (exit 1, the folder and the
// system's reason named) and leaves the index that was there as it was; the
// pictures are exported all the same.
TEST(CelkitGallery, IndexThatCannotBeWrittenFailsTheRun) {
  test::TempDir in, out;
  write_samples(in, {kBack01});
  const std::string old_index = "<!doctype html><title>an earlier gallery</title>\n";
  out.write("index.html", Bytes(old_index.begin(), old_index.end()));
  out.write("gallery", Bytes{'x'});  // a file where the gallery's folder goes
  const Kit k = run_kit({"export", in.path(), "-o", out.path(), "--html"});
  EXPECT_EQ(k.code, 1);
  EXPECT_NE(k.err.find("celkit: cannot create the folder " + out.path() + "/gallery: "), std::string::npos)
      << k.err;
  EXPECT_EQ(test::read_file(out.file("index.html")), Bytes(old_index.begin(), old_index.end()));
  EXPECT_TRUE(fs::exists(out.path() + "/z_back01/z_back01.png"));
}

}  // namespace
