// Fuzz target: any bytes as the data file of any kind. The first byte picks
// the kind (modulo 66), the rest is the file. Pictures are composed in
// memory and dropped, so the run touches no file.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "driver/kinds.hpp"
#include "driver/run.hpp"
#include "picture/error.hpp"
#include "picture/state.hpp"

#ifndef FUZZ_KIND_FIRST
#define FUZZ_KIND_FIRST 0
#define FUZZ_KIND_COUNT cel::kKindCount
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const int kind = FUZZ_KIND_FIRST + data[0] % FUZZ_KIND_COUNT;
  cel::State st;
  st.in_path = "FUZZ.CVT";
  st.in_fp.open_memory(std::vector<std::uint8_t>(data + 1, data + size));
  st.out_fp.set_discard(true);
  if (!st.allocate_pages()) return 0;
  try {
    cel::dispatch(st, static_cast<std::int16_t>(kind));
  } catch (const cel::Failure&) {
  }
  return 0;
}
