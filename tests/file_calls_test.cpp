// What celkit asks of the file system, seen through a library preloaded
// into the real program (support/call_log.c) that logs, in order, every
// file opened, renamed and synced:
// - what is put in place reaches the disk first: the data of an input's
//   files are synced before the first of them is renamed, the folders that
//   receive them after the last; --no-sync makes no such call;
// - import's new data file and report, and the gallery's files, the same;
// - each data file is opened once per run, whatever the options ask of it,
//   and what is said of it (the manifest's digest) is of the bytes
//   converted, even while other versions are renamed over its name; a file
//   larger than any data file is refused before it is read or hashed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "builder/layouts.hpp"
#include "format/ascii.hpp"
#include "format/kinds.hpp"
#include "samples/sample_files.hpp"
#include "support/harness.hpp"

namespace {

namespace fs = std::filesystem;

struct Call {
  std::string what;  // open, rename, fsync, fdatasync, syncfs
  std::string path;  // renames: where from
  std::string to;    // renames: where to
};

struct Logged {
  test::Run run;
  std::vector<Call> calls;
};

// Runs celkit in `dir` with the call log preloaded.
Logged celkit_logged(const std::string& dir, const std::vector<std::string>& args, double time_limit = 60) {
  const std::string log = dir + "/calls.log";
  fs::remove(log);
  test::RunOptions o;
  o.time_limit = time_limit;
  o.env = {{"LD_PRELOAD", CALL_LOG_LIBRARY}, {"CALL_LOG", log}};
  // A sanitizer's runtime would insist on being the first library loaded.
  const char* asan = std::getenv("ASAN_OPTIONS");
  o.env.emplace_back("ASAN_OPTIONS", std::string(asan ? asan : "") + (asan && *asan ? ":" : "") +
                                         "verify_asan_link_order=0");
  Logged l;
  l.run = test::run_program(CELKIT_BINARY, dir, args, o);
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    Call c;
    words >> c.what >> c.path >> c.to;
    l.calls.push_back(c);
  }
  return l;
}

bool is_sync(const Call& c) { return c.what == "fsync" || c.what == "fdatasync" || c.what == "syncfs"; }
bool below(const std::string& path, const std::string& folder) { return path.rfind(folder + "/", 0) == 0; }
std::string folder_of(const std::string& path) { return fs::path(path).parent_path().string(); }

// The checks for one set of files put in place, those renamed to names
// `inside` accepts: every rename comes after its data reached the disk (a
// syncfs of the file system, or an fdatasync of that temporary, after the
// temporary was made), and each folder receiving one is fsynced after the
// last rename into it.
void expect_synced_around_renames(const std::vector<Call>& calls, const std::function<bool(const std::string&)>& inside,
                                  const std::string& what) {
  std::vector<std::size_t> renames;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].what == "rename" && inside(calls[i].to)) renames.push_back(i);
  }
  ASSERT_FALSE(renames.empty()) << what << ": nothing was put in place";
  for (std::size_t r : renames) {
    const Call& rename = calls[r];
    // Where its temporary was made.
    std::size_t made = calls.size();
    for (std::size_t i = 0; i < r; ++i) {
      if (calls[i].what == "open" && calls[i].path == rename.path) made = i;
    }
    bool data_synced = false;
    for (std::size_t i = made == calls.size() ? 0 : made + 1; i < r && !data_synced; ++i) {
      data_synced = calls[i].what == "syncfs" || (calls[i].what == "fdatasync" && calls[i].path == rename.path);
    }
    EXPECT_TRUE(data_synced) << what << ": " << rename.to << " renamed before its data were synced";
    bool folder_synced = false;
    const std::string folder = folder_of(rename.to);
    for (std::size_t i = r + 1; i < calls.size() && !folder_synced; ++i) {
      if (calls[i].what == "rename" && folder_of(calls[i].to) == folder) break;  // a later rename must be followed
      folder_synced = calls[i].what == "fsync" && calls[i].path == folder;
    }
    if (!folder_synced) {
      // The last rename into the folder is followed by its fsync.
      bool later = false;
      for (std::size_t i = r + 1; i < calls.size(); ++i) later = later || (calls[i].what == "rename" && folder_of(calls[i].to) == folder);
      EXPECT_TRUE(later) << what << ": " << folder << " not synced after " << rename.to << " was renamed into it";
    }
  }
}

std::string canonical_dir(const test::TempDir& dir) { return fs::canonical(dir.path()).string(); }

constexpr int kOption = cel::find_kind("D_OPTION");

