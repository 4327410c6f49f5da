// Test support for celkit: running a command (in this process, or the real
// program in a folder), the sample files, reading a manifest, listing a tree.
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "builder/layouts.hpp"
#include "format/kinds.hpp"
#include "kit/io/png_read.hpp"
#include "support/harness.hpp"

namespace test {

// What a command printed and its exit code.
struct Kit {
  int code = -1;
  std::string out;
  std::string err;
};

// `celkit ARGS...` run inside the test process, through the program's own
// entry, with its standard streams captured; `terminal` and `columns` say
// what the error stream is taken to be.
Kit run_kit(std::vector<std::string> args, bool terminal = false, std::function<int()> columns = {});
// The real executable, in `dir`.
Kit run_celkit_binary(const std::string& dir, const std::vector<std::string>& args);
std::string celkit_binary();

// "D_PLBARO.CVT"
std::string file_name(int kind);
// "d_plbaro": the folder export makes for an input of the kind.
std::string folder_of(int kind);
// The sample file of a kind, made once per test program (making them all
// takes a while in a sanitizer build).
const Bytes& sample(int kind);
// The samples of the kinds into `dir`, each under its own name.
void write_samples(const TempDir& dir, const std::vector<int>& kinds);
// Every kind, in the order of the list.
std::vector<int> all_kinds();

inline constexpr int kPlbaro = cel::find_kind("D_PLBARO");
inline constexpr int kInbaro = cel::find_kind("D_INBARO");
inline constexpr int kMorning = cel::find_kind("D_MORNIN");
inline constexpr int kOption = cel::find_kind("D_OPTION");
inline constexpr int kSelcom = cel::find_kind("D_SELCOM");
inline constexpr int kFinale = cel::find_kind("D_FINBAR");
inline constexpr int kBack01 = cel::find_kind("Z_BACK01");
inline constexpr int kBack02 = cel::find_kind("Z_BACK02");
inline constexpr int kBack03 = cel::find_kind("Z_BACK03");
inline constexpr int kEnding = cel::find_kind("D_ENDBAR");
inline constexpr int kEndJob = cel::find_kind("D_ENDJOB");

// Which pictures of a kind's file are sprite frames, by the layout of its
// family: full-screen pictures are the first three of a finale file, the last
// five of an ending file (both of D_ENDJOB), and the one background picture.
bool is_sprite_picture(int kind, std::size_t index, std::size_t count);

// An option screen of two frames with known parts: page 0 holds nibbles 1
// (logical pages 0 and 1), the second block starts with 2 x 2 pixels 1 2 / 3 4
// (logical page 2). Sub-palette area word k is 0x0100 + k, word 0 the marker.
celb::OptionFile option_fixture();

// A JSON file (a manifest, an atlas, a report) parsed.
nlohmann::json read_json(const std::string& path);

// An indexed PNG written whole at `path`, as celkit writes its files, with
// the palette the picture has (its length, and colour 0 transparent when it
// is): an editor's save that changes nothing but the pixels.
void save_indexed(const std::string& path, const kit::PngImage& img);
// The manifest of the export folder `folder` for the data file of `kind`.
nlohmann::json read_manifest(const std::string& folder, int kind);

// Every entry under root by relative path: regular files with their bytes,
// celkit's own folders (".celkit-…", which no finished run leaves) and
// anything that is no regular file or folder as empty entries, the latter
// marked " (not a file)". Empty when root does not exist.
std::map<std::string, Bytes> tree(const std::string& root);

}  // namespace test
