// zlib streams a piece at a time, for what cannot be held whole: the PNG
// rows of a picture cut into bands, written as they come, and the pixel
// data of a PNG being read. zlib on every platform (Debian packages it for
// Windows too).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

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

// One zlib stream made of stripes deflated apart, so that several threads
// can each compress a stripe at once (as pigz does): a stripe is raw deflate
// primed with the data just before it (up to kStripeWindow bytes) and ends
// on a byte boundary (zlib's sync point, an empty stored block), or, the
// last, ends the stream. The header, the stripes in order and the Adler-32
// of all the data make a stream that any inflater reads as one. Its bytes
// depend on where the stripes are cut, never on which thread made which.
inline constexpr std::size_t kStripeWindow = 32768;

struct DeflatedStripe {
  std::vector<std::uint8_t> bytes;
  std::uint32_t adler = 1;  // Adler-32 of the stripe's data alone
  std::size_t size = 0;     // bytes of data it holds
};

// The two bytes ahead of the stripes of a stream of zlib's `level` (1-9).
std::array<std::uint8_t, 2> striped_header(int level);
// The n bytes at `data` as a stripe, primed with the dict_n bytes that
// precede them in the stream (at most kStripeWindow). Throws std::bad_alloc.
void deflate_stripe(int level, const std::uint8_t* dict, std::size_t dict_n, const std::uint8_t* data, std::size_t n,
                    bool last, DeflatedStripe& out);
// The Adler-32 of data whose first part has `a` and whose second part, of
// b_size bytes, has `b`.
std::uint32_t adler32_joined(std::uint32_t a, std::uint32_t b, std::size_t b_size);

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
