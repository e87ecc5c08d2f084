// Conversions between UTF-8, the program's encoding of paths, and the UTF-16
// that Windows file services take.
#ifndef TOVARK_PLATFORM_TEXT_WIN32_H_
#define TOVARK_PLATFORM_TEXT_WIN32_H_

#include <windows.h>

#include <string>

namespace platform {

// Empty when text is not valid UTF-8 (or empty), which no file is named.
inline std::wstring wide_from_utf8(const char* text) {
  const int size =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  if (size <= 1) return {};
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide.data(),
                      size);
  wide.resize(static_cast<std::size_t>(size - 1));
  return wide;
}

inline std::string utf8_from_wide(const wchar_t* wide) {
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), size, nullptr,
                      nullptr);
  text.resize(static_cast<std::size_t>(size - 1));
  return text;
}

}  // namespace platform

#endif  // TOVARK_PLATFORM_TEXT_WIN32_H_
