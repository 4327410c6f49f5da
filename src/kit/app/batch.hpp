// The export of many inputs at once: worker threads take the inputs in
// turn (the largest first when there are several workers), each conversion
// on its own State, and report to the shared progress display. The pictures
// each conversion finishes are made by whichever thread is free (a work
// pool: between inputs, and the threads -j gives beyond the inputs), so one
// large input does not hold the run up on one core. The jobs stay within
// the limit of open files and the threads that can be had, and once one
// input meets a full device no new one is started. Then the gallery's index
// (--html) and the summary line.
#pragma once

#include <string>
#include <vector>

#include "kit/app/cli.hpp"
#include "kit/export/export.hpp"

namespace kit {

class CleanupList;

// An export run as the command line asks for it: the export options are
// bound to it directly.
struct ExportRun {
  std::vector<std::string> paths;
  std::string format = "png";  // as given; the writer is chosen from it (picture_format)
  std::string kind_name;       // --kind as given
  int kind = -1;               // the kind it names, or -1: each file's name tells its kind
  bool recursive = false;
  int verbose = 0;  // -v once: every input exported; twice: every file passed over too
  bool quiet = false;
  bool no_sync = false;  // --no-sync: nothing waits for the disk (options.sync is cleared)
  int jobs = 0;  // 0: the number of cores
  ExportOptions options;
};

// Returns the exit code: 0 when every input was exported (and the gallery
// written), else 1.
int run_export(const ExportRun& run, const Console& console, CleanupList* cleanup);

}  // namespace kit
