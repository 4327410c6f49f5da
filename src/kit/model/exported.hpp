// An export as it lies on disk, read back from its manifests: the folders
// below a root that hold an input's manifest (NAME.json, written by
// `celkit export --json`), each with the facts the manifest gives and its
// pictures. This is celkit's one reader of manifests for looking at exports
// (compare), on the manifest type's parser (manifest.hpp) for what names
// the files; every file name it gives is a plain name inside its folder.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kit {

struct ExportedPicture {
  std::string name;  // "plbar000"
  std::string file;  // its file in the input's folder ("plbar000.png"), empty when it has none
  int width = 0;
  int height = 0;
  // Every fact the manifest gives of it but its file and byte count, as
  // written (origin, role, sequence, parts, banks, ...), to tell changes.
  nlohmann::ordered_json facts;
};

struct ExportedInput {
  std::string folder;   // the input's folder, relative to the root ("d_plbaro", "." for the root itself)
  std::string path;     // the same on disk
  std::string manifest; // its manifest's file name ("D_PLBARO.json")
  std::string kind;     // "D_PLBARO"
  std::string family;
  // The input-wide facts (size, digest, completeness, sequences, sheet, ...)
  // but the pictures' list and those that name this run (celkit's version,
  // the input's path).
  nlohmann::ordered_json facts;
  std::vector<ExportedPicture> pictures;  // in the manifest's order
};

// Every input folder at or below `root` (followed to a depth of 8), in the
// order of their relative folders. A folder's manifest is the JSON file
// named after a data file kind whose "kind" says the same. Throws
// kit::Error for a root that is not a readable folder or a manifest that
// cannot be read (too large, not JSON, a file name that leaves its folder).
std::vector<ExportedInput> read_export(const std::string& root);

// Whether `folder` holds an export: a manifest at it or below it.
bool holds_export(const std::string& folder);

}  // namespace kit
