#include "program/names.h"

namespace {

// UTF-8 as JSON text must be: no overlong form, no surrogate (which the
// WTF-8 of a Windows name may hold), nothing past U+10FFFF.
bool is_utf8(const std::string& bytes) {
  const std::size_t size = bytes.size();
  std::size_t at = 0;
  while (at < size) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    std::size_t following = 0;
    unsigned char least = 0x80, most = 0xbf;  // of the second byte
    if (lead < 0x80) {
      ++at;
      continue;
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
      return false;
    }
    if (size - at - 1 < following) return false;
    for (std::size_t i = 1; i <= following; ++i) {
      const auto byte = static_cast<unsigned char>(bytes[at + i]);
      if (byte < (i == 1 ? least : 0x80) || byte > (i == 1 ? most : 0xbf))
        return false;
    }
    at += 1 + following;
  }
  return true;
}

int hex_value(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;
}

bool is_control(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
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

// Bytes that are not UTF-8 are left as they are, quoted or not, as text
// lines have always shown them: a terminal in UTF-8 takes them for no
// command, and single quotes hand them to sh unchanged.
std::string shown_name(const std::string& bytes) {
  bool plain = true;
  for (const char c : bytes)
    plain = plain && !is_control(c);
  if (plain) return bytes;
  std::string shown;
  bool quoted = false, escaped = false;  // within '...', within $'...'
  for (const char c : bytes) {
    if (is_control(c)) {
      if (quoted) shown += '\'', quoted = false;
      if (!escaped) shown += "$'", escaped = true;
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
      continue;
    }
    if (escaped) shown += '\'', escaped = false;
    if (!quoted) shown += '\'', quoted = true;
    if (c == '\'') {
      shown += "'\\''";
    } else {
      shown += c;
    }
  }
  if (quoted || escaped) shown += '\'';
  return shown;
}
