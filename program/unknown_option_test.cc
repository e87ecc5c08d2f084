#include "program/unknown_option.h"

#include <gtest/gtest.h>

namespace {

const std::vector<std::string> kKnown = {
    "-j",        "--jobs",   "--no-sync",  "--dry-run",     "--verbose",
    "--json",    "--verify", "--progress", "--no-progress", "--archives",
    "--version", "--help",   "--shard",    "--layout"};

TEST(NearestOption, TheOneMeantOrNone) {
  const struct {
    const char* given;
    const char* nearest;
  } cases[] = {
      {"--archive", "--archives"},   // begins it
      {"--arch", "--archives"},      // begins it alone
      {"--archivs", "--archives"},   // a letter dropped
      {"--archievs", "--archives"},  // two swapped
      {"-archives", "--archives"},   // one dash
      {"--dryrun", "--dry-run"},
      {"--verbos", "--verbose"},
      {"--jsno", "--json"},
      {"--shrad=0/2", "--shard"},  // by its name, not its value
      {"--nosync", "--no-sync"},
      {"--v", ""},   // begins --verbose, --verify and --version
      {"--no", ""},  // begins two
      {"-J", "-j"},  // in case alone
      {"--JSON", "--json"},
      {"-x", ""},       // a third of two letters is none
      {"--bogus", ""},  // far from all
      {"--recursive", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(program::nearest_option(c.given, kKnown), c.nearest) << c.given;
}

TEST(NearestOption, TheProblemSaysWhereTheOptionsAre) {
  EXPECT_EQ(program::unknown_option_problem("INCMIGRATE", "--archive", kKnown),
            "unknown option --archive; did you mean --archives? INCMIGRATE "
            "--help lists them all");
  EXPECT_EQ(program::unknown_option_problem("INCSCAN", "--bogus", kKnown),
            "unknown option --bogus; INCSCAN --help lists them all");
  // What the terminal would act on is quoted.
  EXPECT_EQ(program::unknown_option_problem("INCSCAN", "--\x1b[2J", kKnown),
            "unknown option '--'$'\\033''[2J'; INCSCAN --help lists them all");
}

}  // namespace
