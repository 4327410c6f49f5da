/*
 * Lays out the help texts as plain lines of limited width. wrapped() does the line filling for
 * everything else: section() uses it for labelled entries, HelpPage::render for a whole page, and
 * kinds_help for the list of data files built from the tables in the cel namespace. option_label
 * prepares labels whose long names line up.
 */
#include "kit/app/help.hpp"

#include <algorithm>
#include <sstream>

#include "format/kinds.hpp"

namespace kit {

namespace {

constexpr std::size_t kLabelColumn = 24;  // where the text of an entry begins

// Splits at any white space, so line breaks and runs of spaces in a text do not survive wrapping.
std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// With no entries the title is left out too.
void section(std::string& out, const char* title, const std::vector<HelpEntry>& entries) {
  if (entries.empty()) return;
  out += "\n";
  out += title;
  out += "\n";
  for (const HelpEntry& e : entries) {
    // The two leading spaces count: a label of 20 characters makes 22 and shares its line with the
    // text, one of 21 gets a line of its own.
    const std::string label = "  " + e.label;
    // Two spaces at least between a label and its text.
    if (label.size() + 2 > kLabelColumn) out += label + "\n" + wrapped("", e.text, kLabelColumn);
    else out += wrapped(label, e.text, kLabelColumn);
  }
}

}  // namespace

// Fills lines up to `width`, the words starting at column `indent` and `first` standing before
// them on the first line. A word too long for the width is not split but overruns the line. With
// `first` and `text` both empty the result is empty, without a line break.
std::string wrapped(const std::string& first, const std::string& text, std::size_t indent, std::size_t width) {
  std::string out;
  std::string line = first;
  if (line.size() > indent && !text.empty()) {
    out += line + "\n";
    line.clear();
  }
  const std::vector<std::string> words = words_of(text);
  bool empty = true;  // no word on the line yet
  for (const std::string& w : words) {
    if (empty) {
      // Pads and does not cut: a `first` longer than the indent was already written out above.
      line.resize(indent, ' ');
    } else if (line.size() + 1 + w.size() > width) {
      out += line + "\n";
      line.assign(indent, ' ');
      empty = true;
    }
    if (!empty) line += ' ';
    line += w;
    empty = false;
  }
  if (!line.empty()) out += line + "\n";
  return out;
}

// Turns "-o,--output" and "DIR" into "-o, --output DIR". A two-character name counts as the short
// one; without it the label is moved right by four, the width of "-o, ", so that long names align.
std::string option_label(const std::string& names, const std::string& placeholder) {
  std::string label;
  std::size_t from = 0;
  bool short_name = false;
  // `<=` lets a trailing comma leave `from` at the end, where substr gives an empty name that is
  // skipped.
  while (from <= names.size()) {
    const std::size_t comma = names.find(',', from);
    const std::string name = names.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    if (!name.empty()) {
      if (!label.empty()) label += ", ";
      if (name.size() == 2) short_name = true;
      label += name;
    }
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  if (!short_name) label = "    " + label;
  if (!placeholder.empty()) label += " " + placeholder;
  return label;
}

std::string HelpPage::render() const {
  std::string out;
  // Both prefixes are 7 characters wide, matching the indent, so all usage lines start in the same
  // column.
  for (std::size_t i = 0; i < usage.size(); ++i) out += wrapped(i == 0 ? "Usage: " : "   or: ", usage[i], 7);
  // Each line of the summary is a paragraph of its own.
  for (std::size_t from = 0; from < summary.size();) {
    // min turns npos into the length, so a last line without a line break is taken too. A blank
    // line in the summary yields nothing.
    const std::size_t end = std::min(summary.find('\n', from), summary.size());
    out += wrapped("", summary.substr(from, end - from), 0);
    from = end + 1;
  }
  section(out, arguments_title.c_str(), arguments);
  section(out, "Options:", options);
  for (const std::string& n : notes) out += "\n" + wrapped("", n, 0);
  if (!examples.empty()) {
    out += "\nExamples:\n";
    for (const auto& [command, what] : examples) {
      out += wrapped("  ", command, 2);
      out += wrapped("", what, 6);
    }
  }
  if (!exit_codes.empty()) {
    out += "\nExit status:\n";
    for (const auto& [code, what] : exit_codes) out += wrapped("  " + code, what, 6);
  }
  return out;
}

std::string kinds_help() {
  std::string out = wrapped("", std::string("celkit knows ") + std::to_string(cel::kKindCount) +
                                    " data files. A data file is known by its name, NAME.CVT in any mix of upper "
                                    "and lower case; a file of another name is given its kind with --kind NAME "
                                    "(export, info and import).",
                            0);
  for (const cel::FamilyEntry& f : cel::kFamilies) {
    std::string names;
    // A family is a run of neighbouring kinds: first_kind 3 with count 2 lists kind_names[3] and
    // [4]. Reordering the names without adjusting kFamilies would put them under the wrong
    // heading.
    for (int k = f.first_kind; k < f.first_kind + f.count; ++k) names += std::string(names.empty() ? "" : " ") + cel::kind_names[k];
    out += "\n" + std::string(f.name) + " (" + std::to_string(f.count) + (f.count == 1 ? " file" : " files") + ")\n";
    out += wrapped("", names, 2);
  }
  return out;
}

}  // namespace kit
