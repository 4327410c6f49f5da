// The SHA-256 this build was linked with (nettle, or CNG on Windows, where
// this runs under Wine) against the published test vectors, whole and in
// uneven pieces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/io/sha256.hpp"

namespace {

// Feeds the text to one hash object in consecutive pieces of at most `piece` bytes. `piece` must
// be above zero, since the loop advances by it.
std::string digest_of(const std::string& text, std::size_t piece) {
  kit::Sha256 sha;
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  // The last piece is cut to what is left: 112 bytes in pieces of 63 go in as 63 and then 49. An
  // empty text makes no update call, so its digest comes from finishing a fresh object.
  for (std::size_t at = 0; at < text.size(); at += piece) sha.update(p + at, std::min(piece, text.size() - at));
  return sha.finish_hex();
}

TEST(Sha256, KnownVectors) {
  struct Case {
    std::string text;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    // The first size is larger than any text here, so it hashes whole. 63 is one byte short of
    // SHA-256's 64-byte block, so pieces straddle block ends.
    for (std::size_t piece : {std::size_t{1} << 30, std::size_t{1}, std::size_t{63}, std::size_t{65537}}) {
      // Single bytes would take a million update calls for the longest text.
      if (piece == 1 && c.text.size() > 1000) continue;
      EXPECT_EQ(digest_of(c.text, piece), c.digest)
          << kit::Sha256::backend() << ", " << c.text.size() << " bytes in pieces of " << piece;
    }
  }
}

TEST(Sha256, RawDigestMatchesHex) {
  kit::Sha256 sha;
  const std::uint8_t abc[3] = {'a', 'b', 'c'};
  sha.update(abc, 3);
  const auto sum = sha.finish();
  EXPECT_EQ(sum[0], 0xba);
  EXPECT_EQ(sum[31], 0xad);
}

}  // namespace
