// `celkit export` for one data file: its pictures as PNG (or BMP files equal
// to celdump's) in a folder named after the kind, and on request a manifest
// NAME.json and a sprite sheet NAME_sheet.png with its atlas NAME_sheet.json.
//
// For PNG, a picture that fits the canvas window goes from the canvas to
// the whole-picture encoder (PngEncoder) and to its file, written under a temporary name
// and renamed, with no other file; the sheet takes such frames from memory
// too. A larger picture is cut into bands by the canvas, which need a place
// to go: it is written as a bitmap in a scratch folder inside the output
// folder, then streamed to its PNG row by row (PngFile), so memory stays bounded
// whatever the picture size. Either way the PNG's palette and indices are
// those of the bitmap celdump writes.
//
// Nothing is put under its name until the input is done: pictures, pages,
// palettes, sheet, atlas and, last, the manifest are written as temporaries
// in the output folder and renamed into place together (files.hpp), in a
// folder locked against other runs. An export that fails on its output (a
// file that cannot be written, a full disk, --max-output) or is interrupted
// leaves the folder as it was; one whose data file is damaged puts in place
// what was made before the damage, as celdump does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "kit/export/gallery.hpp"
#include "kit/export/picture_writer.hpp"
#include "kit/model/inputs.hpp"

namespace kit {

class CleanupList;
class WorkPool;

class SpareCores;

struct ExportOptions {
  std::string output = ".";  // the folder that receives one subfolder per input
  PictureFormat format = PictureFormat::Png;  // Bmp: BMP files as celdump writes them
  bool opaque = false;       // no transparent colour anywhere
  bool json = false;         // NAME.json
  bool sheet = false;        // NAME_sheet.png and NAME_sheet.json
  bool compact = false;      // PNG: palette cut after the highest index used, fewest bits per pixel
  bool pages = false;        // every texture page parts draw from, as pages/pageNNN.png (with json: listed)
  bool palette = false;      // NAME_palette_N.gpl per distinct palette, NAME_sub_palettes.gpl
  bool html = false;         // the input's gallery page (NAME/index.html, NAME/page-data.js)
  bool apng = false;         // each sequence as an animated PNG, NAME_frame_set_0.png, ...
  std::size_t canvas_window = 0;  // the canvas memory window; 0 = its default
  // Bytes the pictures of one input may take (as bitmaps); 0 = no bound.
  std::uint64_t max_output = 0;
  // What is put in place reaches the disk (survives a power cut); false
  // for scratch exports, which then survive a killed process only.
  bool sync = true;
  CleanupList* cleanup = nullptr;  // where temporaries are listed for the signal watcher
  SpareCores* spare_cores = nullptr;  // cores of the run no input is using, or none
  // Where finished pictures and the pages are made, by whichever thread of
  // the run is free (work_pool.hpp); null: all on the converting thread.
  WorkPool* pool = nullptr;
};

struct ExportReport {
  bool ok = false;
  std::string message;   // why it failed, one line
  int error_number = 0;  // the system's errno when a file could not be created or written
  int pictures = 0;      // picture files made
  std::optional<GalleryCard> card;  // with html: the input's card for the gallery index
};

// The output folder of an input: output/subfolder/"d_plbaro".
std::string output_folder(const ExportOptions& options, const InputFile& input);

// Never throws for a problem of the input or the output; the report says it.
// `on_picture` is called for every finished picture with how far the input
// had been read by then, in bytes.
ExportReport export_input(const InputFile& input, const ExportOptions& options,
                          const std::function<void(std::int64_t input_at)>& on_picture = {});

}  // namespace kit
