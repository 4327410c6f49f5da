// One conversion run by a front end: the data file opened wherever it lies,
// a State of its own (so conversions run side by side in threads), and a
// record of every picture made: its name, size, frame origin and parts, as
// the canvas observer and the picture watcher report them, and of the items
// of the file's layout that the converter read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "picture/fault.hpp"
#include "kit/model/source_file.hpp"
#include "picture/state.hpp"

namespace kit {

// How a picture is put together: from parts (every sprite frame), or from
// whole 8-bit pages as page columns or as screen pages.
enum class Layout { Parts, PageColumns, ScreenPages };

struct PictureRecord {
  std::string name;  // the converter's picture name (".bmp")
  int width = 0;
  int height = 0;
  bool sprite = false;  // drawn from parts, with a frame origin
  Layout layout = Layout::Parts;
  int sequence = -1;    // sprite frames: index of their frame list or frame set in ConversionResult::sequences
  int origin_x = 0;     // canvas point of the frame's (0, 0); sprite pictures only
  int origin_y = 0;
  std::vector<cel::PartFacts> parts;  // in drawing order
  // Families that pack sub-palettes into banks: (bank, the file's sub-palette in it), by bank.
  std::vector<std::pair<int, int>> banks;
  bool complete = true;  // false: the picture being drawn when the conversion failed
  // How much of the input the conversion had been through when it was
  // finished: the bytes of the items of the layout met by then, at most the
  // file's size.
  std::int64_t input_at = 0;
  bool held_whole = true;  // its pixels were in memory at the end (not cut into bands)
};

// One item of the file's layout: what it is, its file offset and size in bytes.
struct LayoutItem {
  std::string what;
  std::int64_t offset = 0;
  std::int64_t size = 0;
};

struct ConversionResult {
  bool ok = false;
  std::optional<cel::Fault> fault;  // what ended the conversion when !ok
  std::string message;  // when !ok: that fault in celkit's words (fault_words), or why the file cannot be read
  // When a picture file could not be created or written: the system's error
  // number and the file's path (else 0 and "").
  int error_number = 0;
  std::string error_file;
  bool error_on_create = false;
  // The failure lies in the output, not in the data file: a picture file
  // that could not be made or written, or a picture refused by
  // `before_picture` or failed by the picture callback (then `message` is
  // its kit::Error's text).
  bool output_failed = false;
  std::vector<PictureRecord> pictures;  // in the order they were finished
  std::vector<LayoutItem> items;  // in the order they were read; up to the failure when !ok
  // Every frame list and frame set met, in order: "frame list" or "frame set".
  std::vector<std::string> sequences;
};

struct CanvasSetup {
  std::string folder;  // where the picture files go (discard = false)
  bool discard = false;  // compose only, make no files
  std::size_t window = 0;  // canvas memory window; 0 = the canvas default
  // Only pictures cut into bands get a file in `folder`; the others are
  // taken from the canvas by the picture callback (no file is made).
  bool file_only_when_banded = false;
  // Called with each picture's file size before it is made; may throw
  // kit::Error to refuse it (the conversion then fails with that message).
  std::function<void(std::uint64_t)> before_picture;
};

// Called for every finished picture, and for the one cut short by a failure
// (complete = false), while the canvas still holds it: its pixels are there
// when canvas.pixels() is not null.
using PictureCallback = std::function<void(const PictureRecord&, const cel::Canvas&)>;

// Converts the bytes read of `source` (read() done) as the given kind.
// Messages name the file as the converter always does ("NAME.CVT").
// `on_picture` is called for every
// finished picture. A failure leaves the pictures finished before it in place
// and the one being drawn written as far as it got, as celdump does; that one
// is recorded with complete = false when it had begun.
ConversionResult run_conversion(const SourceFile& source, int kind, const CanvasSetup& setup,
                                const PictureCallback& on_picture = {});


}  // namespace kit
