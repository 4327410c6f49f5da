/*
 * Runs the ordinary export on bytes held in memory: they are wrapped as an input, the settings
 * recorded in the preview are copied into the export's options, and the outcome becomes a line on
 * standard error and an exit code.
 */
#include "kit/app/preview.hpp"

#include <memory>
#include <utility>

#include "format/shown.hpp"
#include "kit/export/export.hpp"

namespace kit {

int export_preview(const ImportOptions& options, ImportPreview preview, const Console& console, CleanupList* cleanup) {
  InputFile input;
  input.path = options.data;  // names the new bytes in the manifest, as the file they would replace
  input.kind = preview.kind;
  // The bytes are moved, not copied, so preview.bytes must not be read after this; preview.options
  // stays intact for the settings below.
  input.bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(preview.bytes));
  ExportOptions ex;
  ex.output = options.preview;
  ex.format = picture_format(preview.options.format);
  ex.opaque = preview.options.opaque;
  ex.sheet = preview.options.sheet;
  ex.palette = preview.options.palette;
  ex.compact = preview.options.compact;
  ex.pages = preview.options.pages;
  ex.json = true;
  ex.max_output = 4ull << 30;  // export's default bound
  ex.cleanup = cleanup;
  const ExportReport report = export_input(input, ex);
  if (!report.ok) {
    console.err << "celkit: the preview failed: " << cel::shown(report.message) << "\n";
    return 1;
  }
  console.err << "celkit: the new file's pictures are in " << cel::shown(output_folder(ex, input)) << "\n";
  return 0;
}

}  // namespace kit
