/*
 * Turns the counts of a finished check into an exit status and a summary on standard error. The
 * status is settled before anything is printed, since the reason written last depends on it.
 */
#include "migrate/verify_summary.h"

#include <cstdio>
#include <string>

#include "migrate/tally.h"
#include "program/program.h"

namespace {

// The width of std::uint64_t's underlying type varies by platform, while %llu needs exactly
// unsigned long long.
unsigned long long shown_count(std::uint64_t count) {
  return static_cast<unsigned long long>(count);
}

}  // namespace

int verify_summary(const VerifyCounts& counts) {
  int status = program::kAllWell;
  // Trouble outranks skipped files: 3 skipped alone give kSomeLeft, but with 1 gone they give
  // kTrouble. Unlisted files are left out of the sum, so they don't alter the status.
  if (counts.twice + counts.missing + counts.failed + counts.unaccounted +
          counts.differing + counts.gone + counts.unread + counts.left >
      0) {
    status = program::kTrouble;
  } else if (counts.skipped > 0) {
    status = program::kSomeLeft;
  }
  // Tested after the counts so that a failed write overrides even kAllWell.
  if (!program::standard_output_written("INCMIGRATE")) {
    status = program::kTrouble;
  }
  std::fprintf(
      stderr,
      "INCMIGRATE: checked %llu files in %u manifest parts: %llu outputs "
      "match, %llu skipped, %llu failed, %llu differ or are missing, %llu in "
      "no part, %llu no longer below SOURCE, %llu parts missing",
      shown_count(counts.checked), counts.parts, shown_count(counts.matching),
      shown_count(counts.skipped), shown_count(counts.failed),
      shown_count(counts.differing), shown_count(counts.unaccounted),
      shown_count(counts.gone), shown_count(counts.missing));
  // The line is still open here: these parts are added only when not zero, and the newline comes
  // after them.
  if (counts.unread > 0) {
    std::fprintf(stderr, ", %llu unreadable", shown_count(counts.unread));
  }
  if (counts.left > 0) {
    std::fprintf(stderr, ", %llu left by interrupted runs",
                 shown_count(counts.left));
  }
  if (counts.unlisted > 0) {
    std::fprintf(stderr, ", %llu in TARGET but not listed as outputs",
                 shown_count(counts.unlisted));
  }
  std::fputs("\n", stderr);
  const std::string reason =
      verify_status_reason("INCMIGRATE", status, counts.skipped);
  if (!reason.empty()) std::fprintf(stderr, "%s\n", reason.c_str());
  return status;
}
