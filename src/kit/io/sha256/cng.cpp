// SHA-256 on Windows' CNG (bcrypt.dll, part of every Windows since Vista).
#include <windows.h>
#include <bcrypt.h>

#include <limits>
#include <algorithm>

#include "kit/io/error.hpp"
#include "kit/io/sha256.hpp"

namespace kit {

namespace {

bool ok(NTSTATUS status) { return status >= 0; }

// The algorithm provider, opened once for the process: opening it is the
// costly part, and a provider serves any number of threads.
BCRYPT_ALG_HANDLE provider() {
  static const BCRYPT_ALG_HANDLE handle = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!ok(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) h = nullptr;
    return h;
  }();
  return handle;
}

}  // namespace

Sha256::Sha256() {
  // CNG keeps the hash object itself (since Windows 7), so its size, which
  // differs between versions, does not matter here.
  BCRYPT_HASH_HANDLE h = nullptr;
  const BCRYPT_ALG_HANDLE alg = provider();
  if (alg == nullptr || !ok(BCryptCreateHash(alg, &h, nullptr, 0, nullptr, 0, 0))) {
    throw Error("the system gives no SHA-256 (CNG)");
  }
  handle_ = h;
}

Sha256::~Sha256() {
  if (handle_ != nullptr) BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(handle_));
}

void Sha256::update(const std::uint8_t* data, std::size_t n) {
  while (n > 0) {
    const ULONG part = static_cast<ULONG>(std::min<std::size_t>(n, std::numeric_limits<ULONG>::max()));
    if (!ok(BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(handle_), const_cast<PUCHAR>(data), part, 0))) {
      throw Error("SHA-256 (CNG) failed");
    }
    data += part;
    n -= part;
  }
}

std::array<std::uint8_t, 32> Sha256::finish() {
  std::array<std::uint8_t, 32> sum{};
  if (!ok(BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(handle_), sum.data(), static_cast<ULONG>(sum.size()), 0))) {
    throw Error("SHA-256 (CNG) failed");
  }
  return sum;
}

const char* Sha256::backend() { return "CNG"; }

}  // namespace kit
