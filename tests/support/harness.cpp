/*
 * Gives tests a temporary folder, runs conversions inside the test process and reads the results
 * back. A conversion writes into its own folder, whose files are copied into memory before the
 * folder is removed, so the returned record stands alone. Faults come back as values, either taken
 * from the conversion's result or caught from a throwing function. Bitmaps are parsed into
 * top-down rows, with header mismatches reported as failures of the running test.
 */
#include "support/harness.hpp"

#include "convert/convert.hpp"
#include "picture/fault.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

namespace cel {
// The name is picked by the enum's numeric value, so the list must keep the order of FaultKind.
// The function sits in that enum's namespace, where GoogleTest finds it by argument-dependent
// lookup.
void PrintTo(FaultKind kind, std::ostream* os) {
  static const char* const kNames[] = {"EndOfInput", "Format", "Open", "Create", "Write", "Memory"};
  *os << "FaultKind::" << kNames[static_cast<int>(kind)];
}
}  // namespace cel

namespace test {

TempDir::TempDir() {
  // The system's temporary folder (TMPDIR on POSIX systems, TEMP on Windows).
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  std::random_device seed;
  std::mt19937_64 draw(seed());
  for (int tries = 0; tries < 100; ++tries) {
    const std::filesystem::path dir = base / ("celdump-test-" + std::to_string(draw() % 1000000000));
    std::error_code ec;
    // Creation returns false when the folder already exists, so a name in use leads to another
    // draw instead of a shared folder. Other errors also use up one of the hundred tries.
    if (std::filesystem::create_directory(dir, ec)) {
      path_ = dir.generic_string();
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
  // With an error code the removal reports failure without throwing a filesystem error, which
  // would end the program if it left a destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void TempDir::write(const std::string& name, const Bytes& bytes) const {
  std::ofstream f(file(name), std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + name);
}

Bytes read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::map<std::string, Bytes> TempDir::files() const {
  std::map<std::string, Bytes> out;
  for (const auto& e : std::filesystem::directory_iterator(path_)) {
    // is_regular_file follows links, so links are excluded separately.
    if (e.is_regular_file() && !e.is_symlink()) out[e.path().filename().string()] = read_file(e.path().string());
  }
  return out;
}

Conversion convert_in_process(int kind, const Bytes& input, std::size_t canvas_window) {
  TempDir dir;
  Conversion c;
  {
    // The state lives only in this inner block. It is destroyed before the folder is read back, so
    // nothing it still holds open can affect the listing.
    cel::State st;
    st.in_path = "TEST.CVT";
    st.out_fp.set_folder(dir.path());
    // Zero leaves the canvas window at its default.
    if (canvas_window) st.out_fp.set_window(canvas_window);
    st.out_fp.set_observer([&c](const cel::Canvas& canvas) { c.order.push_back(canvas.name()); });
    const std::optional<cel::Fault> fault = cel::convert(st, kind, cel::DataFile::held(input));
    c.ok = !fault;
    if (fault) {
      c.fault = fault->kind();
      c.message = fault->what();
    }
  }
  c.files = dir.files();
  return c;
}

::testing::AssertionResult refused_before_any_picture(const Conversion& c, cel::FaultKind fault) {
  if (c.ok) return ::testing::AssertionFailure() << "the conversion ran to its end";
  if (c.fault != fault) {
    return ::testing::AssertionFailure() << "it stopped with " << ::testing::PrintToString(c.fault) << ": " << c.message;
  }
  if (!c.files.empty()) return ::testing::AssertionFailure() << c.files.size() << " picture files made first";
  return ::testing::AssertionSuccess();
}

// Only cel::Fault is turned into a value; an exception of another type passes through to the test.
std::optional<cel::FaultKind> fault_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const cel::Fault& e) {
    return e.kind();
  }
  return std::nullopt;
}

Bmp parse_bmp(const Bytes& f) {
  Bmp b;
  EXPECT_GE(f.size(), 1078u);
  // 1078 is 54 bytes of headers plus 256 colours of four bytes. The expectation above doesn't
  // leave the function, so this return keeps the header reads below within the data.
  if (f.size() < 1078) return b;
  // Little-endian: the bytes 36 04 00 00 (hex) at offset 10 give 0x436, which is 1078.
  auto u32 = [&](std::size_t o) {
    return static_cast<std::uint32_t>(f[o] | (f[o + 1] << 8) | (f[o + 2] << 16) | (f[o + 3] << 24));
  };
  EXPECT_EQ(f[0], 'B');
  EXPECT_EQ(f[1], 'M');
  b.file_size = u32(2);
  b.width = static_cast<int>(u32(18));
  b.height = static_cast<int>(u32(22));
  EXPECT_EQ(u32(10), 1078u);
  EXPECT_EQ(b.file_size, f.size());
  EXPECT_EQ(static_cast<std::size_t>(b.width) * b.height + 1078, f.size());
  b.colours.assign(f.begin() + 54, f.begin() + 1078);
  b.pixels.assign(static_cast<std::size_t>(b.width) * b.height, 0);
  // A size that doesn't match the dimensions leaves the pixels zero, since the row copy could run
  // past the end of the file.
  if (static_cast<std::size_t>(b.width) * b.height + 1078 != f.size()) return b;
  for (int y = 0; y < b.height; ++y) {
    // Bitmap rows are stored bottom to top: with height 3, row 0 of the result comes from stored
    // row 2. Rows are taken as exactly width bytes, without padding.
    const std::size_t src = 1078 + static_cast<std::size_t>(b.height - 1 - y) * b.width;
    std::copy_n(f.begin() + static_cast<std::ptrdiff_t>(src), b.width,
                b.pixels.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y) * b.width));
  }
  return b;
}

}  // namespace test
