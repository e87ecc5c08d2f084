// WTF-8, how paths travel through the programs on Windows: UTF-8 extended
// so that an unpaired UTF-16 surrogate, which a Windows file name may hold,
// is kept as the three bytes UTF-8 would give its code point. Every sequence
// of 16-bit units has exactly one WTF-8 form and comes back from it
// unchanged; a name without unpaired surrogates is plain UTF-8. Portable
// code, so that it is tested everywhere.
#ifndef TOVARK_PLATFORM_WTF8_H_
#define TOVARK_PLATFORM_WTF8_H_

#include <string>

namespace platform {

std::string wtf8_from_utf16(const std::u16string& units);

// Empty when text is not WTF-8 (or is empty), which no file is named. A
// surrogate pair spelled as two three-byte sequences is not: its one form is
// the four bytes of its code point.
std::u16string utf16_from_wtf8(const char* text);

// The text as a message may show it: valid UTF-8, with U+FFFD in place of
// each unpaired surrogate. Any other byte is left as it is.
std::string displayable_utf8(const char* text);

}  // namespace platform

#endif  // TOVARK_PLATFORM_WTF8_H_
