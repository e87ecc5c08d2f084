// What the threads of one run share: its settings, its tally, its manifest
// parts and its status line, all under one lock; and how a file's outcome
// is recorded in each of them.
#ifndef TOVARK_MIGRATE_RUN_H_
#define TOVARK_MIGRATE_RUN_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "migrate/folders.h"
#include "migrate/migrate_entry.h"
#include "migrate/options.h"
#include "migrate/shut_archives.h"
#include "migrate/state_folder.h"
#include "migrate/status_line.h"
#include "migrate/tally.h"

struct Run {
  Options options;
  MigrateSettings settings;
  std::string who;  // "INCMIGRATE", and the shard when there are several
  std::chrono::steady_clock::time_point started;

  // A full disk or a lost manifest ends the run; set under the lock, read
  // by every thread without it.
  std::atomic<bool> ending{false};
  // The disk is full: no new output is begun, but those written whole are
  // still flushed and named, for the next run to keep.
  std::atomic<bool> disk_full{false};
  // The helpers that jobs reading archives may still start, each with
  // open files of its own: taken by a job for its archive, then given back.
  std::atomic<std::size_t> helpers_free{0};
  std::mutex lock;                   // guards everything below
  bool folder_failure_said = false;  // a folder's flush failure was told
  Tally tally;
  StateFolder state;
  StatusLine status_line;
  bool totals_known = false;
  unsigned archives_reading = 0;  // whose members join the totals
  std::uint64_t total_files = 0, total_bytes = 0;
  ShutArchives shut_archives;
};

// Whether the run is to end before its work is done.
bool stopping(const Run& run);

// Whether the outputs waiting for their flush are to be dropped rather
// than named: on a stop, or an end for any cause but a full disk, past
// which what was written whole is still kept.
bool drops_waiting(const Run& run);

// What a file's outcome adds to the manifest, with the fields of extra
// after the others (an archive member's), the sums list, standard error
// and standard output; made without the lock, from what does not change
// in a run, so that many threads make theirs at once.
struct OutcomeText {
  std::string manifest, sums, failure, listed;
};
OutcomeText outcome_text(const Run& run, const FileJob& job,
                         const FileOutcome& outcome,
                         const nlohmann::ordered_json* extra = nullptr);

// Counts, lists and records in the manifest what a file got. Called with
// run.lock held.
void record_outcome(Run& run, const FileJob& job, const FileOutcome& outcome,
                    const nlohmann::ordered_json* extra = nullptr);
void record_outcome(Run& run, const FileOutcome& outcome,
                    const OutcomeText& text);

// A folder of TARGET that moved away during the run ends it without a
// manifest, which would list outputs no longer in TARGET. Said once.
void end_if_moved(Run& run, const std::vector<FolderPlace>& places);

// Says on standard error a failure of the run that is no file's, raising
// the status to 2. Called with run.lock held.
void say_failure(Run& run, const std::string& message);

// Shows the status line when one is due; draw_progress, now. Called with
// run.lock held.
void show_progress(Run& run);
void draw_progress(Run& run);

double seconds_since(std::chrono::steady_clock::time_point start);

#endif  // TOVARK_MIGRATE_RUN_H_
