#include "platform/shell.h"

namespace platform {

// Windows file names hold no double quote, so a name in double quotes is one
// word to cmd.exe, with its blanks, &, | and parentheses literal.
std::string shell_word(const std::string& text) {
  const char* plain =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_./\\:-";
  if (!text.empty() && text.find_first_not_of(plain) == std::string::npos) {
    return text;
  }
  return "\"" + text + "\"";
}

std::string printable_shell_word(const std::string& text) {
  return shell_word(text);
}

}  // namespace platform
