#include "program/names.h"

namespace {

// The length of the UTF-8 sequence at `at`, or 0 where none begins: no
// overlong form, no surrogate (which the WTF-8 of a Windows name may hold),
// nothing past U+10FFFF, as JSON text must be.
std::size_t utf8_length(const std::string& bytes, std::size_t at) {
  const auto lead = static_cast<unsigned char>(bytes[at]);
  std::size_t following = 0;
  unsigned char least = 0x80, most = 0xbf;  // of the second byte
  if (lead < 0x80) {
    return 1;
  } else if (lead >= 0xc2 && lead <= 0xdf) {
    following = 1;
  } else if (lead == 0xe0) {
    following = 2, least = 0xa0;
  } else if (lead == 0xed) {
    following = 2, most = 0x9f;
  } else if (lead >= 0xe1 && lead <= 0xef) {
    following = 2;
  } else if (lead == 0xf0) {
    following = 3, least = 0x90;
  } else if (lead >= 0xf1 && lead <= 0xf3) {
    following = 3;
  } else if (lead == 0xf4) {
    following = 3, most = 0x8f;
  } else {
    return 0;
  }
  if (bytes.size() - at - 1 < following) return 0;
  for (std::size_t i = 1; i <= following; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[at + i]);
    if (byte < (i == 1 ? least : 0x80) || byte > (i == 1 ? most : 0xbf))
      return 0;
  }
  return 1 + following;
}

bool is_utf8(const std::string& bytes) {
  for (std::size_t at = 0, length; at < bytes.size(); at += length) {
    length = utf8_length(bytes, at);
    if (length == 0) return false;
  }
  return true;
}

int hex_value(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;
}

// How many bytes at `at` a terminal may take for a command rather than for
// text, 0 where they are text: C0 controls and DEL; C1 controls, as a byte
// of their own (an 8-bit terminal's CSI is 0x9b) or in UTF-8 (U+0080 to
// U+009F); and the marks that turn the direction of the text after them
// (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069).
std::size_t control_length(const std::string& bytes, std::size_t at) {
  const auto byte = [&bytes, at](std::size_t i) {
    return static_cast<unsigned char>(bytes[at + i]);
  };
  if (byte(0) < 0x20 || byte(0) == 0x7f) return 1;
  const std::size_t length = utf8_length(bytes, at);
  if (length == 0) return byte(0) >= 0x80 && byte(0) <= 0x9f ? 1 : 0;
  if (length == 2 && byte(0) == 0xc2 && byte(1) <= 0x9f) return 2;
  if (length == 2 && byte(0) == 0xd8 && byte(1) == 0x9c) return 2;
  if (length == 3 && byte(0) == 0xe2 && byte(1) == 0x80 &&
      (byte(2) == 0x8e || byte(2) == 0x8f ||
       (byte(2) >= 0xaa && byte(2) <= 0xae)))
    return 3;
  if (length == 3 && byte(0) == 0xe2 && byte(1) == 0x81 && byte(2) >= 0xa6 &&
      byte(2) <= 0xa9)
    return 3;
  return 0;
}

// The bytes of a text character at `at`: a whole UTF-8 sequence, so that
// its later bytes are never taken for controls, or one byte that is none.
std::size_t text_length(const std::string& bytes, std::size_t at) {
  const std::size_t length = utf8_length(bytes, at);
  return length == 0 ? 1 : length;
}

}  // namespace

void put_path(nlohmann::ordered_json& object, const std::string& bytes) {
  if (is_utf8(bytes)) {
    object["path"] = bytes;
    return;
  }
  // The library's own replacement, so that "path" reads as it always has.
  object["path"] =
      nlohmann::json::parse(
          nlohmann::json(bytes).dump(-1, ' ', false,
                                     nlohmann::json::error_handler_t::replace))
          .get<std::string>();
  const char* const digits = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    hex += digits[byte >> 4];
    hex += digits[byte & 0xf];
  }
  object["path_hex"] = hex;
}

bool path_from(const nlohmann::json& object, std::string& bytes) {
  if (!object.is_object()) return false;
  const auto hex = object.find("path_hex");
  if (hex != object.end()) {
    if (!hex->is_string()) return false;
    const std::string& text = hex->get_ref<const std::string&>();
    if (text.size() % 2 != 0) return false;
    std::string exact;
    exact.reserve(text.size() / 2);
    for (std::size_t at = 0; at < text.size(); at += 2) {
      const int high = hex_value(text[at]), low = hex_value(text[at + 1]);
      if (high < 0 || low < 0) return false;
      exact += static_cast<char>(high << 4 | low);
    }
    bytes = exact;
    return true;
  }
  const auto path = object.find("path");
  if (path == object.end() || !path->is_string()) return false;
  bytes = path->get<std::string>();
  return true;
}

// Bytes that are not UTF-8 and no control are left as they are, quoted or
// not, as text lines have always shown them: a terminal in UTF-8 takes them
// for no command, and single quotes hand them to sh unchanged.
std::string shown_name(const std::string& bytes) {
  bool plain = true;
  for (std::size_t at = 0; plain && at < bytes.size();
       at += text_length(bytes, at))
    plain = control_length(bytes, at) == 0;
  if (plain) return bytes;
  std::string shown;
  bool quoted = false, escaped = false;  // within '...', within $'...'
  for (std::size_t at = 0; at < bytes.size();) {
    if (const std::size_t control = control_length(bytes, at)) {
      if (quoted) shown += '\'', quoted = false;
      if (!escaped) shown += "$'", escaped = true;
      for (std::size_t i = at; i < at + control; ++i) {
        const char c = bytes[i];
        if (c == '\n') {
          shown += "\\n";
        } else if (c == '\r') {
          shown += "\\r";
        } else if (c == '\t') {
          shown += "\\t";
        } else {
          // Three octal digits, such as \033 for the escape that begins a
          // terminal's commands.
          const auto byte = static_cast<unsigned char>(c);
          shown += '\\';
          shown += static_cast<char>('0' + (byte >> 6));
          shown += static_cast<char>('0' + (byte >> 3 & 7));
          shown += static_cast<char>('0' + (byte & 7));
        }
      }
      at += control;
      continue;
    }
    if (escaped) shown += '\'', escaped = false;
    if (!quoted) shown += '\'', quoted = true;
    const std::size_t length = text_length(bytes, at);
    for (std::size_t i = at; i < at + length; ++i) {
      const char c = bytes[i];
      if (c == '\'') {
        shown += "'\\''";
      } else {
        shown += c;
      }
    }
    at += length;
  }
  if (quoted || escaped) shown += '\'';
  return shown;
}
