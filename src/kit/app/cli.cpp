// Argument handling for celkit (the export of many inputs is batch.hpp's).
//
// The first word chooses the command; each command's options are parsed by
// CLI11, and its help page (help.hpp) is filled from the same declarations.
// Every usage error names the word at fault and ends with a hint to the
// help, exit code 2.
#include "kit/app/cli.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <string>
#include <vector>

#include "format/ascii.hpp"
#include "format/kinds.hpp"
#include "format/shown.hpp"
#include "kit/app/batch.hpp"
#include "kit/app/compare.hpp"
#include "kit/app/help.hpp"
#include "kit/app/info.hpp"
#include "kit/app/preview.hpp"
#include "kit/import/import.hpp"
#include "kit/io/version.hpp"

namespace kit {

namespace {

// One command: its parser and its help page, filled together, so that the
// help shows every option the parser takes, each with its placeholder.
struct Command {
  // The description handed to CLI11 is empty because the help text comes from `page`, not from
  // CLI11's own formatter. Setting the help flag makes parse() throw CLI::CallForHelp on -h, which
  // parse_command answers by printing `page`; the entry that shows -h there is added by finish.
  explicit Command(const std::string& name) : app("", "celkit " + name) {
    app.set_help_flag("-h,--help");
  }
  template <class T>
  CLI::Option* argument(const std::string& name, const std::string& label, const std::string& text, T& into) {
    // `label` goes only to the help page and may carry dots ("PATH..."), while `name`, having no
    // leading dash, tells CLI11 that this is a positional. `into` is bound by reference and
    // written during parse, so it has to outlive the Command. Its type sets how many words it
    // takes: a vector collects several, a string takes one.
    page.arguments.push_back(HelpEntry{label, text});
    return app.add_option(name, into, text)->type_name(name);
  }
  template <class T>
  CLI::Option* option(const std::string& names, const std::string& placeholder, const std::string& text, T& into) {
    // The same `names` string ("-o,--output") feeds the page and the parser, so the two cannot
    // drift apart. The option is returned so that a caller can chain check() or transform() onto
    // it.
    page.options.push_back(HelpEntry{option_label(names, placeholder), text});
    return app.add_option(names, into, text)->type_name(placeholder);
  }
  template <class T>
  CLI::Option* flag(const std::string& names, const std::string& text, T& into) {
    // The type of `into` decides what a repeat means: a bool is just set, an int counts. That is
    // how -vv gives `verbose` 2, which run_export tests with `verbose > 1`.
    page.options.push_back(HelpEntry{option_label(names, ""), text});
    return app.add_flag(names, into, text);
  }
  // The entries every command has, after its own.
  void finish(const std::string& operands) {
    // Call this last in each describe function: the page keeps the order in which entries are
    // pushed. These two entries touch only the page, since CLI11 got its help flag in the
    // constructor and knows "--" by itself.
    page.options.push_back(HelpEntry{option_label("-h,--help", ""), "show this help and exit"});
    page.options.push_back(HelpEntry{"--", "end of the options: every word after it is " + operands +
                                               ", even one that begins with '-'"});
  }

