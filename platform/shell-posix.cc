#include <cstdio>
#include <cstring>

#include "platform/shell.h"

namespace platform {

// Inside single quotes a POSIX shell takes every character literally; a
// single quote itself is ended, escaped and reopened.
std::string shell_word(const std::string& text) {
  const char* plain =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_./+,:@%-";
  if (!text.empty() && text.find_first_not_of(plain) == std::string::npos) {
    return text;
  }
  std::string word = "'";
  for (char c : text) {
    if (c == '\'') {
      word += "'\\''";
    } else {
      word += c;
    }
  }
  return word + "'";
}

std::string printable_shell_word(const std::string& text) {
  if (!text.empty() && text.back() == '\n') return "";
  const char* plain =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_./+,:@-";
  std::string word = "\"$(printf '";
  for (const char c : text) {
    if (c != '\0' && std::strchr(plain, c) != nullptr) {
      word += c;
      continue;
    }
    char code[8];
    std::snprintf(code, sizeof code, "\\%03o", static_cast<unsigned char>(c));
    word += code;
  }
  return word + "')\"";
}

}  // namespace platform
