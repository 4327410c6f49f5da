// `celkit import`: edited pictures of an export put back into the data file.
//
// DIR is a folder that `celkit export --json` wrote for one data file F: its
// manifest (which records F's size and SHA-256 and the export's options) and
// its PNG pictures, some of them edited. The importer renders F, compares
// every picture with it, follows each changed pixel back to the file byte
// (or half byte) it shows — a raw page byte, or an output byte of a cell
// block — and solves for the new values; changed cell blocks are re-coded
// (to their old length with --layout keep). The new file G is converted in
// memory and checked against every picture before it is written, under a
// temporary name in its folder and then renamed. F is never written.
#pragma once

#include <string>
#include <vector>

namespace kit {

enum class Placement { Keep, Reflow };

struct ImportOptions {
  std::string dir;     // the export folder
  std::string data;    // F
  std::string output;  // G
  bool dry_run = false;
  std::string report;  // JSON report file, or empty
  Placement layout = Placement::Keep;
  bool propagate = false;  // a shared page pixel may change pictures that were not edited
  bool nearest = false;    // an RGB colour no part can draw takes the nearest one that it can
  bool round_colours = false;  // a palette colour with channels off the 5-bit steps is rounded to them
  bool strict = false;  // a picture or page missing from the folder is refused, not warned of
  int kind = -1;  // >= 0 (--kind): F's kind, which the manifest taken must name; -1: the manifest's
};

struct ImportOutcome {
  int exit_code = 0;  // 0 done, 1 refused or failed
  std::vector<std::string> lines;  // what to tell the user, one line each
};

ImportOutcome import_edits(const ImportOptions& options);

}  // namespace kit
