// celkit's words to its user: usage errors, missing, unreadable and
// unwritable files, the summary's counts, the help command, and the
// progress line on terminals of several widths (a pseudo-terminal, for the
// real program), and whole trees exported with -r.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "format/ascii.hpp"
#include "format/kinds.hpp"
#include "format/shown.hpp"
#include "kit/app/cli.hpp"
#include "kit/app/progress.hpp"
#include "samples/sample_files.hpp"
#include "support/celkit.hpp"
#include "support/harness.hpp"

namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::Kit;
using test::file_name;
using test::run_kit;
using test::sample;
using test::kBack01, test::kBack02, test::kBack03, test::kOption;

void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

int pictures_of(int kind) { return static_cast<int>(test::convert_in_process(kind, sample(kind)).files.size()); }

// Every "{in}" and "{out}" of s replaced.
std::string filled(std::string s, const std::string& in, const std::string& out) {
  for (const auto& [key, value] : {std::pair{std::string("{in}"), in}, std::pair{std::string("{out}"), out}}) {
    for (std::size_t at = s.find(key); at != std::string::npos; at = s.find(key, at + value.size())) {
      s.replace(at, key.size(), value);
    }
  }
  return s;
}

// ================================================================ command lines

// A tmpfs of a few kilobytes as the output folder: needs the right to mount
// (root, as CI runs); skipped elsewhere.
class SmallDisk {
 public:
  explicit SmallDisk(const char* size) {
    mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& path() const { return dir_.path(); }

 private:
  test::TempDir dir_;
  bool mounted_ = false;
};


struct LineCase {
  std::string name;
  std::vector<std::string> args;  // "{in}": the folder of inputs, "{out}": a fresh output folder
  std::string err;                // the whole of standard error
  int code;
  std::string out = "";           // the whole of standard output
  const char* disk = nullptr;     // "{out}" on a tmpfs of this size (needs the right to mount)
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class CommandLine : public ::testing::TestWithParam<LineCase> {};

// The inputs every case may name: Z_BACK01 and D_OPTION as they should be,
// Z_BACK02 a link to itself (it cannot be opened), Z_BACK03.CVT a folder.
TEST_P(CommandLine, ExactStandardErrorAndExitCode) {
  const LineCase& c = GetParam();
  test::TempDir in, plain_out;
  std::optional<SmallDisk> disk;
  if (c.disk != nullptr) {
    disk.emplace(c.disk);
    if (!disk->mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  const std::string out = disk ? disk->path() : plain_out.path();
  in.write(file_name(kBack01), sample(kBack01));
  in.write(file_name(kOption), sample(kOption));
  ASSERT_EQ(::symlink(file_name(kBack02).c_str(), in.file(file_name(kBack02)).c_str()), 0);
  fs::create_directory(in.file(file_name(kBack03)));
  std::vector<std::string> args;
  for (const std::string& a : c.args) args.push_back(filled(a, in.path(), out));
  const Kit k = run_kit(args);
  EXPECT_EQ(k.err, filled(c.err, in.path(), out));
  EXPECT_EQ(k.code, c.code);
  EXPECT_EQ(k.out, c.out);
}

const std::string kHint = "Try 'celkit --help' for more information.\n";
const std::string kExportHint = "Try 'celkit export --help' for more information.\n";
const std::string kInfoHint = "Try 'celkit info --help' for more information.\n";

INSTANTIATE_TEST_SUITE_P(
    Celkit, CommandLine,
    ::testing::Values(
        LineCase{"no_command", {}, "celkit: a command is required: export, info, import, compare or help\n" + kHint, 2},
        LineCase{"unknown_option", {"--bogus"}, "celkit: unknown option '--bogus'\n" + kHint, 2},
        LineCase{"short_unknown_option", {"-V"}, "celkit: unknown option '-V'\n" + kHint, 2},
        LineCase{"unknown_command", {"frobnicate"}, "celkit: unknown command 'frobnicate'\n" + kHint, 2},
        LineCase{"help_for_unknown_command", {"help", "frobnicate"}, "celkit: unknown command 'frobnicate'\n" + kHint, 2},
        LineCase{"help_with_two_words", {"help", "export", "info"},
                 "celkit: unexpected argument 'info'\nTry 'celkit help --help' for more information.\n", 2},
        LineCase{"option_of_another_command", {"export", "--version"}, "celkit: unknown option '--version'\n" + kExportHint, 2},
        LineCase{"unknown_option_before_paths", {"export", "--bogus", "{in}"}, "celkit: unknown option '--bogus'\n" + kExportHint, 2},
        LineCase{"export_without_path", {"export", "-o", "{out}"}, "celkit: export needs at least one PATH\n" + kExportHint, 2},
        LineCase{"unknown_format", {"export", "{in}", "--format", "gif"}, "celkit: --format: gif not in {png,bmp}\n" + kExportHint, 2},
        LineCase{"no_jobs", {"export", "{in}", "-j", "0"}, "celkit: --jobs: Value 0 not in range 1 to 1024\n" + kExportHint, 2},
        LineCase{"output_without_folder", {"export", "{in}", "-o"}, "celkit: --output: 1 required DIR missing\n" + kExportHint, 2},
        LineCase{"info_without_file", {"info", "--json"}, "celkit: info needs a FILE\n" + kInfoHint, 2},
        LineCase{"import_unknown_option", {"import", "--bogus"},
                 "celkit: unknown option '--bogus'\nTry 'celkit import --help' for more information.\n", 2},
        LineCase{"import_without_data", {"import", "{out}", "-o", "{out}/NEW.CVT"},
                 "celkit: import needs --data FILE, the data file exported\n"
                 "Try 'celkit import --help' for more information.\n",
                 2},
        // `--` ends the options: a word after it that begins with '-' is a path.
        LineCase{"double_dash", {"export", "-o", "{out}", "--", "-weird"},
                 "celkit: -weird: No such file or directory\n"
                 "celkit: 0 of 1 input exported, 1 failed; 0 pictures in {out}\n",
                 1},
        LineCase{"double_dash_info", {"info", "--kind", "Z_BACK01", "--", "--json"},
                 "celkit: --json: No such file or directory\n", 1},
        LineCase{"info_unknown_option", {"info", "-x", "{in}/Z_BACK01.CVT"}, "celkit: unknown option '-x'\n" + kInfoHint, 2},
        // Files that are not there or cannot be read: the path and the system's reason.
        LineCase{"export_missing_file", {"export", "{in}/D_ENDBAR.CVT", "-o", "{out}"},
                 "celkit: {in}/D_ENDBAR.CVT: No such file or directory\n"
                 "celkit: 0 of 1 input exported, 1 failed; 0 pictures in {out}\n",
                 1},
        LineCase{"export_missing_folder", {"export", "{in}/nowhere", "-o", "{out}"},
                 "celkit: {in}/nowhere: No such file or directory\n"
                 "celkit: 0 of 1 input exported, 1 failed; 0 pictures in {out}\n",
                 1},
        LineCase{"export_unreadable_file", {"export", "{in}/Z_BACK02.CVT", "{in}/Z_BACK01.CVT", "-o", "{out}"},
                 "celkit: {in}/Z_BACK02.CVT: Too many levels of symbolic links\n"
                 "celkit: 1 of 2 inputs exported, 1 failed; 1 picture in {out}\n",
                 1},
        LineCase{"info_missing_file", {"info", "{in}/D_ENDBAR.CVT"}, "celkit: {in}/D_ENDBAR.CVT: No such file or directory\n", 1},
        LineCase{"info_missing_file_json", {"info", "--json", "{in}/D_ENDBAR.CVT"},
                 "celkit: {in}/D_ENDBAR.CVT: No such file or directory\n", 1},
        LineCase{"info_unreadable_file", {"info", "{in}/Z_BACK02.CVT"}, "celkit: {in}/Z_BACK02.CVT: Too many levels of symbolic links\n", 1},
        LineCase{"info_folder", {"info", "{in}/Z_BACK03.CVT"}, "celkit: {in}/Z_BACK03.CVT: Is a directory\n", 1},
        LineCase{"info_not_a_data_file", {"info", "{in}/PICTURE.CVT"},
                 "celkit: {in}/PICTURE.CVT: its name is none of the 66 data file names; give its kind with --kind "
                 "NAME ('celkit help kinds' lists them)\n",
                 1},
        // A full disk: the picture's file and the system's reason, the same in
        // both formats, and no input started after it. A background picture
        // is 77878 bytes as a bitmap and about 6 KB as a PNG made in memory.
        LineCase{"full_disk_png", {"export", "{in}/Z_BACK01.CVT", "{in}/D_OPTION.CVT", "-o", "{out}", "-j", "1"},
                 "celkit: {in}/Z_BACK01.CVT: cannot write {out}/z_back01/z_back01.png: No space left on device\n"
                 "celkit: 1 input not started: {out}: No space left on device\n"
                 "celkit: 0 of 2 inputs exported, 2 failed; 0 pictures in {out}\n",
                 1, "", "4k"},
        LineCase{"full_disk_bmp",
                 {"export", "{in}/Z_BACK01.CVT", "{in}/D_OPTION.CVT", "-o", "{out}", "-j", "1", "--format", "bmp"},
                 "celkit: {in}/Z_BACK01.CVT: cannot write {out}/z_back01/z_back01.bmp: No space left on device\n"
                 "celkit: 1 input not started: {out}: No space left on device\n"
                 "celkit: 0 of 2 inputs exported, 2 failed; 0 pictures in {out}\n",
                 1, "", "48k"}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return info.param.name; });

// Help: `celkit help` is `celkit --help`, `celkit help COMMAND` the
// command's --help, all on standard output with exit code 0.
TEST(CelkitHelp, HelpCommandShowsTheSameAsHelpOptions) {
  const Kit main = run_kit({"help"});
  EXPECT_EQ(main.code, 0);
  EXPECT_EQ(main.err, "");
  EXPECT_EQ(main.out, run_kit({"--help"}).out);
  EXPECT_EQ(main.out, run_kit({"-h"}).out);
  for (const char* command : {"export", "info"}) {
    EXPECT_NE(main.out.find(std::string("celkit ") + command), std::string::npos) << command;
  }
  const Kit exp = run_kit({"help", "export"});
  EXPECT_EQ(exp.code, 0);
  EXPECT_EQ(exp.out, run_kit({"export", "--help"}).out);
  for (const char* option : {"--output", "--format", "--opaque", "--json", "--sheet", "--recursive", "--verbose",
                             "--jobs", "--quiet"}) {
    EXPECT_NE(exp.out.find(option), std::string::npos) << option;
  }
  const Kit info = run_kit({"help", "info"});
  EXPECT_EQ(info.code, 0);
  EXPECT_EQ(info.out, run_kit({"info", "--help"}).out);
  EXPECT_NE(info.out.find("--json"), std::string::npos);
  const Kit version = run_kit({"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out.rfind("celkit ", 0), 0u) << version.out;
}

// Every help page in the conventions of command-line tools: lines of at
// most 79 columns, placeholders that say what an option takes (never the
// parser's TEXT, INT or size list), the required arguments shown as
// required, two or three examples that use only options of the page, the
// exit codes, and `--`.
TEST(CelkitHelp, EveryPageFollowsTheConventions) {
  struct Page {
    std::vector<std::string> args;
    std::vector<std::string> shown;  // lines (or their starts) the page must hold
    bool command = true;             // examples, exit codes and `--`
  };
  const std::vector<Page> pages = {
      {{"--help"}, {"Usage: celkit COMMAND", "  export PATH...", "  import DIR --data FILE -o FILE", "  help kinds"}},
      {{"export", "--help"},
       {"Usage: celkit export [OPTION]... PATH...", "  -o, --output DIR", "      --format png|bmp", "  -j, --jobs N",
        "      --max-output SIZE", "      --kind NAME", "  -v, --verbose"}},
      {{"info", "--help"}, {"Usage: celkit info [OPTION]... FILE...", "      --kind NAME", "      --json"}},
      {{"import", "--help"},
       {"Usage: celkit import DIR --data FILE -o FILE [OPTION]...", "      --data FILE", "  -o, --output FILE",
        "      --report FILE", "      --layout keep|reflow", "      --kind NAME"}},
      {{"compare", "--help"}, {"Usage: celkit compare [OPTION]... A B", "  -o, --output DIR"}},
      {{"help", "kinds"}, {"portrait (26 files)", "  D_PLBARO D_PLDENU", "ending (12 files)"}, false},
  };
  // Every command the main help lists has its page in the table.
  std::istringstream main_help(run_kit({"--help"}).out);
  bool in_commands = false;
  for (std::string line; std::getline(main_help, line);) {
    if (line == "Commands:") in_commands = true;
    else if (line.empty()) in_commands = false;
    else if (in_commands && line.rfind("  ", 0) == 0 && line[2] != ' ') {
      const std::string command = line.substr(2, line.find(' ', 2) - 2);
      if (command == "help") continue;
      EXPECT_TRUE(std::any_of(pages.begin(), pages.end(), [&](const Page& p) { return p.args[0] == command; }))
          << command << " has no row in the table";
    }
  }
  for (const Page& page : pages) {
    const std::string name = page.args[0] + (page.args.size() > 1 ? " " + page.args[1] : "");
    SCOPED_TRACE(name);
    const Kit k = run_kit(page.args);
    ASSERT_EQ(k.code, 0);
    EXPECT_EQ(k.err, "");
    std::vector<std::string> lines;
    std::istringstream text(k.out);
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    for (const std::string& line : lines) {
      EXPECT_LE(line.size(), 79u) << line;
      EXPECT_EQ(line.find('\t'), std::string::npos) << line;
      for (const char* parser_word : {"TEXT", "INT", "UINT", "FLOAT", "in [", "kb(", ":{", "=."}) {
        EXPECT_EQ(line.find(parser_word), std::string::npos) << line;
      }
    }
    for (const std::string& want : page.shown) {
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(want, 0) == 0; }))
          << "no line begins with: " << want << "\n" << k.out;
    }
    EXPECT_EQ(k.out.find("[PATH"), std::string::npos) << "a required argument shown as optional";
    EXPECT_EQ(k.out.find("[DIR"), std::string::npos) << "a required argument shown as optional";
    if (!page.command) continue;
    // Examples: each a whole command on one line, its options on the page.
    const auto examples = std::find(lines.begin(), lines.end(), "Examples:");
    const auto codes = std::find(lines.begin(), lines.end(), "Exit status:");
    ASSERT_NE(examples, lines.end());
    ASSERT_NE(codes, lines.end());
    int count = 0;
    for (auto it = examples + 1; it != codes; ++it) {
      if (it->rfind("  celkit ", 0) != 0) continue;
      ++count;
      std::istringstream words(*it);
      std::vector<std::string> command;
      for (std::string w; words >> w;) command.push_back(w);
      ASSERT_GE(command.size(), 2u);
      const std::string help = run_kit({command[1], "--help"}).out;  // the page of the example's command
      for (const std::string& w : command) {
        if (w.size() < 2 || w[0] != '-') continue;
        EXPECT_NE(help.find(w + (w.size() == 2 ? ", " : " ")), std::string::npos) << *it << ": " << w << " is not on its page";
      }
    }
    EXPECT_GE(count, 2);
    EXPECT_LE(count, 3);
    for (const char* code : {"  0 ", "  1 ", "  2 "}) {
      EXPECT_TRUE(std::any_of(codes, lines.end(), [&](const std::string& l) { return l.rfind(code, 0) == 0; })) << code;
    }
    if (page.args[0] != "--help") {
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("  --  ", 0) == 0; }));
    }
  }
  // The kinds page lists every name once, by family.
  const std::string kinds = run_kit({"help", "kinds"}).out;
  for (int kind = 0; kind < cel::kKindCount; ++kind) {
    const std::string name = std::string(" ") + cel::kind_names[kind];
    const std::size_t at = kinds.find(name + " ") != std::string::npos ? kinds.find(name + " ") : kinds.find(name + "\n");
    ASSERT_NE(at, std::string::npos) << name;
    const std::string family = cel::family_name(cel::family_of(kind));
    EXPECT_LT(kinds.rfind("\n" + family + " ("), at) << name;
  }
}

