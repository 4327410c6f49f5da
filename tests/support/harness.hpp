// Test support: temporary folders, running the celdump binary on given input
// files, and reading back the bitmaps it writes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "picture/fault.hpp"

namespace cel {
// Fault kinds by name in test output.
void PrintTo(FaultKind kind, std::ostream* os);
}  // namespace cel

namespace test {

// Built with AddressSanitizer, whose runtime takes memory and descriptors of
// its own (limits on them are then left unchecked).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

using Bytes = std::vector<std::uint8_t>;

// A fresh folder under the system's temporary folder, removed with its content.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const Bytes& bytes) const;
  // Every regular file in the folder, by name.
  std::map<std::string, Bytes> files() const;

 private:
  std::string path_;
};

struct Run {
  std::string out;   // standard output
  std::string err;   // standard error (always expected empty)
  int code = -1;     // exit code, or 128 + signal
  bool timed_out = false;  // killed at the time limit
  double seconds = 0;      // wall-clock time of the run
  long max_rss_kib = 0;    // the child's peak resident memory
  std::map<std::string, Bytes> written;  // files present afterwards that were not inputs
};

// A conversion run inside the test process, on input held in memory, with
// the pictures going to a temporary folder.
struct Conversion {
  bool ok = false;
  std::optional<cel::FaultKind> fault;  // what stopped it when !ok
  std::string message;                 // the fault's message when !ok (for test output)
  std::vector<std::string> order;      // picture names in the order they were finished
  std::map<std::string, Bytes> files;  // every picture written
};
Conversion convert_in_process(int kind, const Bytes& input, std::size_t canvas_window = 0);

// The two faults of damaged input.
inline constexpr cel::FaultKind kFormatError = cel::FaultKind::Format;
inline constexpr cel::FaultKind kEofError = cel::FaultKind::EndOfInput;

// The conversion stopped with a fault of this kind before it made any
// picture file.
::testing::AssertionResult refused_before_any_picture(const Conversion& c, cel::FaultKind fault);

// The kind of the fault that `f` throws, or nothing when it throws none.
std::optional<cel::FaultKind> fault_of(const std::function<void()>& f);

// Runs celdump with the arguments in a fresh folder holding the inputs.
Run run_celdump(const std::vector<std::string>& args, const std::map<std::string, Bytes>& inputs,
                const std::vector<std::pair<std::string, std::string>>& symlinks = {});
// The same in an existing folder (inputs already there); a run still going
// after `time_limit` seconds is killed.
Run run_celdump_in(const std::string& dir, const std::vector<std::string>& args, double time_limit = 60);
// Any program, run the same way.
Run run_program_in(const std::string& binary, const std::string& dir, const std::vector<std::string>& args,
                   double time_limit = 60);

// How the child process is set up, for runs at the edges of the system.
struct RunOptions {
  double time_limit = 60;  // seconds; the child is killed (SIGKILL) after it
  // Soft resource limits set in the child (RLIMIT_FSIZE, RLIMIT_NOFILE, ...).
  std::vector<std::pair<int, unsigned long long>> limits;
  std::vector<int> closed;           // descriptors closed in the child, e.g. 0, 1, 2
  std::map<int, std::string> files;  // descriptor -> file opened for writing on it, e.g. 1 -> /dev/full
  // Variables added to the child's environment (or replacing the same name).
  std::vector<std::pair<std::string, std::string>> env;
  int signal = 0;                    // sent once, `signal_after` seconds after the start
  double signal_after = 0;
};
Run run_program(const std::string& binary, const std::string& dir, const std::vector<std::string>& args,
                const RunOptions& options);

std::string celdump_binary();

// A bitmap read back.
struct Bmp {
  int width = 0;
  int height = 0;
  std::uint32_t file_size = 0;
  Bytes colours;  // 1024 bytes: blue, green, red, 0 per entry
  Bytes pixels;   // rows top to bottom, width bytes each
  std::uint8_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};
// Parses a file written by celdump; fails the current test on a malformed one.
Bmp parse_bmp(const Bytes& file);

Bytes read_file(const std::string& path);

}  // namespace test
