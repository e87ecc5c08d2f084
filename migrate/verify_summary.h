// What --verify found, counted, and the summary and exit status it makes.
#ifndef TOVARK_MIGRATE_VERIFY_SUMMARY_H_
#define TOVARK_MIGRATE_VERIFY_SUMMARY_H_

#include <cstdint>

struct VerifyCounts {
  std::uint32_t parts = 0;    // of the count of shards, read
  std::uint64_t missing = 0;  // parts
  std::uint64_t twice = 0;    // paths in two parts
  std::uint64_t checked = 0, matching = 0, skipped = 0, failed = 0,
                unaccounted = 0, differing = 0, gone = 0, unread = 0;
  std::uint64_t left = 0;  // temporaries and markers of interrupted runs
  // Files in TARGET that no part lists as outputs: told, but no fault of
  // what the parts list.
  std::uint64_t unlisted = 0;
};

// Writes the summary, and the reason of the status, on standard error and
// returns the exit status: 0 when all is well, 1 when the runs left files
// out, 2 when anything is wrong or standard output could not be written.
int verify_summary(const VerifyCounts& counts);

#endif  // TOVARK_MIGRATE_VERIFY_SUMMARY_H_