// A data file of any name is taken as the kind --kind names: one renamed
// file of each family gives what its proper name gives, in export (the
// same pictures, in the kind's folder) and in info (the same report), and
// import takes the export back; a name that tells no kind is refused with
// the hint, a folder with --kind is refused, and an unknown NAME is a usage
// error.
TEST(CelkitKind, RenamedFileOfEachFamily) {
  for (const cel::FamilyEntry& f : cel::kFamilies) {
    const int kind = f.first_kind;
    const std::string name = cel::kind_names[kind];
    SCOPED_TRACE(name);
    test::TempDir in, named_out, renamed_out;
    in.write(file_name(kind), sample(kind));
    in.write("-copy.bin", sample(kind));
    const Kit refused = run_kit({"export", "-o", renamed_out.path(), in.file("-copy.bin")});
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find("give its kind with --kind NAME ('celkit help kinds' lists them)"), std::string::npos)
        << refused.err;
    ASSERT_EQ(run_kit({"export", "--json", "-o", named_out.path(), in.file(file_name(kind))}).code, 0);
    const Kit renamed = run_kit({"export", "--json", "-o", renamed_out.path(), "--kind", cel::ascii_lower(name), "--",
                                 in.file("-copy.bin")});
    EXPECT_EQ(renamed.code, 0) << renamed.err;
    const std::string folder = "/" + cel::ascii_lower(name);
    std::map<std::string, Bytes> a, b;
    for (const auto& e : fs::directory_iterator(named_out.path() + folder)) {
      if (e.path().extension() != ".json") a[e.path().filename().string()] = test::read_file(e.path().string());
    }
    for (const auto& e : fs::directory_iterator(renamed_out.path() + folder)) {
      if (e.path().extension() != ".json") b[e.path().filename().string()] = test::read_file(e.path().string());
    }
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, b);

    const Kit info_named = run_kit({"info", in.file(file_name(kind))});
    const Kit info_renamed = run_kit({"info", "--kind", name, in.file("-copy.bin")});
    EXPECT_EQ(info_renamed.code, 0);
    EXPECT_EQ(info_renamed.out.substr(info_renamed.out.find('\n')), info_named.out.substr(info_named.out.find('\n')));
    EXPECT_EQ(info_renamed.out.substr(0, info_renamed.out.find('\n')), "-copy.bin");

    // The export of the renamed file goes back in unchanged.
    const std::string again = in.file("again.bin");
    const Kit back = run_kit({"import", renamed_out.path() + folder, "--data", in.file("-copy.bin"), "-o", again,
                              "--kind", name});
    EXPECT_EQ(back.code, 0) << back.err;
    EXPECT_EQ(test::read_file(again), sample(kind));
  }
  test::TempDir in, out;
  in.write("plbaro.bin", sample(0));
  const Kit other = run_kit({"import", out.path(), "--data", in.file("plbaro.bin"), "-o", in.file("x.bin"), "--kind", "Z_BACK01"});
  EXPECT_EQ(other.code, 1);
  EXPECT_EQ(other.err, "celkit: import refused: " + out.path() +
                           " holds no manifest of Z_BACK01 (Z_BACK01.json, written by celkit export --json)\n");
  const Kit folder = run_kit({"export", "--kind", "D_PLBARO", "-o", out.path(), in.path()});
  EXPECT_EQ(folder.code, 1);
  EXPECT_EQ(folder.err, "celkit: " + in.path() + ": a folder; --kind gives the kind of files named one by one\n"
                        "celkit: 0 of 1 input exported, 1 failed; 0 pictures in " + out.path() + "\n");
  for (const char* command : {"export", "info", "import"}) {
    const Kit bad = run_kit({command, "--kind", "D_NOPE", in.file("plbaro.bin")});
    EXPECT_EQ(bad.code, 2);
    EXPECT_EQ(bad.err, std::string("celkit: --kind: 'D_NOPE' is none of the 66 data file names ('celkit help kinds' "
                                   "lists them)\nTry 'celkit ") + command + " --help' for more information.\n");
  }
}

