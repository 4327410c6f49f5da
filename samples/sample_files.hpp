// Synthetic sample data files, one per kind name, made with the input builder.
#pragma once

#include "builder/layouts.hpp"

namespace cels {

// The complete data file of a kind (0..65).
celb::Bytes sample_file(int kind);

}  // namespace cels
