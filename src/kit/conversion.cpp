/*
 * Runs a converter over one data file and gathers what it draws into a ConversionResult. While
 * cel::dispatch works, a Recorder takes the watcher calls about the current picture; when the
 * canvas reports that picture finished, the observer turns those notes into a PictureRecord and
 * passes it to the caller's callback together with the canvas. A cel::Failure or a lack of memory
 * comes back as result.message with ok left false, and a picture begun but not finished is still
 * recorded, marked incomplete.
 */
#include "kit/conversion.hpp"

#include <new>

#include "format/kinds.hpp"
#include "driver/run.hpp"
#include "kit/inputs.hpp"
#include "picture/error.hpp"

namespace kit {

namespace {

// Collects what the watcher says about the picture being drawn; the canvas
// observer hands the collection over when the picture is finished.
class Recorder : public cel::PictureWatcher {
 public:
  Recorder(std::vector<LayoutItem>& items, std::vector<std::string>& sequences)
      : items_(items), sequences_(sequences) {}
  void item(const char* what, std::int64_t offset, std::int64_t size) override {
    items_.push_back(LayoutItem{what, offset, size});
  }
  void origin(int x, int y) override {
    current_.sprite = true;
    current_.origin_x = x;
    current_.origin_y = y;
  }
  void part(const cel::PartFacts& facts) override { current_.parts.push_back(facts); }
  void bank(int bank, int sub_palette) override { current_.banks.emplace_back(bank, sub_palette); }
  void sequence(const char* what) override { sequences_.emplace_back(what); }
  void page_layout(bool columns) override { current_.layout = columns ? Layout::PageColumns : Layout::ScreenPages; }

  // Hands over the notes and starts empty ones, so that parts, banks and a sprite origin of one
  // picture cannot leak into the next. Name and size come from the canvas, which must still hold
  // the picture at this point.
  PictureRecord take(const cel::Canvas& canvas) {
    PictureRecord r = std::move(current_);
    current_ = PictureRecord{};
    r.name = canvas.name();
    r.width = canvas.width();
    r.height = canvas.height();
    // A sprite belongs to the sequence announced last: after two sequence calls the index is 1. A
    // sprite drawn before any announcement keeps the record's default.
    if (r.sprite && !sequences_.empty()) r.sequence = static_cast<int>(sequences_.size()) - 1;
    return r;
  }

 private:
  PictureRecord current_;
  std::vector<LayoutItem>& items_;
  std::vector<std::string>& sequences_;
};

}  // namespace

std::string lower(const std::string& s) {
  std::string out = s;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

// Looks the kind up by the upper-cased name up to the first dot, so d_plbaro.cvt and
// D_PLBARO.old.cvt both ask for D_PLBARO.
int kind_of_file_name(const std::string& file_name) {
  std::string name;
  for (char c : file_name) {
    if (c == '.') break;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    name.push_back(c);
  }
  return cel::find_kind(name.c_str());
}

ConversionResult run_conversion(const std::string& path, int kind, const CanvasSetup& setup,
                                const PictureCallback& on_picture) {
  ConversionResult result;
  Recorder recorder(result.items, result.sequences);
  cel::State st;
  st.in_path = std::string(cel::kind_names[kind]) + ".CVT";
  st.watcher = &recorder;
  st.canvas.set_folder(setup.folder);
  st.canvas.set_discard(setup.discard);
  st.canvas.set_file_only_when_banded(setup.file_only_when_banded);
  if (setup.window) st.canvas.set_window(setup.window);
  st.canvas.set_observer([&](const cel::Canvas& canvas) {
    result.pictures.push_back(recorder.take(canvas));
    result.pictures.back().input_at = st.input.tell();
    result.pictures.back().held_whole = canvas.pixels() != nullptr;
    if (on_picture) on_picture(result.pictures.back(), canvas);
  });

  // Called from the catch blocks while the canvas still has the failed picture, its name and its
  // error number; closing it comes last for that reason.
  auto keep_partial = [&] {
    if (st.canvas.error_number() != 0) {
      result.error_number = st.canvas.error_number();
      const std::string& folder = st.canvas.folder();
      result.error_file = folder.empty() ? st.canvas.name() : folder + "/" + st.canvas.name();
      // Reads the failure text, so result.message has to be set before this runs. After a lack of
      // memory the text is still empty here and the flag is false.
      result.error_on_create = result.message.rfind("file create error!", 0) == 0;
    }
    if (st.canvas.is_open() && st.canvas.begun()) {
      result.pictures.push_back(recorder.take(st.canvas));
      result.pictures.back().complete = false;
      result.pictures.back().held_whole = st.canvas.pixels() != nullptr;
      if (on_picture) {
        try {
          on_picture(result.pictures.back(), st.canvas);
        } catch (...) {
          // The conversion's own failure is the one reported.
        }
      }
    }
    st.canvas.close_quietly();
  };
  try {
    if (!st.input.open(path)) {
      // In the system's words, as every other file that cannot be read.
      const std::string reason = unreadable_reason(path);
      result.message = (reason.empty() ? std::string("cannot be read") : reason) + "\n";
      return result;
    }
    if (!st.allocate_pages()) cel::fail("insufficient memory.\n");
    cel::dispatch(st, static_cast<std::int16_t>(kind));
    st.input.close();
    st.release_pages();
    result.ok = true;
  } catch (const cel::Failure& f) {
    result.message = f.what();
    keep_partial();
  } catch (const std::bad_alloc&) {
    keep_partial();
    result.message = "insufficient memory.\n";
  }
  return result;
}

}  // namespace kit
