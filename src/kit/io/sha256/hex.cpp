/*
 * Spells the finished digest as text, high four bits first: 0x0f gives "0f".
 */
#include "kit/io/sha256.hpp"

namespace kit {

std::string Sha256::finish_hex() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (std::uint8_t b : finish()) {
    hex.push_back(kHex[b >> 4]);
    hex.push_back(kHex[b & 15]);
  }
  return hex;
}

}  // namespace kit
