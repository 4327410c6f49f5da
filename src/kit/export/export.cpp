#include "kit/export/export.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "format/ascii.hpp"
#include "format/kinds.hpp"
#include "kit/io/bmp_file.hpp"
#include "kit/export/picture_writer.hpp"
#include "kit/model/conversion.hpp"
#include "kit/model/manifest.hpp"
#include "kit/io/error.hpp"
#include "kit/io/files.hpp"
#include "kit/export/apng.hpp"
#include "kit/export/pages.hpp"
#include "kit/export/sheet.hpp"
#include "kit/model/trace.hpp"
#include "kit/io/version.hpp"

namespace fs = std::filesystem;

namespace kit {

namespace {

// "plbar000.bmp" -> "plbar000": the name of a picture in the atlas and the gallery.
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

std::vector<std::string> hex_colours(const std::uint8_t* rgb, int count) {
  std::vector<std::string> list;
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

// One input's export, stage by stage: the source, the output folder, the
// pictures, the extras (palettes, sheet, pages, gallery page), the manifest,
// and the commit that puts it all in place. Each stage maps its own
// failures: a stage that cannot go on throws kit::Error with the message
// the user reads; a damaged data file is a failure that lets the stages
// after it put in place what was made before the damage.
class InputExport {
 public:
  InputExport(const InputFile& input, const ExportOptions& options, const std::function<void(std::int64_t)>& on_picture)
      : input_(input), options_(options), on_picture_(on_picture), kind_name_(cel::kind_names[input.kind]) {}

  ExportReport run();

 private:
  bool source_readable();
  void open_output_folder();
  void convert_pictures();
  void take_picture(const PictureRecord& p, const cel::Canvas& canvas);
  void map_conversion_failure();
  void stage_pictures();
  void find_sequences();
  void stage_palettes();
  void stage_sheet();
  void stage_pages();
  void stage_animations();
  void stage_gallery_page();
  void stage_manifest();
  ManifestPicture manifest_picture(std::size_t i) const;
  ManifestOptions manifest_options() const;
  void stage_text(const Folder& folder, const std::string& name, const std::string& text);
  // "D_PLBARO_palette_0.gpl", ...
  std::string palette_file_name(std::size_t k) const { return kind_name_ + "_palette_" + std::to_string(k) + ".gpl"; }

  const InputFile& input_;
  const ExportOptions& options_;
  const std::function<void(std::int64_t)>& on_picture_;
  const std::string kind_name_;
  ExportReport report_;
  std::string failure_;  // the first thing that went wrong

  // The output folder and what is made in it, in the order they go away:
  // the writer and the staged files before the folders they refer to.
  std::optional<Folder> dir_;
  std::optional<ScratchFolder> scratch_;
  std::optional<Folder> pages_dir_;
  std::optional<FileSet> staged_;
  std::unique_ptr<PictureWriter> writer_;

  ConversionResult conversion_;
  std::map<std::string, std::shared_ptr<const HeldFrame>> held_;  // sprite frames for the sheet, by picture name
  std::map<std::string, Palette> palette_by_name_;  // --palette, --html: each picture's colours, by picture name
  std::uint64_t total_bytes_ = 0;  // of the pictures so far, as bitmaps (--max-output)

  std::vector<PictureRecord> pictures_;  // the last record of each name
  std::vector<std::string> files_;       // the file of each of pictures_, "" for none
  std::vector<std::string> sequence_names_;
  std::vector<std::vector<std::size_t>> members_;  // the pictures of each sequence
  std::vector<int> palette_of_;                     // --palette: the palette file of each picture, -1 for none
  std::vector<Palette> palettes_;
  std::map<int, std::array<std::uint8_t, 48>> sub_palettes_;
  std::string sheet_name_;
  std::vector<ManifestPage> pages_;  // --pages: as the manifest lists them
  std::map<std::string, ApngFrame> apng_frames_;  // --apng: the frames of sequences held whole, by picture name
  std::vector<std::string> apng_files_;            // --apng: each sequence's file, "" for none
  GalleryFiles links_;  // --html: the files written beside the pictures, for the input's page
  std::map<std::pair<std::string, int>, int> part_page_;  // picture name and part -> its page in links_.pages
  std::optional<FileDigest> digest_;
  std::optional<SourceFile> source_;  // the data file's bytes, read once
};

ExportReport InputExport::run() {
  if (!source_readable()) return report_;
  bool committed = false;
  try {
    open_output_folder();
    convert_pictures();
    stage_pictures();
    find_sequences();
    stage_palettes();
    stage_sheet();
    stage_pages();
    stage_animations();
    if (options_.json || options_.html) digest_ = source_->digest();
    stage_gallery_page();
    stage_manifest();
    staged_->commit();
    committed = true;
  } catch (const Error& e) {
    // Nothing of the input was put in place: this is the failure to report.
    failure_ = e.what();
    report_.error_number = e.error_number();
  } catch (const std::bad_alloc&) {
    if (failure_.empty()) failure_ = "insufficient memory.";
  } catch (const std::exception& e) {
    // Anything else (a file system or encoder error in words of its own)
    // fails this input alone; the other jobs go on.
    if (failure_.empty()) failure_ = e.what();
  }
  if (!committed) {
    report_.pictures = 0;
    report_.card.reset();  // its page was not put in place: the index shows the failure alone
  }
  report_.ok = failure_.empty();
  report_.message = failure_;
  return report_;
}

// The source: nothing is made for an input that cannot be read.
// It is read once, whole: the pictures, the pages and the digest all come
// from those bytes.
bool InputExport::source_readable() {
  try {
    source_.emplace(input_.bytes ? SourceFile::held(input_.path, *input_.bytes) : SourceFile::read_whole(input_.path));
  } catch (const Error& e) {
    report_.message = e.what();
    report_.error_number = e.error_number();
  } catch (const std::bad_alloc&) {
    report_.message = "insufficient memory.";
  }
  return source_.has_value();
}

// The output folder, locked for this run (the one holding the lock may
// remove what a killed run left), with its scratch folder for the bitmaps
// the converter leaves and the set of files to put in place.
void InputExport::open_output_folder() {
  dir_.emplace(Folder::open(output_folder(options_, input_), options_.sync, options_.cleanup));
  dir_->lock();
  dir_->remove_leftovers();
  scratch_.emplace(*dir_, options_.cleanup);
  staged_.emplace(options_.cleanup, options_.sync);
  writer_ = make_picture_writer(PictureWriterSetup{options_.format, options_.opaque, options_.compact, &*dir_,
                                                   &*scratch_, &*staged_, options_.cleanup, options_.pool});
}

// The pictures: the conversion, each finished picture taken by the writer
// as it comes.
void InputExport::convert_pictures() {
  CanvasSetup setup{scratch_->path(), false, options_.canvas_window, false, {}};
  setup.file_only_when_banded = writer_->takes_from_memory();
  if (options_.max_output > 0) {
    setup.before_picture = [this](std::uint64_t bytes) {
      total_bytes_ += bytes;
      if (total_bytes_ > options_.max_output) {
        throw Error("its pictures would take more than --max-output " + size_text(options_.max_output) +
                    "; nothing of it is written");
      }
    };
  }
  conversion_ = run_conversion(*source_, input_.kind, setup,
                               [this](const PictureRecord& p, const cel::Canvas& canvas) { take_picture(p, canvas); });
  // A picture file that could not be made fails the input before any
  // damage of the data file met after it, as when it stops the conversion.
  writer_->finish_taking();
  map_conversion_failure();
  pictures_ = last_of_each_name(std::move(conversion_.pictures));
}

void InputExport::take_picture(const PictureRecord& p, const cel::Canvas& canvas) {
  if (on_picture_ && p.complete) on_picture_(p.input_at);
  if (options_.palette || options_.html) {
    palette_by_name_[p.name] = palette_of_table(canvas.head() + kColourTableAt);
  }
  if (options_.apng) {
    apng_frames_.erase(p.name);  // a later picture of the same name replaces an earlier one
    if (p.sprite && p.sequence >= 0 && p.complete && canvas.pixels() != nullptr && p.width > 0 && p.height > 0) {
      ApngFrame& f = apng_frames_[p.name];
      f.width = p.width;
      f.height = p.height;
      f.origin_x = p.origin_x;
      f.origin_y = p.origin_y;
      f.pixels.resize(static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height));
      for (int y = 0; y < p.height; ++y) {  // the canvas keeps its rows bottom first
        std::copy_n(canvas.pixels() + static_cast<std::size_t>(p.height - 1 - y) * static_cast<std::size_t>(p.width), p.width,
                    f.pixels.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y) * static_cast<std::size_t>(p.width)));
      }
      std::copy_n(canvas.head() + kColourTableAt, f.colours.size(), f.colours.begin());
    }
  }
  if (!writer_->takes_from_memory()) return;
  held_.erase(p.name);  // a later picture of the same name replaces an earlier one
  if (writer_->take(p, canvas) && options_.sheet && p.sprite && p.complete) {
    held_[p.name] = hold_frame(p.width, p.height, canvas.pixels(), canvas.head() + kColourTableAt,
                               options_.opaque);
  }
}

