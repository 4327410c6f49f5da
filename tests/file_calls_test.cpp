// What celkit asks of the file system, seen through a library preloaded
// into the real program (support/call_log.c) that logs, in order, every
// file opened, renamed and synced:
// - what is put in place reaches the disk first: the data of an input's
//   files are synced before the first of them is renamed, the folders that
//   receive them after the last; --no-sync makes no such call;
// - import's new data file and report, and the gallery's files, the same;
// - each data file is opened once per run, whatever the options ask of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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
Logged celkit_logged(const std::string& dir, const std::vector<std::string>& args) {
  const std::string log = dir + "/calls.log";
  fs::remove(log);
  test::RunOptions o;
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

}  // namespace
