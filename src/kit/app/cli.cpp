// Argument handling for celkit and the parallel export: a pool of worker
// threads takes the inputs in turn, each conversion on its own State, and
// reports to the shared progress display.
//
// The first word chooses the command; each command's options are parsed by
// CLI11, which also writes the commands' help. Every usage error names the
// word at fault and ends with a hint to the help, exit code 2.
#include "kit/app/cli.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <numeric>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "kit/io/error.hpp"
#include "format/kinds.hpp"
#include "kit/export/export.hpp"
#include "kit/export/gallery.hpp"
#include "kit/import/import.hpp"
#include "kit/app/info.hpp"
#include "kit/model/inputs.hpp"
#include "kit/app/progress.hpp"
#include "platform/process.hpp"
#include "kit/io/version.hpp"

namespace kit {

namespace {

namespace fs = std::filesystem;

constexpr const char* kSummary =
    "celkit: exports the pictures of the .CVT data files as PNG or BMP files, with manifests and sprite sheets, "
    "and puts edited pictures back.";

std::string main_help() {
  return std::string(kSummary) +
         "\n\n"
         "Usage:\n"
         "  celkit export [OPTIONS] PATH...   convert data files (or the data files of folders) into pictures\n"
         "  celkit info [--json] FILE...      show what data files hold, without writing pictures\n"
         "  celkit import DIR --data FILE -o FILE\n"
         "                                    put edited pictures of an export back into its data file\n"
         "  celkit help [COMMAND]             this help, or a command's options\n"
         "  celkit --version                  the version\n"
         "\n"
         "Run 'celkit help export' or 'celkit export --help' for a command's options.\n";
}

// "celkit: MESSAGE" and the hint to the help of the command (or of celkit).
int usage_error(const Console& console, const std::string& message, const std::string& command) {
  const std::string help = command.empty() ? "celkit --help" : "celkit " + command + " --help";
  console.err << "celkit: " << message << "\nTry '" << help << "' for more information.\n";
  return 2;
}

struct ExportArgs {
  std::vector<std::string> paths;
  std::string output = ".";
  std::string format = "png";
  bool opaque = false;
  bool json = false;
  bool sheet = false;
  bool palette = false;
  bool recursive = false;
  bool verbose = false;
  bool compact = false;
  bool pages = false;
  bool html = false;
  int jobs = 0;
  bool quiet = false;
  std::uint64_t max_output = 4ull << 30;
};

struct InfoArgs {
  std::vector<std::string> files;
  bool json = false;
};

void describe_export(CLI::App& app, ExportArgs& ex) {
  app.add_option("PATH", ex.paths, "A .CVT file, or a folder searched for the 66 data file names");
  app.add_option("-o,--output", ex.output, "Folder for the results, one subfolder per input (created if missing)")
      ->capture_default_str();
  app.add_option("--format", ex.format, "Picture format: png (indexed, 256 colours) or bmp (as celdump writes)")
      ->check(CLI::IsMember({"png", "bmp"}))
      ->capture_default_str();
  app.add_flag("--opaque", ex.opaque, "No transparent colour in sprite frames");
  app.add_flag("--json", ex.json, "Write NAME.json: the input's size and digest, every picture with its role, "
                                  "sequence, origin and parts");
  app.add_flag("--compact", ex.compact,
               "PNG: the smallest lossless form (palette cut after the highest index used, 1, 2 or 4 bits per "
               "pixel where every index fits); the same indices");
  app.add_flag("--sheet", ex.sheet, "Write NAME_sheet.png and its atlas NAME_sheet.json with all sprite frames "
                                    "and their animations");
  app.add_flag("--pages", ex.pages, "Write every texture page the sprite frames draw from as pages/pageNNN.png, "
                                    "listed in the manifest with the pictures that use it");
  app.add_flag("--palette", ex.palette, "Write each picture's palette as a GIMP palette (NAME_palette_N.gpl, one per "
                                        "distinct palette) and the file's sub-palettes its banks show "
                                        "(NAME_sub_palettes.gpl); with --json, also in the manifest");
  app.add_flag("--html", ex.html, "Write a gallery: index.html in the output folder and a page per input, to "
                                  "open in a browser");
  app.add_flag("-r,--recursive", ex.recursive, "Search folders and the folders below them; the output keeps "
                                               "their folder structure");
  app.add_flag("-v,--verbose", ex.verbose, "Also list every input exported and every file passed over");
  app.add_option("-j,--jobs", ex.jobs, "Inputs converted at once (default: the number of cores)")
      ->check(CLI::Range(1, 1024));
  app.add_flag("-q,--quiet", ex.quiet, "Print nothing; the exit code tells the outcome");
  app.add_option("--max-output", ex.max_output,
                 "Most bytes the pictures of one input may take (as bitmaps), e.g. 500M or 8G; 0: no bound. "
                 "An input that would take more is refused, nothing of it written (default 4G)")
      ->transform(CLI::AsSizeValue(false));
}

void describe_import(CLI::App& app, ImportOptions& im, std::string& layout) {
  // DIR, --data and -o are needed; they are checked after the unknown words.
  app.add_option("DIR", im.dir, "The export folder of one data file (written with --json), pictures edited");
  app.add_option("--data", im.data, "The data file that was exported (only read)");
  app.add_option("-o,--output", im.output, "The new data file (written under a temporary name, then renamed)");
  app.add_flag("--dry-run", im.dry_run, "Do everything but write the new data file");
  app.add_option("--report", im.report, "Write what was rewritten and which pictures changed as JSON");
  app.add_option("--layout", layout,
                 "keep: every item stays where it is; reflow: a block that no longer fits may move what follows")
      ->check(CLI::IsMember({"keep", "reflow"}))
      ->capture_default_str();
  app.add_flag("--propagate", im.propagate, "Let a page pixel shared by several pictures change all of them");
  app.add_flag("--nearest", im.nearest, "A colour no part can draw takes the nearest colour it can (reported)");
  app.add_flag("--round-colours", im.round_colours,
               "A changed palette colour whose channels are not multiples of 8 is rounded to the 5-bit steps (reported)");
}

void describe_info(CLI::App& app, InfoArgs& in) {
  app.add_option("FILE", in.files, "A .CVT file; several are reported one after another");
  app.add_flag("--json", in.json, "The same as JSON (an array of reports for several files)");
}

// Parses one command's words (after the command) with CLI11. Returns -1 when
// the command is to run, else the exit code (help shown, or a usage error).
int parse_command(CLI::App& app, const std::string& command, int argc, const char* const* argv,
                  const Console& console) {
  app.allow_extras(true);  // unknown words are named below, before anything else is checked
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    console.out << app.help();
    return 0;
  } catch (const CLI::ParseError& e) {
    return usage_error(console, e.what(), command);
  }
  const std::vector<std::string> extras = app.remaining();
  if (!extras.empty()) {
    const std::string& word = extras.front();
    const bool option = word.size() > 1 && word[0] == '-';
    return usage_error(console, (option ? "unknown option '" : "unexpected argument '") + word + "'", command);
  }
  return -1;
}

int default_jobs() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

std::string count_of(long long n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Jobs that the limit of open files leaves room for: a job holds at most six
// descriptors at once (its output folder, the scratch folder, the data file,
// a picture being made, the bitmap a PNG is read from, the PNG), and a few
// are kept for the standard streams and the rest of the program.
std::size_t jobs_within_descriptor_limit() {
  constexpr std::uint64_t kPerJob = 6;
  constexpr std::uint64_t kKept = 8;
  const std::uint64_t limit = platform::open_file_limit();
  if (limit == 0) return 1024;
  if (limit < kKept + kPerJob) return 1;
  return static_cast<std::size_t>(std::min<std::uint64_t>(1024, (limit - kKept) / kPerJob));
}

int run_export(const ExportArgs& args, const Console& console, CleanupList* cleanup) {
  const InputList inputs = find_inputs(args.paths, args.recursive);
  ExportOptions options;
  options.output = args.output;
  options.format = args.format == "png" ? PictureFormat::Png : PictureFormat::Bmp;
  options.opaque = args.opaque;
  options.json = args.json;
  options.sheet = args.sheet;
  options.compact = args.compact;
  options.pages = args.pages;
  options.palette = args.palette;
  options.html = args.html;
  options.max_output = args.max_output;
  options.cleanup = cleanup;

  std::vector<std::int64_t> sizes(inputs.files.size(), 0);
  std::int64_t total_bytes = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    std::error_code ec;
    const std::uintmax_t n = fs::file_size(inputs.files[i].path, ec);
    sizes[i] = ec ? 0 : static_cast<std::int64_t>(n);
    total_bytes += sizes[i];
  }

  ProgressStyle style{console.err_is_terminal && !args.quiet, console.terminal_escapes, console.columns};
  Progress progress(console.err, style, static_cast<int>(inputs.files.size()), total_bytes);
  auto say = [&](const std::string& line) {
    if (!args.quiet) progress.say(line);
  };
  for (const InputNote& note : inputs.notes) {
    if (note.sort == InputNote::Failed || args.verbose) say("celkit: " + note.line);
  }

  std::error_code ec;
  fs::create_directories(args.output, ec);
  if (ec) {
    say("celkit: cannot create the folder " + args.output + ": " + ec.message());
    return 1;
  }

  // A full device fails every input after it the same way: once one input
  // meets it, no new one is started.
  std::vector<ExportReport> reports(inputs.files.size());
  std::vector<char> started(inputs.files.size(), 0);
  std::atomic<int> device_full{0};  // the errno that said so
  const std::size_t workers =
      std::min({static_cast<std::size_t>(args.jobs > 0 ? args.jobs : default_jobs()), inputs.files.size(),
                jobs_within_descriptor_limit()});
  // With several workers the largest inputs start first, so that no large
  // one is left to run alone at the end while the other workers wait; one
  // worker takes them in the order given.
  std::vector<std::size_t> order(inputs.files.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (workers > 1) {
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
  }
  bool gallery_failed = false;
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t n = next++; n < order.size(); n = next++) {
      const std::size_t i = order[n];
      if (device_full.load() != 0) continue;
      started[i] = 1;
      const InputFile& input = inputs.files[i];
      // Memory may run out anywhere here (a tight ulimit -v): that input
      // fails, the others go on, and no exception leaves the thread.
      try {
        progress.file_started(input.path);
        std::int64_t counted = 0;  // bytes of this input shown as done
        reports[i] = export_input(input, options, [&](std::int64_t at) {
          const std::int64_t now = std::min(at, sizes[i]);
          if (now > counted) progress.bytes_done(now - counted);
          counted = std::max(counted, now);
          progress.picture_done();
        });
        progress.bytes_done(sizes[i] - counted);
        progress.file_done();
        const ExportReport& r = reports[i];
        if (!r.ok) {
          say("celkit: " + input.path + ": " + r.message);
          if (is_full_device(r.error_number)) device_full = r.error_number;
        } else if (args.verbose) {
          say("celkit: " + input.path + ": " + count_of(r.pictures, "picture", "pictures") + " in " +
              output_folder(options, input));
        }
      } catch (const std::bad_alloc&) {
        reports[i].ok = false;
        try {
          reports[i].message = "insufficient memory.";
          say("celkit: " + input.path + ": insufficient memory.");
        } catch (const std::bad_alloc&) {
        }
      }
    }
  };
  {
    std::vector<std::jthread> pool;
    for (std::size_t k = 1; k < workers; ++k) {
      try {
        pool.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // no more threads to be had (memory, process limit): fewer jobs
      }
    }
    work();
  }