TEST(Durability, ExportSyncsDataBeforeRenamesAndFoldersAfter) {
  const test::TempDir dir;
  dir.write("D_OPTION.CVT", cels::sample_file(kOption));
  const std::string root = canonical_dir(dir);
  const std::string kind_folder = root + "/out/d_option";
  const Logged l = celkit_logged(dir.path(), {"export", "D_OPTION.CVT", "--json", "--pages", "--palette", "--sheet",
                                              "--html", "-q", "-o", "out"});
  ASSERT_EQ(l.run.code, 0) << l.run.err;
  // The input's files, in its folder and in pages/, as one set: the data
  // of all of them reach the disk before the first rename.
  expect_synced_around_renames(l.calls, [&](const std::string& to) { return below(to, kind_folder); }, "export");
  std::size_t first_rename = l.calls.size(), manifest = 0;
  for (std::size_t i = 0; i < l.calls.size(); ++i) {
    const Call& c = l.calls[i];
    if (c.what == "rename" && below(c.to, kind_folder)) {
      first_rename = std::min(first_rename, i);
      if (c.to == kind_folder + "/D_OPTION.json") manifest = i;
    }
  }
  EXPECT_GT(manifest, first_rename) << "the manifest is put in place last";
  for (std::size_t i = first_rename; i < l.calls.size(); ++i) {
    const Call& c = l.calls[i];
    if (c.what == "rename" && below(c.to, kind_folder)) {
      EXPECT_LE(i, manifest) << c.to << " after the manifest";
    }
  }
  // The gallery's own files, each on its own.
  expect_synced_around_renames(
      l.calls, [&](const std::string& to) { return to == root + "/out/index.html" || below(to, root + "/out/gallery"); },
      "gallery");
  // The folders made hold their entries: out in the run's folder, d_option
  // in out, pages in d_option.
  for (const std::string& parent : {root, root + "/out", kind_folder}) {
    EXPECT_TRUE(std::any_of(l.calls.begin(), l.calls.end(),
                            [&](const Call& c) { return c.what == "fsync" && c.path == parent; }))
        << parent << " not synced after a folder was made in it";
  }
}

TEST(Durability, NoSyncMakesNoSyncCall) {
  const test::TempDir dir;
  dir.write("D_OPTION.CVT", cels::sample_file(kOption));
  const Logged l = celkit_logged(dir.path(), {"export", "D_OPTION.CVT", "--json", "--pages", "--html", "--no-sync", "-q",
                                              "-o", "out"});
  ASSERT_EQ(l.run.code, 0) << l.run.err;
  EXPECT_TRUE(std::any_of(l.calls.begin(), l.calls.end(), [](const Call& c) { return c.what == "rename"; }));
  for (const Call& c : l.calls) EXPECT_FALSE(is_sync(c)) << c.what << " " << c.path;
}

TEST(Durability, ImportSyncsTheNewDataFileAndTheReport) {
  const test::TempDir dir;
  dir.write("D_OPTION.CVT", cels::sample_file(kOption));
  const std::string root = canonical_dir(dir);
  ASSERT_EQ(celkit_logged(dir.path(), {"export", "D_OPTION.CVT", "--json", "-q", "--no-sync", "-o", "out"}).run.code, 0);
  fs::create_directory(dir.file("reports"));
  const Logged l = celkit_logged(dir.path(), {"import", "out/d_option", "--data", "D_OPTION.CVT", "-o", "new/NEW.CVT",
                                              "--report", "reports/report.json"});
  ASSERT_EQ(l.run.code, 0) << l.run.err;
  for (const std::string& name : {root + "/new/NEW.CVT", root + "/reports/report.json"}) {
    expect_synced_around_renames(l.calls, [&](const std::string& to) { return to == name; }, name);
  }
  EXPECT_TRUE(std::any_of(l.calls.begin(), l.calls.end(), [&](const Call& c) { return c.what == "fsync" && c.path == root; }))
      << "the folder made for -o is not synced in its parent";
}

// ---------------------------------------------------------------- read once

constexpr int kBack = cel::find_kind("Z_BACK01");

// A background whose five raw pages are all `value`: versions of one data
// file that convert to different pictures.
test::Bytes background(std::uint8_t value) {
  celb::BackgroundFile f;
  for (std::size_t i = 0; i < f.palette.size(); ++i) f.palette[i] = static_cast<std::uint16_t>(i * 37);
  for (auto& page : f.pages) page.assign(16384, value);
  return celb::background_file(f);
}

std::size_t opens_of(const std::vector<Call>& calls, const std::string& path) {
  return static_cast<std::size_t>(
      std::count_if(calls.begin(), calls.end(), [&](const Call& c) { return c.what == "open" && c.path == path; }));
}

