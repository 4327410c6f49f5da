// Both programs at the edges of the file system, each case a real process
// with a time limit (a run that hangs is killed and fails its case):
// interruption, links, FIFOs and folders at input and output names, closed
// standard descriptors, two runs into one folder, process limits, a
// damaged file that asks for more output than any disk holds, and a lost
// standard output.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "builder/layouts.hpp"
#include "format/kinds.hpp"
#include "samples/sample_files.hpp"
#include "support/celkit.hpp"
#include "support/harness.hpp"
#include "support/random_bytes.hpp"

namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::file_name;
using test::sample;
using test::tree;

constexpr double kLimit = 60;  // seconds a run may take before it counts as hung

test::Run celkit(const std::string& dir, const std::vector<std::string>& args, test::RunOptions o = {}) {
  if (o.time_limit == 60) o.time_limit = kLimit;
  return test::run_program(test::celkit_binary(), dir, args, o);
}
test::Run celdump(const std::string& dir, const std::vector<std::string>& args, test::RunOptions o = {}) {
  if (o.time_limit == 60) o.time_limit = kLimit;
  return test::run_program(test::celdump_binary(), dir, args, o);
}

// Names celkit makes for its own use, anywhere under root.
std::vector<std::string> leftovers(const std::string& root) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.path().filename().string().rfind(".celkit-", 0) == 0) found.push_back(e.path().string());
  }
  return found;
}

// The subtree of one kind folder.
std::map<std::string, Bytes> folder_of(const std::map<std::string, Bytes>& t, const std::string& folder) {
  std::map<std::string, Bytes> out;
  for (const auto& [k, v] : t) {
    if (k.rfind(folder + "/", 0) == 0) out[k] = v;
  }
  return out;
}

// ---------------------------------------------------------------- interruption

// A set of inputs big enough that an export takes a while: all 66 samples.
void write_all_samples(const test::TempDir& in) {
  for (int k = 0; k < cel::kKindCount; ++k) in.write(file_name(k), sample(k));
}