  if (args.html) {
    // The index lists every input of the run, in input order; one whose
    // export failed before its page was made gets a card with the message.
    std::vector<GalleryCard> cards;
    for (std::size_t i = 0; i < inputs.files.size(); ++i) {
      if (reports[i].card) {
        cards.push_back(*reports[i].card);
        continue;
      }
      GalleryCard c;
      c.kind = cel::kind_names[inputs.files[i].kind];
      c.family = cel::family_name(cel::family_of(inputs.files[i].kind));
      c.input = inputs.files[i].path;
      c.complete = false;
      c.error = reports[i].message;
      cards.push_back(std::move(c));
    }
    try {
      std::vector<std::string> not_exported;
      for (const InputNote& n : inputs.notes) {
        if (n.sort == InputNote::Failed) not_exported.push_back(n.line);
      }
      write_gallery_index(args.output, cards, not_exported);
    } catch (const std::exception& e) {
      say(std::string("celkit: ") + e.what());
      gallery_failed = true;
    }
  }

  // Every path given and every input found counted once: exported, failed
  // (not started counts as failed) or passed over.
  long long pictures = 0;
  int exported = 0;
  int failed = inputs.count(InputNote::Failed);
  int not_started = 0;
  for (std::size_t i = 0; i < reports.size(); ++i) {
    pictures += reports[i].pictures;
    if (!started[i]) ++not_started;
    else if (reports[i].ok) ++exported;
    else ++failed;
  }
  if (not_started > 0) {
    say("celkit: " + count_of(not_started, "input", "inputs") + " not started: " + args.output + ": " +
        std::strerror(device_full.load()));
  }
  failed += not_started;
  const int passed_over = inputs.count(InputNote::PassedOver);
  const int total = exported + failed + passed_over;
  progress.stop();
  std::string summary = "celkit: " + std::to_string(exported) + " of " + count_of(total, "input", "inputs") + " exported";
  if (failed > 0) summary += ", " + std::to_string(failed) + " failed";
  if (passed_over > 0) summary += ", " + std::to_string(passed_over) + " passed over";
  summary += "; " + count_of(pictures, "picture", "pictures") + " in " + args.output;
  say(summary);
  return failed == 0 && !gallery_failed ? 0 : 1;
}

