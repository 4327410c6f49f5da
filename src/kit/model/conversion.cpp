#include "kit/model/conversion.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "convert/convert.hpp"
#include "format/kinds.hpp"
#include "kit/io/error.hpp"
#include "kit/model/damage.hpp"
#include "kit/model/inputs.hpp"

namespace kit {

namespace {

// Collects what the watcher says about the picture being drawn; the canvas
// observer hands the collection over when the picture is finished.
class Recorder : public cel::PictureWatcher {
 public:
  Recorder(std::vector<LayoutItem>& items, std::vector<std::string>& sequences)
      : items_(items), sequences_(sequences) {}
  void item(const char* what, std::int64_t offset, std::int64_t size) override {
    if (size > 0) covered_ += size;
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

  PictureRecord take(const cel::Canvas& canvas) {
    PictureRecord r = std::move(current_);
    current_ = PictureRecord{};
    r.name = canvas.name();
    r.width = canvas.width();
    r.height = canvas.height();
    if (r.sprite && !sequences_.empty()) r.sequence = static_cast<int>(sequences_.size()) - 1;
    return r;
  }

 private:
  PictureRecord current_;
  std::vector<LayoutItem>& items_;
  std::vector<std::string>& sequences_;

 public:
  // The bytes of the items met so far: how much of the file the conversion
  // has been through, wherever its items lie (a portrait file's palette
  // lies at its end but is read first).
  std::int64_t covered() const { return covered_; }

 private:
  std::int64_t covered_ = 0;
};

}  // namespace

ConversionResult run_conversion(const SourceFile& source, int kind, const CanvasSetup& setup,
                                const PictureCallback& on_picture) {
  ConversionResult result;
  Recorder recorder(result.items, result.sequences);
  cel::State st;
  st.in_path = std::string(cel::kind_names[kind]) + ".CVT";
  st.watcher = &recorder;
  st.numbers = cel::PictureNumbers::FourDigits;  // celkit's names, the same on every system
  st.out_fp.set_folder(setup.folder);
  st.out_fp.set_discard(setup.discard);
  st.out_fp.set_file_only_when_banded(setup.file_only_when_banded);
  if (setup.window) st.out_fp.set_window(setup.window);
  st.out_fp.set_observer([&](const cel::Canvas& canvas) {
    result.pictures.push_back(recorder.take(canvas));
    result.pictures.back().input_at = std::min(recorder.covered(), st.in_fp.size());
    result.pictures.back().held_whole = canvas.pixels() != nullptr;
    if (on_picture) on_picture(result.pictures.back(), canvas);
  });

  // The picture being drawn when a fault stops the conversion is recorded
  // as cut short, as far as it got.
  cel::ConvertHooks hooks;
  std::int64_t file_size = -1;  // as the reader found it when the fault came
  hooks.failing = [&](const cel::Fault& fault) {
    if (st.in_fp.is_open()) file_size = st.in_fp.size();
    if (st.out_fp.error_number() != 0) {
      result.error_number = st.out_fp.error_number();
      const std::string& folder = st.out_fp.folder();
      result.error_file = folder.empty() ? st.out_fp.name() : folder + "/" + st.out_fp.name();
      result.error_on_create = fault.kind() == cel::FaultKind::Create;
    }
    if (st.out_fp.is_open() && st.out_fp.begun()) {
      result.pictures.push_back(recorder.take(st.out_fp));
      result.pictures.back().complete = false;
      result.pictures.back().held_whole = st.out_fp.pixels() != nullptr;
      if (on_picture) {
        try {
          on_picture(result.pictures.back(), st.out_fp);
        } catch (...) {
          // The conversion's own failure is the one reported.
        }
      }
    }
  };
  if (setup.before_picture) st.out_fp.set_before_begin(setup.before_picture);
  try {
    result.fault = cel::convert(st, kind, cel::DataFile::held(source.bytes()), hooks);
  } catch (const Error& e) {
    // Refused by the caller's check, or its picture callback could not
    // write: a failure of the output, in celkit's words already.
    st.out_fp.close_quietly();
    result.message = e.what();
    result.output_failed = true;
    result.error_number = e.error_number();
    return result;
  }
  result.ok = !result.fault;
  if (result.error_number != 0) result.output_failed = true;
  if (result.fault && result.fault->kind() == cel::FaultKind::Open) {
    result.message = "cannot be read";  // the bytes in memory always open
  } else if (result.fault) {
    if (file_size < 0) file_size = static_cast<std::int64_t>(source.size());
    result.message = fault_words(*result.fault, file_size, result.items);
  }
  return result;
}

}  // namespace kit
