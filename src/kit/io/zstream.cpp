/*
 * Runs zlib's deflate and inflate over data that arrives in pieces. A DeflateStream notes the
 * caller's input in feed(), and repeated step() calls turn it into full buffers; a part-filled one
 * waits for later input or the end of the stream. deflate_stripe() instead compresses one stripe
 * per call with a zlib state of its own, and adler32_joined() merges the stripes' checksums.
 * InflateStream is handed pieces by give() and says through read() why it stopped. Input is
 * pointed to, not copied, so it must stay alive until it is used up.
 */
#include "kit/io/zstream.hpp"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <new>
#include <vector>

namespace kit {

namespace {
// zlib counts bytes in uInt, which can be narrower than size_t, so longer input goes in as several
// parts.
constexpr std::size_t kMaxPart = std::numeric_limits<uInt>::max();
}  // namespace

// PNG writers have used 8 KiB IDAT chunks since the format's first
// libraries; the buffer is one chunk's data.
struct DeflateStream::State {
  z_stream z{};
  std::vector<std::uint8_t> out = std::vector<std::uint8_t>(8192);
  const std::uint8_t* in = nullptr;
  std::size_t in_left = 0;
  bool finish = false;
  bool ended = false;
  std::size_t ready = 0;  // bytes of the buffer handed out by the last step
};

DeflateStream::DeflateStream(const Settings& settings) : s_(std::make_unique<State>()) {
  if (deflateInit2(&s_->z, settings.level, Z_DEFLATED, settings.window_bits, settings.mem_level,
                   settings.filtered ? Z_FILTERED : Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::bad_alloc();
  }
  s_->z.next_out = s_->out.data();
  s_->z.avail_out = static_cast<uInt>(s_->out.size());
}

DeflateStream::~DeflateStream() { deflateEnd(&s_->z); }

void DeflateStream::feed(const std::uint8_t* data, std::size_t n, bool finish) {
  s_->in = data;
  s_->in_left = n;
  s_->finish = finish;
}

bool DeflateStream::step() {
  State& s = *s_;
  // The buffer is reused only now, one call after it was handed out, so the caller could read it
  // in between.
  if (s.ready > 0) {  // the caller has taken the last buffer
    s.ready = 0;
    s.z.next_out = s.out.data();
    s.z.avail_out = static_cast<uInt>(s.out.size());
  }
  if (s.ended) return false;
  for (;;) {
    const uInt give = static_cast<uInt>(std::min(s.in_left, kMaxPart));
    s.z.next_in = const_cast<Bytef*>(s.in);
    s.z.avail_in = give;
    // Z_FINISH may go only with the last part: with more than kMaxPart bytes left, ending here
    // would cut off the rest.
    const bool last = s.finish && s.in_left == give;
    const int ret = deflate(&s.z, last ? Z_FINISH : Z_NO_FLUSH);
    const std::size_t used = give - s.z.avail_in;
    s.in += used;
    s.in_left -= used;
    if (ret == Z_STREAM_END) {
      s.ended = true;
      s.ready = s.out.size() - s.z.avail_out;
      return s.ready > 0;
    }
    if (ret != Z_OK && ret != Z_BUF_ERROR) throw std::bad_alloc();
    // A full buffer may leave output pending inside zlib, so this returns before looking at the
    // input; the next step() carries on from there.
    if (s.z.avail_out == 0) {
      s.ready = s.out.size();
      return true;
    }
    if (s.in_left == 0 && !s.finish) return false;
  }
}

const std::uint8_t* DeflateStream::buffer() const { return s_->out.data(); }
std::size_t DeflateStream::filled() const { return s_->ready; }

std::array<std::uint8_t, 2> striped_header(int level) {
  // CMF: deflate with a 32 KiB window; FLG: the level's class as zlib
  // names it, and the check bits that make CMF * 256 + FLG a multiple of 31.
  const unsigned cmf = 0x78;
  const unsigned level_class = level <= 1 ? 0 : level <= 5 ? 1 : level == 6 ? 2 : 3;
  unsigned flg = level_class << 6;
  // Level 6 gives class 2 and flg 128: 30720 + 128 leaves 3 over 31, so 28 is added and the bytes
  // are 0x78 0x9c. At most 31 is added, which stays within the low five bits.
  flg += 31 - (cmf * 256 + flg) % 31;
  return {static_cast<std::uint8_t>(cmf), static_cast<std::uint8_t>(flg)};
}

void deflate_stripe(int level, const std::uint8_t* dict, std::size_t dict_n, const std::uint8_t* data, std::size_t n,
                    bool last, DeflatedStripe& out) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
  // Frees zlib's state on every way out, the throws below and a failed resize included.
  struct End {
    z_stream* z;
    ~End() { deflateEnd(z); }
  } end{&z};
  if (dict_n > 0 && deflateSetDictionary(&z, dict, static_cast<uInt>(std::min(dict_n, kStripeWindow))) != Z_OK) {
    throw std::bad_alloc();
  }
  // Room for the whole stripe in one go: deflateBound, and the sync point.
  out.bytes.resize(deflateBound(&z, static_cast<uLong>(n)) + 16);
  z.next_out = out.bytes.data();
  z.avail_out = static_cast<uInt>(out.bytes.size());
  const std::uint8_t* in = data;
  std::size_t in_left = n;
  for (;;) {
    const uInt give = static_cast<uInt>(std::min(in_left, kMaxPart));
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = give;
    const bool all_in = in_left == give;
    const int ret = deflate(&z, !all_in ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH);
    in += give - z.avail_in;
    in_left -= give - z.avail_in;
    if (ret == Z_STREAM_END) break;
    if (ret != Z_OK && ret != Z_BUF_ERROR) throw std::bad_alloc();
    // Only space left over proves that the flush is complete; a buffer filled to the brim may have
    // more to come, and grows below.
    if (all_in && in_left == 0 && z.avail_out > 0 && !last) break;  // flushed to the sync point
    if (z.avail_out == 0) {
      const std::size_t made = out.bytes.size();
      out.bytes.resize(made * 2);
      // The resize may have moved the bytes, so zlib is pointed at the new storage, just past what
      // it has written.
      z.next_out = out.bytes.data() + made;
      z.avail_out = static_cast<uInt>(out.bytes.size() - made);
    }
  }
  out.bytes.resize(out.bytes.size() - z.avail_out);
  out.size = n;
  // Raw deflate carries no checksum, so it is taken here; 1 is the Adler-32 of no data.
  std::uint32_t a = 1;
  for (std::size_t at = 0; at < n;) {
    const uInt part = static_cast<uInt>(std::min(n - at, kMaxPart));
    a = static_cast<std::uint32_t>(adler32(a, data + at, part));
    at += part;
  }
  out.adler = a;
}

std::uint32_t adler32_joined(std::uint32_t a, std::uint32_t b, std::size_t b_size) {
  return static_cast<std::uint32_t>(adler32_combine(a, b, static_cast<z_off_t>(b_size)));
}

struct InflateStream::State {
  z_stream z{};
  const std::uint8_t* in = nullptr;
  std::size_t in_left = 0;
  const char* message = "";
};

InflateStream::InflateStream() : s_(std::make_unique<State>()) {
  // Window bits 0: the window the stream's header names, so a stream that
  // reaches further back than it says is broken.
  if (inflateInit2(&s_->z, 0) != Z_OK) throw std::bad_alloc();
}

InflateStream::~InflateStream() { inflateEnd(&s_->z); }

void InflateStream::give(const std::uint8_t* data, std::size_t n) {
  s_->in = data;
  s_->in_left = n;
}

// Input can wait in two places: not yet passed to zlib (in_left), or passed but unread (avail_in).
bool InflateStream::needs_input() const { return s_->in_left == 0 && s_->z.avail_in == 0; }

InflateStream::Result InflateStream::read(std::uint8_t* out, std::size_t n, std::size_t* made) {
  State& s = *s_;
  std::size_t done = 0;
  for (;;) {
    if (s.z.avail_in == 0 && s.in_left > 0) {
      const uInt give = static_cast<uInt>(std::min(s.in_left, kMaxPart));
      s.z.next_in = const_cast<Bytef*>(s.in);
      s.z.avail_in = give;
      s.in += give;
      s.in_left -= give;
    }
    const uInt space = static_cast<uInt>(std::min(n - done, kMaxPart));
    s.z.next_out = out + done;
    s.z.avail_out = space;
    // With no space and no input there is nothing to run. With no space but input left, inflate
    // still runs, and can meet the end of the stream.
    const int ret = space == 0 && s.z.avail_in == 0 ? Z_BUF_ERROR : inflate(&s.z, Z_NO_FLUSH);
    done += space - s.z.avail_out;
    if (made != nullptr) *made = done;
    if (ret == Z_STREAM_END) return Result::End;
    if (ret == Z_NEED_DICT || ret == Z_DATA_ERROR || ret == Z_STREAM_ERROR) {
      s.message = ret == Z_NEED_DICT ? "the pixel data asks for a preset dictionary"
                  : s.z.msg != nullptr ? s.z.msg
                                       : "broken pixel data";
      return Result::Bad;
    }
    if (ret == Z_MEM_ERROR) throw std::bad_alloc();
    // Tested before the input, so a read whose last byte uses up the input is Full, not NeedInput.
    if (done == n) return Result::Full;
    if (s.z.avail_in == 0 && s.in_left == 0) return Result::NeedInput;
  }
}

const char* InflateStream::message() const { return s_->message; }

}  // namespace kit
