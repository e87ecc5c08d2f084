/*
 * Converts text between UTF-16 and WTF-8 and makes WTF-8 printable. Encoding joins each surrogate
 * pair into one code point before writing bytes; decoding reads one code point at a time and
 * splits those above 0xffff into pairs again. The functions that take a char pointer stop at the
 * first zero byte, so a zero unit, though encoded, ends the text when read back.
 */
#include "platform/wtf8.h"

namespace platform {
namespace {

bool is_high_surrogate(char32_t unit) {
  return unit >= 0xd800 && unit <= 0xdbff;
}

bool is_low_surrogate(char32_t unit) {
  return unit >= 0xdc00 && unit <= 0xdfff;
}

// Surrogates are not refused: 0xd800 takes the three-byte branch and becomes ed a0 80.
void append_code_point(std::string& text, char32_t point) {
  auto byte = [&text](char32_t value) {
    text += static_cast<char>(static_cast<unsigned char>(value));
  };
  if (point < 0x80) {
    byte(point);
  } else if (point < 0x800) {
    byte(0xc0 | point >> 6);
    byte(0x80 | (point & 0x3f));
  } else if (point < 0x10000) {
    byte(0xe0 | point >> 12);
    byte(0x80 | (point >> 6 & 0x3f));
    byte(0x80 | (point & 0x3f));
  } else {
    byte(0xf0 | point >> 18);
    byte(0x80 | (point >> 12 & 0x3f));
    byte(0x80 | (point >> 6 & 0x3f));
    byte(0x80 | (point & 0x3f));
  }
}

// Reads one code point, an unpaired surrogate's included, and moves past it.
// Returns false on anything UTF-8 does not allow besides surrogates.
bool next_code_point(const unsigned char*& at, char32_t& point) {
  const unsigned char lead = *at;
  std::size_t length = 0;
  char32_t least = 0;
  if (lead < 0x80) {
    point = lead;
  } else if (lead >= 0xc2 && lead <= 0xdf) {
    length = 1, least = 0x80, point = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 2, least = 0x800, point = lead & 0x0f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 3, least = 0x10000, point = lead & 0x07;
  } else {
    return false;
  }
  ++at;
  for (std::size_t i = 0; i < length; ++i, ++at) {
    if ((*at & 0xc0) != 0x80) return false;  // the end of text included
    point = point << 6 | (*at & 0x3f);
  }
  // Catches what the lead byte alone cannot: e0 80 80 decodes to 0, below 0x800, and f4 90 80 80
  // to 0x110000.
  return point >= least && point <= 0x10ffff;
}

}  // namespace

std::string wtf8_from_utf16(const std::u16string& units) {
  std::string text;
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t point = units[i];
    if (is_high_surrogate(point) && i + 1 < units.size() &&
        is_low_surrogate(units[i + 1])) {
      // For d83d de00 this gives 0x10000 + 0xf400 + 0x200 = 0x1f600. The increment consumes the
      // low half, which would otherwise be encoded again.
      point =
          0x10000 + ((point - 0xd800) << 10) + (char32_t{units[++i]} - 0xdc00);
    }
    append_code_point(text, point);
  }
  return text;
}

std::u16string utf16_from_wtf8(const char* text) {
  std::u16string units;
  const auto* at = reinterpret_cast<const unsigned char*>(text);
  bool after_high_surrogate = false;
  while (*at != 0) {
    char32_t point = 0;
    if (!next_code_point(at, point)) return {};
    if (after_high_surrogate && is_low_surrogate(point)) return {};
    // Any other code point clears the flag, so a low surrogate is refused only directly after a
    // high one.
    after_high_surrogate = is_high_surrogate(point);
    if (point < 0x10000) {
      units += static_cast<char16_t>(point);
    } else {
      units += static_cast<char16_t>(0xd800 + ((point - 0x10000) >> 10));
      units += static_cast<char16_t>(0xdc00 + ((point - 0x10000) & 0x3ff));
    }
  }
  return units;
}

std::string displayable_utf8(const char* text) {
  std::string shown;
  for (const char* at = text; *at != 0; ++at) {
    // UTF-8 follows 0xed only with 0x80 to 0x9f; 0xa0 to 0xbf start the
    // second byte of a surrogate.
    const auto second = static_cast<unsigned char>(at[1]);
    // The order of the tests matters: at[2] is read only once at[1] is known not to be the
    // terminator.
    if (static_cast<unsigned char>(at[0]) == 0xed && second >= 0xa0 &&
        second <= 0xbf && (static_cast<unsigned char>(at[2]) & 0xc0) == 0x80) {
      shown += "\xef\xbf\xbd";
      // The loop's own increment passes the third byte.
      at += 2;
    } else {
      shown += *at;
    }
  }
  return shown;
}

}  // namespace platform