// A damaged data file is the failure to report, with what was made before
// it kept; a failure of the output leaves every old file as it was.
void InputExport::map_conversion_failure() {
  if (!conversion_.ok) failure_ = conversion_.message;
  if (conversion_.error_number != 0 && !conversion_.error_file.empty()) {
    // A picture file that could not be made: named as the user will look
    // for it (the PNG, not the bitmap it is streamed from), with the reason.
    const std::string base = path_of(conversion_.error_file).filename().string();
    const std::string file = dir_->file(writer_->file_name(base));
    failure_ = io_error(conversion_.error_on_create ? "create" : "write", file, conversion_.error_number).what();
    report_.error_number = conversion_.error_number;
  }
  if (conversion_.output_failed) {
    report_.error_number = conversion_.error_number;
    throw Error(failure_, conversion_.error_number);
  }
  if (conversion_.error_number != 0) {
    // The picture whose file could not be written is not whole on disk.
    const std::string failed_name = path_of(conversion_.error_file).filename().string();
    for (auto it = conversion_.pictures.rbegin(); it != conversion_.pictures.rend(); ++it) {
      if (it->name == failed_name) {
        it->complete = false;
        break;
      }
    }
  }
}

// The picture files, in the order the converter finished them. Picture
// files made whole are counted; one cut short by a failure stays on disk
// but is not.
void InputExport::stage_pictures() {
  files_.assign(pictures_.size(), std::string());
  for (std::size_t i = 0; i < pictures_.size(); ++i) files_[i] = writer_->stage(pictures_[i], conversion_.ok);
  for (std::size_t i = 0; i < pictures_.size(); ++i) {
    if (!files_[i].empty() && pictures_[i].complete) ++report_.pictures;
  }
}

