// The PATH arguments of `celkit export` turned into a list of data files:
// a file stands for itself (its name, cut at the first '.', must be one of
// the 66 kind names in any case); a folder stands for every file in it named
// NAME.CVT for a kind name, in any mix of upper and lower case, in kind order.
#pragma once

#include <string>
#include <vector>

namespace kit {

struct InputFile {
  std::string path;  // as given, or folder + "/" + entry name
  int kind = -1;
};

struct InputList {
  std::vector<InputFile> files;
  std::vector<std::string> problems;  // "PATH: what is wrong", one per argument or file refused
};

// The same file named twice (by any path) is taken once. Two different files
// of one kind would write the same output folder: the first is taken, the
// later ones are refused with a problem.
InputList find_inputs(const std::vector<std::string>& paths);

}  // namespace kit
