// The manifest of an export (NAME.json, `celkit export --json`): what export
// fills and import reads, as one type, and its JSON text. The text is the
// form users and their tools read, so it is kept exactly: keys in this
// order, two spaces of indent, a newline at the end; keys marked "only
// when" are left out otherwise.
//
//   input, input_path, input_size, input_sha256, kind, family, format,
//   options {format, opaque, sheet, palette, compact, pages}, complete,
//   error (only when not complete),
//   pictures [{file, bytes, width, height, role, sequence, sprite,
//              origin (sprites), palette (with --palette), banks (when the
//              picture has banks), complete (only when false), parts}],
//   palettes, sub_palettes, sub_palettes_file (with --palette; the file
//              only when there are sub-palettes),
//   sequences [{name, of, pictures}], pages (with --pages), sheet (when a
//   sheet was written), celkit (the version).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "picture/state.hpp"

namespace kit {

struct ManifestOptions {
  std::string format = "png";
  bool opaque = false;
  bool sheet = false;
  bool palette = false;
  bool compact = false;
  bool pages = false;
};

struct ManifestPicture {
  std::optional<std::string> file;    // none: the picture has no file (no pixels, or not written)
  std::optional<std::uint64_t> bytes;  // the file's size
  int width = 0;
  int height = 0;
  std::string role;                    // "sprite_frame", "screen", "page_column", "background"
  std::optional<std::string> sequence;  // "frame_list_0", ...
  bool sprite = false;
  std::optional<std::pair<int, int>> origin;  // sprites: the canvas point of the frame's (0, 0)
  std::optional<std::string> palette;  // with --palette: its palette file, none when unknown
  std::vector<std::pair<int, int>> banks;  // (bank, the file's sub-palette in it)
  bool complete = true;
  std::vector<cel::PartFacts> parts;  // in drawing order
};

struct ManifestPalette {
  std::string file;                  // "D_PLBARO_palette_0.gpl"
  std::vector<std::string> colours;  // "#rrggbb"
};

struct ManifestSubPalette {
  int sub_palette = 0;
  std::vector<std::string> colours;  // 16 of "#rrggbb"
};

struct ManifestSequence {
  std::string name;                   // "frame_list_0"
  std::string of;                     // "frame list", "frame set"
  std::vector<std::string> pictures;  // the files of its frames on disk, in drawing order
};

struct ManifestRect {
  int x = 0, y = 0, w = 0, h = 0;
};

struct ManifestPageUse {
  std::string picture;  // the picture's file
  int part = 0;
  ManifestRect source;  // on the page
  ManifestRect dest;    // on the picture
};

struct ManifestPage {
  std::string file;  // "pages/page000.png"
  int page = 0;
  int bits = 8;
  int sub_palette = 0;
  std::vector<ManifestPageUse> used_by;
};

struct Manifest {
  std::string input;       // the data file's name
  std::string input_path;  // as given
  std::optional<std::uint64_t> input_size;
  std::optional<std::string> input_sha256;
  std::string kind;    // "D_PLBARO"
  std::string family;  // "portrait"
  std::string format;  // "png", "bmp"
  ManifestOptions options;
  bool complete = true;
  std::optional<std::string> error;  // why it is not complete
  std::vector<ManifestPicture> pictures;
  std::vector<ManifestPalette> palettes;       // with options.palette
  std::vector<ManifestSubPalette> sub_palettes;  // with options.palette
  std::optional<std::string> sub_palettes_file;
  std::vector<ManifestSequence> sequences;
  std::vector<ManifestPage> pages;  // with options.pages
  std::optional<std::string> sheet;
  std::string celkit;  // the version that wrote it
};

// The manifest's JSON text. Bytes of a path that are not UTF-8 are
// replaced (U+FFFD).
std::string manifest_text(const Manifest& manifest);

// How much of a manifest is read: all of it, or what names the input and
// the files (kind, input_size, input_sha256, format, complete, options,
// and of each picture and page its file, width and height), which keeps the
// memory of a large manifest small.
enum class ManifestDetail { Whole, Files };

// Parses the manifest's text. kind, format, complete and, of every
// picture, file, width and height are needed, and of every page its file;
// the rest may be missing (then it is left as it is by default). Throws
// nlohmann::json's exceptions for text that is no such manifest.
Manifest parse_manifest(std::string_view text, ManifestDetail detail = ManifestDetail::Whole);

// Picture files. A picture's file is the converter's name of it with the
// format's extension ("plbar000.bmp" -> "plbar000.png"). celkit's
// conversions write numbers from 1000 on in four digits on every system
// ("portr1000"), so that every name is one Windows takes and no two names of
// one export differ only by case; exports made on one system open on the
// other. These two are the one mapping between picture and file: export
// names its files with the first, import finds the picture of a file with
// the second.
std::string picture_file(const std::string& picture, std::string_view extension);  // extension: ".png"
// The converter's name of the picture in the file `file`: "plbar000.png"
// -> "plbar000.bmp".
std::string picture_of_file(const std::string& file);
// The converter's name of `picture` in exports that earlier versions made on
// POSIX systems, whose numbers from 1000 on went on past '9' in the first
// digit ("portr1000.bmp" -> "portr:00.bmp"; "portr:00.png" then is its
// file); every other picture's own name. Import takes a file of either name.
std::string earlier_picture_name(const std::string& picture);

}  // namespace kit