TEST(Interruption, SignalLeavesEachFolderOldOrNewAndNoScratch) {
  test::TempDir in;
  write_all_samples(in);
  // The old tree (made with --opaque, so every sprite PNG differs) and the
  // tree of a clean run of the interrupted command.
  test::TempDir old_run, clean_run;
  const std::vector<std::string> args = {"export", in.path(), "--json", "--sheet", "-j", "2", "-q"};
  auto with = [](std::vector<std::string> a, std::vector<std::string> more) {
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  ASSERT_EQ(celkit(in.path(), with(args, {"-o", old_run.path(), "--opaque"})).code, 0);
  ASSERT_EQ(celkit(in.path(), with(args, {"-o", clean_run.path()})).code, 0);
  const auto old_tree = tree(old_run.path());
  const auto clean_tree = tree(clean_run.path());

  struct Case {
    int signal;
    double after;
  };
  for (const Case c : {Case{SIGINT, 0.02}, Case{SIGINT, 0.15}, Case{SIGTERM, 0.05}, Case{SIGTERM, 0.4},
                       Case{SIGHUP, 0.1}}) {
    SCOPED_TRACE("signal " + std::to_string(c.signal) + " after " + std::to_string(c.after) + " s");
    test::TempDir out;
    fs::copy(old_run.path(), out.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    test::RunOptions o;
    o.signal = c.signal;
    o.signal_after = c.after;
    const test::Run run = celkit(in.path(), with(args, {"-o", out.path()}), o);
    ASSERT_FALSE(run.timed_out);
    EXPECT_TRUE(run.code == 128 + c.signal || run.code == 0) << run.code;
    EXPECT_EQ(leftovers(out.path()), std::vector<std::string>{});
    // Each input's folder is the old one or the new one, whole.
    const auto now = tree(out.path());
    for (int k = 0; k < cel::kKindCount; ++k) {
      std::string folder = cel::kind_names[k];
      for (char& ch : folder) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      const auto got = folder_of(now, folder);
      const bool is_old = got == folder_of(old_tree, folder);
      const bool is_new = got == folder_of(clean_tree, folder);
      EXPECT_TRUE(is_old || is_new) << folder << " is neither the old export nor the new one";
    }
    if (run.code == 0) {
      EXPECT_EQ(now, clean_tree);
    }
    // Run again: the same as a clean run.
    ASSERT_EQ(celkit(in.path(), with(args, {"-o", out.path()})).code, 0);
    EXPECT_EQ(tree(out.path()), clean_tree);
  }
}

TEST(Interruption, KilledRunsLeftoversAreRemovedByTheNext) {
  test::TempDir in, out, clean;
  write_all_samples(in);
  ASSERT_EQ(celkit(in.path(), {"export", in.path(), "-o", clean.path(), "--json", "-q"}).code, 0);
  test::RunOptions o;
  o.signal = SIGKILL;  // no chance to clean up
  o.signal_after = 0.1;
  celkit(in.path(), {"export", in.path(), "-o", out.path(), "--json", "-q"}, o);
  // What a killed run may leave, made sure of: a scratch folder and a temporary.
  fs::create_directories(out.path() + "/d_plbaro/.celkit-abc123");
  std::FILE* f = std::fopen((out.path() + "/d_plbaro/.celkit-xyz789-plbar000.png").c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  ASSERT_EQ(celkit(in.path(), {"export", in.path(), "-o", out.path(), "--json", "-q"}).code, 0);
  EXPECT_EQ(leftovers(out.path()), std::vector<std::string>{});
  EXPECT_EQ(tree(out.path()), tree(clean.path()));
}

// celkit compare of two folders of data files exports both into a scratch
// folder of the temporary folder, a tree of folders: interrupted at any
// point, nothing of it is left there.
TEST(Interruption, CompareLeavesNoScratchInTheTemporaryFolder) {
  test::TempDir a, b, tmp;
  write_all_samples(a);
  write_all_samples(b);
  test::RunOptions o;
  o.env = {{"TMPDIR", tmp.path()}};
  // Run whole, it leaves nothing either.
  const test::Run whole = celkit(a.path(), {"compare", a.path(), b.path(), "-q"}, o);
  ASSERT_EQ(whole.code, 0) << whole.err;
  EXPECT_TRUE(tree(tmp.path()).empty());
  struct Case {
    int signal;
    double after;
  };
  int interrupted = 0;
  for (const Case c : {Case{SIGINT, 0.05}, Case{SIGINT, 0.3}, Case{SIGTERM, 0.15}, Case{SIGTERM, 0.6}, Case{SIGHUP, 0.4}}) {
    SCOPED_TRACE("signal " + std::to_string(c.signal) + " after " + std::to_string(c.after) + " s");
    o.signal = c.signal;
    o.signal_after = c.after;
    const test::Run run = celkit(a.path(), {"compare", a.path(), b.path(), "-q"}, o);
    ASSERT_FALSE(run.timed_out);
    EXPECT_TRUE(run.code == 128 + c.signal || run.code == 0) << run.code << " " << run.err;
    interrupted += run.code == 128 + c.signal;
    const auto left = tree(tmp.path());
    EXPECT_TRUE(left.empty()) << left.size() << " entries left, the first " << (left.empty() ? "" : left.begin()->first);
  }
  EXPECT_GT(interrupted, 0) << "no run was interrupted: the runs end before the signals";
}

// ---------------------------------------------------------------- links, FIFOs, folders

// celdump: anything but a regular file at the input's name is "file open
// error!", at a picture's name "file create error!"; nothing blocks, nothing
// is written through a link.
TEST(Names, CeldumpRefusesWhatIsNoRegularFile) {
  constexpr int kBack = 40;  // Z_BACK01: one picture, z_back01.bmp
  struct Case {
    const char* label;
    const char* at;  // the name taken by something else
    std::function<void(const std::string& path)> make;
    std::string out;
  };
  const std::string open_error = "file open error![Z_BACK01.CVT]\n";
  const std::string create_error = "Z_BACK01.CVT:file create error![z_back01.bmp]\n";
  const std::vector<Case> cases = {
      {"FIFO as the input", "Z_BACK01.CVT", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
       open_error},
      {"folder as the input", "Z_BACK01.CVT", [](const std::string& p) { fs::create_directory(p); }, open_error},
      {"link to a device as the input", "Z_BACK01.CVT",
       [](const std::string& p) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); }, open_error},
      {"link at the picture", "z_back01.bmp",
       [](const std::string& p) { ASSERT_EQ(::symlink("victim/a.txt", p.c_str()), 0); }, create_error},
      {"dangling link at the picture", "z_back01.bmp",
       [](const std::string& p) { ASSERT_EQ(::symlink("victim/new.txt", p.c_str()), 0); }, create_error},
      {"FIFO at the picture", "z_back01.bmp", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
       create_error},
      {"folder at the picture", "z_back01.bmp", [](const std::string& p) { fs::create_directory(p); }, create_error},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir dir;
    fs::create_directory(dir.file("victim"));
    dir.write("victim/a.txt", Bytes{'o', 'l', 'd'});
    if (std::string(c.at) != "Z_BACK01.CVT") dir.write("Z_BACK01.CVT", sample(kBack));
    c.make(dir.file(c.at));
    const test::Run run = celdump(dir.path(), {"z_back01"});
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(tree(dir.path() + "/victim"), (std::map<std::string, Bytes>{{"a.txt", Bytes{'o', 'l', 'd'}}}));
  }
}

// celkit: the same names at its inputs and outputs fail that input with the
// path and the reason; the old file, the link's target and the FIFO stay.
TEST(Names, CelkitRefusesWhatIsNoRegularFile) {
  constexpr int kPortrait = 0;  // D_PLBARO: plbar000.png ... and D_PLBARO.json
  struct Case {
    const char* label;
    std::string at;  // relative to the input folder ("in/") or the output folder ("out/")
    bool fifo;       // a FIFO, else a link to victim/a.txt
    std::string message;  // a part of standard error
  };
  const std::vector<Case> cases = {
      {"FIFO as the input", "in/D_PLBARO.CVT", true, "D_PLBARO.CVT: not a regular file (a FIFO)"},
      {"FIFO at a picture", "out/d_plbaro/plbar001.png", true, "plbar001.png: a FIFO is in the way"},
      {"FIFO at the manifest", "out/d_plbaro/D_PLBARO.json", true, "D_PLBARO.json: a FIFO is in the way"},
      {"link at a picture", "out/d_plbaro/plbar001.png", false, "plbar001.png: a symbolic link is in the way"},
      {"link at the manifest", "out/d_plbaro/D_PLBARO.json", false, "D_PLBARO.json: a symbolic link is in the way"},
      {"link at the output folder", "out/d_plbaro", false, "d_plbaro: a symbolic link is in the way"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir dir;
    fs::create_directories(dir.file("in"));
    fs::create_directories(dir.file("out/d_plbaro"));
    fs::create_directories(dir.file("victim"));
    dir.write("victim/a.txt", Bytes{'o', 'l', 'd'});
    if (c.at != "in/D_PLBARO.CVT") dir.write("in/D_PLBARO.CVT", sample(kPortrait));
    if (c.at == "out/d_plbaro") fs::remove(dir.file(c.at));
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(dir.file(c.at).c_str(), 0644), 0);
    } else {
      ASSERT_EQ(::symlink(dir.file("victim/a.txt").c_str(), dir.file(c.at).c_str()), 0);
    }
    const test::Run run = celkit(dir.path(), {"export", "in/D_PLBARO.CVT", "-o", "out", "--json"});
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(test::read_file(dir.file("victim/a.txt")), (Bytes{'o', 'l', 'd'}));
    // Nothing of the input is put in place beside what is in the way.
    if (c.at != "out/d_plbaro") {
      for (const auto& [name, bytes] : tree(dir.file("out/d_plbaro"))) {
        EXPECT_NE(name.find("(not a file)"), std::string::npos) << name << " was written";
      }
    }
    EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
  }
  // info on a FIFO: the reason, no hang.
  test::TempDir dir;
  ASSERT_EQ(::mkfifo(dir.file("D_PLBARO.CVT").c_str(), 0644), 0);
  const test::Run info = celkit(dir.path(), {"info", "D_PLBARO.CVT"});
  ASSERT_FALSE(info.timed_out);
  EXPECT_EQ(info.code, 1);
  EXPECT_NE(info.err.find("not a regular file (a FIFO)"), std::string::npos) << info.err;
}

