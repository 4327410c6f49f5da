// Argument handling for celkit and the parallel export: a pool of worker
// threads takes the inputs in turn, each conversion on its own State, and
// reports to the shared progress display.
#include "kit/cli.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "kit/export.hpp"
#include "kit/import.hpp"
#include "kit/info.hpp"
#include "kit/inputs.hpp"
#include "kit/progress.hpp"
#include "kit/version.hpp"

namespace kit {

namespace {

// Filled by the parser and read by run_export once parsing is over. A jobs value of 0 can only
// mean that the option was not given, since the parser accepts 1 to 1024.
struct ExportArgs {
  std::vector<std::string> paths;
  std::string output = ".";
  std::string format = "png";
  bool opaque = false;
  bool json = false;
  bool sheet = false;
  int jobs = 0;
  bool quiet = false;
};

// hardware_concurrency may return 0 when the count is unknown; the max keeps at least one worker.
int default_jobs() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

// Finds the inputs, creates the output folder, converts on several threads and sums up the
// reports. Returns 0 only when every path was resolved and every input exported; one bad input
// does not stop the others.
int run_export(const ExportArgs& args, const Console& console) {
  const InputList inputs = find_inputs(args.paths);
  ExportOptions options;
  options.output = args.output;
  // The parser admits only png and bmp, so anything other than png here means bmp.
  options.png = args.format == "png";
  options.opaque = args.opaque;
  options.json = args.json;
  options.sheet = args.sheet;

  Progress progress(console.err, console.err_is_terminal && !args.quiet, static_cast<int>(inputs.files.size()));
  // Every message of the export passes through here, the final summary included, so with --quiet
  // only the exit code is left. The workers call it too, from their own threads.
  auto say = [&](const std::string& line) {
    if (!args.quiet) progress.say(line);
  };
  for (const std::string& problem : inputs.problems) say("celkit: " + problem);

  std::error_code ec;
  std::filesystem::create_directories(args.output, ec);
  if (ec) {
    say("celkit: cannot create the folder " + args.output + ": " + ec.message());
    return 1;
  }

  // Sized before the threads start and never resized: each worker writes only the slots of the
  // indexes it took, so the reports need no lock and stay in input order.
  std::vector<ExportReport> reports(inputs.files.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    // The atomic increment hands each index to exactly one worker, and a worker that finishes
    // early simply takes the next one. Each worker ends on its first index past the last input.
    for (std::size_t i = next++; i < inputs.files.size(); i = next++) {
      reports[i] = export_input(inputs.files[i], options, [&] { progress.picture_done(); });
      if (!reports[i].ok) say("celkit: " + inputs.files[i].path + ": " + reports[i].message);
      progress.file_done();
    }
  };
  // No more workers than inputs: 8 jobs for 3 files give 3 workers.
  const std::size_t workers =
      std::min<std::size_t>(static_cast<std::size_t>(args.jobs > 0 ? args.jobs : default_jobs()), inputs.files.size());
  {
    // The calling thread is one of the workers, so the pool holds one fewer: 3 workers are 2
    // threads and this one. The closing brace joins the jthreads, which must happen before the
    // reports are read below.
    std::vector<std::jthread> pool;
    for (std::size_t k = 1; k < workers; ++k) pool.emplace_back(work);
    work();
  }
  progress.stop();

  // Paths that gave no input count as failures as well. With one such problem and 6 files of which
  // one fails, the summary says 5 of 6 inputs exported and 2 failed.
  int failed = static_cast<int>(inputs.problems.size());
  long long pictures = 0;
  int done = 0;
  for (const ExportReport& r : reports) {
    pictures += r.pictures;
    if (r.ok) ++done;
    else ++failed;
  }
  std::string summary = "celkit: " + std::to_string(done) + " of " +
                        std::to_string(inputs.files.size()) + (inputs.files.size() == 1 ? " input" : " inputs") +
                        " exported, " + std::to_string(pictures) + (pictures == 1 ? " picture" : " pictures") +
                        " in " + args.output;
  if (failed > 0) summary += ", " + std::to_string(failed) + " failed";
  say(summary);
  return failed == 0 ? 0 : 1;
}

}  // namespace

int celkit_main(int argc, const char* const* argv, const Console& console) {
  CLI::App app{"celkit: exports the pictures of the .CVT data files as PNG or BMP files, with manifests and "
               "sprite sheets, and puts edited pictures back.",
               "celkit"};
  app.set_version_flag("--version", std::string("celkit ") + kVersion);
  app.require_subcommand(1);

  // The options below are bound to these variables by reference, so they must outlive the parse;
  // they hold their defaults until then.
  ExportArgs ex;
  CLI::App* exp = app.add_subcommand("export", "Convert data files into picture files");
  exp->add_option("PATH", ex.paths, "A .CVT file, or a folder searched for the 66 data file names")->required();
  exp->add_option("-o,--output", ex.output, "Folder for the results, one subfolder per input (created if missing)")
      ->capture_default_str();
  exp->add_option("--format", ex.format, "Picture format: png (indexed, 256 colours) or bmp (as celdump writes)")
      ->check(CLI::IsMember({"png", "bmp"}))
      ->capture_default_str();
  exp->add_flag("--opaque", ex.opaque, "No transparent colour in sprite frames");
  exp->add_flag("--json", ex.json, "Write NAME.json: kind, family, every picture with its origin and parts");
  exp->add_flag("--sheet", ex.sheet, "Write NAME_sheet.png and its atlas NAME_sheet.json with all sprite frames");
  exp->add_option("-j,--jobs", ex.jobs, "Inputs converted at once (default: the number of cores)")
      ->check(CLI::Range(1, 1024));
  exp->add_flag("-q,--quiet", ex.quiet, "Print nothing; the exit code tells the outcome");

  std::string info_file;
  bool info_json = false;
  CLI::App* info = app.add_subcommand("info", "Show what a data file holds, without writing pictures");
  info->add_option("FILE", info_file, "A .CVT file")->required();
  info->add_flag("--json", info_json, "The same as JSON");

  ImportOptions im;
  std::string im_layout = "keep";
  CLI::App* imp = app.add_subcommand("import", "Put edited pictures of an export back into its data file");
  imp->add_option("DIR", im.dir, "The export folder of one data file (written with --json), pictures edited")->required();
  imp->add_option("--data", im.data, "The data file that was exported (only read)")->required();
  imp->add_option("-o,--output", im.output, "The new data file (written under a temporary name, then renamed)")->required();
  imp->add_flag("--dry-run", im.dry_run, "Do everything but write the new data file");
  imp->add_option("--report", im.report, "Write what was rewritten and which pictures changed as JSON");
  imp->add_option("--layout", im_layout, "keep: every item stays where it is; reflow: a block that no longer fits may move what follows")
      ->check(CLI::IsMember({"keep", "reflow"}))
      ->capture_default_str();
  imp->add_flag("--propagate", im.propagate, "Let a page pixel shared by several pictures change all of them");
  imp->add_flag("--nearest", im.nearest, "A colour no part can draw takes the nearest colour it can (reported)");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 reports --help and --version through this exception too, with code 0. Its various
    // error codes all become 2, which keeps a usage error apart from the 1 of a failed export.
    return app.exit(e, console.out, console.err) == 0 ? 0 : 2;
  }
  if (*exp) return run_export(ex, console);
  if (*imp) {
    im.layout = im_layout == "reflow" ? Placement::Reflow : Placement::Keep;
    const ImportOutcome outcome = import_edits(im);
    for (const std::string& line : outcome.lines) console.err << "celkit: " << line << "\n";
    return outcome.exit_code;
  }
  // Exactly one subcommand is required, so when it is neither export nor import it can only be
  // info.
  return print_info(info_file, info_json, console.out, console.err);
}

}  // namespace kit
