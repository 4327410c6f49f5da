#include "kit/export/export.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <nlohmann/json.hpp>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "format/ascii.hpp"
#include "format/kinds.hpp"
#include "kit/io/bmp_file.hpp"
#include "kit/model/conversion.hpp"
#include "kit/io/error.hpp"
#include "kit/io/files.hpp"
#include "kit/io/png_encode.hpp"
#include "kit/export/pages.hpp"
#include "kit/io/png_file.hpp"
#include "kit/export/sheet.hpp"
#include "kit/model/trace.hpp"
#include "kit/io/version.hpp"

namespace fs = std::filesystem;

namespace kit {

namespace {

using Json = nlohmann::ordered_json;

// libdeflate's levels for the PNG of a picture held whole. 5 for the
// default output, where the time of an export counts most: on the large
// benchmark set it takes a fifth less time than level 6 for 0.75 % more
// bytes (deflate is nine tenths of an export's work). 7 for --compact,
// which asks for smaller files: its IDAT is about 1.5 % smaller than level
// 5's for two thirds more time (level 8 takes 1.2 % more off for twice
// the time again).
constexpr int kDefaultLevel = 5;
constexpr int kCompactLevel = 7;

// "plbar000.bmp" -> "plbar000"
std::string stem(const std::string& name) {
  const std::size_t n = name.size();
  return n > 4 && name.compare(n - 4, 4, ".bmp") == 0 ? name.substr(0, n - 4) : name;
}

// A name given twice is one file, the later picture having replaced the
// earlier: only the last record of each name describes what is on disk.
std::vector<PictureRecord> last_of_each_name(std::vector<PictureRecord> pictures) {
  std::set<std::string> seen;
  std::vector<PictureRecord> kept;
  for (auto it = pictures.rbegin(); it != pictures.rend(); ++it) {
    if (seen.insert(it->name).second) kept.push_back(std::move(*it));
  }
  std::reverse(kept.begin(), kept.end());
  return kept;
}

// A picture cut into bands, from its scratch bitmap: streamed through
// libpng's zlib a block of rows at a time. The compact form needs the
// highest index first, which takes one more read of the file.
void bmp_to_png(const std::string& bmp_path, AtomicFile& png_file, bool transparent0, bool compact) {
  const BmpFile bmp(bmp_path);
  const int block = rows_per_block(bmp.width());
  std::vector<std::uint8_t> rows(static_cast<std::size_t>(block) * static_cast<std::size_t>(bmp.width()));
  PngForm form;
  if (compact) {
    std::uint8_t highest = 0;
    for (int y = 0; y < bmp.height(); y += block) {
      const int n = std::min(block, bmp.height() - y);
      bmp.read_rows(y, n, rows.data());
      highest = std::max(highest, highest_index(rows.data(), static_cast<std::size_t>(n) * static_cast<std::size_t>(bmp.width())));
    }
    form = compact_form(highest);
  }
  PngShape shape{bmp.width(), bmp.height(), false, bmp.colour_table(), transparent0};
  shape.entries = form.entries;
  shape.bits = form.bits;
  PngFile png(png_file, shape);
  for (int y = 0; y < bmp.height(); y += block) {
    const int n = std::min(block, bmp.height() - y);
    bmp.read_rows(y, n, rows.data());
    for (int r = 0; r < n; ++r) png.write_row(rows.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(bmp.width()));
  }
  png.finish();
}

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

// What the picture is in the game: a frame of a sprite animation, a full
// screen, a screen stored as page columns, or a background.
const char* role_of(const PictureRecord& p, int kind) {
  if (p.sprite) return "sprite_frame";
  if (p.layout == Layout::PageColumns) return "page_column";
  if (cel::family_of(kind) == cel::Family::Background) return "background";
  return "screen";
}

// "frame list" -> "frame_list_0", "frame_list_1", ... counted per sort, in
// the order the file holds them.
std::vector<std::string> sequence_names(const std::vector<std::string>& sorts) {
  std::map<std::string, int> counts;
  std::vector<std::string> names;
  for (const std::string& sort : sorts) {
    std::string name = sort;
    std::replace(name.begin(), name.end(), ' ', '_');
    names.push_back(name + "_" + std::to_string(counts[sort]++));
  }
  return names;
}

Json options_json(const ExportOptions& options) {
  return Json{{"format", options.png ? "png" : "bmp"},
              {"opaque", options.opaque},
              {"sheet", options.sheet},
              {"palette", options.palette},
              {"compact", options.compact},
              {"pages", options.pages}};
}

// 256 colours as red, green, blue.
using Palette = std::array<std::uint8_t, 768>;

// A GIMP palette file: the header, then one "  r   g   b<TAB>name" line per
// colour, 16 to a row (so a palette of banks shows one bank per row).
std::string gimp_palette(const std::string& name, const std::uint8_t* rgb, int count,
                         const std::function<std::string(int)>& colour_name) {
  std::string text = "GIMP Palette\nName: " + name + "\nColumns: 16\n#\n";
  char line[32];
  for (int c = 0; c < count; ++c) {
    std::snprintf(line, sizeof line, "%3d %3d %3d\t", rgb[3 * c], rgb[3 * c + 1], rgb[3 * c + 2]);
    text += line + colour_name(c) + "\n";
  }
  return text;
}

Json hex_colours(const std::uint8_t* rgb, int count) {
  Json list = Json::array();
  char hex[8];
  for (int c = 0; c < count; ++c) {
    std::snprintf(hex, sizeof hex, "#%02x%02x%02x", rgb[3 * c], rgb[3 * c + 1], rgb[3 * c + 2]);
    list.push_back(hex);
  }
  return list;
}

std::string size_text(std::uint64_t bytes) {
  if (bytes % (1ull << 30) == 0) return std::to_string(bytes >> 30) + " GiB";
  if (bytes % (1ull << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes % (1ull << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

// The text as a temporary in `folder`, to be put in place with the rest.
void stage_text(FileSet& staged, const Folder& folder, const std::string& name, const std::string& text,
                CleanupList* cleanup) {
  AtomicFile file(folder, name, cleanup);
  file.write(text.data(), text.size());
  staged.add(std::move(file));
}

// What the gallery shows of the input: its pictures with their files,
// roles and palettes (the colours each picture was finished with), and the
// items of its layout in file order.
GalleryInput gallery_input(const InputFile& input, const ExportOptions& options, const ConversionResult& conversion,
                           const std::vector<PictureRecord>& pictures, const std::vector<std::string>& files,
                           const std::vector<std::string>& sequence_names,
                           const std::vector<std::vector<std::size_t>>& members,
                           const std::map<std::string, Palette>& palettes,
                           const FileDigest& digest, const std::string& failure) {
  GalleryInput g;
  g.folder = fs::path(output_folder(options, input)).lexically_relative(options.output).generic_string();
  g.input = input.path;
  g.kind = cel::kind_names[input.kind];
  g.family = cel::family_name(cel::family_of(input.kind));
  g.size = digest.size;
  g.sha256 = digest.sha256;
  g.complete = failure.empty();
  g.error = failure;
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const PictureRecord& p = pictures[i];
    GalleryPicture gp;
    gp.record = p;
    gp.file = files[i];
    gp.name = stem(p.name);
    gp.role = role_of(p, input.kind);
    const auto colours = palettes.find(p.name);
    if (colours != palettes.end()) gp.palette = palette_index(g.palettes, colours->second);
    g.pictures.push_back(std::move(gp));
  }
  for (std::size_t s = 0; s < sequence_names.size(); ++s) {
    GallerySequence seq{sequence_names[s], {}};
    for (std::size_t i : members[s]) seq.frames.push_back(static_cast<int>(i));
    g.sequences.push_back(std::move(seq));
  }
  g.items = conversion.items;
  std::stable_sort(g.items.begin(), g.items.end(),
                   [](const LayoutItem& a, const LayoutItem& b) { return a.offset < b.offset; });
  return g;
}

}  // namespace

std::string output_folder(const ExportOptions& options, const InputFile& input) {
  fs::path dir(options.output);
  if (!input.subfolder.empty()) dir /= input.subfolder;
  return (dir / cel::ascii_lower(cel::kind_names[input.kind])).string();
}

ExportReport export_input(const InputFile& input, const ExportOptions& options,
                          const std::function<void(std::int64_t input_at)>& on_picture) {
  ExportReport report;
  bool committed = false;
  const std::string kind_name = cel::kind_names[input.kind];
  const std::string dir_path = output_folder(options, input);
  std::string failure;  // the first thing that went wrong
  const std::string unreadable = unreadable_reason(input.path);
  if (!unreadable.empty()) {
    report.message = unreadable;  // nothing made for an input that cannot be read
    return report;
  }
  try {
    Folder dir = Folder::open(dir_path);
    // One run at a time in a folder; the one holding the lock may remove
    // what a killed run left.
    dir.lock();
    dir.remove_leftovers();
    // PNG: a picture held whole goes from the canvas to the encoder and to
    // a temporary file as soon as it is finished; only a picture cut into
    // bands leaves a bitmap in the scratch folder, made into a PNG after the
    // conversion. BMP: every picture is made in the scratch folder.
    const ScratchFolder scratch(dir, options.cleanup);
    std::optional<Folder> pages_dir;  // outlives `staged`, which refers to it
    FileSet staged(options.cleanup);
    std::optional<PngEncoder> encoder;
    if (options.png) encoder.emplace(options.compact ? kCompactLevel : kDefaultLevel);
    const std::string bmp_dir = scratch.path();
    std::set<std::string> made;  // PNG files made from memory, by picture name
    std::map<std::string, std::shared_ptr<const HeldFrame>> held;  // sprite frames for the sheet, by picture name
    std::map<std::string, Palette> palette_by_name;  // --palette, --html: each picture's colours, by picture name
    auto take_picture = [&](const PictureRecord& p, const cel::Canvas& canvas) {
      if (on_picture && p.complete) on_picture(p.input_at);
      if (options.palette || options.html) {
        const std::uint8_t* table = canvas.head() + BmpFile::kColourTableAt;  // blue, green, red, 0
        Palette& colours = palette_by_name[p.name];
        for (int c = 0; c < 256; ++c) {
          colours[3 * c] = table[4 * c + 2];
          colours[3 * c + 1] = table[4 * c + 1];
          colours[3 * c + 2] = table[4 * c];
        }
      }
      if (!options.png) return;
      // A later picture of the same name replaces an earlier one.
      made.erase(p.name);
      held.erase(p.name);
      if (canvas.pixels() == nullptr || p.width == 0 || p.height == 0) return;
      const IndexedPicture picture{p.width, p.height, canvas.pixels(), canvas.head() + BmpFile::kColourTableAt,
                                   p.sprite && !options.opaque};
      const std::vector<std::uint8_t>& png = encoder->encode(picture, options.compact);
      AtomicFile file(dir, stem(p.name) + ".png", options.cleanup);
      file.write(png.data(), png.size());
      staged.add(std::move(file));
      made.insert(p.name);
      if (options.sheet && p.sprite && p.complete) {
        held[p.name] = hold_frame(p.width, p.height, canvas.pixels(), picture.colour_table, options.opaque);
      }
    };
    CanvasSetup setup{bmp_dir, false, options.canvas_window, false, {}};
    setup.file_only_when_banded = options.png;
    std::uint64_t total = 0;
    if (options.max_output > 0) {
      setup.before_picture = [&](std::uint64_t bytes) {
        total += bytes;
        if (total > options.max_output) {
          throw Error("its pictures would take more than --max-output " + size_text(options.max_output) +
                      "; nothing of it is written");
        }
      };
    }
    ConversionResult conversion = run_conversion(input.path, input.kind, setup, take_picture);
    if (!conversion.ok) failure = conversion.message;
    if (conversion.error_number != 0 && !conversion.error_file.empty()) {
      // A picture file that could not be made: named as the user will look
      // for it (the PNG, not the bitmap it is streamed from), with the reason.
      const std::string base = fs::path(conversion.error_file).filename().string();
      const std::string file = dir.file(options.png ? stem(base) + ".png" : base);
      failure = io_error(conversion.error_on_create ? "create" : "write", file, conversion.error_number).what();
      report.error_number = conversion.error_number;
    }
    // A failure of the output leaves every old file as it was: nothing of
    // this input is put in place.
    if (conversion.output_failed) {
      report.error_number = conversion.error_number;
      throw Error(failure, conversion.error_number);
    }
    if (conversion.error_number != 0) {
      // The picture whose file could not be written is not whole on disk.
      const std::string failed_name = fs::path(conversion.error_file).filename().string();
      for (auto it = conversion.pictures.rbegin(); it != conversion.pictures.rend(); ++it) {
        if (it->name == failed_name) {
          it->complete = false;
          break;
        }
      }
    }
    const std::vector<PictureRecord> pictures = last_of_each_name(std::move(conversion.pictures));

    // The picture files, in the order the converter finished them.
    std::vector<std::string> files(pictures.size());
    for (std::size_t i = 0; i < pictures.size(); ++i) {
      const PictureRecord& p = pictures[i];
      if (!options.png) {
        staged.add_move(scratch.folder(), p.name, dir, p.name);
        files[i] = p.name;
        continue;
      }
      if (p.width == 0 || p.height == 0) continue;  // PNG has no empty pictures
      const std::string name = stem(p.name) + ".png";
      if (p.held_whole) {
        if (made.count(p.name) != 0) files[i] = name;
        continue;
      }
      try {
        AtomicFile file(dir, name, options.cleanup);
        bmp_to_png(bmp_dir + "/" + p.name, file, p.sprite && !options.opaque, options.compact);
        staged.add(std::move(file));
        files[i] = name;
      } catch (const Error&) {
        // After a failed conversion the picture cut short may not read
        // back; the conversion's message is the one to report.
        if (conversion.ok || p.complete) throw;
      }
    }
    // Picture files made whole; one cut short by a failure stays on disk but is not counted.
    for (std::size_t i = 0; i < pictures.size(); ++i) {
      if (!files[i].empty() && pictures[i].complete) ++report.pictures;
    }

    // The frames of each frame list or frame set, in drawing order: the
    // pictures on disk that belong to it.
    const std::vector<std::string> names = sequence_names(conversion.sequences);
    std::vector<std::vector<std::size_t>> members(names.size());
    for (std::size_t i = 0; i < pictures.size(); ++i) {
      if (pictures[i].sequence >= 0) members[static_cast<std::size_t>(pictures[i].sequence)].push_back(i);
    }

    // --palette: every distinct palette of the pictures as a GIMP palette,
    // and the file's sub-palettes that the pictures' banks show.
    std::vector<int> palette_of(pictures.size(), -1);
    std::vector<Palette> palettes;
    std::map<int, std::array<std::uint8_t, 48>> sub_palettes;
    if (options.palette) {
      for (std::size_t i = 0; i < pictures.size(); ++i) {
        const PictureRecord& p = pictures[i];
        const auto taken = palette_by_name.find(p.name);
        if (!p.complete || taken == palette_by_name.end()) continue;
        const Palette& colours = taken->second;
        auto found = std::find(palettes.begin(), palettes.end(), colours);
        palette_of[i] = static_cast<int>(found - palettes.begin());
        if (found == palettes.end()) palettes.push_back(colours);
        for (const auto& [bank, sub] : p.banks) {
          std::array<std::uint8_t, 48> sixteen{};
          std::copy_n(colours.begin() + 48 * bank, 48, sixteen.begin());
          sub_palettes.emplace(sub, sixteen);
        }
      }
      for (std::size_t k = 0; k < palettes.size(); ++k) {
        const std::string name = kind_name + "_palette_" + std::to_string(k);
        stage_text(staged, dir, name + ".gpl",
                   gimp_palette(kind_name + " palette " + std::to_string(k), palettes[k].data(), 256,
                                [](int c) { return "Index " + std::to_string(c); }),
                   options.cleanup);
      }
      if (!sub_palettes.empty()) {
        std::vector<std::uint8_t> all;
        std::vector<int> numbers;
        for (const auto& [sub, sixteen] : sub_palettes) {
          all.insert(all.end(), sixteen.begin(), sixteen.end());
          numbers.push_back(sub);
        }
        stage_text(staged, dir, kind_name + "_sub_palettes.gpl",
                   gimp_palette(kind_name + " sub-palettes", all.data(), static_cast<int>(all.size() / 3), [&](int c) {
                     return "Sub-palette " + std::to_string(numbers[static_cast<std::size_t>(c / 16)]) + " colour " +
                            std::to_string(c % 16);
                   }),
                   options.cleanup);
      }
    }

    std::string sheet_name;
    if (options.sheet) {
      std::vector<SheetFrame> frames;
      for (const PictureRecord& p : pictures) {
        if (!p.sprite || !p.complete) continue;
        const auto h = held.find(p.name);
        if (h != held.end() && p.held_whole) {
          frames.push_back(SheetFrame{stem(p.name), "", p.origin_x, p.origin_y, h->second});
        } else if (!options.png || !p.held_whole) {
          frames.push_back(SheetFrame{stem(p.name), bmp_dir + "/" + p.name, p.origin_x, p.origin_y, nullptr});
        }
      }
      std::vector<Animation> animations;
      for (std::size_t s = 0; s < names.size(); ++s) {
        Animation a{names[s], {}};
        for (std::size_t i : members[s]) a.frames.push_back(stem(pictures[i].name));
        animations.push_back(std::move(a));
      }
      sheet_name = kind_name + "_sheet.png";
      if (write_sheet(frames, animations, options.opaque, dir, sheet_name, kind_name + "_sheet.json", staged,
                      options.cleanup) == 0) {
        sheet_name.clear();
      }
    }

    // The texture pages, from a rendering in memory that follows the pages
    // the parts draw from.
    Json page_list = Json::array();
    if (options.pages && conversion.ok) {
      std::ifstream in(input.path, std::ios::binary);
      const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const Rendering r = render(bytes, input.kind, {}, true);
      if (!r.ok) throw Error("cannot follow the pages of " + input.path + ": " + r.message);
      if (!r.pages.empty()) pages_dir.emplace(Folder::open(dir.file("pages")));
      for (std::size_t i = 0; i < r.pages.size(); ++i) {
        const PageSnapshot& pg = r.pages[i];
        AtomicFile file(*pages_dir, fs::path(page_file_name(i)).filename().string(), options.cleanup);
        write_page_png(pg, file);
        staged.add(std::move(file));
        Json uses = Json::array();
        for (const PageUse& u : pg.uses) {
          uses.push_back(Json{{"picture", stem(r.pictures[static_cast<std::size_t>(u.picture)].name) + ".png"},
                              {"part", u.part},
                              {"source", {{"x", u.src_x}, {"y", u.src_y}, {"w", u.w}, {"h", u.h}}},
                              {"dest", {{"x", u.x}, {"y", u.y}, {"w", u.w}, {"h", u.h}}}});
        }
        page_list.push_back(Json{{"file", page_file_name(i)},
                                 {"page", pg.page_no},
                                 {"bits", pg.four_bit ? 4 : 8},
                                 {"sub_palette", pg.sub_palette},
                                 {"used_by", std::move(uses)}});
      }
    }

    std::optional<FileDigest> digest;
    if (options.json || options.html) digest = digest_file(input.path);
    if (options.html) {
      // The input's gallery page, put in place with its pictures (before
      // the manifest, which comes last).
      InputPage page = make_input_page(gallery_input(input, options, conversion, pictures, files, names, members,
                                                     palette_by_name, *digest, failure));
      stage_text(staged, dir, InputPage::kData, page.data, options.cleanup);
      stage_text(staged, dir, InputPage::kHtml, page.html, options.cleanup);
      report.card = std::move(page.card);
    }
    if (options.json) {
      Json manifest{
          {"input", fs::path(input.path).filename().string()},
          {"input_path", input.path},
          {"input_size", digest->size},
          {"input_sha256", digest->sha256},
          {"kind", kind_name},
          {"family", cel::family_name(cel::family_of(input.kind))},
          {"format", options.png ? "png" : "bmp"},
          {"options", options_json(options)},
          {"complete", conversion.ok},
      };
      if (!conversion.ok) manifest["error"] = failure;
      Json list = Json::array();
      for (std::size_t i = 0; i < pictures.size(); ++i) {
        const PictureRecord& p = pictures[i];
        Json entry{{"file", files[i].empty() ? Json(nullptr) : Json(files[i])},
                   {"bytes", files[i].empty() ? Json(nullptr) : Json(staged.size_of(files[i]))},
                   {"width", p.width},
                   {"height", p.height},
                   {"role", role_of(p, input.kind)},
                   {"sequence", p.sequence >= 0 ? Json(names[static_cast<std::size_t>(p.sequence)]) : Json(nullptr)},
                   {"sprite", p.sprite}};
        if (p.sprite) entry["origin"] = {{"x", p.origin_x}, {"y", p.origin_y}};
        if (options.palette) {
          entry["palette"] = palette_of[i] >= 0 ? Json(kind_name + "_palette_" + std::to_string(palette_of[i]) + ".gpl")
                                                : Json(nullptr);
        }
        if (!p.banks.empty()) {
          Json banks = Json::array();
          for (const auto& [bank, sub] : p.banks) banks.push_back(Json{{"bank", bank}, {"sub_palette", sub}});
          entry["banks"] = std::move(banks);
        }
        if (!p.complete) entry["complete"] = false;
        Json parts = Json::array();
        for (const cel::PartFacts& f : p.parts) parts.push_back(part_json(f));
        entry["parts"] = std::move(parts);
        list.push_back(std::move(entry));
      }
      manifest["pictures"] = std::move(list);
      if (options.palette) {
        Json list_of = Json::array();
        for (std::size_t k = 0; k < palettes.size(); ++k) {
          list_of.push_back(Json{{"file", kind_name + "_palette_" + std::to_string(k) + ".gpl"},
                                 {"colours", hex_colours(palettes[k].data(), 256)}});
        }
        manifest["palettes"] = std::move(list_of);
        Json subs = Json::array();
        for (const auto& [sub, sixteen] : sub_palettes) {
          subs.push_back(Json{{"sub_palette", sub}, {"colours", hex_colours(sixteen.data(), 16)}});
        }
        manifest["sub_palettes"] = std::move(subs);
        if (!sub_palettes.empty()) manifest["sub_palettes_file"] = kind_name + "_sub_palettes.gpl";
      }
      Json sequences = Json::array();
      for (std::size_t s = 0; s < names.size(); ++s) {
        Json frames = Json::array();
        for (std::size_t i : members[s]) {
          if (!files[i].empty()) frames.push_back(files[i]);
        }
        sequences.push_back(Json{{"name", names[s]}, {"of", conversion.sequences[s]}, {"pictures", std::move(frames)}});
      }
      manifest["sequences"] = std::move(sequences);
      if (options.pages) manifest["pages"] = std::move(page_list);
      if (!sheet_name.empty()) manifest["sheet"] = sheet_name;
      manifest["celkit"] = kVersion;
      // Last, so that it is put in place after every file it lists.
      stage_text(staged, dir, kind_name + ".json", manifest.dump(2, ' ', false, Json::error_handler_t::replace) + "\n",
                 options.cleanup);
    }
    staged.commit();
    committed = true;
  } catch (const Error& e) {
    // Nothing of the input was put in place: this is the failure to report.
    failure = e.what();
    report.error_number = e.error_number();
  } catch (const std::bad_alloc&) {
    if (failure.empty()) failure = "insufficient memory.";
  } catch (const std::exception& e) {
    // Anything else (a file system or encoder error in words of its own)
    // fails this input alone; the other jobs go on.
    if (failure.empty()) failure = e.what();
  }
  if (!committed) {
    report.pictures = 0;
    report.card.reset();  // its page was not put in place: the index shows the failure alone
  }
  report.ok = failure.empty();
  report.message = failure;
  return report;
}

}  // namespace kit
