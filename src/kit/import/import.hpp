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

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kit/model/manifest.hpp"

namespace kit {

enum class Placement { Keep, Reflow };

struct ImportOptions {
  std::string dir;     // the export folder
  std::string data;    // F
  std::string output;  // G (empty with a preview)
  // --preview DIR: G is checked and handed back (ImportOutcome::preview)
  // for the caller to export into DIR, and not written; DIR's folder for
  // the input is checked as the outputs are.
  std::string preview;
  bool dry_run = false;
  std::string report;  // JSON report file, or empty
  Placement layout = Placement::Keep;
  bool propagate = false;  // a shared page pixel may change pictures that were not edited
  bool nearest = false;    // an RGB colour no part can draw takes the nearest one that it can
  bool round_colours = false;  // a palette colour with channels off the 5-bit steps is rounded to them
  bool strict = false;  // a picture or page missing from the folder is refused, not warned of
  int kind = -1;  // >= 0 (--kind): F's kind, which the manifest taken must name; -1: the manifest's
};

// The new data file as checked, for a preview: its bytes, its kind and the
// options the export folder was written with.
struct ImportPreview {
  std::vector<std::uint8_t> bytes;
  int kind = -1;
  ManifestOptions options;
};

struct ImportOutcome {
  int exit_code = 0;  // 0 done, 1 refused or failed
  std::vector<std::string> lines;  // what to tell the user, one line each
  std::optional<ImportPreview> preview;  // with options.preview, once G passed its check
};

// The folder an export of `kind` writes into below `root` (".../d_plbaro").
std::string preview_folder(const std::string& root, int kind);

ImportOutcome import_edits(const ImportOptions& options);

}  // namespace kit
