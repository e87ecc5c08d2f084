// The work of INCMIGRATE on one file of the source tree: find its layout,
// convert or copy it into a temporary file beside its output, and only when
// that is whole, flushed and given its source's time, rename it into place.
#ifndef TOVARK_MIGRATE_MIGRATE_FILE_H_
#define TOVARK_MIGRATE_MIGRATE_FILE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "migrate/entry.h"
#include "migrate/folders.h"
#include "migrate/names.h"
#include "migrate/worker.h"
#include "platform/digest.h"
#include "platform/tree.h"
#include "scan/layout_rules.h"
#include "scan/scan_layouts.h"

struct MigrateSettings {
  std::string source;  // the folders as given, without a trailing '/'
  std::string target;
  bool sync = true;  // flush outputs and folders to stable storage
  bool dry_run = false;
  // Archives below SOURCE are files like any other (no --archives): one
  // that is skipped says what opens it.
  bool archives_shut = false;
  // TARGET's file system takes some names for others: folding case or
  // normalising Unicode (migrate/folded_names.h).
  bool names_fold = false;
  // --layout's rules, and those of runs before whose outputs may have been
  // made by other rules than these: every file one of them matches is
  // done again, not kept as up to date (migrate/rules_record.h).
  LayoutRules layout_rules;
  LayoutRules redo_rules;
  // Every temporary file's name begins with this and ends in ".tmp", so a
  // later run of the same shard can find what an interrupted one left.
  std::string temporary_prefix;
};

// The most bytes of outputs that wait in one batch, and the fewest outputs
// flushed with one flush of their file system.
constexpr std::uint64_t kBatchBytes = 64u << 20;
constexpr std::size_t kFewestForOneFlush = 32;

void start_worker(Worker& worker, const MigrateSettings& settings,
                  unsigned number);

void migrate_file(const MigrateSettings& settings, Worker& worker,
                  const FileJob& job, FileOutcome& outcome);

// The one way of an entry, a file of SOURCE or a member of an archive,
// from its verdict to its output: the pieces migrate_file is made of, for
// a source that reads its entries' bytes its own way.

// On a TARGET that folds names (migrate/folded_names.h), whether the
// output's name reaches another source's output; then outcome has failed.
bool refused_as_folded(bool names_fold, const HeldFolder* folder,
                       const std::string& name, bool output_exists,
                       FileOutcome& outcome);

// Takes the verdict of the entry's scan (of size bytes) into outcome: its
// action, records and output's size; for one skipped, why, and an output
// an earlier run made of what it was before (existing, in target) goes.
// True when an output is to be written: not skipped, and not a dry run.
bool take_verdict(const MigrateSettings& settings, const HeldFolder* target,
                  const FileJob& job, bool output_exists,
                  const platform::FileStatus& existing,
                  const std::string& source_path, const Scan& scan,
                  std::uint64_t size, FileOutcome& outcome);

// Writes the output of job (whose target_folder is the output's folder)
// from its bytes: made without a name where the system allows, converted
// or copied with its digest, given the permissions and time of times, then
// with flushes waiting in the worker's batch (outcome.waiting), or flushed
// and named in its folder's turn.
void write_entry(const MigrateSettings& settings, Worker& worker,
                 const FileJob& job, const EntryBytes& bytes,
                 const platform::FileStatus& times, bool output_exists,
                 const std::string& source_path, FileOutcome& outcome);

// Keeps an output an earlier run made, with its source's time: read back
// for its digest and, with flushes, flushed with its folder as if written
// now, as that run may have been killed before its flush.
void keep_output(const MigrateSettings& settings, Worker& worker,
                 const SharedFolder& folder, const std::string& name,
                 FileOutcome& outcome);

// Whether the worker's batch is full: to be placed before the next file.
bool batch_full(const Worker& worker);

// Flushes the outputs waiting in the worker's batch, and the folders the
// batch before named outputs in, with one flush of each file system they
// are on (or each on its own where there is no such flush), then gives
// each output its name, and reports its outcome to done. No output gets
// its name before its data is on stable storage. False, with the failure
// in worker.folder_failure, when a folder of the batch before could not be
// flushed.
bool place_batch(
    Worker& worker,
    const std::function<void(const FileJob&, const FileOutcome&)>& done);

// Drops the outputs waiting in the batch, as the run stops: none gets a
// name, none leaves a temporary.
void drop_batch(Worker& worker);

// With flushes, the folder of the worker's last output put in place is
// flushed when its next output goes to another folder (next; nullptr when
// it stops): once for a run of outputs into one folder, and always before
// the run ends. A failure is kept in worker.folder_failure.
void flush_left_folder(Worker& worker, const SharedFolder& next);

// Flushes what the worker left unflushed: after it, every output it put in
// place is on stable storage under its name. False, with the failure in
// worker.folder_failure, when that or an earlier folder's flush failed.
// Called once the batch is placed or dropped.
bool finish_worker(Worker& worker);

// Reads the output of the name in folder back: its size, records and
// digest into outcome, as for one up to date; a failure to read it as for
// a file that failed.
void read_back_output(Worker& worker, const HeldFolder& folder,
                      const std::string& name, FileOutcome& outcome);

// Whether an output that an earlier run made of the file at relative may
// be of other rules than this run's, and so is to be made again.
bool redone_by_rules(const MigrateSettings& settings,
                     const std::string& relative);

// Settles the outcome's verdict from its facts and the rules; for a file
// skipped, its detail as INCSCAN's line for source_path.
void settle_verdict(const MigrateSettings& settings,
                    const std::string& relative, const std::string& source_path,
                    FileOutcome& outcome);

// The worker's next temporary name, which the sweep of a later run of its
// shard knows.
std::string next_temporary_name(Worker& worker);

#endif  // TOVARK_MIGRATE_MIGRATE_FILE_H_
