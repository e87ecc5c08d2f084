#include "platform/wtf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Windows file names as 16-bit units, and the bytes each travels as.
struct Name {
  std::u16string units;
  std::string wtf8;
};

const Name kNames[] = {
    {u"", ""},
    {u"old.INC", "old.INC"},
    {u"\u00c4lter-\u65e5\u672c", "\xc3\x84lter-\xe6\x97\xa5\xe6\x9c\xac"},
    {u"\U0001F600", "\xf0\x9f\x98\x80"},  // a pair is its code point
    {u"\U0010FFFF", "\xf4\x8f\xbf\xbf"},
    {u"\ufffd", "\xef\xbf\xbd"},
    {{u'a', 0xd800, u'b'},
     "a\xed\xa0\x80"
     "b"},
    {{0xdc00}, "\xed\xb0\x80"},
    {{u'x', 0xdbff}, "x\xed\xaf\xbf"},
    {{0xdfff, 0xd800}, "\xed\xbf\xbf\xed\xa0\x80"},  // low, then high
    {{0xd800, 0xd83d, 0xde00}, "\xed\xa0\x80\xf0\x9f\x98\x80"},
    {{0xd83d, 0xde00, 0xde00}, "\xf0\x9f\x98\x80\xed\xb8\x80"},
};

TEST(Wtf8, EveryNameRoundTripsThroughItsOneForm) {
  for (const Name& name : kNames) {
    SCOPED_TRACE(name.wtf8);
    EXPECT_EQ(platform::wtf8_from_utf16(name.units), name.wtf8);
    EXPECT_TRUE(platform::utf16_from_wtf8(name.wtf8.c_str()) == name.units);
  }
}

// None of these names a file: not UTF-8, or a pair spelled as two
// surrogates, which has its four-byte form.
TEST(Wtf8, TextThatIsNotWtf8GivesNoName) {
  for (const char* text :
       {"\xed\xa0\x80\xed\xb0\x80", "a\x80", "\xc0\xaf", "\xc1\xbf",
        "\xe0\x80\xaf", "\xf0\x80\x80\xaf", "\xf4\x90\x80\x80",
        "\xf5\x80\x80\x80", "\xff", "\xe2\x82", "\xe2\x82z", "\xf0\x9f\x98"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(platform::utf16_from_wtf8(text).empty());
  }
}

TEST(Wtf8, MessagesShowEachUnpairedSurrogateAsAReplacement) {
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"plain \xc3\x84.INC", "plain \xc3\x84.INC"},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"a\xed\xa0\x80"
       "b",
       "a\xef\xbf\xbd"
       "b"},
      {"\xed\xbf\xbf\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xed\x9f\xbf", "\xed\x9f\xbf"},  // U+D7FF, just below them
      {"cut \xed\xa0", "cut \xed\xa0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::displayable_utf8(c.text), c.shown);
  }
}

}  // namespace