// ---------------------------------------------------------------- standard descriptors

// With 0, 1 and 2 closed, no picture takes one of them: a message printed
// on a closed stream would otherwise land in a picture.
TEST(Descriptors, ClosedStandardStreamsNeverTakeAPicture) {
  test::TempDir in;
  for (int k : {0, 27, 40}) in.write(file_name(k), sample(k));
  Bytes cut = sample(41);
  cut.resize(2000);  // Z_BACK02: a failure with a message
  in.write(file_name(41), cut);
  test::TempDir clean;
  celkit(in.path(), {"export", in.path(), "-o", clean.path(), "--json", "-j", "4"});
  test::RunOptions closed;
  closed.closed = {0, 1, 2};
  for (int round = 0; round < 3; ++round) {
    test::TempDir out;
    const test::Run run = celkit(in.path(), {"export", in.path(), "-o", out.path(), "--json", "-j", "4"}, closed);
    EXPECT_EQ(run.code, 1);
    auto got = tree(out.path());
    auto want = tree(clean.path());
    // The manifests name the output folder; the pictures must be equal.
    for (auto* t : {&got, &want}) {
      for (auto it = t->begin(); it != t->end();) it = it->first.ends_with(".json") ? t->erase(it) : std::next(it);
    }
    EXPECT_EQ(got, want);
  }
  // celdump: the picture is the one a normal run writes.
  test::TempDir a, b;
  a.write(file_name(40), sample(40));
  b.write(file_name(40), sample(40));
  ASSERT_EQ(celdump(a.path(), {"z_back01"}).code, 0);
  EXPECT_EQ(celdump(b.path(), {"z_back01"}, closed).code, 0);
  EXPECT_EQ(test::read_file(a.file("z_back01.bmp")), test::read_file(b.file("z_back01.bmp")));
}

