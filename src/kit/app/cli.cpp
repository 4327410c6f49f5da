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

#include "format/ascii.hpp"
#include "format/kinds.hpp"
#include "kit/io/error.hpp"
#include "kit/export/export.hpp"
#include "kit/export/gallery.hpp"
#include "kit/import/import.hpp"
#include "kit/app/help.hpp"
#include "kit/app/info.hpp"
#include "kit/model/inputs.hpp"
#include "kit/app/progress.hpp"
#include "platform/process.hpp"
#include "kit/io/version.hpp"

namespace kit {

namespace {

namespace fs = std::filesystem;

// One command: its parser and its help page, filled together, so that the
// help shows every option the parser takes, each with its placeholder.
struct Command {
  explicit Command(const std::string& name) : app("", "celkit " + name) {
    app.set_help_flag("-h,--help");
  }
  template <class T>
  CLI::Option* argument(const std::string& name, const std::string& label, const std::string& text, T& into) {
    page.arguments.push_back(HelpEntry{label, text});
    return app.add_option(name, into, text)->type_name(name);
  }
  template <class T>
  CLI::Option* option(const std::string& names, const std::string& placeholder, const std::string& text, T& into) {
    page.options.push_back(HelpEntry{option_label(names, placeholder), text});
    return app.add_option(names, into, text)->type_name(placeholder);
  }
  template <class T>
  CLI::Option* flag(const std::string& names, const std::string& text, T& into) {
    page.options.push_back(HelpEntry{option_label(names, ""), text});
    return app.add_flag(names, into, text);
  }
  // The entries every command has, after its own.
  void finish(const std::string& operands) {
    page.options.push_back(HelpEntry{option_label("-h,--help", ""), "show this help and exit"});
    page.options.push_back(HelpEntry{"--", "end of the options: every word after it is " + operands +
                                               ", even one that begins with '-'"});
  }

