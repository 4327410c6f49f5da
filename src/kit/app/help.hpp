// celkit's help pages, in the conventions of command-line tools: a usage
// line that shows what is required, the arguments and options each with a
// placeholder for what it takes (PATH, N, SIZE), two or three examples and
// the exit codes, every line at most 79 columns (text is wrapped between
// words, with a hanging indent).
//
// A page is filled as the command's options are declared (cli.cpp declares
// each option to the parser and to its page in one call), so the help
// cannot name an option the parser does not know or leave one out.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kit {

inline constexpr std::size_t kHelpWidth = 79;

struct HelpEntry {
  std::string label;  // "-o, --output DIR", "    --json", "PATH..."
  std::string text;
};

struct HelpPage {
  std::vector<std::string> usage;  // "celkit export [OPTION]... PATH..."
  std::string summary;             // under the usage; each line a paragraph
  std::vector<HelpEntry> arguments;
  std::string arguments_title = "Arguments:";  // celkit's own page lists its commands there
  std::vector<HelpEntry> options;
  std::vector<std::pair<std::string, std::string>> examples;    // command, what it does
  std::vector<std::pair<std::string, std::string>> exit_codes;  // "0", what it means
  std::vector<std::string> notes;  // paragraphs after the options

  std::string render() const;
};

// The label of an option as the help shows it: CLI11's "-o,--output" and
// the placeholder "DIR" give "-o, --output DIR"; a long option without a
// short one is indented to line up with the long names of the others.
std::string option_label(const std::string& names, const std::string& placeholder);

// `text` wrapped to `width` columns, its first line after `first` (which is
// padded to `indent` columns, or put on a line of its own when longer), the
// other lines indented by `indent`.
std::string wrapped(const std::string& first, const std::string& text, std::size_t indent, std::size_t width = kHelpWidth);

// `celkit help kinds`: the 66 names by family.
std::string kinds_help();

}  // namespace kit
