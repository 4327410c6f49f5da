// The picture files of an export: one writer per format, chosen once from
// the options, and the one place where export names a picture's file (by
// picture_file of kit/model/manifest.hpp, which import reverses).
//
//   PNG  a picture held whole goes from the canvas to the encoder and to a
//        temporary file as soon as it is finished, on this thread or, with
//        a pool, copied and handed to whichever thread of the run is free
//        (work_pool.hpp); a picture cut into bands
//        is left by the converter as a bitmap in the scratch folder and
//        streamed to its PNG once the conversion is over.
//   BMP  every picture is made by the converter in the scratch folder, as
//        celdump makes it, and moved into place with the rest.
//
// A new format is one more class here and its value of PictureFormat.
#pragma once

#include <memory>
#include <string>

#include "kit/model/conversion.hpp"

namespace kit {

class CleanupList;
class FileSet;
class Folder;
class ScratchFolder;
class WorkPool;

enum class PictureFormat { Png, Bmp };

// "png", "bmp": as the command line and the manifest spell the format.
const char* format_name(PictureFormat format);
// The format of that name (one of format_name's).
PictureFormat picture_format(const std::string& name);

class PictureWriter {
 public:
  virtual ~PictureWriter() = default;

  // The file of the picture the converter names `picture` ("plbar000.bmp"):
  // "plbar000.png" for PNG, the name itself for BMP.
  virtual std::string file_name(const std::string& picture) const = 0;
  // Whether the converter leaves the picture's bitmap in the scratch folder.
  virtual bool in_scratch(const PictureRecord& picture) const = 0;
  // Whether the converter makes a file only for pictures cut into bands.
  virtual bool takes_from_memory() const = 0;

  // A finished picture (or the one cut short) still on the canvas. Returns
  // whether its file is made from the canvas (now, or by the pool from a
  // copy). Throws, to stop the conversion early, once the file of a
  // picture taken before could not be made.
  virtual bool take(const PictureRecord& picture, const cel::Canvas& canvas) = 0;
  // After the conversion, before stage(): waits for the files of the
  // pictures taken and adds them, in the order taken, to the files to put
  // in place. Throws what failed the first of them that could not be made
  // (a picture cut short by a damaged data file is left without a file
  // instead, as when it is made on this thread).
  virtual void finish_taking() = 0;
  // After the conversion: the picture's file added to the files to put in
  // place. Returns its file name, or "" when it has none.
  virtual std::string stage(const PictureRecord& picture, bool conversion_ok) = 0;
};

struct PictureWriterSetup {
  PictureFormat format = PictureFormat::Png;
  bool opaque = false;   // no transparent colour
  bool compact = false;  // PNG: the smallest lossless form
  const Folder* folder = nullptr;          // the output folder
  const ScratchFolder* scratch = nullptr;  // where the converter leaves bitmaps
  FileSet* staged = nullptr;               // the input's files, put in place together
  CleanupList* cleanup = nullptr;
  WorkPool* pool = nullptr;  // where finished pictures are encoded; null: on the converting thread
};

std::unique_ptr<PictureWriter> make_picture_writer(const PictureWriterSetup& setup);

}  // namespace kit