// The frames of each frame list or frame set, in drawing order: the
// pictures on disk that belong to it.
void InputExport::find_sequences() {
  sequence_names_ = sequence_names(conversion_.sequences);
  members_.assign(sequence_names_.size(), {});
  for (std::size_t i = 0; i < pictures_.size(); ++i) {
    if (pictures_[i].sequence >= 0) members_[static_cast<std::size_t>(pictures_[i].sequence)].push_back(i);
  }
}

// --palette: every distinct palette of the pictures as a GIMP palette, and
// the file's sub-palettes that the pictures' banks show.
void InputExport::stage_palettes() {
  palette_of_.assign(pictures_.size(), -1);
  if (!options_.palette) return;
  for (std::size_t i = 0; i < pictures_.size(); ++i) {
    const PictureRecord& p = pictures_[i];
    const auto taken = palette_by_name_.find(p.name);
    if (!p.complete || taken == palette_by_name_.end()) continue;
    const Palette& colours = taken->second;
    auto found = std::find(palettes_.begin(), palettes_.end(), colours);
    palette_of_[i] = static_cast<int>(found - palettes_.begin());
    if (found == palettes_.end()) palettes_.push_back(colours);
    for (const auto& [bank, sub] : p.banks) {
      std::array<std::uint8_t, 48> sixteen{};
      std::copy_n(colours.begin() + 48 * bank, 48, sixteen.begin());
      sub_palettes_.emplace(sub, sixteen);
    }
  }
  for (std::size_t k = 0; k < palettes_.size(); ++k) {
    stage_text(*dir_, palette_file_name(k),
               gimp_palette(kind_name_ + " palette " + std::to_string(k), palettes_[k].data(), 256,
                            [](int c) { return "Index " + std::to_string(c); }));
  }
  if (sub_palettes_.empty()) return;
  std::vector<std::uint8_t> all;
  std::vector<int> numbers;
  for (const auto& [sub, sixteen] : sub_palettes_) {
    all.insert(all.end(), sixteen.begin(), sixteen.end());
    numbers.push_back(sub);
  }
  stage_text(*dir_, kind_name_ + "_sub_palettes.gpl",
             gimp_palette(kind_name_ + " sub-palettes", all.data(), static_cast<int>(all.size() / 3), [&](int c) {
               return "Sub-palette " + std::to_string(numbers[static_cast<std::size_t>(c / 16)]) + " colour " +
                      std::to_string(c % 16);
             }));
}

