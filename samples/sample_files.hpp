// Synthetic sample data files, one per kind name, made with the input builder.
#pragma once

#include "builder/layouts.hpp"

namespace cels {

// The complete data file of a kind (any kind index of the table).
celb::Bytes sample_file(int kind);

// One kind of each family, and the second layout of the ending family: the
// files that tests and fuzz seeds take when one per layout is enough.
inline constexpr const char* kLayoutSamples[] = {"D_PLOLE",  "D_MORNIN", "D_OPTION", "D_SELCOM",
                                                 "D_FINBAR", "Z_BACK01", "D_ENDBAR", "D_ENDJOB"};

}  // namespace cels
