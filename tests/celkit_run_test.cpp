// celkit's outcomes over many inputs: read-only inputs, failures that do not
// stop the others, pictures kept before a failure, parallel runs, inputs
// found and problems reported, the output folder.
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

// ================================================================ command line outcomes

TEST(CelkitCommandLine, ReadOnlyInputFolderIsOnlyRead) {
  test::TempDir in, out;
  write_samples(in, {kBack01, kOption, 0});
  auto entries = [&] {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(in.path())) names.insert(e.path().filename().string());
    return names;
  };
  const std::map<std::string, Bytes> before = in.files();
  const std::set<std::string> names_before = entries();
  // Running as root the mode is not enforced; the folder's content is checked as well.
  ASSERT_EQ(::chmod(in.path().c_str(), 0555), 0);
  const Kit k = run_kit({"export", in.path(), "-o", out.path(), "--json", "--sheet", "-q"});
  ::chmod(in.path().c_str(), 0755);
  EXPECT_EQ(k.code, 0) << k.err;
  EXPECT_EQ(in.files(), before);
  EXPECT_EQ(entries(), names_before) << "nothing was added to the input folder";
  EXPECT_TRUE(fs::exists(out.path() + "/z_back01/z_back01.png"));
  EXPECT_TRUE(fs::exists(out.path() + "/d_option/D_OPTION_sheet.png"));
  EXPECT_TRUE(fs::exists(out.path() + "/d_plbaro/D_PLBARO.json"));
}

// A broken file among good ones: its message with its path, exit code 1,
// and the others exported in full.
TEST(CelkitCommandLine, FailingInputDoesNotStopTheOthers) {
  test::TempDir in, out;
  write_samples(in, {kBack01, kOption});
  Bytes cut = sample(kBack02);
  cut.resize(cut.size() / 2);
  in.write("Z_BACK02.CVT", cut);
  const Kit k = run_kit({"export", in.path(), "-o", out.path(), "--json", "-j", "3"});
  EXPECT_EQ(k.code, 1);
  EXPECT_NE(k.err.find("celkit: " + in.path() + "/Z_BACK02.CVT: the file ends at byte 41232, inside page 2 at 33312 "
                       "(16384 bytes)\n"),
            std::string::npos)
      << k.err;
  EXPECT_NE(k.err.find("2 of 3 inputs exported"), std::string::npos) << k.err;
  EXPECT_NE(k.err.find("1 failed"), std::string::npos) << k.err;

  EXPECT_TRUE(fs::exists(out.path() + "/z_back01/z_back01.png"));
  const json opt = read_json(out.path() + "/d_option/D_OPTION.json");
  EXPECT_EQ(opt["complete"], true);
  for (const json& p : opt["pictures"]) EXPECT_TRUE(fs::exists(out.path() + "/d_option/" + p["file"].get<std::string>()));

  const json bad = read_json(out.path() + "/z_back02/Z_BACK02.json");
  EXPECT_EQ(bad["complete"], false);
  EXPECT_EQ(bad["error"], "the file ends at byte 41232, inside page 2 at 33312 (16384 bytes)");
  EXPECT_TRUE(bad["pictures"].empty());
  std::map<std::string, Bytes> left = tree(out.path() + "/z_back02");
  left.erase("Z_BACK02.json");
  EXPECT_TRUE(left.empty()) << left.begin()->first;
}

// A file cut inside its frames keeps the frames finished before the cut and
// the one cut short, as celdump does, in both formats.
TEST(CelkitCommandLine, PicturesBeforeAFailureStay) {
  // Cut in the ending file's screen pages: the frames are finished by then.
  Bytes ending = sample(kEnding);
  ending.resize(ending.size() - 100000);
  test::TempDir in, bmp, png;
  in.write("D_ENDBAR.CVT", ending);
  const test::Run celdump = test::run_celdump({"D_ENDBAR"}, {{"D_ENDBAR.CVT", ending}});
  ASSERT_EQ(celdump.code, 1);
  ASSERT_FALSE(celdump.written.empty()) << "the cut must fall after the first pictures";
  const std::string progress = "D_ENDBAR.CVT:";
  ASSERT_EQ(celdump.out.rfind(progress, 0), 0u) << celdump.out;
  EXPECT_EQ(celdump.out.substr(progress.size()), "unexpected end of file![D_ENDBAR.CVT]\n");
  // celkit says the same in its words: where the file ends, and in what.
  const std::string message = "the file ends at byte " + std::to_string(ending.size()) + ", inside the raw pages at ";

  const Kit b = run_kit({"export", in.path(), "-o", bmp.path(), "--format", "bmp", "-q"});
  EXPECT_EQ(b.code, 1);
  EXPECT_EQ(tree(bmp.path() + "/d_endbar"), celdump.written);

  const Kit p = run_kit({"export", in.path(), "-o", png.path(), "--json"});
  EXPECT_EQ(p.code, 1);
  EXPECT_NE(p.err.find(in.file("D_ENDBAR.CVT") + ": " + message), std::string::npos) << p.err;
  const json m = read_json(png.path() + "/d_endbar/D_ENDBAR.json");
  EXPECT_EQ(m["complete"], false);
  EXPECT_EQ(m["error"].get<std::string>().rfind(message, 0), 0u) << m["error"];
  EXPECT_EQ(m["pictures"].size(), celdump.written.size());
  for (const auto& [name, bytes] : celdump.written) {
    expect_same_picture(read_png(png.path() + "/d_endbar/" + name.substr(0, name.size() - 4) + ".png"),
                        test::parse_bmp(bytes), name);
  }
}

