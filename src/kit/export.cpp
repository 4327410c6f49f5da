/*
 * Turns one input into files in the folder of its kind: the pictures as BMP or PNG and, on
 * request, a sprite sheet and a JSON manifest. export_input runs the conversion first, straight
 * into the output folder for BMP or into a scratch folder for PNG, then drops records whose file
 * was overwritten. The PNGs and the sheet are made from the bitmaps the conversion left, and the
 * manifest comes last because it names what the steps before it produced. Errors derived from
 * std::exception end up as the report's message.
 */
#include "kit/export.hpp"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <vector>

#include "driver/kinds.hpp"
#include "kit/bmp_file.hpp"
#include "kit/conversion.hpp"
#include "kit/error.hpp"
#include "kit/files.hpp"
#include "kit/png_file.hpp"
#include "kit/sheet.hpp"
#include "kit/version.hpp"

namespace fs = std::filesystem;

namespace kit {

namespace {

using Json = nlohmann::ordered_json;

// Conversion messages carry a line end, unlike the kit::Error texts raised here; stripping it
// gives the report one form.
std::string without_line_end(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// "plbar000.bmp" -> "plbar000"
std::string stem(const std::string& name) {
  // The length test leaves a bare .bmp as it is, so a name that is not empty never gets an empty
  // stem.
  const std::size_t n = name.size();
  return n > 4 && name.compare(n - 4, 4, ".bmp") == 0 ? name.substr(0, n - 4) : name;
}

// A name given twice is one file, the later picture having replaced the
// earlier: only the last record of each name describes what is on disk.
std::vector<PictureRecord> last_of_each_name(std::vector<PictureRecord> pictures) {
  std::set<std::string> seen;
  std::vector<PictureRecord> kept;
  // Walking from the back makes the first sight of a name its latest record. For a, b, a the walk
  // keeps the second a, then b, and skips the first a; the reversal below gives b, a, the order in
  // which those two were finished.
  for (auto it = pictures.rbegin(); it != pictures.rend(); ++it) {
    if (seen.insert(it->name).second) kept.push_back(std::move(*it));
  }
  std::reverse(kept.begin(), kept.end());
  return kept;
}

void bmp_to_png(const std::string& bmp_path, const std::string& png_path, bool transparent0) {
  const BmpFile bmp(bmp_path);
  PngFile png(png_path, PngShape{bmp.width(), bmp.height(), false, bmp.colour_table(), transparent0});
  // Rows go through in blocks, so the buffer depends on the width and not on the height. If a
  // block were 64 rows, a picture 100 rows high would be read as 64 and then 36.
  const int block = rows_per_block(bmp.width());
  std::vector<std::uint8_t> rows(static_cast<std::size_t>(block) * static_cast<std::size_t>(bmp.width()));
  for (int y = 0; y < bmp.height(); y += block) {
    const int n = std::min(block, bmp.height() - y);
    bmp.read_rows(y, n, rows.data());
    for (int r = 0; r < n; ++r) png.write_row(rows.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(bmp.width()));
  }
  png.finish();
}

// One w and h serve both rectangles, since PartFacts holds a single size for the drawn area and
// its source.
Json part_json(const cel::PartFacts& p) {
  return Json{
      {"dest", {{"x", p.x}, {"y", p.y}, {"w", p.w}, {"h", p.h}}},
      {"source", {{"page", p.page_no}, {"x", p.src_x}, {"y", p.src_y}, {"w", p.w}, {"h", p.h}}},
      {"bits", p.four_bit ? 4 : 8},
      {"hflip", p.hflip},
      {"vflip", p.vflip},
      {"sub_palette", p.sub_palette},
  };
}

}  // namespace

std::string output_folder(const ExportOptions& options, int kind) {
  return (fs::path(options.output) / lower(cel::kind_names[kind])).string();
}

ExportReport export_input(const InputFile& input, const ExportOptions& options,
                          const std::function<void()>& on_picture) {
  ExportReport report;
  const std::string kind_name = cel::kind_names[input.kind];
  const std::string dir = output_folder(options, input.kind);
  std::string failure;  // the first thing that went wrong
  try {
    std::error_code ec;
    // The error_code form does not throw, which lets the message name the folder. A folder that
    // already exists is no error.
    fs::create_directories(dir, ec);
    if (ec) throw Error("cannot create the folder " + dir + ": " + ec.message());
    // Declared outside the branch so that the scratch folder lives to the end of the try block:
    // the PNG loop and the sheet both read bitmaps from it.
    std::optional<ScratchFolder> scratch;
    if (options.png) scratch.emplace(dir);
    const std::string bmp_dir = options.png ? scratch->path() : dir;

    ConversionResult conversion = run_conversion(input.path, input.kind, CanvasSetup{bmp_dir, false, options.canvas_window},
                                                 [&](const PictureRecord&) {
                                                   if (on_picture) on_picture();
                                                 });
    // A failed conversion does not end the export: the pictures made before it still go through
    // the steps below. With failure set here, the handlers at the end keep this message over a
    // later one.
    if (!conversion.ok) failure = without_line_end(conversion.message);
    // Has to come before the PNG loop, or a name used twice would be encoded and counted twice
    // from the same bitmap.
    const std::vector<PictureRecord> pictures = last_of_each_name(std::move(conversion.pictures));

    // The picture files, in the order the converter finished them.
    std::vector<std::string> files(pictures.size());
    for (std::size_t i = 0; i < pictures.size(); ++i) {
      const PictureRecord& p = pictures[i];
      if (!options.png) {
        files[i] = p.name;
        continue;
      }
      // The empty entry in files keeps such a picture out of the count and gives it a null file in
      // the manifest.
      if (p.width == 0 || p.height == 0) continue;  // PNG has no empty pictures
      const std::string name = stem(p.name) + ".png";
      try {
        // Colour 0 becomes transparent for sprites alone, and not even there when opaque is asked
        // for; in other pictures it stays a visible colour.
        bmp_to_png(bmp_dir + "/" + p.name, dir + "/" + name, p.sprite && !options.opaque);
        files[i] = name;
      } catch (const Error&) {
        // After a failed conversion the picture cut short may not read
        // back; the conversion's message is the one to report.
        if (conversion.ok) throw;
      }
    }
    report.pictures = static_cast<int>(std::count_if(files.begin(), files.end(), [](const std::string& f) { return !f.empty(); }));

    std::string sheet_name;
    if (options.sheet) {
      std::vector<SheetFrame> frames;
      for (const PictureRecord& p : pictures) {
        if (p.sprite && p.complete) frames.push_back(SheetFrame{stem(p.name), bmp_dir + "/" + p.name, p.origin_x, p.origin_y});
      }
      sheet_name = kind_name + "_sheet.png";
      // On a result of 0 the name is cleared, which leaves the sheet key out of the manifest.
      if (write_sheet(frames, options.opaque, dir + "/" + sheet_name, dir + "/" + kind_name + "_sheet.json") == 0) {
        sheet_name.clear();
      }
    }

    if (options.json) {
      Json manifest{
          {"input", fs::path(input.path).filename().string()},
          {"kind", kind_name},
          {"family", cel::family_name(cel::family_of(input.kind))},
          {"format", options.png ? "png" : "bmp"},
          {"complete", conversion.ok},
      };
      if (!conversion.ok) manifest["error"] = failure;
      Json list = Json::array();
      for (std::size_t i = 0; i < pictures.size(); ++i) {
        const PictureRecord& p = pictures[i];
        Json entry{{"file", files[i].empty() ? Json(nullptr) : Json(files[i])}, {"width", p.width}, {"height", p.height},
                   {"sprite", p.sprite}};
        if (p.sprite) entry["origin"] = {{"x", p.origin_x}, {"y", p.origin_y}};
        if (!p.complete) entry["complete"] = false;
        Json parts = Json::array();
        for (const cel::PartFacts& f : p.parts) parts.push_back(part_json(f));
        entry["parts"] = std::move(parts);
        list.push_back(std::move(entry));
      }
      manifest["pictures"] = std::move(list);
      if (!sheet_name.empty()) manifest["sheet"] = sheet_name;
      manifest["celkit"] = kVersion;
      // File names can hold bytes that are not UTF-8, on which dump would throw by default; the
      // replace handler substitutes them, so the manifest is still written.
      write_text_file(dir + "/" + kind_name + ".json", manifest.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
    }
  } catch (const Error& e) {
    if (failure.empty()) failure = e.what();
  } catch (const std::bad_alloc&) {
    if (failure.empty()) failure = "insufficient memory.";
  } catch (const std::exception& e) {
    // Anything else (a file system or encoder error in words of its own)
    // fails this input alone; the other jobs go on.
    if (failure.empty()) failure = e.what();
  }
  // An empty failure text is the one sign of success. A failed report can still count pictures,
  // namely those made before the failure.
  report.ok = failure.empty();
  report.message = failure;
  return report;
}

}  // namespace kit
