// Truncation and corruption sweep: every family's sample file cut at the
// places where its items begin (and around them, and at regular steps), and
// with bytes changed at those places. Every run must end by itself within two
// seconds (ten in sanitizer builds), exit with 0 or 1, print the progress text and at most one message,
// and leave nothing but numbered pictures of its kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>

#include "format/kinds.hpp"
#include "convert/convert.hpp"
#include "format/ascii.hpp"
#include "samples/sample_files.hpp"
#include "support/harness.hpp"

namespace {

using test::Bytes;

// Where a complete conversion of the file seeks to or starts a block read.
std::set<std::int64_t> item_starts(int kind, const Bytes& file) {
  std::vector<std::int64_t> trace;
  cel::State st;
  st.in_path = "SWEEP.CVT";
  st.in_fp.set_trace(&trace);
  st.out_fp.set_discard(true);
  const std::optional<cel::Fault> fault = cel::convert(st, kind, cel::DataFile::held(file));
  EXPECT_FALSE(fault) << "the sample itself fails: " << fault->what();
  return std::set<std::int64_t>(trace.begin(), trace.end());
}

// The names a conversion of this kind may write.
std::regex picture_names(int kind) {
  const std::string name = cel::kind_names[kind];
  switch (cel::family_of(kind)) {
    case cel::Family::Background: return std::regex(cel::ascii_lower(name) + "\\.bmp");
    case cel::Family::Portraits: return std::regex(cel::ascii_lower(name.substr(2, 5)) + "[0-~][0-9][0-9]\\.bmp");
    case cel::Family::Finale:
    case cel::Family::Ending: return std::regex(cel::ascii_lower(name.substr(2, 1) + name.substr(4, 4)) + "[0-~][0-9][0-9]\\.bmp");
    default: return std::regex(cel::ascii_lower(name.substr(0, 5)) + "[0-~][0-9][0-9]\\.bmp");
  }
}

// The time a run may take: a guard against hangs, not a measure of speed.
// Sanitizer builds run several times slower, so they get more.
#if defined(__SANITIZE_ADDRESS__)
constexpr double kTimeLimit = 10.0;
#else
constexpr double kTimeLimit = 2.0;
#endif

// Checks one run of a damaged file and clears the folder for the next.
void check_run(const test::TempDir& dir, int kind, const std::string& what) {
  const std::string name = cel::kind_names[kind];
  const test::Run run = test::run_celdump_in(dir.path(), {name}, kTimeLimit);
  SCOPED_TRACE(what);
  EXPECT_FALSE(run.timed_out) << "still running after " << kTimeLimit << " s";
  EXPECT_TRUE(run.code == 0 || run.code == 1) << "exit code " << run.code;
  EXPECT_EQ(run.err, "");
  const std::string progress = name + ".CVT:";
  ASSERT_EQ(run.out.compare(0, progress.size(), progress), 0) << run.out;
  const std::string rest = run.out.substr(progress.size());
  if (run.code == 0) {
    EXPECT_EQ(rest, "\n");
  } else {
    const std::regex one_message(
        "(unexpected end of file!|file format error!)\\[" + name + "\\.CVT\\]\n");
    EXPECT_TRUE(std::regex_match(rest, one_message)) << ::testing::PrintToString(rest) << " for " << name;
  }
  const std::regex names = picture_names(kind);
  for (const auto& [file, bytes] : run.written) {
    EXPECT_TRUE(std::regex_match(file, names)) << file;
    std::filesystem::remove(dir.file(file));
  }
}

class Sweep : public ::testing::TestWithParam<int> {};

std::vector<int> layout_sample_kinds() {
  std::vector<int> kinds;
  for (const char* name : cels::kLayoutSamples) kinds.push_back(cel::find_kind(name));
  return kinds;
}

TEST_P(Sweep, CutFilesEndCleanly) {
  const int kind = GetParam();
  const Bytes file = cels::sample_file(kind);
  const auto size = static_cast<std::int64_t>(file.size());
  std::set<std::int64_t> cuts;
  for (std::int64_t p : item_starts(kind, file)) {
    for (std::int64_t d : {-1, 0, 1, 4}) cuts.insert(std::clamp<std::int64_t>(p + d, 0, size - 1));
  }
  for (std::int64_t n = 0; n < 16; ++n) cuts.insert(n);
  for (std::int64_t n = 0; n < size; n += std::max<std::int64_t>(size / 64, 1)) cuts.insert(n);
  cuts.insert(size - 1);
  // At most about 300 cuts, spread over the whole set.
  std::vector<std::int64_t> chosen(cuts.begin(), cuts.end());
  if (chosen.size() > 300) {
    std::vector<std::int64_t> fewer;
    for (std::size_t i = 0; i < chosen.size(); i += chosen.size() / 300 + 1) fewer.push_back(chosen[i]);
    chosen = fewer;
  }
  test::TempDir dir;
  const std::string input = std::string(cel::kind_names[kind]) + ".CVT";
  for (std::int64_t n : chosen) {
    dir.write(input, Bytes(file.begin(), file.begin() + n));
    check_run(dir, kind, "cut at " + std::to_string(n) + " of " + std::to_string(size));
  }
}

TEST_P(Sweep, ChangedBytesEndCleanly) {
  const int kind = GetParam();
  const Bytes file = cels::sample_file(kind);
  std::vector<std::int64_t> places;
  for (std::int64_t p : item_starts(kind, file)) {
    for (std::int64_t d : {0, 1, 2, 3, 8, 9, 12}) {
      if (p + d < static_cast<std::int64_t>(file.size())) places.push_back(p + d);
    }
  }
  // At most 120 places, spread over the list.
  std::vector<std::int64_t> chosen;
  const std::size_t step = std::max<std::size_t>(places.size() / 120, 1);
  for (std::size_t i = 0; i < places.size(); i += step) chosen.push_back(places[i]);
  test::TempDir dir;
  const std::string input = std::string(cel::kind_names[kind]) + ".CVT";
  for (std::int64_t p : chosen) {
    for (int change : {0x00, 0xFF, -0x80}) {
      Bytes damaged = file;
      auto& b = damaged[static_cast<std::size_t>(p)];
      b = change < 0 ? static_cast<std::uint8_t>(b ^ 0x80) : static_cast<std::uint8_t>(change);
      dir.write(input, damaged);
      check_run(dir, kind, "byte " + std::to_string(p) + " changed (" + std::to_string(change) + ")");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Families, Sweep, ::testing::ValuesIn(layout_sample_kinds()),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(cel::kind_names[info.param]);
                         });

}  // namespace