// ---------------------------------------------------------------- two runs at once

TEST(Concurrency, TwoExportsIntoOneFolderLeaveOneOfThemWhole) {
  test::TempDir in;
  for (int k : {0, 1, 27, 28, 54}) in.write(file_name(k), sample(k));
  const std::vector<std::string> a = {"export", in.path(), "--json", "--sheet", "-q"};
  std::vector<std::string> b = a;
  b.push_back("--opaque");
  auto to = [](std::vector<std::string> v, const std::string& out) {
    v.push_back("-o");
    v.push_back(out);
    return v;
  };
  test::TempDir clean_a, clean_b;
  ASSERT_EQ(celkit(in.path(), to(a, clean_a.path())).code, 0);
  ASSERT_EQ(celkit(in.path(), to(b, clean_b.path())).code, 0);
  const auto tree_a = tree(clean_a.path());
  const auto tree_b = tree(clean_b.path());
  for (int round = 0; round < 3; ++round) {
    test::TempDir out;
    test::Run ra, rb;
    std::thread t([&] { ra = celkit(in.path(), to(a, out.path())); });
    rb = celkit(in.path(), to(b, out.path()));
    t.join();
    EXPECT_EQ(ra.code, 0);
    EXPECT_EQ(rb.code, 0);
    const auto now = tree(out.path());
    for (const char* folder : {"d_plbaro", "d_pldenu", "d_option", "d_selcom", "d_endbar"}) {
      const auto got = folder_of(now, folder);
      EXPECT_TRUE(got == folder_of(tree_a, folder) || got == folder_of(tree_b, folder)) << folder << " is mixed";
    }
  }
}