// --sheet: every sprite frame on one sheet, from memory where it is held,
// else from its bitmap in the scratch folder.
void InputExport::stage_sheet() {
  if (!options_.sheet) return;
  std::vector<SheetFrame> frames;
  for (const PictureRecord& p : pictures_) {
    if (!p.sprite || !p.complete) continue;
    const auto h = held_.find(p.name);
    if (h != held_.end() && p.held_whole) {
      frames.push_back(SheetFrame{stem(p.name), "", p.origin_x, p.origin_y, h->second});
    } else if (writer_->in_scratch(p)) {
      frames.push_back(SheetFrame{stem(p.name), scratch_->path() + "/" + p.name, p.origin_x, p.origin_y, nullptr});
    }
  }
  std::vector<Animation> animations;
  for (std::size_t s = 0; s < sequence_names_.size(); ++s) {
    Animation a{sequence_names_[s], {}};
    for (std::size_t i : members_[s]) a.frames.push_back(stem(pictures_[i].name));
    animations.push_back(std::move(a));
  }
  sheet_name_ = kind_name_ + "_sheet.png";
  SheetSettings settings;
  settings.opaque = options_.opaque;
  settings.compact = options_.compact;
  settings.cores = options_.spare_cores;
  if (write_sheet(frames, animations, settings, *dir_, sheet_name_, kind_name_ + "_sheet.json", *staged_,
                  options_.cleanup) == 0) {
    sheet_name_.clear();
  }
}

// --pages: the texture pages, from a rendering in memory that follows the
// pages the parts draw from.
void InputExport::stage_pages() {
  if (!options_.pages || !conversion_.ok) return;
  const Rendering r = render(source_->bytes(), input_.kind, {}, true);
  if (!r.ok) throw Error("cannot follow the pages of " + input_.path + ": " + r.message);
  if (!r.pages.empty()) pages_dir_.emplace(Folder::open(dir_->file("pages"), options_.sync, options_.cleanup));
  std::map<std::string, int> index_of_name;  // the names are unique (the last of each)
  for (std::size_t k = 0; k < pictures_.size(); ++k) index_of_name[pictures_[k].name] = static_cast<int>(k);
  for (std::size_t i = 0; i < r.pages.size(); ++i) {
    const PageSnapshot& pg = r.pages[i];
    AtomicFile file(*pages_dir_, path_of(page_file_name(i)).filename().string(), options_.cleanup);
    write_page_png(pg, file);
    staged_->add(std::move(file));
    ManifestPage listed{page_file_name(i), pg.page_no, pg.four_bit ? 4 : 8, pg.sub_palette, {}};
    GalleryFiles::Page link{page_file_name(i), pg.page_no, pg.four_bit ? 4 : 8, pg.sub_palette, {}};
    for (const PageUse& u : pg.uses) {
      const std::string& user = r.pictures[static_cast<std::size_t>(u.picture)].name;
      part_page_[{user, u.part}] = static_cast<int>(i);
      const auto k = index_of_name.find(user);
      if (k != index_of_name.end()) link.users.emplace_back(k->second, u.part);
      listed.used_by.push_back(ManifestPageUse{writer_->file_name(r.pictures[static_cast<std::size_t>(u.picture)].name),
                                               u.part, ManifestRect{u.src_x, u.src_y, u.w, u.h},
                                               ManifestRect{u.x, u.y, u.w, u.h}});
    }
    pages_.push_back(std::move(listed));
    links_.pages.push_back(std::move(link));
  }
}

