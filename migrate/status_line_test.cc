#include "migrate/status_line.h"

#include <gtest/gtest.h>

namespace {

Progress progress_of(bool totals_known, double seconds, bool growing = false) {
  Progress progress;
  progress.totals_known = totals_known;
  progress.totals_growing = growing;
  progress.total_files = 2400;
  progress.total_bytes = 1063000000;
  progress.seconds = seconds;
  return progress;
}

TEST(StatusLine, SaysWhatIsDoneOfTheTotalsAndWhatWasLeftOut) {
  Tally tally;
  tally.files = 812;
  tally.bytes = 361400000;
  struct Case {
    Progress progress;
    std::uint64_t skipped, failed;
    const char* text;
  } cases[] = {
      {progress_of(true, 4.0), 0, 0,
       "INCMIGRATE: 812/2400 files, 361.4 MB of 1063.0 MB, 90.3 MB/s, "
       "0:08 left"},
      {progress_of(true, 4.0), 93, 0,
       "INCMIGRATE: 812/2400 files, 361.4 MB of 1063.0 MB, 90.3 MB/s, "
       "0:08 left, 93 skipped"},
      {progress_of(true, 4.0), 0, 2,
       "INCMIGRATE: 812/2400 files, 361.4 MB of 1063.0 MB, 90.3 MB/s, "
       "0:08 left, 2 failed"},
      {progress_of(false, 2.0), 1, 1,
       "INCMIGRATE: 812 files, 361.4 MB, 180.7 MB/s, 1 skipped, 1 failed"},
      // The first seconds tell nothing of the rest.
      {progress_of(true, 2.9), 0, 0,
       "INCMIGRATE: 812/2400 files, 361.4 MB of 1063.0 MB, 124.6 MB/s"},
      // Nothing done yet: no rate, so no time left.
      {progress_of(true, 0.0), 0, 0,
       "INCMIGRATE: 812/2400 files, 361.4 MB of 1063.0 MB, 0.0 MB/s"},
      // While an archive is read its members join the totals.
      {progress_of(true, 4.0, true), 3, 0,
       "INCMIGRATE: 812/2400+ files, 361.4 MB of 1063.0+ MB, 90.3 MB/s, 3 "
       "skipped"},
  };
  for (const Case& c : cases) {
    tally.skipped = c.skipped;
    tally.failed = c.failed;
    EXPECT_EQ(progress_text("INCMIGRATE", tally, c.progress), c.text);
  }
}

// No estimate until the rate can tell it: after a few seconds, and a few
// percent of the bytes or a long while.
TEST(StatusLine, EstimatesOnlyWhenTheRateCanTellTheRest) {
  const struct {
    double seconds;
    std::uint64_t done, total;
    bool ready;
  } cases[] = {
      {0.6, 900, 1000, false},  // a run of a second knows no rate yet
      {2.99, 900, 1000, false}, {3.0, 30, 1000, true}, {3.0, 29, 1000, false},
      {14.9, 29, 1000, false},  {15.0, 1, 1000, true}, {100.0, 0, 1000, true},
      {5.0, 0, 0, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(estimate_ready(c.seconds, c.done, c.total), c.ready)
        << c.seconds << " s, " << c.done << " of " << c.total;
}

// On a narrow terminal the least useful parts go first: the rate, the
// bytes, the skipped, the failed, the time left; the line is always
// shorter than the terminal.
TEST(StatusLine, KeepsTheMostUsefulPartsOnANarrowTerminal) {
  Tally tally;
  tally.files = 812;
  tally.bytes = 361400000;
  tally.skipped = 93;
  tally.failed = 2;
  const struct {
    unsigned columns;
    const char* text;
  } cases[] = {
      {0,
       "INCMIGRATE: 812/2400 files, 361.4 MB of 1063.0 MB, 90.3 MB/s, 0:08 "
       "left, 93 skipped, 2 failed"},
      {200,
       "INCMIGRATE: 812/2400 files, 361.4 MB of 1063.0 MB, 90.3 MB/s, 0:08 "
       "left, 93 skipped, 2 failed"},
      {90,
       "INCMIGRATE: 812/2400 files, 361.4 MB of 1063.0 MB, 0:08 left, 93 "
       "skipped, 2 failed"},
      {60, "INCMIGRATE: 812/2400 files, 0:08 left, 93 skipped, 2 failed"},
      {50, "INCMIGRATE: 812/2400 files, 0:08 left, 2 failed"},
      {40, "INCMIGRATE: 812/2400 files, 0:08 left"},
      {30, "INCMIGRATE: 812/2400 files"},
      {20, "INCMIGRATE: 812/240"},
      {2, "I"},
      {1, ""},
  };
  for (const auto& c : cases) {
    const std::string text =
        progress_text("INCMIGRATE", tally, progress_of(true, 4.0), c.columns);
    EXPECT_EQ(text, c.text) << c.columns;
    if (c.columns > 0) {
      EXPECT_LT(text.size(), c.columns);
    }
  }
  // Drawn, the line is cut to the width too, to nothing at 1.
  StatusLine line;
  line.columns = 1;
  status_show(line, "INCMIGRATE: 812 files");
  EXPECT_EQ(line.text, "");
}

}  // namespace