// `info` takes several files: text reports one after another, JSON as an
// array; a missing one among them is told on standard error and fails the run.
TEST(CelkitHelp, InfoOfSeveralFiles) {
  test::TempDir in;
  in.write(file_name(kBack01), sample(kBack01));
  in.write(file_name(kOption), sample(kOption));
  const Kit both = run_kit({"info", "--json", in.file(file_name(kBack01)), in.file("Z_BACK09.CVT"), in.file(file_name(kOption))});
  EXPECT_EQ(both.code, 1);
  EXPECT_EQ(both.err, "celkit: " + in.file("Z_BACK09.CVT") + ": No such file or directory\n");
  const auto reports = nlohmann::json::parse(both.out);
  ASSERT_TRUE(reports.is_array());
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0]["kind"], "Z_BACK01");
  EXPECT_EQ(reports[1]["kind"], "D_OPTION");
  const Kit text = run_kit({"info", in.file(file_name(kBack01)), in.file(file_name(kOption))});
  EXPECT_EQ(text.code, 0);
  EXPECT_EQ(text.out, run_kit({"info", in.file(file_name(kBack01))}).out + "\n" +
                          run_kit({"info", in.file(file_name(kOption))}).out);
}

// ================================================================ summary counts

// Every path given and every data file found is counted once, as exported,
// failed or passed over, and the total is their sum.
TEST(CelkitSummary, CountsAddUp) {
  test::TempDir in, empty;
  in.write(file_name(kBack01), sample(kBack01));
  in.write(file_name(kOption), sample(kOption));
  in.write("NOTES.TXT", {1});
  Bytes cut = sample(kBack02);
  cut.resize(cut.size() / 2);
  test::TempDir broken;
  broken.write(file_name(kBack02), cut);
  const int option = pictures_of(kOption);
  struct Case {
    std::string name;
    std::vector<std::string> paths;
    std::string summary;  // after "celkit: ", up to " in OUT"
  };
  const std::vector<Case> cases = {
      {"folder", {in.path()}, "2 of 2 inputs exported; " + std::to_string(option + 1) + " pictures"},
      {"one_file", {in.file(file_name(kBack01))}, "1 of 1 input exported; 1 picture"},
      {"same_file_twice", {in.file(file_name(kBack01)), in.path()},
       "2 of 3 inputs exported, 1 passed over; " + std::to_string(option + 1) + " pictures"},
      {"empty_folder", {empty.path()}, "0 of 1 input exported, 1 failed; 0 pictures"},
      {"broken_file", {broken.file(file_name(kBack02))}, "0 of 1 input exported, 1 failed; 0 pictures"},
      {"everything", {in.path(), in.file("NOTES.TXT"), in.file("MISSING.CVT"), broken.path(), in.file(file_name(kOption))},
       "2 of 6 inputs exported, 3 failed, 1 passed over; " + std::to_string(option + 1) + " pictures"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir out;
    std::vector<std::string> args = {"export", "-o", out.path()};
    args.insert(args.end(), c.paths.begin(), c.paths.end());
    const Kit k = run_kit(args);
    const std::string summary = "celkit: " + c.summary + " in " + out.path() + "\n";
    ASSERT_GE(k.err.size(), summary.size()) << k.err;
    EXPECT_EQ(k.err.substr(k.err.size() - summary.size()), summary) << k.err;
    EXPECT_EQ(k.code, c.summary.find("failed") == std::string::npos ? 0 : 1);
  }
}

// Not a terminal: the summary line alone, nothing on standard output. A
// terminal: the bar, taken away before the summary. -q: silence, even on a
// terminal and on failure.
TEST(CelkitSummary, MessagesOnATerminalAndElsewhere) {
  test::TempDir in, out;
  in.write(file_name(kBack01), sample(kBack01));
  in.write(file_name(kOption), sample(kOption));
  const std::string summary = "celkit: 2 of 2 inputs exported; " + std::to_string(1 + pictures_of(kOption)) +
                              " pictures in " + out.path() + "\n";
  const test::Run plain = test::run_program_in(test::celkit_binary(), in.path(), {"export", ".", "-o", out.path()});
  EXPECT_EQ(plain.code, 0);
  EXPECT_EQ(plain.out, "");
  EXPECT_EQ(plain.err, summary);
  const Kit bar = run_kit({"export", in.path(), "-o", out.path(), "-j", "1"}, true);
  EXPECT_EQ(bar.code, 0);
  EXPECT_EQ(bar.out, "");
  EXPECT_EQ(bar.err.rfind("\r[", 0), 0u) << bar.err;
  ASSERT_GE(bar.err.size(), summary.size());
  EXPECT_EQ(bar.err.substr(bar.err.size() - summary.size() - 4), "\r\x1b[K" + summary);
  const Kit quiet = run_kit({"export", in.path(), in.path() + "/none", "-o", out.path(), "-q"}, true);
  EXPECT_EQ(quiet.code, 1);
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(quiet.out, "");
}

// ================================================================ full disk

// The manifest written last on a disk the pictures filled: the same form,
// and nothing of the input is left (its pictures are not put in place
// without the manifest).
TEST(CelkitSummary, ManifestThatDoesNotFitIsNamed) {
  constexpr int kMenu = cel::find_kind("D_SELCOM");  // about 1 MB of bitmaps and a manifest of about 56 KB
  test::TempDir in;
  in.write(file_name(kMenu), sample(kMenu));
  // Room for the bitmaps (in whole pages) and 32 KiB: each picture finds its
  // size and the 16 KiB reserve free, the manifest after them does not fit.
  test::TempDir probe;
  ASSERT_EQ(run_kit({"export", in.path(), "-o", probe.path(), "--format", "bmp", "-q"}).code, 0);
  std::uintmax_t pages = 0;
  for (const auto& e : fs::directory_iterator(probe.file("d_selcom"))) pages += (fs::file_size(e.path()) + 4095) / 4096;
  SmallDisk disk((std::to_string(pages * 4 + 32) + "k").c_str());
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  const Kit k = run_kit({"export", in.path(), "-o", disk.path(), "--format", "bmp", "--json"});
  EXPECT_EQ(k.code, 1);
  EXPECT_NE(k.err.find("celkit: " + in.file(file_name(kMenu)) + ": cannot write " + disk.path() +
                       "/d_selcom/D_SELCOM.json: No space left on device\n"),
            std::string::npos)
      << k.err;
  EXPECT_TRUE(fs::is_empty(disk.path() + "/d_selcom")) << "pictures put in place without their manifest";
}

// ================================================================ progress line

// The line at every width: never more than columns - 1 characters, the
// share always there, the parts that fit in full; no line feed, no escape.
TEST(CelkitProgress, LineFitsEveryWidth) {
  kit::ProgressCounts c;
  c.files_done = 12;
  c.files = 66;
  c.pictures = 340;
  c.bytes_done = 450;
  c.bytes = 1000;
  c.seconds = 10;
  c.current = "/mnt/cd/DATA/CVT/D_PLBARO.CVT";
  EXPECT_EQ(kit::Progress::line(c, 120),
            "[#############----------------]  45%  12/66 files   0:12 left     340 pictures  /mnt/cd/DATA/CVT/D_PLBARO.CVT");
  EXPECT_EQ(kit::Progress::line(c, 80), "[########-----------]  45%  12/66 files   0:12 left  ...d/DATA/CVT/D_PLBARO.CVT");
  EXPECT_EQ(kit::Progress::line(c, 60), "[######--------]  45%  12/66 files   0:12 left");
  EXPECT_EQ(kit::Progress::line(c, 40), "[####------]  45%  12/66 files");
  EXPECT_EQ(kit::Progress::line(c, 20), "[####------]  45%");
  EXPECT_EQ(kit::Progress::line(c, 10), "45%");
  EXPECT_EQ(kit::Progress::line(c, 3), "45");
  for (int columns = 1; columns <= 200; ++columns) {
    const std::string line = kit::Progress::line(c, columns);
    EXPECT_LE(line.size(), static_cast<std::size_t>(std::max(columns - 1, 1))) << columns;
    EXPECT_EQ(line.find_first_of("\n\r\x1b"), std::string::npos) << columns;
  }
  // A long path: the folder is cut from the left, the file's name kept whole.
  c.current = std::string(100, 'x') + "/D_PLBARO.CVT";
  const std::string cut = kit::Progress::line(c, 100);
  EXPECT_EQ(cut.size(), 99u);
  EXPECT_EQ(cut.rfind("[", 0), 0u) << cut;
  EXPECT_EQ(cut.substr(cut.size() - 13), "/D_PLBARO.CVT") << cut;
  EXPECT_NE(cut.find("pictures  ...xxx"), std::string::npos) << cut;
  // Only a file name longer than the room is cut itself; control
  // characters in a name show escaped, as everywhere.
  c.current = "/mnt/cd/" + std::string(40, 'n') + "\r\n.CVT";
  const std::string own = kit::Progress::line(c, 80);
  EXPECT_EQ(own.size(), 79u) << own;
  EXPECT_EQ(own.substr(own.size() - 15), "nnn\\x0d\\x0a.CVT") << own;
  EXPECT_NE(own.find("left  ...nnn"), std::string::npos) << own;
  // No time left is guessed in the first second or once everything is done.
  c.seconds = 0.5;
  EXPECT_EQ(kit::Progress::line(c, 200).find("left"), std::string::npos);
  c.seconds = 30;
  c.bytes_done = c.bytes;
  EXPECT_EQ(kit::Progress::line(c, 200).find("left"), std::string::npos);
  EXPECT_NE(kit::Progress::line(c, 200).find("100%"), std::string::npos);
}

// A run as the line sees it, redraw by redraw: the share from 0 to 100 %,
// the files from 0 to 66, the time left unknown at first and then from
// hours to seconds, the pictures from 0 to six digits, names short and
// long, and none at the end. At 80 and 40 columns (and at the widths
// between) every part shown keeps its columns: the bar's end, the share,
// the files, the time left, the pictures and the name start where they
// started; a part is shown at every redraw or at none.
TEST(CelkitProgress, PartsStayPutFromOneRedrawToTheNext) {
  std::vector<kit::ProgressCounts> run;
  const std::vector<std::string> names = {"D_PLBARO.CVT", "/mnt/cd/DATA/CVT/Z_BACK01.CVT",
                                          "/media/a very long folder name/of a second disc/DATA/CVT/D_ENDBAR.CVT", ""};
  for (int step = 0; step <= 66; ++step) {
    kit::ProgressCounts c;
    c.files = 66;
    c.files_done = step;
    c.bytes = 66000;
    c.bytes_done = step * 1000;
    c.seconds = step == 0 ? 0.2 : 30.0 * step;
    c.pictures = static_cast<long long>(step) * step * step * 3;  // up to 862488
    c.current = names[static_cast<std::size_t>(step) % names.size()];
    run.push_back(c);
  }
  run.front().seconds = 9000;  // hours left
  run.front().bytes_done = 10;
  for (int columns : {80, 40, 52, 64, 100, 132}) {
    SCOPED_TRACE(std::to_string(columns) + " columns");
    // Column of each part's first character, per redraw.
    std::map<std::string, std::set<std::size_t>> starts;
    std::map<std::string, int> shown;
    for (const kit::ProgressCounts& c : run) {
      const std::string line = kit::Progress::line(c, columns);
      ASSERT_LE(line.size(), static_cast<std::size_t>(columns - 1)) << line;
      const std::size_t bar_end = line.find(']');
      ASSERT_NE(bar_end, std::string::npos) << line;
      starts["bar end"].insert(bar_end);
      starts["share end"].insert(line.find('%'));
      const std::size_t files = line.find(" files");
      if (files != std::string::npos) {
        starts["files end"].insert(files);
        ++shown["files"];
      }
      const std::size_t left = line.find(" left");
      if (left != std::string::npos) starts["time left end"].insert(left);
      const std::size_t pictures = line.find(" picture");
      if (pictures != std::string::npos) {
        starts["pictures end"].insert(pictures);
        ++shown["pictures"];
      }
      if (!c.current.empty()) {
        const std::string base = c.current.substr(c.current.rfind('/') + 1);
        const std::size_t at = line.rfind(base);
        if (at != std::string::npos) {
          starts["name"].insert(line.rfind("  ", at) + 2);  // the names hold no two spaces in a row
          EXPECT_EQ(line.substr(line.size() - base.size()), base) << "the file's name whole: " << line;
          ++shown["name"];
        }
      }
    }
    for (const auto& [part, columns_seen] : starts) {
      EXPECT_EQ(columns_seen.size(), 1u) << part << " moves";
    }
    for (const auto& [part, count] : shown) {
      // The name only while there is one.
      const int expected = part == "name" ? static_cast<int>(std::count_if(run.begin(), run.end(), [](const kit::ProgressCounts& c) {
                                              return !c.current.empty();
                                            }))
                                          : static_cast<int>(run.size());
      EXPECT_EQ(count, expected) << part << " comes and goes";
    }
  }
}

// Each drawing: what follows a carriage return up to the next one.
std::vector<std::string> drawings(const std::string& err) {
  std::vector<std::string> v;
  std::size_t at = err.find('\r');
  while (at != std::string::npos) {
    const std::size_t next = err.find('\r', at + 1);
    v.push_back(err.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
    at = next;
  }
  return v;
}

// The terminal shrinks from 120 to 40 columns while lines are said: every
// redraw after it fits the new width.
TEST(CelkitProgress, FollowsAResizedTerminal) {
  std::ostringstream err;
  std::atomic<int> width{120};
  {
    kit::Progress progress(err, kit::ProgressStyle{true, true, [&] { return width.load(); }}, 3, 3000);
    progress.file_started(std::string(90, 'd') + "/Z_BACK01.CVT");
    progress.bytes_done(1000);
    progress.say("celkit: one");
    width = 40;
    progress.say("celkit: two");
    progress.stop();
  }
  const std::string text = err.str();
  const std::size_t resized = text.find("celkit: two\n");
  ASSERT_NE(resized, std::string::npos);
  bool wide = false;
  for (const std::string& d : drawings(text.substr(0, resized))) wide = wide || d.size() > 40;
  EXPECT_TRUE(wide) << "drawn at 120 columns before";
  for (const std::string& d : drawings(text.substr(resized))) {
    const std::string visible = d.substr(0, d.find("\x1b[K"));
    EXPECT_LE(visible.size(), 39u) << visible;
  }
}

// ---------------------------------------------------------------- on a pseudo-terminal

struct Captured {
  std::string output;  // everything the terminal received
  int code = -1;
};

// Runs celkit on a pseudo-terminal of the given width, TERM as given.
Captured run_on_terminal(const std::vector<std::string>& args, int columns, const char* term) {
  Captured c;
  struct winsize size {};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = 24;
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) return c;
  if (pid == 0) {
    ::setenv("TERM", term, 1);
    std::vector<char*> argv;
    std::string binary = test::celkit_binary();
    argv.push_back(binary.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n > 0) {
      c.output.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // EIO once the program has ended and closed its side
  }
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  c.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return c;
}

// The real program on terminals of 40, 80 and 120 columns, with and
// without escape codes: every drawing fits the width, the share and the
// files keep their columns from one redraw to the next, the only line feed
// is the summary's at the end, and TERM=dumb gets no escape code at all.
TEST(CelkitProgress, OnPseudoTerminalsOfThreeWidths) {
  test::TempDir in;
  for (int kind = 0; kind < cel::kKindCount; ++kind) in.write(file_name(kind), sample(kind));
  for (int columns : {40, 80, 120}) {
    for (const char* term : {"xterm", "dumb"}) {
      SCOPED_TRACE(std::to_string(columns) + " columns, TERM=" + term);
      test::TempDir out;
      const Captured c = run_on_terminal({"export", in.path(), "-o", out.path(), "-j", "2"}, columns, term);
      ASSERT_EQ(c.code, 0) << c.output;
      // The terminal turns each line feed into a carriage return and a line feed.
      const std::string summary = "celkit: 66 of 66 inputs exported; ";
      const std::size_t at = c.output.rfind(summary);
      ASSERT_NE(at, std::string::npos) << c.output;
      EXPECT_EQ(c.output.find('\n'), c.output.size() - 1) << "a line feed before the end";
      EXPECT_EQ(c.output.substr(c.output.size() - 2), "\r\n");
      const std::string bar = c.output.substr(0, at);
      EXPECT_NE(bar.find('%'), std::string::npos) << "the bar was drawn";
      if (std::string(term) == "dumb") {
        EXPECT_EQ(c.output.find('\x1b'), std::string::npos);
      }
      std::set<std::size_t> share_at, files_at;  // the parts' columns over the redraws
      for (const std::string& d : drawings(bar)) {
        std::string visible = d;
        for (std::size_t e = visible.find("\x1b[K"); e != std::string::npos; e = visible.find("\x1b[K")) visible.erase(e, 3);
        EXPECT_EQ(visible.find('\x1b'), std::string::npos) << "only the clear-to-end code";
        EXPECT_LE(visible.size(), static_cast<std::size_t>(columns - 1)) << visible;
        if (visible.find('%') == std::string::npos) continue;  // the spaces over a line taken away
        share_at.insert(visible.find('%'));
        files_at.insert(visible.find(" files"));
      }
      EXPECT_EQ(share_at.size(), 1u) << "the share moves";
      EXPECT_EQ(files_at.size(), 1u) << "the files move, or come and go";
    }
  }
}

// ================================================================ whole trees

// Two copies of the set in one tree, as two discs or two language versions
// lie side by side: with -r both are exported, each below the folder path it
// has in the tree, nothing clashes, and every file is counted once. -v tells
// what was exported where and what was left alone (other files, a link to a
// folder, which is not followed).
TEST(CelkitRecursive, TwoCopiesOfTheSetInOneTree) {
  test::TempDir tree, out;
  const std::string t = tree.path();
  for (const char* disc : {"disc1", "disc2"}) {
    const std::string dir = t + "/" + disc + "/DATA/CVT";
    fs::create_directories(dir);
    write_file(dir + "/" + file_name(kBack01), sample(kBack01));
    write_file(dir + "/" + file_name(kOption), sample(kOption));
    write_file(dir + "/README.TXT", {1, 2});
  }
  ASSERT_EQ(::symlink(t.c_str(), (t + "/disc2/loop").c_str()), 0);
  const int option = pictures_of(kOption);
  const Kit k = run_kit({"export", "-r", "-vv", "-j", "1", t, "-o", out.path(), "--json"});
  EXPECT_EQ(k.code, 0);
  // Depth first, each folder's own entries before those of its folders.
  const std::string left_alone = "celkit: " + t + "/disc1/DATA/CVT/README.TXT: left alone, not a data file name\n"
                                 "celkit: " + t + "/disc2/loop: left alone, a link to a folder\n"
                                 "celkit: " + t + "/disc2/DATA/CVT/README.TXT: left alone, not a data file name\n";
  auto exported = [&](const std::string& output) {
    std::string lines;
    for (const char* disc : {"disc1", "disc2"}) {
      const std::string from = t + "/" + disc + "/DATA/CVT/";
      const std::string to = output + "/" + disc + "/DATA/CVT/";
      lines += "celkit: " + from + file_name(kOption) + ": " + std::to_string(option) + " pictures in " + to + "d_option\n";
      lines += "celkit: " + from + file_name(kBack01) + ": 1 picture in " + to + "z_back01\n";
    }
    return lines + "celkit: 4 of 4 inputs exported; " + std::to_string(2 * (option + 1)) + " pictures in " + output + "\n";
  };
  const std::string want = left_alone + exported(out.path());
  EXPECT_EQ(k.err, want);

  // The two copies' trees are the same but for the path each manifest names.
  std::map<std::string, Bytes> first, second;
  for (const auto& e : fs::recursive_directory_iterator(out.path())) {
    if (!e.is_regular_file()) continue;
    const std::string rel = fs::relative(e.path(), out.path()).string();
    if (rel.ends_with(".json")) continue;
    const std::string below = rel.substr(6);  // past "discN/"
    (rel.rfind("disc1/", 0) == 0 ? first : second)[below] = test::read_file(e.path().string());
  }
  EXPECT_EQ(first.size(), static_cast<std::size_t>(option + 1));
  EXPECT_EQ(first, second);
  const auto manifest = nlohmann::json::parse(test::read_file(out.path() + "/disc2/DATA/CVT/z_back01/Z_BACK01.json"));
  EXPECT_EQ(manifest["input_path"], t + "/disc2/DATA/CVT/" + file_name(kBack01));

  // One -v counts what was left alone in one line, and lists the inputs.
  test::TempDir once;
  const Kit counted = run_kit({"export", "-r", "-v", "-j", "1", t, "-o", once.path()});
  EXPECT_EQ(counted.code, 0);
  EXPECT_EQ(counted.err, "celkit: 3 other entries of the folders left alone (-vv lists them)\n" + exported(once.path()));

  // Without -r the folders below are passed by, and said so: the failure
  // names -r, -v counts them and -vv lists them.
  test::TempDir flat;
  const std::string no_data = "celkit: " + t + ": no data files in this folder (the folders in it are searched with -r)\n";
  const std::string summary = "celkit: 0 of 1 input exported, 1 failed; 0 pictures in " + flat.path() + "\n";
  EXPECT_EQ(run_kit({"export", t, "-o", flat.path()}).err, no_data + summary);
  EXPECT_EQ(run_kit({"export", "-v", t, "-o", flat.path()}).err,
            no_data + "celkit: 2 other entries of the folders left alone (-vv lists them)\n" + summary);
  const Kit none = run_kit({"export", "-vv", t, "-o", flat.path()});
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.err, "celkit: " + t + "/disc1: left alone, a folder (searched with -r)\n"
                      "celkit: " + t + "/disc2: left alone, a folder (searched with -r)\n" + no_data + summary);
}

// Two folders named on the command line whose trees hold the same paths
// still meet in one output folder: the later file is refused, as two files
// of one kind named side by side are.
TEST(CelkitRecursive, SamePathsBelowTwoNamedFoldersClash) {
  test::TempDir a, b, out;
  for (const test::TempDir* d : {&a, &b}) {
    fs::create_directories(d->path() + "/CVT");
    write_file(d->path() + "/CVT/" + file_name(kBack01), sample(kBack01));
  }
  const Kit k = run_kit({"export", "-r", a.path(), b.path(), "-o", out.path()});
  EXPECT_EQ(k.code, 1);
  EXPECT_EQ(k.err, "celkit: " + b.path() + "/CVT/Z_BACK01.CVT: skipped, " + a.path() +
                       "/CVT/Z_BACK01.CVT is already exported to CVT/z_back01\n"
                       "celkit: 1 of 2 inputs exported, 1 failed; 1 picture in " + out.path() + "\n");
  EXPECT_TRUE(fs::exists(out.path() + "/CVT/z_back01/z_back01.png"));
}

}  // namespace

