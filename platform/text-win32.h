// Conversions between WTF-8, the program's encoding of paths, and the UTF-16
// that Windows file services take; see platform/wtf8.h.
#ifndef TOVARK_PLATFORM_TEXT_WIN32_H_
#define TOVARK_PLATFORM_TEXT_WIN32_H_

#include <string>

#include "platform/wtf8.h"

namespace platform {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide is UTF-16");

// Empty when text is not WTF-8 (or empty), which no file is named.
inline std::wstring wide_from_wtf8(const char* text) {
  const std::u16string units = utf16_from_wtf8(text);
  return {units.begin(), units.end()};
}

inline std::string wtf8_from_wide(const wchar_t* wide) {
  const std::wstring text(wide);
  return wtf8_from_utf16({text.begin(), text.end()});
}

}  // namespace platform

#endif  // TOVARK_PLATFORM_TEXT_WIN32_H_
