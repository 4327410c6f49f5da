// PNG output through libpng. Rows go straight to the encoder, which keeps
// only its compression window, so memory does not grow with the picture.
// Indexed pictures are written without row filters (filters rarely pay on
// palette data); RGBA sheets use libpng's adaptive filtering.
#include "kit/io/png_file.hpp"

#include <cerrno>
#include <csetjmp>
#include <cstring>

#include "kit/io/error.hpp"
#include "kit/io/files.hpp"

namespace kit {

void PngFile::on_error(png_structp png, png_const_charp message) {
  auto* self = static_cast<PngFile*>(png_get_error_ptr(png));
  std::snprintf(self->message_, sizeof self->message_, "%s", message ? message : "PNG error");
  png_longjmp(png, 1);
}

void PngFile::on_warning(png_structp, png_const_charp) {}

// libpng's own writer reports a short write as "Write Error"; this one keeps
// the system's reason, so the failure reads as every other write failure.
void PngFile::on_write(png_structp png, png_bytep data, png_size_t length) {
  auto* self = static_cast<PngFile*>(png_get_io_ptr(png));
  if (std::fwrite(data, 1, length, self->fp_) == length) return;
  self->error_number_ = errno != 0 ? errno : EIO;
  std::snprintf(self->message_, sizeof self->message_, "%s", std::strerror(self->error_number_));
  png_longjmp(png, 1);
}

void PngFile::on_flush(png_structp png) {
  auto* self = static_cast<PngFile*>(png_get_io_ptr(png));
  std::fflush(self->fp_);
}

PngFile::PngFile(AtomicFile& file, const PngShape& shape) : file_(file), path_(file.path()) {
  const std::string& path = path_;
  if (shape.width < 1 || shape.height < 1) throw Error("cannot write " + path + ": the picture has no pixels");
  if (!shape.rgba && shape.colour_table == nullptr) throw Error("cannot write " + path + ": no colour table");
  fp_ = file.stream();
  png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, this, &PngFile::on_error, &PngFile::on_warning);
  if (png_ != nullptr) info_ = png_create_info_struct(png_);
  if (png_ == nullptr || info_ == nullptr) {
    std::snprintf(message_, sizeof message_, "out of memory");
    raise("cannot write");
  }
  rows_left_ = shape.height;
  if (!start(shape)) raise("cannot write");
}

PngFile::~PngFile() {
  if (png_ != nullptr) png_destroy_write_struct(&png_, info_ ? &info_ : nullptr);
}

void PngFile::raise(const char* what) {
  if (png_ != nullptr) png_destroy_write_struct(&png_, info_ ? &info_ : nullptr);
  png_ = nullptr;
  info_ = nullptr;
  fp_ = nullptr;
  // The temporary goes with its AtomicFile.
  throw Error(std::string(what) + " " + path_ + ": " + message_, error_number_);
}

bool PngFile::start(const PngShape& shape) {
  png_color palette[256];
  png_byte transparent[1] = {0};
  if (!shape.rgba) {
    for (int i = 0; i < 256; ++i) {
      palette[i].red = shape.colour_table[4 * i + 2];
      palette[i].green = shape.colour_table[4 * i + 1];
      palette[i].blue = shape.colour_table[4 * i];
    }
  }
  if (setjmp(png_jmpbuf(png_))) return false;
  png_set_write_fn(png_, this, &PngFile::on_write, &PngFile::on_flush);
  png_set_IHDR(png_, info_, static_cast<png_uint_32>(shape.width), static_cast<png_uint_32>(shape.height),
               shape.rgba ? 8 : shape.bits,
               shape.rgba ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!shape.rgba) {
    png_set_PLTE(png_, info_, palette, shape.entries);
    if (shape.transparent0) png_set_tRNS(png_, info_, transparent, 1, nullptr);
    png_set_filter(png_, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  }
  png_write_info(png_, info_);
  if (!shape.rgba && shape.bits < 8) png_set_packing(png_);
  return true;
}

bool PngFile::put_row(const std::uint8_t* row) {
  if (setjmp(png_jmpbuf(png_))) return false;
  png_write_row(png_, row);
  return true;
}

bool PngFile::end() {
  if (setjmp(png_jmpbuf(png_))) return false;
  png_write_end(png_, info_);
  return true;
}

void PngFile::write_row(const std::uint8_t* row) {
  if (png_ == nullptr || rows_left_ <= 0) throw Error("cannot write " + path_ + ": more rows than the picture has");
  if (!put_row(row)) raise("cannot write");
  --rows_left_;
}

void PngFile::finish() {
  if (png_ == nullptr || rows_left_ != 0) throw Error("cannot write " + path_ + ": rows missing");
  if (!end()) raise("cannot write");
  png_destroy_write_struct(&png_, &info_);
  png_ = nullptr;
  info_ = nullptr;
  fp_ = nullptr;
  file_.finish();
  finished_ = true;
}

}  // namespace kit
