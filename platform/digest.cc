/*
 * Writes a digest's bytes as text, high four bits first, so that 0x0f gives "0f".
 */
#include "platform/digest.h"

namespace platform {

std::string sha256_hex(const unsigned char (&sum)[kSha256Size]) {
  const char* digits = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * kSha256Size);
  for (unsigned char byte : sum) {
    hex += digits[byte >> 4];
    hex += digits[byte & 0xf];
  }
  return hex;
}

}  // namespace platform
