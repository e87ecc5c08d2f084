// What a run counts of the files it was given, which exit status that
// makes, and the lines it prints of each file and of the whole.
#ifndef TOVARK_MIGRATE_TALLY_H_
#define TOVARK_MIGRATE_TALLY_H_

#include <cstdint>
#include <string>

#include "migrate/entry.h"

struct Tally {
  std::uint64_t version1 = 0, version2 = 0, copied = 0, up_to_date = 0,
                skipped = 0, failed = 0;
  std::uint64_t files = 0, bytes = 0;  // done, of the files in the shard
  int status = 0;                      // program/program.h's, the highest seen
};

// Counts what a file got and raises the status it makes: 1 for a file left
// out, 2 for one that failed. A file a stop left undone is not counted.
void tally_file(Tally& tally, const FileOutcome& outcome);

// Raises the status to at least `status`.
void raise_status(Tally& tally, int status);

// The line printed on standard output of a file, or empty when none is:
// skipped files always, the others with --verbose or a dry run. A failed
// file is a message on standard error instead (failure_line).
std::string file_line(const std::string& shown_path, const FileOutcome& outcome,
                      bool verbose, bool dry_run);
std::string failure_line(const std::string& who, const FileOutcome& outcome);

// "WHO: [stopped; ][dry run, nothing written; ]N converted (...), ...;
// MB in S s".
std::string summary_line(const std::string& who, const Tally& tally,
                         bool stopped, bool dry_run, double seconds);

// The line after the summary that says why the exit status is what it is,
// "WHO: exit status 1: 3 files skipped, ...", for any status but 0; empty
// for 0. stop is the status of a stop that was requested, or 0.
std::string status_reason(const std::string& who, const Tally& tally, int stop,
                          bool dry_run);

// The same for --verify, which found skipped files in the manifest and
// trouble (failed, differing, missing or unread) or none.
std::string verify_status_reason(const std::string& who, int status,
                                 std::uint64_t skipped);

// "12.3 MB".
std::string megabytes(std::uint64_t bytes);

#endif  // TOVARK_MIGRATE_TALLY_H_