TEST(CelkitCommandLine, OneJobAndEightJobsGiveTheSameTree) {
  test::TempDir in, one, eight;
  write_samples(in, all_kinds());
  ASSERT_EQ(run_kit({"export", in.path(), "-o", one.path(), "--json", "--sheet", "-j", "1", "-q"}).code, 0);
  ASSERT_EQ(run_kit({"export", in.path(), "-o", eight.path(), "--json", "--sheet", "-j", "8", "-q"}).code, 0);
  const auto a = tree(one.path());
  const auto b = tree(eight.path());
  EXPECT_GT(a.size(), 66u * 3);
  EXPECT_EQ(a.size(), b.size());
  EXPECT_TRUE(a == b);
  for (const auto& [path, bytes] : a) EXPECT_EQ(path.find(".celkit"), std::string::npos) << "scratch left: " << path;
}

// Inputs: folders searched for the kind names in any case, other files
// passed over, a file named twice taken once, a second file of one kind
// refused, and paths that are no input reported.
TEST(CelkitCommandLine, InputsAreFoundAndProblemsReported) {
  test::TempDir a, b;
  const Bytes back = sample(kBack01);
  a.write("z_back01.cvt", back);
  a.write("D_Option.Cvt", sample(kOption));
  a.write("README.TXT", {1, 2, 3});
  a.write("X_NOPE00.CVT", back);
  a.write("Z_BACK01.BMP", back);
  b.write("Z_BACK01.CVT", back);

  const kit::InputList found = kit::find_inputs({a.path(), a.file("z_back01.cvt"), b.path(), a.path() + "/missing",
                                                 a.file("README.TXT")});
  ASSERT_EQ(found.files.size(), 2u);
  EXPECT_EQ(found.files[0].path, a.file("D_Option.Cvt"));  // kind order within a folder
  EXPECT_EQ(found.files[0].kind, kOption);
  EXPECT_EQ(found.files[1].path, a.file("z_back01.cvt"));
  EXPECT_EQ(found.files[1].kind, kBack01);
  using Note = kit::InputNote;
  const std::vector<std::pair<Note::Sort, std::string>> want = {
      {Note::LeftAlone, a.file("README.TXT") + ": left alone, not a data file name"},
      {Note::LeftAlone, a.file("X_NOPE00.CVT") + ": left alone, not a data file name"},
      {Note::LeftAlone, a.file("Z_BACK01.BMP") + ": left alone, not a data file name"},
      {Note::Failed, a.path() + "/missing: No such file or directory"},
      {Note::Failed, a.file("README.TXT") + ": " + kit::unknown_kind_reason()},
      {Note::PassedOver, a.file("z_back01.cvt") + ": passed over, named before"},
      {Note::Failed, b.file("Z_BACK01.CVT") + ": skipped, " + a.file("z_back01.cvt") + " is already exported to z_back01"},
  };
  std::vector<std::pair<Note::Sort, std::string>> notes;
  for (const Note& n : found.notes) notes.emplace_back(n.sort, n.line);
  EXPECT_EQ(notes, want);

  test::TempDir empty, out;
  const kit::InputList none = kit::find_inputs({empty.path()});
  EXPECT_TRUE(none.files.empty());
  ASSERT_EQ(none.notes.size(), 1u);
  EXPECT_EQ(none.notes[0].line, empty.path() + ": no data files in this folder");

  // On the command line a problem fails the run, the good inputs still go out.
  const Kit k = run_kit({"export", a.path(), a.path() + "/missing", "-o", out.path()});
  EXPECT_EQ(k.code, 1);
  EXPECT_NE(k.err.find("celkit: " + a.path() + "/missing: No such file or directory\n"), std::string::npos) << k.err;
  EXPECT_TRUE(fs::exists(out.path() + "/z_back01/z_back01.png"));
  EXPECT_TRUE(fs::exists(out.path() + "/d_option/d_opt000.png"));
}

TEST(CelkitCommandLine, OutputFolderIsCreatedAndMustBeAFolder) {
  test::TempDir in, out;
  write_samples(in, {kBack01});
  const std::string nested = out.path() + "/a/b";
  EXPECT_EQ(run_kit({"export", in.file(file_name(kBack01)), "--output", nested, "-q"}).code, 0);
  EXPECT_TRUE(fs::exists(nested + "/z_back01/z_back01.png"));
  out.write("plain", {1});
  const Kit k = run_kit({"export", in.file(file_name(kBack01)), "-o", out.file("plain")});
  EXPECT_EQ(k.code, 1);
  EXPECT_NE(k.err.find("celkit: cannot create the folder " + out.file("plain")), std::string::npos) << k.err;
}

}  // namespace
