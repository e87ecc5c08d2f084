/*
 * Checks the sentences that explain an exit status, word for word, for a run and for a check of
 * one. Each case of a run sets a Tally, a stop and the dry run flag by hand and compares the whole
 * line, so a change of wording in tally.cc must be made here too.
 */
#include "migrate/tally.h"

#include <gtest/gtest.h>

namespace {

// Sets the status directly rather than through tally_file, which allows pairs that counting files
// alone does not give, such as trouble with no file failed.
Tally tally_of(std::uint64_t skipped, std::uint64_t failed, int status) {
  Tally tally;
  tally.skipped = skipped;
  tally.failed = failed;
  tally.status = status;
  return tally;
}

// The line after the summary names the status and what made it, in the
// words of the manual page's EXIT STATUS.
TEST(StatusReason, SaysWhyTheStatusIsWhatItIs) {
  // The case stopped at 130 also has skipped and failed files and status 2, none of which may show
  // in its line.
  const struct {
    Tally tally;
    int stop;
    bool dry_run;
    std::string line;
  } cases[] = {
      {tally_of(0, 0, 0), 0, false, ""},
      {tally_of(460, 0, 1), 0, false,
       "I: exit status 1: 460 files skipped, each listed with why; every "
       "other file is done"},
      {tally_of(1, 0, 1), 0, false,
       "I: exit status 1: 1 file skipped, each listed with why; every other "
       "file is done"},
      {tally_of(3, 0, 1), 0, true,
       "I: exit status 1: 3 files would be skipped, each listed with why; "
       "every other file can be done"},
      {tally_of(3, 2, 2), 0, false,
       "I: exit status 2: 2 files failed, said above, and 3 files skipped; "
       "the same command run again tries what failed again"},
      {tally_of(0, 1, 2), 0, true,
       "I: exit status 2: 1 file failed, said above"},
      // A failure that is no file's: a full disk, an unwritten standard
      // output, a job that could not be started.
      {tally_of(0, 0, 2), 0, false,
       "I: exit status 2: the run met trouble, said above"},
      {tally_of(5, 1, 2), 130, false,
       "I: exit status 130: stopped by SIGINT; the same command run again "
       "goes on from where it stopped"},
      {tally_of(0, 0, 0), 143, false,
       "I: exit status 143: stopped by SIGTERM; the same command run again "
       "goes on from where it stopped"},
      {tally_of(0, 0, 0), 129, false,
       "I: exit status 129: stopped by SIGHUP; the same command run again "
       "goes on from where it stopped"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(status_reason("I", c.tally, c.stop, c.dry_run), c.line) << c.line;
}

TEST(StatusReason, OfACheck) {
  EXPECT_EQ(verify_status_reason("I", 0, 0), "");
  EXPECT_EQ(verify_status_reason("I", 1, 460),
            "I: exit status 1: every output matches, and 460 files skipped by "
            "the runs that made TARGET");
  // The same 460 as above, but with trouble the line must not mention it.
  EXPECT_EQ(verify_status_reason("I", 2, 460),
            "I: exit status 2: TARGET does not hold what SOURCE and its "
            "manifests say, or it could not all be read, said above");
}

}  // namespace
