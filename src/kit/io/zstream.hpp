// zlib streams a piece at a time, for what cannot be held whole: the PNG
// rows of a picture cut into bands, written as they come, and the pixel
// data of a PNG being read. zlib on every platform (Debian packages it for
// Windows too).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kit {

class DeflateStream {
 public:
  struct Settings {
    int level = -1;  // zlib's: 0-9, -1 its default
    int window_bits = 15;
    int mem_level = 8;
    bool filtered = false;  // zlib's strategy for filtered rows
  };
  // Throws std::bad_alloc.
  explicit DeflateStream(const Settings& settings);
  ~DeflateStream();
  DeflateStream(const DeflateStream&) = delete;
  DeflateStream& operator=(const DeflateStream&) = delete;

  // Compresses n more bytes (finish: and ends the stream), handing out
  // each output buffer of `buffer_size` bytes as it fills, and at the end
  // the last part. Throws std::bad_alloc; lets exceptions of `out` through.
  template <typename Out>
  void write(const std::uint8_t* data, std::size_t n, bool finish, Out&& out) {
    feed(data, n, finish);
    while (step()) out(buffer(), filled());
  }

 private:
  void feed(const std::uint8_t* data, std::size_t n, bool finish);
  bool step();  // true when a buffer is ready for the caller
  const std::uint8_t* buffer() const;
  std::size_t filled() const;

  struct State;
  std::unique_ptr<State> s_;
};

// Inflates one zlib stream whose compressed bytes come in pieces.
class InflateStream {
 public:
  // Throws std::bad_alloc.
  InflateStream();
  ~InflateStream();
  InflateStream(const InflateStream&) = delete;
  InflateStream& operator=(const InflateStream&) = delete;

  enum class Result { Full, NeedInput, End, Bad };
  // The next compressed bytes; earlier ones must have been taken (needs_input()).
  void give(const std::uint8_t* data, std::size_t n);
  bool needs_input() const;
  // Fills `out` (n bytes) as far as the input goes: Full when all n bytes
  // were made, NeedInput when the input ran out first, End when the stream
  // ended (the bytes made so far in *made), Bad with message() on broken data.
  Result read(std::uint8_t* out, std::size_t n, std::size_t* made);
  const char* message() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace kit
