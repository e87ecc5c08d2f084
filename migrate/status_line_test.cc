#include "migrate/status_line.h"

#include <gtest/gtest.h>

namespace {

TEST(StatusLine, SaysWhatIsDoneOfTheTotalsAndWhatWasLeftOut) {
  Tally tally;
  tally.files = 812;
  tally.bytes = 361400000;
  struct Case {
    bool totals_known;
    std::uint64_t skipped, failed;
    double seconds;
    const char* text;
  } cases[] = {
      {true, 0, 0, 1.0,
       "INCMIGRATE: 812/2400 files, 361.4 MB of 1063.0 MB, 361.4 MB/s, "
       "0:02 left"},
      {true, 93, 0, 1.0,
       "INCMIGRATE: 812/2400 files, 361.4 MB of 1063.0 MB, 361.4 MB/s, "
       "0:02 left, 93 skipped"},
      {true, 0, 2, 1.0,
       "INCMIGRATE: 812/2400 files, 361.4 MB of 1063.0 MB, 361.4 MB/s, "
       "0:02 left, 2 failed"},
      {false, 1, 1, 2.0,
       "INCMIGRATE: 812 files, 361.4 MB, 180.7 MB/s, 1 skipped, 1 failed"},
      // Nothing done yet: no rate, so no time left.
      {true, 0, 0, 0.0,
       "INCMIGRATE: 812/2400 files, 361.4 MB of 1063.0 MB, 0.0 MB/s"},
  };
  for (const Case& c : cases) {
    tally.skipped = c.skipped;
    tally.failed = c.failed;
    EXPECT_EQ(progress_text("INCMIGRATE", tally, c.totals_known, 2400,
                            1063000000, c.seconds),
              c.text);
  }
}

}  // namespace