// --apng: each sequence as an animated PNG, NAME_frame_set_0.png, ..., of
// its frames that were made whole (from memory, or from the scratch folder
// for a frame cut into bands), at the gallery player's first rate.
void InputExport::stage_animations() {
  apng_files_.assign(sequence_names_.size(), "");
  if (!options_.apng) return;
  constexpr int kFramesPerSecond = 10;
  for (std::size_t s = 0; s < sequence_names_.size(); ++s) {
    std::vector<ApngFrame> frames;
    for (std::size_t i : members_[s]) {
      const PictureRecord& p = pictures_[i];
      if (!p.sprite || !p.complete || p.width == 0 || p.height == 0) continue;
      const auto held = apng_frames_.find(p.name);
      if (held != apng_frames_.end()) {
        frames.push_back(held->second);
      } else if (writer_->in_scratch(p)) {
        const BmpFile bmp(scratch_->path() + "/" + p.name);
        ApngFrame f;
        f.width = bmp.width();
        f.height = bmp.height();
        f.origin_x = p.origin_x;
        f.origin_y = p.origin_y;
        f.pixels.resize(static_cast<std::size_t>(f.width) * static_cast<std::size_t>(f.height));
        bmp.read_rows(0, f.height, f.pixels.data());
        std::copy_n(bmp.colour_table(), f.colours.size(), f.colours.begin());
        frames.push_back(std::move(f));
      }
    }
    if (frames.empty()) continue;
    const std::vector<std::uint8_t> png = make_apng(frames, options_.opaque, kFramesPerSecond);
    apng_files_[s] = kind_name_ + "_" + sequence_names_[s] + ".png";
    AtomicFile file(*dir_, apng_files_[s], options_.cleanup);
    file.write(png.data(), png.size());
    staged_->add(std::move(file));
  }
  apng_frames_.clear();
}

// --html: the input's gallery page, put in place with its pictures (before
// the manifest, which comes last).
void InputExport::stage_gallery_page() {
  if (!options_.html) return;
  GalleryInput g;
  g.folder = path_of(output_folder(options_, input_)).lexically_relative(path_of(options_.output)).generic_string();
  g.input = input_.path;
  g.kind = kind_name_;
  g.family = cel::family_name(cel::family_of(input_.kind));
  g.size = digest_->size;
  g.sha256 = digest_->sha256;
  g.complete = failure_.empty();
  g.error = failure_;
  // The files written beside the pictures, each linked from the page.
  g.files = std::move(links_);
  if (options_.json) g.files.manifest = kind_name_ + ".json";
  if (!sheet_name_.empty()) {
    g.files.sheet = sheet_name_;
    g.files.atlas = kind_name_ + "_sheet.json";
  }
  for (std::size_t k = 0; k < palettes_.size(); ++k) g.files.palettes.push_back(palette_file_name(k));
  if (!sub_palettes_.empty()) g.files.sub_palettes = kind_name_ + "_sub_palettes.gpl";
  // Its pictures with their files, roles and palettes (the colours each
  // picture was finished with), and the items of its layout in file order.
  for (std::size_t i = 0; i < pictures_.size(); ++i) {
    const PictureRecord& p = pictures_[i];
    GalleryPicture gp;
    gp.record = p;
    gp.file = files_[i];
    gp.name = stem(p.name);
    gp.role = role_of(p, input_.kind);
    const auto colours = palette_by_name_.find(p.name);
    if (colours != palette_by_name_.end()) gp.palette = palette_index(g.palettes, colours->second);
    if (!g.files.pages.empty()) {
      for (std::size_t k = 0; k < p.parts.size(); ++k) {
        const auto on = part_page_.find({p.name, static_cast<int>(k)});
        gp.part_pages.push_back(on != part_page_.end() ? on->second : -1);
      }
    }
    g.pictures.push_back(std::move(gp));
  }
  for (std::size_t s = 0; s < sequence_names_.size(); ++s) {
    GallerySequence seq{sequence_names_[s], {}, apng_files_.empty() ? std::string() : apng_files_[s]};
    for (std::size_t i : members_[s]) seq.frames.push_back(static_cast<int>(i));
    g.sequences.push_back(std::move(seq));
  }
  g.items = conversion_.items;
  std::stable_sort(g.items.begin(), g.items.end(),
                   [](const LayoutItem& a, const LayoutItem& b) { return a.offset < b.offset; });
  InputPage page = make_input_page(g);
  stage_text(*dir_, InputPage::kData, page.data);
  stage_text(*dir_, InputPage::kHtml, page.html);
  report_.card = std::move(page.card);
}

