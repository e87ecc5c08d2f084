// The member-name rule on names as archives of every origin store them.
#include "archive/member_name.h"

#include <gtest/gtest.h>

namespace {

constexpr const char* kClimbs =
    "the member's name climbs out with '..'; not written";
constexpr const char* kAbsolute = "the member's name is absolute; not written";
constexpr const char* kDrive =
    "the member's name begins with a drive letter; not written";
constexpr const char* kNoFile = "the member's name names no file";

struct NameCase {
  const char* stored;
  const char* relative;  // nullptr: refused, for reason
  const char* reason;
  // Where Windows can hold no such name, what it is refused for there.
  const char* on_windows = nullptr;
};

constexpr const char* kDotOrBlank =
    "the member's name ends in a dot or a blank, which Windows drops; not "
    "written";

const NameCase kNames[] = {
    {"a.INC", "a.INC", nullptr},
    {"d/e/a.INC", "d/e/a.INC", nullptr},
    {"./d//e/./a.INC", "d/e/a.INC", nullptr},
    {"d/", "d", nullptr},
    {"a\\b.INC", "a\\b.INC", nullptr,  // a character of the name here
     "the member's name holds '\\', which Windows names cannot; not written"},
    {"...", "...", nullptr, kDotOrBlank},
    {"..a/b..", "..a/b..", nullptr, kDotOrBlank},
    {"ab:c", "ab:c", nullptr,
     "the member's name holds ':', which Windows names cannot; not written"},
    {"a:b", nullptr, kDrive},
    {"\xc3\xbc\x1b\n", "\xc3\xbc\x1b\n", nullptr,
     "the member's name holds a control character, which Windows names "
     "cannot; not written"},
    {"..", nullptr, kClimbs},
    {"../a.INC", nullptr, kClimbs},
    {"d/../a.INC", nullptr, kClimbs},
    {"d/..", nullptr, kClimbs},
    {"..\\evil.INC", nullptr, kClimbs},
    {"d\\..\\..\\evil2.INC", nullptr, kClimbs},
    {"d\\..", nullptr, kClimbs},
    {"d/x\\..\\y", nullptr, kClimbs},
    {"/etc/passwd", nullptr, kAbsolute},
    {"\\Windows\\a", nullptr, kAbsolute},
    {"C:AUTOEXEC.BAT", nullptr, kDrive},
    {"c:\\x", nullptr, kDrive},
    {"z:/x", nullptr, kDrive},
    {"", nullptr, "the member has no name"},
    {".", nullptr, kNoFile},
    {"./", nullptr, kNoFile},
    {"//", nullptr, kAbsolute},
    {"d/./.", "d", nullptr},
    // What is left once "." and empty parts are dropped is held to the
    // rule too.
    {"./\\x.INC", nullptr, kAbsolute,
     "the member's name holds '\\', which Windows names cannot; not written"},
    {".//./\\Windows\\a", nullptr, kAbsolute,
     "the member's name holds '\\', which Windows names cannot; not written"},
    {"./C:x.INC", nullptr, kDrive,
     "the member's name holds ':', which Windows names cannot; not written"},
    {"d/./\\x", "d/\\x", nullptr,
     "the member's name holds '\\', which Windows names cannot; not written"},
};

TEST(MemberName, EachStoredNameGivesItsPathOrItsReason) {
  for (const NameCase& c : kNames) {
    std::string relative = "left", reason;
    const bool named = member_path(c.stored, relative, reason);
#ifdef _WIN32
    if (c.on_windows != nullptr) {
      EXPECT_FALSE(named) << c.stored << " gave " << relative;
      EXPECT_EQ(reason, c.on_windows) << c.stored;
      continue;
    }
#endif
    if (c.relative != nullptr) {
      EXPECT_TRUE(named) << c.stored << ": " << reason;
      EXPECT_EQ(relative, c.relative) << c.stored;
    } else {
      EXPECT_FALSE(named) << c.stored << " gave " << relative;
      EXPECT_EQ(reason, c.reason) << c.stored;
      EXPECT_EQ(relative, "") << c.stored;
    }
  }
}

// A NUL would end the name where the system takes it: the file written
// would be another than the one the name gives.
TEST(MemberName, NameHoldingANulIsRefused) {
  for (const std::string& stored :
       {std::string("a\0b.INC", 7), std::string("\0", 1),
        std::string("d/a.INC\0", 8), std::string("d/\0/a.INC", 9)}) {
    std::string relative = "left", reason;
    EXPECT_FALSE(member_path(stored, relative, reason)) << relative;
    EXPECT_EQ(reason, "the member's name holds a NUL byte; not written");
    EXPECT_EQ(relative, "");
  }
}

// Every caller names a member through member_relative: a refused one by
// the name as given, a compressed single file after its archive.
TEST(MemberName, RelativeNamesRefusedAndSingleMembers) {
  const struct {
    const char* name;
    bool single;
    const char* archive;
    bool named;
    const char* inner;
  } cases[] = {
      {"d/./a.INC", false, "x.zip", true, "d/a.INC"},
      {"..\\evil.INC", false, "x.tar", false, "..\\evil.INC"},
      {"", true, "FILE.INC.gz", true, "FILE.INC"},
      {"data", true, "FILE.INC.XZ", true, "FILE.INC"},
      {"", true, "FILE.INC.lzma", true, "FILE.INC"},
      {"", true, "FILE", true, "FILE.out"},
      {"", true, ".gz", true, ".gz.out"},
      {"", false, "x.tar", false, ""},
  };
  for (const auto& c : cases) {
    std::string inner, reason;
    EXPECT_EQ(member_relative(c.name, c.single, c.archive, inner, reason),
              c.named)
        << c.name << " " << reason;
    EXPECT_EQ(inner, c.inner) << c.name;
  }
}

TEST(MemberName, DosNamesBecomeUtf8) {
  const struct {
    const char* stored;
    const char* name;
  } cases[] = {
      {"caf\x82.INC", "caf\xc3\xa9.INC"},
      {"caf\xc3\xa9.INC", "caf\xc3\xa9.INC"},        // valid UTF-8 as it is
      {"\xe0\xa0", "\xce\xb1\xc3\xa1"},              // cut UTF-8: code page 437
      {"\xed\xa0\x80", "\xcf\x86\xc3\xa1\xc3\x87"},  // a surrogate is no UTF-8
      {"\xff", "\xc2\xa0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(name_from_dos(c.stored), c.name) << c.stored;
  }
}

}  // namespace
