// The PATH arguments of `celkit export` turned into a list of data files:
// a file stands for itself (its name, cut at the first '.', must be one of
// the 66 kind names in any case); a folder stands for every file in it named
// NAME.CVT for a kind name, in any mix of upper and lower case, in kind
// order, and with `recursive` for those of every folder below it too, each
// with the path of its folder below the named one, which the output mirrors.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kit {

struct InputFile {
  std::string path;  // as given, or folder + "/" + entry name
  int kind = -1;
  // The file's folder below the folder named on the command line ("" for a
  // file named itself or lying in the named folder): "DATA/CVT".
  std::string subfolder = {};
  // Bytes made in memory (the data file an import would write), taken
  // instead of reading `path`, which then only names them.
  std::shared_ptr<const std::vector<std::uint8_t>> bytes = {};
};

// What became of a path that is not exported, or of a folder entry passed by.
struct InputNote {
  enum Sort {
    Failed,      // a path given that gives no input, or an input refused: counts as failed
    PassedOver,  // the same file named again: counts as passed over
    LeftAlone,   // a folder entry that is no data file: shown with --verbose only, not counted
  };
  Sort sort = Failed;
  std::string line;  // "PATH: what is wrong"
};

struct InputList {
  std::vector<InputFile> files;
  std::vector<InputNote> notes;  // in the order met
  int count(InputNote::Sort sort) const;
};

// Why the file at `path` is no input ("No such file or directory", "Is a
// directory", "not a regular file (a FIFO)", …), or "" when it is a
// regular file. Looks at the name only and opens nothing: the input is
// opened once, when it is read (SourceFile).
std::string unreadable_reason(const std::string& path);

// Why a file named on the command line is refused when its name tells no
// kind, with the way to give it: "its name is none of the 66 data file
// names; give its kind with --kind NAME ('celkit help kinds' lists them)".
std::string unknown_kind_reason();

// The same file named twice (by any path) is taken once. Two different files
// that would write the same output folder: the first is taken, the later
// ones are refused. `kind` >= 0 (--kind): every file named is taken as that
// kind whatever its name; a folder named is then refused, its files telling
// their kinds by their names.
InputList find_inputs(const std::vector<std::string>& paths, bool recursive = false, int kind = -1);

}  // namespace kit
