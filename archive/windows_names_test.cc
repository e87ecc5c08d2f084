/*
 * Runs a table of names through windows_holds and compares both the verdict and the exact wording
 * of the reason. An empty expected reason stands for a name that is accepted, so one column drives
 * both checks.
 */
#include "archive/windows_names.h"

#include <gtest/gtest.h>

namespace {

TEST(WindowsNames, RefusedWithTheirReasons) {
  // Starts with the closing quote; a case supplies the opening quote and the character before it.
  const std::string character = "', which Windows names cannot; not written";
  const std::string end =
      "the member's name ends in a dot or a blank, which Windows drops; not "
      "written";
  // "CON .INC" is cut at its dot to "CON ", loses the blank and matches. "PRN " gets the other
  // reason because the ending is tested before the device.
  const std::string device =
      "the member's name is a device's on Windows; not written";
  const struct {
    const char* name;
    std::string reason;  // empty: Windows holds the name
  } cases[] = {
      {"CON", device},
      {"con", device},
      {"aux.INC", device},
      {"NUL.tar.gz", device},
      {"PRN ", end},
      {"Com1", device},
      {"lpt9.INC", device},
      {"COM\xc2\xb9", device},
      {"CONOUT$", device},
      {"CON .INC", device},
      {"name.", end},
      {"name ", end},
      {"a:b", "the member's name holds ':" + character},
      {"C:", "the member's name holds ':" + character},
      {"star*.INC", "the member's name holds '*" + character},
      {"what?.INC", "the member's name holds '?" + character},
      {"<in>", "the member's name holds '<" + character},
      {"pipe|", "the member's name holds '|" + character},
      {"say\"so\"", "the member's name holds '\"" + character},
      {"back\\slash", "the member's name holds '\\" + character},
      {"tab\there",
       "the member's name holds a control character, which Windows names "
       "cannot; not written"},
      {"CONSOLE.INC", ""},
      {"COM0", ""},
      {"COM10", ""},
      {"LPT", ""},
      {"auxiliary", ""},
      {"x.CON", ""},
      {".hidden", ""},
      {"caf\xc3\xa9.INC", ""},
      {"1 file.INC", ""},
  };
  for (const auto& c : cases) {
    // A marker, to show that an accepted name leaves reason untouched.
    std::string reason = "unchanged";
    EXPECT_EQ(windows_holds(c.name, reason), c.reason.empty()) << c.name;
    EXPECT_EQ(reason, c.reason.empty() ? "unchanged" : c.reason) << c.name;
  }
}

}  // namespace