// A portrait frame 4088 x 7017, cut into bands that go to the file and come
// back: two celdump drawing it in one folder at once wait for each other.
TEST(Concurrency, TwoCeldumpsOfOneTallPictureDoNotInterleave) {
  celb::PortraitFile f;
  f.palette_offset = cel::portrait_offsets[0].portrait_palette_offset;
  f.cells_offset = cel::portrait_offsets[0].portrait_cells_offset;
  celb::FrameSet set;
  celb::Frame frame;
  Bytes page(16384);
  for (std::size_t i = 0; i < page.size(); ++i) page[i] = static_cast<std::uint8_t>(1 + i % 250);
  // Parts from top to bottom and back, so that bands are written and read again.
  for (int pass = 0; pass < 2; ++pass) {
    for (int k = 0; k < 50; ++k) {
      celb::Part p;
      p.x = static_cast<std::int16_t>((k * 97) % 3900);
      p.y = static_cast<std::int16_t>(pass == 0 ? k * 140 : 7000 - k * 140);
      p.w = 128;
      p.h = 128;
      frame.parts.push_back(p);
    }
  }
  set.frames = {frame};
  set.cells = celb::CellBlock{page, {}};
  f.sets = {set};
  const Bytes file = celb::portrait_file(f);

  test::TempDir single;
  single.write("D_PLBARO.CVT", file);
  ASSERT_EQ(celdump(single.path(), {"D_PLBARO"}).code, 0);
  const Bytes want = test::read_file(single.file("plbar000.bmp"));
  ASSERT_GT(want.size(), 16u << 20) << "the picture must be larger than the canvas window";
  for (int round = 0; round < 3; ++round) {
    test::TempDir dir;
    dir.write("D_PLBARO.CVT", file);
    test::Run r1, r2;
    std::thread t([&] { r1 = celdump(dir.path(), {"D_PLBARO"}); });
    r2 = celdump(dir.path(), {"D_PLBARO"});
    t.join();
    EXPECT_EQ(r1.code, 0);
    EXPECT_EQ(r2.code, 0);
    EXPECT_TRUE(test::read_file(dir.file("plbar000.bmp")) == want) << "round " << round;
  }
}

// ---------------------------------------------------------------- limits

using test::kSanitized;

