// INCMIGRATE's command line: its options, their defaults and checks, and
// the help text.
#ifndef TOVARK_MIGRATE_OPTIONS_H_
#define TOVARK_MIGRATE_OPTIONS_H_

#include <cstdint>
#include <string>

#include "archive/reader.h"
#include "migrate/shard.h"
#include "scan/layout_rules.h"

// Files converted at a time: each job is a thread with its own buffers,
// and past this many no disk or machine gets faster.
constexpr unsigned kMostJobs = 1024;

struct Options {
  std::string source, target;  // as given
  unsigned jobs = 0;           // 0: one per processor
  bool no_sync = false, dry_run = false, verbose = false, json = false;
  bool progress = false, no_progress = false;
  bool verify = false;
  bool archives = false;  // open the archive files below SOURCE
  // The members of an archive give at most this many times its size.
  std::uint64_t expansion = kDefaultExpansion;
  LayoutRules layout_rules;    // --layout, in the order given
  LayoutRules archive_rules;   // --open-as-archive, in the order given
  ReaderBounds reader_bounds;  // --reader-memory, --reader-seconds
  Shard shard;
};

// Reads the command line. A usage error, --help and --version end the
// process there.
Options parse_options(int argc, char** argv);

// The jobs to run: as asked, or one per processor up to kMostJobs.
unsigned jobs_to_run(const Options& options);

#endif  // TOVARK_MIGRATE_OPTIONS_H_
