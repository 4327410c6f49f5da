// `celkit compare A B [-o DIR]`: what differs between two exports (folders
// holding manifests), or between two data files or folders of data files,
// which are exported on the fly (with manifests, as PNG) into a scratch
// folder removed afterwards. A short summary on standard output; with -o,
// the gallery of the differences in DIR. Exit codes as diff's: 0 no
// difference, 1 differences, 2 trouble (a side that cannot be read, a file
// that cannot be written).
#pragma once

#include <string>

#include "kit/app/cli.hpp"

namespace kit {

class CleanupList;

struct CompareRun {
  std::string a, b;
  std::string output;  // the gallery's folder; empty: the summary alone
  bool quiet = false;  // no summary; the exit code tells
};

int run_compare(const CompareRun& run, const Console& console, CleanupList* cleanup);

}  // namespace kit