TEST(Limits, FileSizeDescriptorsAndMemory) {
  test::TempDir in;
  for (int k = 0; k < cel::kKindCount; ++k) in.write(file_name(k), sample(k));
  {
    SCOPED_TRACE("ulimit -f: the write error, not SIGXFSZ");
    test::TempDir out;
    test::RunOptions o;
    o.limits = {{RLIMIT_FSIZE, 20000}};
    const test::Run run = celkit(in.path(), {"export", in.path() + "/Z_BACK01.CVT", "-o", out.path(), "--format", "bmp"}, o);
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("File too large (the limit of file size is reached)"), std::string::npos) << run.err;
    EXPECT_EQ(leftovers(out.path()), std::vector<std::string>{});
  }
  {
    SCOPED_TRACE("ulimit -n 16: fewer jobs, every input exported");
    test::TempDir out, clean;
    ASSERT_EQ(celkit(in.path(), {"export", in.path(), "-o", clean.path(), "-q"}).code, 0);
    test::RunOptions o;
    o.limits = {{RLIMIT_NOFILE, 16}};
    const test::Run run = celkit(in.path(), {"export", in.path(), "-o", out.path()}, o);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(tree(out.path()), tree(clean.path()));
  }
  // The sanitizer runtimes need descriptors of their own to check memory
  // (a pipe), and report errors that are none when there are too few.
  if (!kSanitized) {
    SCOPED_TRACE("ulimit -n 6: the descriptor limit named as the cause");
    test::TempDir out;
    test::RunOptions o;
    o.limits = {{RLIMIT_NOFILE, 6}};
    const test::Run run = celkit(in.path(), {"export", in.path() + "/D_PLBARO.CVT", "-o", out.path()}, o);
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("the limit of open files per process, 6, is reached"), std::string::npos) << run.err;
    EXPECT_EQ(leftovers(out.path()), std::vector<std::string>{});
  }
  if (!kSanitized) {
    SCOPED_TRACE("ulimit -v 65536: no abort, no scratch left");
    test::TempDir out;
    test::RunOptions o;
    o.limits = {{RLIMIT_AS, 64ull << 20}};
    const test::Run run = celkit(in.path(), {"export", in.path(), "-o", out.path(), "-j", "64"}, o);
    EXPECT_TRUE(run.code == 0 || (run.code == 1 && run.err.find("insufficient memory.") != std::string::npos))
        << run.code << "\n" << run.err;
    EXPECT_EQ(leftovers(out.path()), std::vector<std::string>{});
  }
}

// ---------------------------------------------------------------- output bound

// A damaged portrait chain of 40 frames, each asking for a picture 32767
// pixels wide and tall: 4088 wide as the rounding allows, 134 MB each.
Bytes bomb() {
  celb::PortraitFile f;
  f.palette_offset = cel::portrait_offsets[0].portrait_palette_offset;
  f.cells_offset = cel::portrait_offsets[0].portrait_cells_offset;
  celb::FrameSet set;
  celb::Part p;
  p.x = 32700 - 60;
  p.y = 32700 - 16;
  p.w = 8;
  p.h = 1;
  p.attr = 0;
  // Width and height bytes of the extent: 8 and 1 on top of 32700 + origin.
  for (int i = 0; i < 40; ++i) set.frames.push_back(celb::Frame{{p}, 0});
  set.cells = celb::CellBlock{Bytes(16, 3), {}};
  f.sets = {set};
  return celb::portrait_file(f);
}

TEST(OutputBound, CelkitRefusesAnInputPastMaxOutput) {
  test::TempDir in, out;
  in.write("D_PLBARO.CVT", bomb());
  const test::Run run = celkit(in.path(), {"export", "D_PLBARO.CVT", "-o", out.path(), "--max-output", "200M"});
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.err.find("its pictures would take more than --max-output 200 MiB; nothing of it is written"),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(fs::is_empty(out.path() + "/d_plbaro"));
  EXPECT_EQ(leftovers(out.path()), std::vector<std::string>{});
}

// ---------------------------------------------------------------- pictures made on other threads

// D_PLBARO with one large frame of noise first (512 x 512 pixels of sixteen
// different pages, a PNG of about 230 KB) and 80 small frames after it, so
// that the conversion goes on while a thread of the pool writes the large
// one.
Bytes large_frame_first() {
  constexpr int kPlbaro = cel::find_kind("D_PLBARO");
  celb::PortraitFile f;
  f.palette_offset = cel::portrait_offsets[kPlbaro].portrait_palette_offset;
  f.cells_offset = cel::portrait_offsets[kPlbaro].portrait_cells_offset;
  for (int c = 0; c < 256; ++c) f.palette[static_cast<std::size_t>(c)] = static_cast<std::uint16_t>(c * 97 + 1);
  celb::FrameSet set;
  set.cells.output = test::random_bytes(16 * 16384, 7, 127);
  celb::Frame large;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      large.parts.push_back(celb::Part{static_cast<std::int16_t>(128 * x), static_cast<std::int16_t>(128 * y),
                                       static_cast<std::uint8_t>(4 * y + x), 0, 128, 128, 0});
    }
  }
  set.frames.push_back(large);
  for (int i = 0; i < 80; ++i) {
    set.frames.push_back(celb::Frame{{celb::Part{0, 0, static_cast<std::uint8_t>(i % 16), 0x11, 16, 16, 0}}});
  }
  f.sets.push_back(std::move(set));
  return celb::portrait_file(f);
}