  CLI::App app;
  HelpPage page;
};

// Unlike the command pages, this one is tied to no parser. A new command needs an entry in this
// list, a describe function, a branch in the topic chain of `help` and a branch of its own in
// celkit_main.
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
      {"import DIR --data FILE -o FILE", "put the edited pictures of an export back into its data file (or, with "
                                          "--preview DIR, show the pictures it would make)"},
      {"compare A B [-o DIR]", "what differs between two exports, or two data files or folders of them"},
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
  // These meanings do not hold for compare, which gives 1 for differences and 2 for any trouble;
  // its own page says so.
  p.exit_codes = {{"0", "done"}, {"1", "an input failed or was refused"}, {"2", "the command line is wrong; nothing done"}};
  p.notes = {"'--kind NAME' (export, info, import) gives the kind of a data file whose name does not tell it."};
  return p;
}

// "celkit: MESSAGE" and the hint to the help of the command (or of celkit).
int usage_error(const Console& console, const std::string& message, const std::string& command) {
  // `command` is put into the hint unescaped because callers pass only literals of this file.
  // `message` may quote a word of the command line or a CLI11 text holding one, so it goes through
  // shown(): an ESC byte in it is printed as the four characters \x1b. The return value is the
  // exit code, so callers can return this call directly.
  const std::string help = command.empty() ? "celkit --help" : "celkit " + command + " --help";
  console.err << "celkit: " << cel::shown(message) << "\nTry '" << help << "' for more information.\n";
  return 2;
}

// `kind` stays the text the user typed, so that an error can quote it; celkit_main checks it
// before run_info turns it into an index.
struct InfoArgs {
  std::vector<std::string> files;
  std::string kind;
  bool json = false;
};

// Shared by export and info; import has its own text because there the manifest supplies the kind.
// The number 66 is spelled out in this and other help texts, not taken from kKindCount, so a
// change to the kind table has to be carried over by hand.
const char* const kKindText =
    "treat every file named as the data file NAME (one of the 66 names, 'celkit help kinds'), whatever its own name";

// Fills the page and binds every option to a field of `ex`. An option that is not given leaves its
// field untouched, so the defaults are whatever `ex` holds when parsing starts.
void describe_export(Command& c, ExportRun& ex) {
  HelpPage& p = c.page;
  p.usage = {"celkit export [OPTION]... PATH..."};
  p.summary = "Converts data files, or the data files of folders, into pictures: one folder per input, named after "
              "its kind, in the output folder.";
  // The argument is not marked as required for CLI11: a missing PATH would then be reported by
  // parse() before parse_command could name an unknown word. celkit_main tests for an empty list
  // afterwards.
  c.argument("PATH", "PATH...",
             "a data file, or a folder: the files in it named NAME.CVT for one of the 66 names (any case) are taken",
             ex.paths);
  c.option("-o,--output", "DIR", "folder for the results, one subfolder per input (created if missing; default: .)",
           ex.options.output);
  // The check compares letter case too, so "PNG" is refused as "jpg" is: parse() throws and the
  // run ends with exit code 2 before any file is read.
  c.option("--format", "png|bmp", "png: indexed, 256 colours (the default); bmp: the files celdump writes", ex.format)
      ->check(CLI::IsMember({"png", "bmp"}));
  // Kept as text and resolved to `ex.kind` in celkit_main, where an unknown name gets a message
  // pointing to the list of kinds.
  c.option("--kind", "NAME", kKindText, ex.kind_name);
  c.flag("--opaque", "no transparent colour in sprite frames", ex.options.opaque);
  c.flag("--json", "write NAME.json: the input's size and digest, every picture with its role, sequence, origin and "
                   "parts (needed by import)",
         ex.options.json);
  c.flag("--compact", "PNG: the smallest lossless form (palette cut after the highest index used; 1, 2 or 4 bits "
                      "per pixel where every index fits); the same indices",
         ex.options.compact);
  c.flag("--sheet", "write NAME_sheet.png and its atlas NAME_sheet.json: all sprite frames and their animations",
         ex.options.sheet);
  c.flag("--pages", "write every texture page the sprite frames draw from as pages/pageNNN.png, listed in the "
                    "manifest with the pictures that use it",
         ex.options.pages);
  c.flag("--palette", "write each distinct palette as a GIMP palette (NAME_palette_N.gpl) and the sub-palettes the "
                      "banks show (NAME_sub_palettes.gpl); with --json, also in the manifest",
         ex.options.palette);
  c.flag("--html", "write a gallery: index.html in the output folder and a page per input, to open in a browser",
         ex.options.html);
  c.flag("--apng", "write each animation sequence as an animated PNG, NAME_frame_set_0.png and so on: its frames "
                   "at their origins on one canvas, 10 a second, looping",
         ex.options.apng);
  c.flag("-r,--recursive", "search the folders below the folders named too; the output keeps their paths",
         ex.recursive);
  c.flag("-v,--verbose", "list every input exported and count the other files of the folders; twice (-vv): list "
                         "those files too",
         ex.verbose);
  // This silences the export itself; usage errors are still printed, as usage_error does not look
  // at it.
  c.flag("-q,--quiet", "print nothing; the exit code tells the outcome", ex.quiet);
  // Stored in the negative sense on its own field; run_export sets `options.sync` from its
  // opposite, so a value put into `ex.options.sync` here would be overwritten.
  c.flag("--no-sync", "do not wait for the files to reach the disk: faster, and what is written survives a killed "
                      "process but not a power cut (for scratch exports)",
         ex.no_sync);
  // The range starts at 1, which keeps 0 free as the mark for "not given", read by run_export as
  // the number of cores. The number asked for is an upper bound: run_export also caps it by the
  // limit of open files, so with a limit of 64 it uses at most (64 - 8) / 6 = 9 jobs.
  c.option("-j,--jobs", "N", "threads, 1 to 1024 (default: the number of cores): inputs converted at once, and the pictures of a "
           "large input made on the threads with no input of their own", ex.jobs)
      ->check(CLI::Range(1, 1024));
  // With `false`, K, M and G are powers of 1024, whether or not a B follows: 500M becomes 500 *
  // 1048576 = 524288000 bytes. A plain number is taken as bytes. The transform replaces the text
  // before it is converted to the bound field.
  c.option("--max-output", "SIZE",
           "the most the pictures of one input may take as bitmaps: bytes, or 500M, 8G; 0: no bound (default: 4G). "
           "An input that would take more is refused, nothing of it written",
           ex.options.max_output)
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

// `layout` and `kind` come as separate strings because `im` holds them already decoded, as a
// Placement and a kind index; celkit_main converts them once parsing has succeeded.
void describe_import(Command& c, ImportOptions& im, std::string& layout, std::string& kind) {
  HelpPage& p = c.page;
  p.usage = {"celkit import DIR --data FILE -o FILE [OPTION]...", "celkit import DIR --data FILE --preview DIR [OPTION]..."};
  p.summary = "Puts the edited pictures of an export back into its data file: the new data file is checked to "
              "give every picture as edited before it is written; the data file itself is only read.";
  // DIR, --data and -o are needed; they are checked after the unknown words.
  c.argument("DIR", "DIR", "the export folder of one data file (written with --json), its pictures edited", im.dir);
  c.option("--data", "FILE", "the data file that was exported (required; only read)", im.data);
  c.option("-o,--output", "FILE", "the new data file (required unless --preview; written under a temporary name, then renamed)",
           im.output);
  c.option("--kind", "NAME", "the data file's kind (by default the manifest's; they must agree)", kind);
  // This does not lift the need for an output: celkit_main still asks for -o or --preview,
  // whichever the trial is for.
  c.flag("--dry-run", "do everything but write the new data file", im.dry_run);
  // That this and -o exclude each other is checked in celkit_main, not declared to CLI11, so the
  // message can say what to give instead.
  c.option("--preview", "DIR",
           "instead of -o: write the pictures the new data file would make into DIR (DIR/NAME, as celkit export "
           "writes them with the options of the export folder), and no data file; then 'celkit compare' shows them "
           "against the original export",
           im.preview);
  c.option("--report", "FILE", "write, as JSON, what was rewritten, every picture and page that changes and why, every "
                               "colour --nearest took, the warnings, and every refusal (written on a refusal too)",
           im.report);
  // The check leaves only the two exact words, so celkit_main can compare with "reflow" and take
  // anything else as keep. The default is the initial value of the string bound here.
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
  c.flag("--strict", "refuse the import for what is otherwise a warning: a picture or page of the manifest missing "
                     "from the folder (taken as unchanged), a picture file of the folder that is not read (saved in "
                     "another format, renamed)",
         im.strict);
  c.finish("DIR");
  p.examples = {
      {"celkit import edit/d_plbaro --data D_PLBARO.CVT -o new/D_PLBARO.CVT",
       "the pictures of edit/d_plbaro, edited, into a new D_PLBARO.CVT"},
      {"celkit import edit/d_plbaro --data D_PLBARO.CVT -o new.cvt --dry-run --report r.json",
       "what the import would change, written to r.json; no data file written"},
      {"celkit import edit/d_plbaro --data D_PLBARO.CVT --preview check && celkit compare orig check",
       "the pictures of the new file in check/d_plbaro, compared with the original export orig"},
  };
  p.exit_codes = {{"0", "the new data file is written (or, with --dry-run, could be)"},
                  {"1", "the edits cannot be honoured, or a file cannot be read or written; nothing written"},
                  {"2", "the command line is wrong; nothing done"}};
}

// A and B are single strings, so a third path finds no place and ends up among the extras: "celkit
// compare a b c" is refused with "unexpected argument 'c'".
void describe_compare(Command& c, CompareRun& cr) {
  HelpPage& p = c.page;
  p.usage = {"celkit compare [OPTION]... A B"};
  p.summary = "Shows what differs between two exports: inputs matched by kind and folder, pictures by name; added, "
              "removed and changed pictures (size, pixels, palette) and changed facts of the manifests. A and B "
              "are exports written with --json, or data files or folders of data files, exported on the fly.";
  c.argument("A", "A", "the first export, data file or folder of data files (the original)", cr.a);
  c.argument("B", "B", "the second, compared with A (the edited one)", cr.b);
  c.option("-o,--output", "DIR", "write a gallery of the differences in DIR: open DIR/index.html", cr.output);
  c.flag("-q,--quiet", "print nothing; the exit code tells", cr.quiet);
  c.finish("A or B");
  p.examples = {
      {"celkit compare original edited -o diff", "two exports: the summary, and the differences in diff/index.html"},
      {"celkit compare D_PLBARO.CVT new/D_PLBARO.CVT", "two data files, exported on the fly"},
  };
  p.exit_codes = {{"0", "no difference"}, {"1", "differences"}, {"2", "trouble: a side cannot be read, a file cannot be "
                                                                      "written, or the command line is wrong"}};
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
  // Cutting at the first '.' means that "d_plbaro", "D_PLBARO.CVT" and "d_plbaro.old.cvt" all give
  // D_PLBARO. An empty name, or one that begins with '.', matches nothing and gives -1. As -1 also
  // stands for no --kind at all, callers test for an empty name first.
  return cel::find_kind(cel::kind_name_of(name));
}

// Parses one command's words (after the command) with CLI11. Returns -1 when
// the command is to run, else the exit code (help shown, or a usage error).
int parse_command(Command& c, const std::string& command, int argc, const char* const* argv,
                  const Console& console) {
  CLI::App& app = c.app;
  // Without this CLI11 would throw its own error for leftover words, and the wording below, which
  // tells options from arguments, would not be reached.
  app.allow_extras(true);  // unknown words are named below, before anything else is checked
  try {
    // CLI11 skips argv[0] as the program name, so the array must begin with the command word and
    // not with its first option.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    // CallForHelp derives from ParseError, so its handler has to stand first; in the other order
    // -h would be reported as a usage error with exit code 2.
    console.out << c.page.render();
    return 0;
  } catch (const CLI::ParseError& e) {
    // Reached for values that CLI11 refuses, such as "-j 0" or "--format jpg", and for an option
    // whose value is missing.
    return usage_error(console, e.what(), command);
  }
  std::vector<std::string> extras = app.remaining();
  // The "--" that ended the options is kept among the extras; the words
  // after it went to the arguments.
  const auto mark = std::find(extras.begin(), extras.end(), "--");
  // Erasing end() is undefined, hence the test. If the mark stayed, a correct "celkit info --
  // FILE" would be refused because of its "--".
  if (mark != extras.end()) extras.erase(mark);
  if (!extras.empty()) {
    const std::string& word = extras.front();
    // Only the first leftover word is named. A lone "-" has size 1 and counts as an argument; "-x"
    // and "--foo" count as options.
    const bool option = word.size() > 1 && word[0] == '-';
    return usage_error(console, (option ? "unknown option '" : "unexpected argument '") + word + "'", command);
  }
  // Exit codes are 0 or more, so callers can tell "go on" from "return this" with `code >= 0`.
  return -1;
}

int run_info(const InfoArgs& args, const Console& console) {
  if (args.files.empty()) return usage_error(console, "info needs a FILE", "info");
  // celkit_main has already refused a non-empty name that resolves to nothing, so -1 can only mean
  // here that no kind was given.
  return print_info(args.files, args.json, console.out, console.err, args.kind.empty() ? -1 : kind_option(args.kind));
}

}  // namespace

// Dispatches on the first word and returns the process's exit code. The global options count only
// in that place; after a command, -h belongs to that command's parser. Within each command,
// unknown words are reported first and missing operands later, and nothing is read or written
// until all these checks have passed.
int celkit_main(int argc, const char* const* argv, const Console& console, CleanupList* cleanup) {
  if (argc < 2) return usage_error(console, "a command is required: export, info, import, compare or help", "");
  const std::string first = argv[1];
  // The command's words, with the command in the place of the program name.
  const int sub_argc = argc - 1;
  // For "celkit export -o out DATA" argc is 5; sub_argc is then 4 and sub_argv[0] is "export",
  // which CLI11 skips.
  const char* const* sub_argv = argv + 1;

  if (first == "-h" || first == "--help") {
    console.out << main_page().render();
    return 0;
  }
  if (first == "--version") {
    console.out << "celkit " << kVersion << "\n";
    return 0;
  }
  // Each options object is declared before its Command, which holds references into it, and both
  // live until the function returns. All four are built whatever the first word is, because help
  // renders their pages; at most one of them is parsed.
  ExportRun ex;
  // 4294967296 bytes; the ull suffix is needed because 4 << 30 does not fit a 32-bit int.
  // "--max-output 0" overwrites it with 0, which stands for no bound.
  ex.options.max_output = 4ull << 30;  // the default of --max-output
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
  CompareRun cr;
  Command compare_cmd("compare");
  describe_compare(compare_cmd, cr);

  if (first == "help") {
    if (argc < 3) {
      console.out << main_page().render();
      return 0;
    }
    const std::string topic = argv[2];
    if (argc > 3) return usage_error(console, std::string("unexpected argument '") + argv[3] + "'", "help");
    // The pages were completed by the describe functions, so they can be rendered without parsing
    // anything; this is the same page that -h prints for the command.
    if (topic == "export") console.out << export_cmd.page.render();
    else if (topic == "info") console.out << info_cmd.page.render();
    else if (topic == "import") console.out << import_cmd.page.render();
    else if (topic == "compare") console.out << compare_cmd.page.render();
    else if (topic == "help") console.out << main_page().render();
    else if (topic == "kinds") console.out << kinds_help();
    else return usage_error(console, "unknown command '" + topic + "'", "");
    return 0;
  }
  // --kind NAME: a name of the list, else a usage error.
  auto bad_kind = [&](const std::string& name, const std::string& command) {
    // Quotes the name as typed, before the cut at '.' and the change to upper case, so that the
    // user recognises it.
    return usage_error(console, "--kind: '" + name + "' is none of the 66 data file names ('celkit help kinds' lists them)",
                       command);
  };
  if (first == "export") {
    const int code = parse_command(export_cmd, "export", sub_argc, sub_argv, console);
    if (code >= 0) return code;
    if (ex.paths.empty()) return usage_error(console, "export needs at least one PATH", "export");
    // An empty name counts as not given and leaves `ex.kind` at -1, so each file's own name tells
    // its kind.
    if (!ex.kind_name.empty()) {
      ex.kind = kind_option(ex.kind_name);
      if (ex.kind < 0) return bad_kind(ex.kind_name, "export");
    }
    return run_export(ex, console, cleanup);
  }
  if (first == "info") {
    const int code = parse_command(info_cmd, "info", sub_argc, sub_argv, console);
    if (code >= 0) return code;
    // Checked here so that a wrong name ends with exit code 2 before any file is opened; run_info
    // looks the valid name up a second time.
    if (!in.kind.empty() && kind_option(in.kind) < 0) return bad_kind(in.kind, "info");
    return run_info(in, console);
  }
  if (first == "compare") {
    const int code = parse_command(compare_cmd, "compare", sub_argc, sub_argv, console);
    if (code >= 0) return code;
    // The strings start empty, so an empty path given on purpose counts as missing too. After this
    // check run_compare supplies the exit code.
    if (cr.a.empty() || cr.b.empty()) return usage_error(console, "compare needs two paths, A and B", "compare");
    return run_compare(cr, console, cleanup);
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
    // This test and the next leave exactly two cases for import_edits: an output file without a
    // preview folder, or a preview folder without an output file.
    if (!im.preview.empty() && !im.output.empty()) {
      return usage_error(console, "--preview writes no data file: give -o FILE or --preview DIR, not both", "import");
    }
    if (im.output.empty() && im.preview.empty()) {
      return usage_error(console, "import needs -o FILE, the new data file (or --preview DIR)", "import");
    }
    im.layout = im_layout == "reflow" ? Placement::Reflow : Placement::Keep;
    ImportOutcome outcome = import_edits(im);
    // Printed whatever the exit code, so that refusals and warnings both reach the user, and
    // before a preview is exported. The lines pass through shown() because they may hold file
    // names.
    for (const std::string& line : outcome.lines) console.err << "celkit: " << cel::shown(line) << "\n";
    // After a successful preview the result is the exit code of export_preview, so a failure to
    // write the pictures is not hidden by the import's 0. The preview is moved out, which is why
    // `outcome` is not const; it is not read again on this path.
    if (outcome.exit_code == 0 && outcome.preview) return export_preview(im, std::move(*outcome.preview), console, cleanup);
    return outcome.exit_code;
  }
  // Only words that matched no command get here. "celkit --html DATA" is told that '--html' is an
  // unknown option, since a command's options have to follow the command; a lone "-" is reported
  // as an unknown command.
  if (first.size() > 1 && first[0] == '-') return usage_error(console, "unknown option '" + first + "'", "");
  return usage_error(console, "unknown command '" + first + "'", "");
}

}  // namespace kit
