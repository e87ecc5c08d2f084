#include "cli/version_argument.h"

namespace {

// The C locale's white space, whatever locale the program runs under.
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

}  // namespace

std::int16_t parse_version_argument(const char* text) {
  while (is_blank(*text))
    ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  // Unsigned arithmetic wraps, which is exactly the reduction modulo 65536.
  std::uint16_t magnitude = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    magnitude = static_cast<std::uint16_t>(magnitude * 10u +
                                           static_cast<unsigned>(*text - '0'));
  }
  const std::uint16_t value =
      negative ? static_cast<std::uint16_t>(0u - magnitude) : magnitude;
  return static_cast<std::int16_t>(value >= 0x8000 ? value - 0x10000 : value);
}
