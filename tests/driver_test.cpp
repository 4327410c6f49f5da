// The command line: argument cutting, upper-casing, lookup, messages, exit codes.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "format/kinds.hpp"
#include "support/harness.hpp"

namespace {

using test::Bytes;

// A complete background file: the smallest kind whose conversion succeeds
// with plain bytes.
Bytes background_file() { return Bytes(82464, 0); }

struct ArgCase {
  const char* label;
  std::vector<std::string> args;
  std::vector<std::string> present;  // input files in the folder
  std::string out;
  int code;
};

// Shown in the test's listing as its label: the default would print the
// object's bytes, which change from build to build.
void PrintTo(const ArgCase& c, std::ostream* os) { *os << c.label; }

class ArgumentTest : public ::testing::TestWithParam<ArgCase> {};

TEST_P(ArgumentTest, PrintsExactTextAndExitCode) {
  const ArgCase& c = GetParam();
  std::map<std::string, Bytes> inputs;
  for (const auto& name : c.present) inputs[name] = background_file();
  const test::Run run = test::run_celdump(c.args, inputs);
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.code, c.code);
  EXPECT_EQ(run.err, "");
}

const std::string kLong(300, 'A');

INSTANTIATE_TEST_SUITE_P(
    Cases, ArgumentTest,
    ::testing::Values(
        ArgCase{"no_argument", {}, {}, "celdump file[.CVT]\n", 1},
        ArgCase{"lower_case", {"z_back01"}, {"Z_BACK01.CVT"}, "Z_BACK01.CVT:\n", 0},
        ArgCase{"extension", {"Z_BACK01.XYZ"}, {"Z_BACK01.CVT"}, "Z_BACK01.CVT:\n", 0},
        ArgCase{"bare_dot", {"Z_BACK01."}, {"Z_BACK01.CVT"}, "Z_BACK01.CVT:\n", 0},
        ArgCase{"two_extensions", {"Z_BACK01.CVT.OLD"}, {"Z_BACK01.CVT"}, "Z_BACK01.CVT:\n", 0},
        ArgCase{"second_argument_ignored", {"z_back14", "D_PLBARO"}, {"Z_BACK14.CVT"}, "Z_BACK14.CVT:\n", 0},
        ArgCase{"prefix_of_a_name", {"D_PLBAR"}, {}, "file cannot convert![D_PLBAR]\n", 1},
        ArgCase{"trailing_space", {"D_PLBARO "}, {}, "file cannot convert![D_PLBARO ]\n", 1},
        ArgCase{"empty", {""}, {}, "file cannot convert![]\n", 1},
        ArgCase{"leading_dot", {".\\D_PLBARO"}, {}, "file cannot convert![]\n", 1},
        ArgCase{"folder_prefix", {"data/d_plbaro"}, {}, "file cannot convert![DATA/D_PLBARO]\n", 1},
        ArgCase{"high_bytes_kept", {"d_pl\xe9\xff"}, {}, "file cannot convert![D_PL\xe9\xff]\n", 1},
        ArgCase{"very_long", {kLong + ".cvt"}, {}, "file cannot convert![" + kLong + "]\n", 1},
        ArgCase{"missing_file", {"d_plbaro"}, {}, "file open error![D_PLBARO.CVT]\n", 1},
        ArgCase{"lower_case_file_is_not_tried", {"z_back01"}, {"z_back01.cvt"}, "file open error![Z_BACK01.CVT]\n", 1}),
    [](const ::testing::TestParamInfo<ArgCase>& info) { return std::string(info.param.label); });

TEST(KindTable, NamesSelectTheirFamilies) {
  struct {
    const char* name;
    int kind;
    cel::Family family;
  } cases[] = {
      {"D_PLBARO", 0, cel::Family::Portraits},  {"D_INJOBE", 25, cel::Family::Portraits},
      {"D_MORNIN", 26, cel::Family::Morning},   {"D_OPTION", 27, cel::Family::Option},
      {"D_SELCOM", 28, cel::Family::CommandMenu}, {"D_FINBAR", 29, cel::Family::Finale},
      {"D_FINEVR", 39, cel::Family::Finale},    {"Z_BACK01", 40, cel::Family::Background},
      {"Z_BACK14", 53, cel::Family::Background}, {"D_ENDBAR", 54, cel::Family::Ending},
      {"D_ENDJOB", 65, cel::Family::Ending},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cel::find_kind(c.name), c.kind) << c.name;
    EXPECT_EQ(cel::family_of(c.kind), c.family) << c.name;
  }
  EXPECT_EQ(cel::find_kind("d_plbaro"), -1);
  EXPECT_EQ(cel::portrait_offsets[0].portrait_palette_offset, 63800u);
  EXPECT_EQ(cel::portrait_offsets[22].portrait_cells_offset, 123592u);
  EXPECT_EQ(cel::portrait_offsets[25].portrait_cells_offset, 89972u);
}

TEST(Driver, ProgressTextComesBeforeAFailureMessage) {
  // A background file too short for its pages: the message continues the progress line.
  const test::Run run = test::run_celdump({"Z_BACK03"}, {{"Z_BACK03.CVT", Bytes(1000, 0)}});
  EXPECT_EQ(run.out, "Z_BACK03.CVT:unexpected end of file![Z_BACK03.CVT]\n");
  EXPECT_EQ(run.code, 1);
  EXPECT_TRUE(run.written.empty());
}

TEST(Driver, UnwritableOutputIsACreateError) {
  // A folder in the way of the picture's name.
  test::TempDir dir;
  dir.write("Z_BACK02.CVT", background_file());
  ASSERT_EQ(::mkdir(dir.file("z_back02.bmp").c_str(), 0755), 0);
  const test::Run run = test::run_celdump_in(dir.path(), {"z_back02"});
  EXPECT_EQ(run.out, "Z_BACK02.CVT:file create error![z_back02.bmp]\n");
  EXPECT_EQ(run.code, 1);
}

TEST(Driver, LinkToADeviceAtThePictureNameIsACreateError) {
  // Not written through: the link is refused like any name that is no regular file.
  const test::Run run =
      test::run_celdump({"z_back05"}, {{"Z_BACK05.CVT", background_file()}}, {{"z_back05.bmp", "/dev/full"}});
  EXPECT_EQ(run.out, "Z_BACK05.CVT:file create error![z_back05.bmp]\n");
  EXPECT_EQ(run.code, 1);
}

TEST(Driver, FileSizeLimitIsAWriteError) {
  // The picture is 77878 bytes; the limit cuts it, and the process is not
  // ended by SIGXFSZ.
  test::TempDir dir;
  dir.write("Z_BACK05.CVT", background_file());
  test::RunOptions limited;
  limited.limits = {{RLIMIT_FSIZE, 50000}};
  const test::Run run = test::run_program(test::celdump_binary(), dir.path(), {"z_back05"}, limited);
  EXPECT_EQ(run.out, "Z_BACK05.CVT:file write error!\n");
  EXPECT_EQ(run.code, 1);
}

}  // namespace