// ================================================================ names on the terminal

// A name that would retitle the terminal, clear the screen and turn the
// text after it right to left, were it printed as it is.
const std::string kHostile = "\x1b]0;owned\x07\x1b[2J\xe2\x80\xae" "evil";
// The same as both programs show it.
const std::string kHostileShown = "\\x1b]0;owned\\x07\\x1b[2J\\u202eevil";

// Text that holds no control byte but line ends (and, on a terminal, the
// carriage returns and the progress line's clear-to-end), no DEL, and no
// character that turns the direction of text.
::testing::AssertionResult acts_on_no_terminal(std::string text) {
  for (std::size_t e = text.find("\x1b[K"); e != std::string::npos; e = text.find("\x1b[K")) text.erase(e, 3);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b < 0x20 && b != '\n' && b != '\r') || b == 0x7f) {
      return ::testing::AssertionFailure() << "control byte " << int{b} << " at " << i << " in: " << text;
    }
  }
  for (const char* turn : {"\xe2\x80\xae", "\xe2\x81\xa7", "\xc2\x9b"}) {
    if (text.find(turn) != std::string::npos) return ::testing::AssertionFailure() << "a raw direction or C1 character in: " << text;
  }
  return ::testing::AssertionSuccess();
}

// The name in every place a program prints one: -v lines, a damaged or
// missing input, info's header and JSON, import's refusal, a usage error,
// the progress line on a terminal, and celdump's message for a name it
// cannot take. Nothing of it reaches the terminal raw; each shows it escaped.
TEST(Names, ShownEscapedByBothPrograms) {
  test::TempDir dir;
  const std::string folder = dir.file(kHostile);
  fs::create_directory(folder);
  write_file(folder + "/Z_BACK01.CVT", sample(kBack01));
  Bytes cut = sample(kBack02);
  cut.resize(5000);
  write_file(folder + "/Z_BACK02.CVT", cut);
  write_file(dir.file(kHostile + ".CVT"), sample(kBack01));
  struct Case {
    std::string what;
    std::vector<std::string> args;
    int code;
    bool on_out;  // the name is on standard output (else standard error)
  };
  const std::vector<Case> cases = {
      {"-v", {"export", "-v", kHostile + "/Z_BACK01.CVT", "-o", "out"}, 0, false},
      {"damaged input", {"export", kHostile + "/Z_BACK02.CVT", "-o", "out"}, 1, false},
      {"missing input", {"export", kHostile + "/D_NOTHER.CVT", "-o", "out"}, 1, false},
      {"output folder in the summary", {"export", kHostile + "/Z_BACK01.CVT", "-o", kHostile + "/out"}, 0, false},
      {"info", {"info", "--kind", "Z_BACK01", kHostile + ".CVT"}, 0, true},
      {"info --json", {"info", "--json", "--kind", "Z_BACK01", kHostile + ".CVT"}, 0, true},
      {"info of a folder", {"info", "--kind", "Z_BACK01", kHostile}, 1, false},
      {"import", {"import", kHostile, "--data", kHostile + ".CVT", "-o", "new.CVT"}, 1, false},
      {"usage error", {"export", "--bogus" + kHostile}, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Kit k = test::run_celkit_binary(dir.path(), c.args);
    EXPECT_EQ(k.code, c.code) << k.err;
    EXPECT_TRUE(acts_on_no_terminal(k.out));
    EXPECT_TRUE(acts_on_no_terminal(k.err));
    const std::string& said = c.on_out ? k.out : k.err;
    if (c.what == "info --json") {
      EXPECT_EQ(nlohmann::json::parse(k.out)["file"], kHostile + ".CVT") << "the JSON holds the name itself";
    } else {
      EXPECT_NE(said.find(kHostileShown), std::string::npos) << said;
    }
  }
  // On a terminal, between drawings of the progress line; and the line
  // itself, which names the file being converted.
  const Captured t = run_on_terminal({"export", folder, "-o", dir.file("out2"), "-j", "1"}, 200, "xterm");
  EXPECT_EQ(t.code, 1) << t.output;  // Z_BACK02 is damaged
  EXPECT_TRUE(acts_on_no_terminal(t.output));
  EXPECT_NE(t.output.find(kHostileShown + "/Z_BACK02.CVT: the file ends"), std::string::npos) << t.output;
  kit::ProgressCounts counts;
  counts.files = 2;
  counts.current = folder + "/Z_BACK01.CVT";
  for (int columns : {40, 200}) {
    const std::string line = kit::Progress::line(counts, columns);
    EXPECT_TRUE(acts_on_no_terminal(line));
    if (columns == 200) {
      EXPECT_NE(line.find(kHostileShown + "/Z_BACK01.CVT"), std::string::npos) << line;
    }
  }
  // celdump: its own words, the name in them escaped.
  const test::Run d = test::run_celdump({"\x1b]0;x\x07"}, {});
  EXPECT_EQ(d.code, 1);
  EXPECT_EQ(d.out, "file cannot convert![\\x1b]0;X\\x07]\n");
}

// The escaping itself: what stays, what is escaped, and bytes that are no
// UTF-8.
TEST(Names, EscapesControlAndDirectionCharactersOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"D_PLBARO.CVT", "D_PLBARO.CVT"},
      {"caf\xc3\xa9/\xe6\x97\xa5\xe6\x9c\xac.CVT", "caf\xc3\xa9/\xe6\x97\xa5\xe6\x9c\xac.CVT"},  // letters of any script stay
      {"a\\b", "a\\\\b"},
      {"tab\there\nline\x7f", "tab\\x09here\\x0aline\\x7f"},
      {"\xc2\x9b" "2J", "\\u009b2J"},                                  // C1 CSI in UTF-8
      {"\x9b" "2J \xff \xe2\x80", "\\x9b2J \xff \xe2\\x80"},  // no UTF-8: 8-bit C1 escaped, other bytes kept
      {"\xe2\x80\xae" "exe.gpj \xe2\x81\xa6x\xe2\x81\xa9 \xe2\x80\x8f", "\\u202eexe.gpj \\u2066x\\u2069 \\u200f"},
      {"\xed\xa0\x80", "\xed\xa0\\x80"},  // a surrogate is no character
  };
  for (const auto& [name, shown] : cases) EXPECT_EQ(cel::shown(name), shown) << name;
}