int run_info(const InfoArgs& args, const Console& console) {
  if (args.files.empty()) return usage_error(console, "info needs a FILE", "info");
  return print_info(args.files, args.json, console.out, console.err);
}

}  // namespace

int celkit_main(int argc, const char* const* argv, const Console& console, CleanupList* cleanup) {
  if (argc < 2) return usage_error(console, "a command is required: export, info, import or help", "");
  const std::string first = argv[1];
  // The command's words, with the command in the place of the program name.
  const int sub_argc = argc - 1;
  const char* const* sub_argv = argv + 1;

  if (first == "-h" || first == "--help") {
    console.out << main_help();
    return 0;
  }
  if (first == "--version") {
    console.out << "celkit " << kVersion << "\n";
    return 0;
  }
  ExportArgs ex;
  CLI::App export_app{"celkit export: converts data files into picture files, one folder per input.", "celkit export"};
  describe_export(export_app, ex);
  InfoArgs in;
  CLI::App info_app{"celkit info: shows what data files hold, converting them without writing any picture.",
                    "celkit info"};
  describe_info(info_app, in);
  ImportOptions im;
  std::string im_layout = "keep";
  CLI::App import_app{"celkit import: puts edited pictures of an export back into its data file.", "celkit import"};
  describe_import(import_app, im, im_layout);

  if (first == "help") {
    if (argc < 3) {
      console.out << main_help();
      return 0;
    }
    const std::string topic = argv[2];
    if (argc > 3) return usage_error(console, std::string("unexpected argument '") + argv[3] + "'", "help");
    if (topic == "export") console.out << export_app.help();
    else if (topic == "info") console.out << info_app.help();
    else if (topic == "import") console.out << import_app.help();
    else if (topic == "help") console.out << main_help();
    else return usage_error(console, "unknown command '" + topic + "'", "");
    return 0;
  }
  if (first == "export") {
    const int code = parse_command(export_app, "export", sub_argc, sub_argv, console);
    if (code >= 0) return code;
    if (ex.paths.empty()) return usage_error(console, "export needs at least one PATH", "export");
    return run_export(ex, console, cleanup);
  }
  if (first == "info") {
    const int code = parse_command(info_app, "info", sub_argc, sub_argv, console);
    if (code >= 0) return code;
    return run_info(in, console);
  }
  if (first == "import") {
    const int code = parse_command(import_app, "import", sub_argc, sub_argv, console);
    if (code >= 0) return code;
    if (im.dir.empty()) return usage_error(console, "import needs the export folder DIR", "import");
    if (im.data.empty()) return usage_error(console, "import needs --data FILE, the data file exported", "import");
    if (im.output.empty()) return usage_error(console, "import needs -o FILE, the new data file", "import");
    im.layout = im_layout == "reflow" ? Placement::Reflow : Placement::Keep;
    const ImportOutcome outcome = import_edits(im);
    for (const std::string& line : outcome.lines) console.err << "celkit: " << line << "\n";
    return outcome.exit_code;
  }
  if (first.size() > 1 && first[0] == '-') return usage_error(console, "unknown option '" + first + "'", "");
  return usage_error(console, "unknown command '" + first + "'", "");
}

}  // namespace kit