  CLI::App app;
  HelpPage page;
};

HelpPage main_page() {
  HelpPage p;
  p.usage = {"celkit COMMAND [OPTION]... [ARGUMENT]...", "celkit help [COMMAND | kinds]", "celkit --version"};
  p.summary =
      "celkit exports the pictures of the .CVT data files and puts edited ones back.\n"
      "It writes PNG or BMP files, with manifests, sprite sheets and a gallery to browse.";
  p.arguments_title = "Commands:";
  p.arguments = {
      {"export PATH...", "convert data files, or the data files of folders, into pictures"},
      {"info FILE...", "show what data files hold, without writing pictures"},
      {"import DIR --data FILE -o FILE", "put the edited pictures of an export back into its data file"},
      {"help [COMMAND]", "this help, or a command's help ('celkit export --help' is the same)"},
      {"help kinds", "the 66 data file names, by family"},
  };
  p.options = {{option_label("-h,--help", ""), "show this help and exit"},
               {option_label("--version", ""), "show the version and exit"}};
  p.examples = {
      {"celkit export --html -o out DATA", "every data file in the folder DATA as PNG pictures in out/, with a "
                                           "gallery: open out/index.html"},
      {"celkit info D_PLBARO.CVT", "what one data file holds: its pictures and the items of its layout"},
      {"celkit help export", "the options of export"},
  };
  p.exit_codes = {{"0", "done"}, {"1", "an input failed or was refused"}, {"2", "the command line is wrong; nothing done"}};
  p.notes = {"'--kind NAME' (export, info, import) gives the kind of a data file whose name does not tell it."};
  return p;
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
  std::string kind;
  bool opaque = false;
  bool json = false;
  bool sheet = false;
  bool palette = false;
  bool recursive = false;
  int verbose = 0;  // -v once: every input exported; twice: every file passed over too
  bool compact = false;
  bool pages = false;
  bool html = false;
  int jobs = 0;
  bool quiet = false;
  std::uint64_t max_output = 4ull << 30;
};

struct InfoArgs {
  std::vector<std::string> files;
  std::string kind;
  bool json = false;
};

const char* const kKindText =
    "treat every file named as the data file NAME (one of the 66 names, 'celkit help kinds'), whatever its own name";

void describe_export(Command& c, ExportArgs& ex) {
  HelpPage& p = c.page;
  p.usage = {"celkit export [OPTION]... PATH..."};
  p.summary = "Converts data files, or the data files of folders, into pictures: one folder per input, named after "
              "its kind, in the output folder.";
  c.argument("PATH", "PATH...",
             "a data file, or a folder: the files in it named NAME.CVT for one of the 66 names (any case) are taken",
             ex.paths);
  c.option("-o,--output", "DIR", "folder for the results, one subfolder per input (created if missing; default: .)",
           ex.output);
  c.option("--format", "png|bmp", "png: indexed, 256 colours (the default); bmp: the files celdump writes", ex.format)
      ->check(CLI::IsMember({"png", "bmp"}));
  c.option("--kind", "NAME", kKindText, ex.kind);
  c.flag("--opaque", "no transparent colour in sprite frames", ex.opaque);
  c.flag("--json", "write NAME.json: the input's size and digest, every picture with its role, sequence, origin and "
                   "parts (needed by import)",
         ex.json);
  c.flag("--compact", "PNG: the smallest lossless form (palette cut after the highest index used; 1, 2 or 4 bits "
                      "per pixel where every index fits); the same indices",
         ex.compact);
  c.flag("--sheet", "write NAME_sheet.png and its atlas NAME_sheet.json: all sprite frames and their animations",
         ex.sheet);
  c.flag("--pages", "write every texture page the sprite frames draw from as pages/pageNNN.png, listed in the "
                    "manifest with the pictures that use it",
         ex.pages);
  c.flag("--palette", "write each distinct palette as a GIMP palette (NAME_palette_N.gpl) and the sub-palettes the "
                      "banks show (NAME_sub_palettes.gpl); with --json, also in the manifest",
         ex.palette);
  c.flag("--html", "write a gallery: index.html in the output folder and a page per input, to open in a browser",
         ex.html);
  c.flag("-r,--recursive", "search the folders below the folders named too; the output keeps their paths",
         ex.recursive);
  c.flag("-v,--verbose", "list every input exported and count the other files of the folders; twice (-vv): list "
                         "those files too",
         ex.verbose);
  c.flag("-q,--quiet", "print nothing; the exit code tells the outcome", ex.quiet);
  c.option("-j,--jobs", "N", "inputs converted at once, 1 to 1024 (default: the number of cores)", ex.jobs)
      ->check(CLI::Range(1, 1024));
  c.option("--max-output", "SIZE",
           "the most the pictures of one input may take as bitmaps: bytes, or 500M, 8G; 0: no bound (default: 4G). "
           "An input that would take more is refused, nothing of it written",
           ex.max_output)
      ->transform(CLI::AsSizeValue(false));
  c.finish("a PATH");
  p.examples = {
      {"celkit export -o out DATA", "every data file in the folder DATA as PNG pictures, in out/d_plbaro/ and so on"},
      {"celkit export -r --html --json -o out /mnt/cd", "every data file below /mnt/cd, with manifests and a "
                                                        "gallery: open out/index.html"},
      {"celkit export --kind D_PLBARO -o out plbaro-copy.cvt", "a copy of D_PLBARO.CVT under another name"},
  };
  p.exit_codes = {{"0", "every input exported"},
                  {"1", "an input failed or was refused (the others are exported)"},
                  {"2", "the command line is wrong; nothing done"}};
}

void describe_import(Command& c, ImportOptions& im, std::string& layout, std::string& kind) {
  HelpPage& p = c.page;
  p.usage = {"celkit import DIR --data FILE -o FILE [OPTION]..."};
  p.summary = "Puts the edited pictures of an export back into its data file: the new data file is checked to "
              "give every picture as edited before it is written; the data file itself is only read.";
  // DIR, --data and -o are needed; they are checked after the unknown words.
  c.argument("DIR", "DIR", "the export folder of one data file (written with --json), its pictures edited", im.dir);
  c.option("--data", "FILE", "the data file that was exported (required; only read)", im.data);
  c.option("-o,--output", "FILE", "the new data file (required; written under a temporary name, then renamed)",
           im.output);
  c.option("--kind", "NAME", "the data file's kind (by default the manifest's; they must agree)", kind);
  c.flag("--dry-run", "do everything but write the new data file", im.dry_run);
  c.option("--report", "FILE", "write what was rewritten, which pictures changed and every colour --nearest took, "
                               "as JSON",
           im.report);
  c.option("--layout", "keep|reflow",
           "keep (the default): every item stays where it is; reflow: a block that no longer fits may move what "
           "follows",
           layout)
      ->check(CLI::IsMember({"keep", "reflow"}));
  c.flag("--propagate", "let a page pixel shared by several pictures change all of them", im.propagate);
  c.flag("--nearest", "a colour no part can draw takes the nearest colour it can (counted per picture; each in "
                      "the report)",
         im.nearest);
  c.flag("--round-colours", "a changed palette colour whose channels are not multiples of 8 is rounded to the "
                            "5-bit steps (reported)",
         im.round_colours);
  c.finish("DIR");
  p.examples = {
      {"celkit import edit/d_plbaro --data D_PLBARO.CVT -o new/D_PLBARO.CVT",
       "the pictures of edit/d_plbaro, edited, into a new D_PLBARO.CVT"},
      {"celkit import edit/d_plbaro --data D_PLBARO.CVT -o new.cvt --dry-run --report r.json",
       "what the import would change, written to r.json; no data file written"},
  };
  p.exit_codes = {{"0", "the new data file is written (or, with --dry-run, could be)"},
                  {"1", "the edits cannot be honoured, or a file cannot be read or written; nothing written"},
                  {"2", "the command line is wrong; nothing done"}};
}

void describe_info(Command& c, InfoArgs& in) {
  HelpPage& p = c.page;
  p.usage = {"celkit info [OPTION]... FILE..."};
  p.summary = "Shows what data files hold: their pictures and the items of their layout, offsets in decimal and "
              "hex. Nothing is written.";
  c.argument("FILE", "FILE...", "a data file; several are reported one after another", in.files);
  c.flag("--json", "the same as JSON (an array of reports for several files)", in.json);
  c.option("--kind", "NAME", kKindText, in.kind);
  c.finish("a FILE");
  p.examples = {
      {"celkit info D_PLBARO.CVT", "the pictures and layout of D_PLBARO.CVT"},
      {"celkit info --json DATA/*.CVT", "the same for several files, as one JSON array"},
      {"celkit info --kind Z_BACK01 back-copy.bin", "a copy of Z_BACK01.CVT under another name"},
  };
  p.exit_codes = {{"0", "every file converted whole"},
                  {"1", "a file is damaged, cannot be read, or its kind cannot be told"},
                  {"2", "the command line is wrong; nothing done"}};
}

// The kind --kind names (any case, ".CVT" may follow), or -1.
int kind_option(const std::string& name) {
  return cel::find_kind(cel::kind_name_of(name));
}

// Parses one command's words (after the command) with CLI11. Returns -1 when
// the command is to run, else the exit code (help shown, or a usage error).
int parse_command(Command& c, const std::string& command, int argc, const char* const* argv,
                  const Console& console) {
  CLI::App& app = c.app;
  app.allow_extras(true);  // unknown words are named below, before anything else is checked
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    console.out << c.page.render();
    return 0;
  } catch (const CLI::ParseError& e) {
    return usage_error(console, e.what(), command);
  }
  std::vector<std::string> extras = app.remaining();
  // The "--" that ended the options is kept among the extras; the words
  // after it went to the arguments.
  const auto mark = std::find(extras.begin(), extras.end(), "--");
  if (mark != extras.end()) extras.erase(mark);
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
  const InputList inputs = find_inputs(args.paths, args.recursive, args.kind.empty() ? -1 : kind_option(args.kind));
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
    const bool shown = note.sort == InputNote::Failed || (note.sort == InputNote::PassedOver && args.verbose > 0) ||
                       args.verbose > 1;
    if (shown) say("celkit: " + note.line);
  }
  // The entries of the folders that are no data files: a count with -v, each with -vv.
  const int left_alone = inputs.count(InputNote::LeftAlone);
  if (args.verbose == 1 && left_alone > 0) {
    say("celkit: " + count_of(left_alone, "other entry", "other entries") + " of the folders left alone (-vv lists " +
        (left_alone == 1 ? "it)" : "them)"));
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
        } else if (args.verbose > 0) {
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
  return print_info(args.files, args.json, console.out, console.err, args.kind.empty() ? -1 : kind_option(args.kind));
}

}  // namespace

