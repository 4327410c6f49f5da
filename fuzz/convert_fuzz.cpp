// Fuzz target: any bytes as the data file of any kind. The first byte picks
// the kind (modulo the kinds of the target's family, or of all 66), the rest
// is the file. Pictures are composed in memory and dropped, so the run
// touches no file.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "convert/convert.hpp"
#include "format/kinds.hpp"
#include "picture/state.hpp"

namespace {
#ifdef FUZZ_FAMILY
constexpr int kFirstKind = cel::family_entry(cel::Family::FUZZ_FAMILY).first_kind;
constexpr int kKinds = cel::family_entry(cel::Family::FUZZ_FAMILY).count;
#else
constexpr int kFirstKind = cel::kFamilies[0].first_kind;
constexpr int kKinds = cel::kKindCount;
#endif
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const int kind = kFirstKind + data[0] % kKinds;
  cel::State st;
  st.in_path = "FUZZ.CVT";
  st.out_fp.set_discard(true);
  cel::convert(st, kind, cel::DataFile::held(std::vector<std::uint8_t>(data + 1, data + size)));
  return 0;
}
