// `celkit import --preview DIR`: the new data file, checked by the importer
// and held in memory, exported into DIR as `celkit export --json` would
// export it with the options the export folder was written with (format,
// --opaque, --sheet, --palette, --compact, --pages, as its manifest records
// them), so that `celkit compare ORIGINAL DIR` shows what the import would
// change. The import writes no data file; the export follows export's file
// rules (temporaries renamed into place together, synced).
#pragma once

#include "kit/app/cli.hpp"
#include "kit/import/import.hpp"

namespace kit {

class CleanupList;

// Returns the exit code: 0 written, 1 the export failed (its reason told).
int export_preview(const ImportOptions& options, ImportPreview preview, const Console& console, CleanupList* cleanup);

}  // namespace kit
