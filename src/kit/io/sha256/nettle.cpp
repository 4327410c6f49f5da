// SHA-256 on nettle.
#include <nettle/sha2.h>

#include <new>

#include "kit/io/sha256.hpp"

namespace kit {

static_assert(sizeof(sha256_ctx) <= 256, "nettle's context fits in place");

namespace {
// The context is built inside a plain byte array, so its address has to be laundered before it may
// be used as a sha256_ctx.
sha256_ctx* ctx(unsigned char* state) { return std::launder(reinterpret_cast<sha256_ctx*>(state)); }
}  // namespace

Sha256::Sha256() {
  new (state_) sha256_ctx;
  sha256_init(ctx(state_));
}

// nettle's context is plain data within state_, so nothing needs releasing.
Sha256::~Sha256() = default;

void Sha256::update(const std::uint8_t* data, std::size_t n) { sha256_update(ctx(state_), n, data); }

std::array<std::uint8_t, 32> Sha256::finish() {
  std::array<std::uint8_t, 32> sum{};
  sha256_digest(ctx(state_), SHA256_DIGEST_SIZE, sum.data());
  return sum;
}

const char* Sha256::backend() { return "nettle"; }

}  // namespace kit