// A picture whose file cannot be written (larger than ulimit -f) while a
// thread of the pool makes it: the failure is that input's, named with the
// picture's file; nothing of the input is put in place (its old files
// stay), no temporary is left, and the other inputs are exported as ever.
// One input on eight threads (the conversion's own thread seldom makes a
// picture then), and three inputs on four.
TEST(PooledPictures, AFileThatCannotBeWrittenFailsItsInputAlone) {
  test::TempDir in;
  in.write("D_PLBARO.CVT", large_frame_first());
  constexpr int kOption = cel::find_kind("D_OPTION"), kMenu = cel::find_kind("D_SELCOM");
  in.write(file_name(kOption), sample(kOption));
  in.write(file_name(kMenu), sample(kMenu));
  struct Case {
    std::vector<std::string> inputs;
    const char* jobs;
  };
  for (const Case& c : {Case{{"D_PLBARO.CVT"}, "8"}, Case{{"D_PLBARO.CVT", file_name(kOption), file_name(kMenu)}, "4"}}) {
    SCOPED_TRACE(std::string("-j ") + c.jobs);
    auto args = [&](const std::string& out, std::vector<std::string> more) {
      std::vector<std::string> a = {"export", "-o", out, "-j", c.jobs};
      a.insert(a.end(), c.inputs.begin(), c.inputs.end());
      a.insert(a.end(), more.begin(), more.end());
      return a;
    };
    test::TempDir out, clean;
    // The old files (with --opaque every sprite's PNG differs) and a clean
    // run of the command.
    ASSERT_EQ(celkit(in.path(), args(out.path(), {"--opaque"})).code, 0);
    ASSERT_EQ(celkit(in.path(), args(clean.path(), {})).code, 0);
    ASSERT_GT(fs::file_size(clean.file("d_plbaro/plbar000.png")), 100000u) << "the large frame is not large";
    const auto old_tree = tree(out.path());
    const auto clean_tree = tree(clean.path());

    test::RunOptions o;
    o.limits = {{RLIMIT_FSIZE, 100000}};
    const test::Run run = celkit(in.path(), args(out.path(), {}), o);
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.code, 1);
    // The failure's line, then the summary.
    EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1),
              "celkit: D_PLBARO.CVT: cannot write " + out.path() +
                  "/d_plbaro/plbar000.png: File too large (the limit of file size is reached)\n");
    EXPECT_NE(run.err.find(" 1 failed; "), std::string::npos) << run.err;
    EXPECT_EQ(leftovers(out.path()), std::vector<std::string>{});
    const auto now = tree(out.path());
    EXPECT_EQ(folder_of(now, "d_plbaro"), folder_of(old_tree, "d_plbaro")) << "the failed input's old files changed";
    if (c.inputs.size() > 1) {
      for (const char* other : {"d_option", "d_selcom"}) {
        EXPECT_EQ(folder_of(now, other), folder_of(clean_tree, other)) << other;
      }
    }
  }
}

// ---------------------------------------------------------------- lost output

TEST(LostOutput, InfoIntoAFullDeviceFails) {
  test::TempDir in;
  in.write("Z_BACK01.CVT", sample(40));
  test::RunOptions full;
  full.files = {{1, "/dev/full"}};
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"info", "Z_BACK01.CVT"}, std::vector<std::string>{"info", "--json", "Z_BACK01.CVT"}}) {
    const test::Run run = celkit(in.path(), args, full);
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("cannot write the standard output"), std::string::npos) << run.err;
  }
}

}  // namespace
