// SHA-256 digests, from the system's own cryptography where it has one:
// nettle on Linux, CNG (bcrypt) on Windows. CMake builds one of them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kit {

class Sha256 {
 public:
  // Throws kit::Error when the system has no SHA-256 to give.
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const std::uint8_t* data, std::size_t n);
  // The digest of everything given; the object is done with after it.
  std::array<std::uint8_t, 32> finish();
  // The same as 64 lower-case hex digits.
  std::string finish_hex();

  // Which library takes the digests ("nettle" or "CNG").
  static const char* backend();

 private:
  alignas(16) unsigned char state_[256];  // nettle: its context, in place
  void* handle_ = nullptr;                // CNG: the hash object
};

}  // namespace kit
