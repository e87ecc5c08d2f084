// The one way of an entry, a file of SOURCE or a member of an archive,
// from its scan to its output below TARGET: a name that TARGET folds onto
// another's refused, its verdict, the up-to-date check, its output written
// (migrate/output.h) and, with flushes, named once its batch is flushed
// (migrate/flush.h).
#ifndef TOVARK_MIGRATE_MIGRATE_ENTRY_H_
#define TOVARK_MIGRATE_MIGRATE_ENTRY_H_

#include <cstdint>
#include <string>

#include "migrate/entry.h"
#include "migrate/folders.h"
#include "migrate/worker.h"
#include "platform/tree.h"
#include "scan/layout_rules.h"
#include "scan/scan_layouts.h"

// What the run holds for every entry.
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
  // --open-as-archive's: a file below SOURCE that fits a layout and also
  // reads as an archive, matched by one, is opened as the archive.
  LayoutRules archive_rules;
  // Every temporary file's name begins with this and ends in ".tmp", so a
  // later run of the same shard can find what an interrupted one left.
  std::string temporary_prefix;
};

void start_worker(Worker& worker, const MigrateSettings& settings,
                  unsigned number);

// The whole way of a file of SOURCE: its layout found, converted or copied
// into its output, and only when that is whole, flushed and given its
// source's time, named. A source already open (opened, at its start) is
// read from there and closed. Where unfit is given, a file that no layout
// fits, skipped as such, is left open in it at its start, for the caller
// to open as an archive: what fits a layout is never taken for one. A file
// that bears a disk's marks is left there too, before its verdict, with
// disk_marked set: what the caller finds no disk image in is to go through
// here again, as an INC file, without unfit.
void migrate_file(const MigrateSettings& settings, Worker& worker,
                  const FileJob& job, FileOutcome& outcome,
                  platform::FileHandle opened = platform::kNoFile,
                  platform::FileHandle* unfit = nullptr,
                  bool* disk_marked = nullptr);

// The pieces migrate_file is made of from the verdict on, for a source
// that reads its entries' bytes its own way.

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

// Whether an output that an earlier run made of the file at relative may
// be of other rules than this run's, and so is to be made again.
bool redone_by_rules(const MigrateSettings& settings,
                     const std::string& relative);

// Settles the outcome's verdict from its facts and the rules; for a file
// skipped, its detail as INCSCAN's line for source_path.
void settle_verdict(const MigrateSettings& settings,
                    const std::string& relative, const std::string& source_path,
                    FileOutcome& outcome);

#endif  // TOVARK_MIGRATE_MIGRATE_ENTRY_H_