int celkit_main(int argc, const char* const* argv, const Console& console, CleanupList* cleanup) {
  if (argc < 2) return usage_error(console, "a command is required: export, info, import or help", "");
  const std::string first = argv[1];
  // The command's words, with the command in the place of the program name.
  const int sub_argc = argc - 1;
  const char* const* sub_argv = argv + 1;

  if (first == "-h" || first == "--help") {
    console.out << main_page().render();
    return 0;
  }
  if (first == "--version") {
    console.out << "celkit " << kVersion << "\n";
    return 0;
  }
  ExportArgs ex;
  Command export_cmd("export");
  describe_export(export_cmd, ex);
  InfoArgs in;
  Command info_cmd("info");
  describe_info(info_cmd, in);
  ImportOptions im;
  std::string im_layout = "keep";
  std::string im_kind;
  Command import_cmd("import");
  describe_import(import_cmd, im, im_layout, im_kind);

  if (first == "help") {
    if (argc < 3) {
      console.out << main_page().render();
      return 0;
    }
    const std::string topic = argv[2];
    if (argc > 3) return usage_error(console, std::string("unexpected argument '") + argv[3] + "'", "help");
    if (topic == "export") console.out << export_cmd.page.render();
    else if (topic == "info") console.out << info_cmd.page.render();
    else if (topic == "import") console.out << import_cmd.page.render();
    else if (topic == "help") console.out << main_page().render();
    else if (topic == "kinds") console.out << kinds_help();
    else return usage_error(console, "unknown command '" + topic + "'", "");
    return 0;
  }
  // --kind NAME: a name of the list, else a usage error.
  auto bad_kind = [&](const std::string& name, const std::string& command) {
    return usage_error(console, "--kind: '" + name + "' is none of the 66 data file names ('celkit help kinds' lists them)",
                       command);
  };
  if (first == "export") {
    const int code = parse_command(export_cmd, "export", sub_argc, sub_argv, console);
    if (code >= 0) return code;
    if (ex.paths.empty()) return usage_error(console, "export needs at least one PATH", "export");
    if (!ex.kind.empty() && kind_option(ex.kind) < 0) return bad_kind(ex.kind, "export");
    return run_export(ex, console, cleanup);
  }
  if (first == "info") {
    const int code = parse_command(info_cmd, "info", sub_argc, sub_argv, console);
    if (code >= 0) return code;
    if (!in.kind.empty() && kind_option(in.kind) < 0) return bad_kind(in.kind, "info");
    return run_info(in, console);
  }
  if (first == "import") {
    const int code = parse_command(import_cmd, "import", sub_argc, sub_argv, console);
    if (code >= 0) return code;
    if (!im_kind.empty()) {
      im.kind = kind_option(im_kind);
      if (im.kind < 0) return bad_kind(im_kind, "import");
    }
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