// --json: the manifest, staged last so that it is put in place after every
// file it lists.
void InputExport::stage_manifest() {
  if (!options_.json) return;
  Manifest m;
  m.input = path_of(input_.path).filename().string();
  m.input_path = input_.path;
  m.input_size = digest_->size;
  m.input_sha256 = digest_->sha256;
  m.kind = kind_name_;
  m.family = cel::family_name(cel::family_of(input_.kind));
  m.format = format_name(options_.format);
  m.options = manifest_options();
  m.complete = conversion_.ok;
  if (!conversion_.ok) m.error = failure_;
  for (std::size_t i = 0; i < pictures_.size(); ++i) m.pictures.push_back(manifest_picture(i));
  for (std::size_t k = 0; k < palettes_.size(); ++k) {
    m.palettes.push_back(ManifestPalette{palette_file_name(k), hex_colours(palettes_[k].data(), 256)});
  }
  for (const auto& [sub, sixteen] : sub_palettes_) {
    m.sub_palettes.push_back(ManifestSubPalette{sub, hex_colours(sixteen.data(), 16)});
  }
  if (!sub_palettes_.empty()) m.sub_palettes_file = kind_name_ + "_sub_palettes.gpl";
  for (std::size_t s = 0; s < sequence_names_.size(); ++s) {
    ManifestSequence seq{sequence_names_[s], conversion_.sequences[s], {}};
    for (std::size_t i : members_[s]) {
      if (!files_[i].empty()) seq.pictures.push_back(files_[i]);
    }
    m.sequences.push_back(std::move(seq));
  }
  m.pages = std::move(pages_);
  if (!sheet_name_.empty()) m.sheet = sheet_name_;
  m.celkit = kVersion;
  stage_text(*dir_, kind_name_ + ".json", manifest_text(m));
}

ManifestOptions InputExport::manifest_options() const {
  return ManifestOptions{format_name(options_.format), options_.opaque,  options_.sheet,
                         options_.palette,             options_.compact, options_.pages};
}

ManifestPicture InputExport::manifest_picture(std::size_t i) const {
  const PictureRecord& p = pictures_[i];
  ManifestPicture entry;
  if (!files_[i].empty()) {
    entry.file = files_[i];
    entry.bytes = staged_->size_of(files_[i]);
  }
  entry.width = p.width;
  entry.height = p.height;
  entry.role = role_of(p, input_.kind);
  if (p.sequence >= 0) entry.sequence = sequence_names_[static_cast<std::size_t>(p.sequence)];
  entry.sprite = p.sprite;
  if (p.sprite) entry.origin = std::pair{p.origin_x, p.origin_y};
  if (palette_of_[i] >= 0) entry.palette = palette_file_name(static_cast<std::size_t>(palette_of_[i]));
  entry.banks = p.banks;
  entry.complete = p.complete;
  entry.parts = p.parts;
  return entry;
}

// The text as a temporary in `folder`, to be put in place with the rest.
void InputExport::stage_text(const Folder& folder, const std::string& name, const std::string& text) {
  AtomicFile file(folder, name, options_.cleanup);
  file.write(text.data(), text.size());
  staged_->add(std::move(file));
}

}  // namespace

std::string output_folder(const ExportOptions& options, const InputFile& input) {
  fs::path dir = path_of(options.output);
  if (!input.subfolder.empty()) dir /= path_of(input.subfolder);
  return (dir / cel::ascii_lower(cel::kind_names[input.kind])).string();
}

ExportReport export_input(const InputFile& input, const ExportOptions& options,
                          const std::function<void(std::int64_t input_at)>& on_picture) {
  return InputExport(input, options, on_picture).run();
}

}  // namespace kit