TEST(ReadOnce, EachRunOpensItsDataFileOnce) {
  const test::TempDir dir;
  dir.write("D_OPTION.CVT", cels::sample_file(kOption));
  const std::string data = canonical_dir(dir) + "/D_OPTION.CVT";
  ASSERT_EQ(celkit_logged(dir.path(), {"export", "D_OPTION.CVT", "--json", "-q", "--no-sync", "-o", "edit"}).run.code, 0);
  const std::vector<std::vector<std::string>> cases = {
      {"export", "D_OPTION.CVT", "--json", "--pages", "--palette", "--sheet", "--html", "-q", "-o", "out"},
      {"export", "D_OPTION.CVT", "--format", "bmp", "--json", "-q", "-o", "out"},
      {"info", "D_OPTION.CVT"},
      {"info", "--json", "D_OPTION.CVT"},
      {"import", "edit/d_option", "--data", "D_OPTION.CVT", "-o", "new.CVT"},
  };
  for (const auto& args : cases) {
    const Logged l = celkit_logged(dir.path(), args);
    std::string line;
    for (const std::string& a : args) line += " " + a;
    SCOPED_TRACE("celkit" + line);
    EXPECT_EQ(l.run.code, 0) << l.run.err;
    EXPECT_EQ(opens_of(l.calls, data), 1u);
  }
}

// The file replaced under its name while it is exported (another version
// renamed over it, again and again): each manifest names the digest of the
// version its picture shows.
TEST(ReadOnce, ManifestDigestIsOfTheBytesConverted) {
  const test::TempDir dir;
  const test::Bytes versions[2] = {background(1), background(2)};
  std::string digest[2];
  test::Bytes picture[2];
  for (int v = 0; v < 2; ++v) {
    dir.write("Z_BACK01.CVT", versions[v]);
    const std::string out = "ref" + std::to_string(v);
    ASSERT_EQ(celkit_logged(dir.path(), {"export", "Z_BACK01.CVT", "--json", "-q", "--no-sync", "-o", out}).run.code, 0);
    std::ifstream in(dir.file(out + "/z_back01/Z_BACK01.json"));
    digest[v] = nlohmann::json::parse(in)["input_sha256"];
    picture[v] = test::read_file(dir.file(out + "/z_back01/z_back01.png"));
  }
  ASSERT_NE(digest[0], digest[1]);
  ASSERT_NE(picture[0], picture[1]);

  std::atomic<bool> done{false};
  std::thread swapper([&] {
    for (unsigned n = 0; !done; ++n) {
      const std::string next = dir.file("next.tmp");
      dir.write("next.tmp", versions[n % 2]);
      std::filesystem::rename(next, dir.file("Z_BACK01.CVT"));
    }
  });
  int seen[2] = {0, 0};
  for (int run = 0; run < 40; ++run) {
    const std::string out = "run" + std::to_string(run);
    const test::Run r = test::run_program(CELKIT_BINARY, dir.path(),
                                          {"export", "Z_BACK01.CVT", "--json", "-q", "--no-sync", "-o", out}, {});
    ASSERT_EQ(r.code, 0) << r.err;
    std::ifstream in(dir.file(out + "/z_back01/Z_BACK01.json"));
    const std::string named = nlohmann::json::parse(in)["input_sha256"];
    const int v = named == digest[0] ? 0 : named == digest[1] ? 1 : -1;
    ASSERT_GE(v, 0) << "run " << run << ": the manifest names a digest of neither version";
    EXPECT_EQ(test::read_file(dir.file(out + "/z_back01/z_back01.png")), picture[v])
        << "run " << run << ": the manifest's digest is not of the bytes the picture came from";
    ++seen[v];
    std::filesystem::remove_all(dir.file(out));
  }
  done = true;
  swapper.join();
  EXPECT_EQ(seen[0] + seen[1], 40);
}

// A data file larger than any layout addresses (a sparse file of 64 GiB)
// is refused from its size: nothing reads or hashes it, so the run ends at
// once instead of at the time limit.
TEST(ReadOnce, AFileLargerThanAnyDataFileIsRefusedUnread) {
  const test::TempDir dir;
  dir.write("D_OPTION.CVT", cels::sample_file(kOption));
  ASSERT_EQ(celkit_logged(dir.path(), {"export", "D_OPTION.CVT", "--json", "-q", "--no-sync", "-o", "edit"}).run.code, 0);
  {
    std::ofstream(dir.file("huge.CVT")).close();
    std::filesystem::resize_file(dir.file("huge.CVT"), std::uintmax_t{64} << 30);
  }
  std::filesystem::create_symlink("huge.CVT", dir.file("D_PLBARO.CVT"));
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"export", "D_PLBARO.CVT", "--json", "-o", "out"}, "celkit: D_PLBARO.CVT: larger than any data file"},
      {{"info", "D_PLBARO.CVT"}, "celkit: D_PLBARO.CVT: larger than any data file"},
      {{"import", "edit/d_option", "--data", "huge.CVT", "-o", "new.CVT"},
       "huge.CVT is not the file that was exported to edit/d_option (its size or SHA-256 differs)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const Logged l = celkit_logged(dir.path(), c.args, 20);
    EXPECT_FALSE(l.run.timed_out) << "the file was read";
    EXPECT_EQ(l.run.code, 1);
    EXPECT_NE(l.run.err.find(c.message), std::string::npos) << l.run.err;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("new.CVT")));
}

}  // namespace
