// INCMIGRATE [OPTIONS] SOURCE TARGET
//
// Converts every file below SOURCE into the same place below TARGET by the
// layout INCSCAN finds it in, many files at a time, each output whole or
// absent whenever the run ends, with a manifest of what it made. The driver:
// each step is a module of its own.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "migrate/folded_names.h"
#include "migrate/migrate_entry.h"
#include "migrate/names.h"
#include "migrate/options.h"
#include "migrate/pool.h"
#include "migrate/preflight.h"
#include "migrate/rules_record.h"
#include "migrate/run.h"
#include "migrate/shut_archives.h"
#include "migrate/source_file.h"
#include "migrate/state_folder.h"
#include "migrate/verify.h"
#include "migrate/walk.h"
#include "platform/arguments.h"
#include "platform/host.h"
#include "program/program.h"

namespace {

FileOutcome outcome_of(Action action, std::uint64_t size,
                       const std::string& detail) {
  FileOutcome outcome;
  outcome.action = action;
  outcome.source_size = size;
  outcome.detail = detail;
  return outcome;
}

// The files of the shard, for the status line's totals.
void count_tree(Run& run, SourceWalk walk) {
  walk.target_folders = TargetFolders::kNone;
  walk_source(
      walk,
      [&run](const WalkItem& item) {
        if (item.found == Found::kFolder) return true;
        ++run.total_files;
        if (item.status.kind == platform::FileKind::kRegular) {
          run.total_bytes += item.status.size;
        }
        return false;
      },
      [&run] { return stopping(run); });
  run.totals_known = true;
}

// Hands every file of the shard to the pool, and records at once what
// needs no worker: names kept for the run's own files, what cannot be read.
void migrate_tree(Run& run, Pool& pool, const SourceWalk& walk) {
  auto visit = [&](const WalkItem& item) {
    FileJob job{item.relative, item.status, item.name, item.source_folder,
                item.target_folder};
    const std::uint64_t size =
        item.status.kind == platform::FileKind::kRegular ? item.status.size : 0;
    switch (item.found) {
      case Found::kFile:
        hand_over(pool, std::move(job));
        return false;
      case Found::kFolder:
        return true;
      case Found::kReserved: {
        const std::lock_guard<std::mutex> held(run.lock);
        record_outcome(run, job,
                       outcome_of(Action::kSkipped, size, kReservedSkip));
        return false;
      }
      case Found::kFailed:
        break;
    }
    const std::lock_guard<std::mutex> held(run.lock);
    record_outcome(run, job, outcome_of(Action::kFailed, 0, item.detail));
    return false;
  };
  walk_source(walk, visit, [&run] { return stopping(run); });
}

}  // namespace

int main(int argc, char** argv) {
  program::prepare("INCMIGRATE");
  argv = platform::utf8_arguments(argc, argv);
  Run run;
  run.options = parse_options(argc, argv);
  const Options& options = run.options;
  // Before any thread, which a process forked for its readers must not
  // have: one starter for each job, as the open files allowed leave room;
  // one for a check, which reads one archive at a time; two for an archive
  // or image given as SOURCE, read by one job, with one inside it.
  platform::allow_open_files();
  const std::size_t room = platform::open_files_allowed() / 64;
  start_archive_readers(options.reader_bounds,
                        options.verify ? 1
                        : source_is_file(options.source)
                            ? 2
                            : static_cast<unsigned>(std::min<std::size_t>(
                                  {jobs_to_run(options), kMostReaderStarters,
                                   room > 0 ? room : 1})),
                        options.source);
  run.settings.source = without_trailing_slashes(options.source);
  run.settings.target = without_trailing_slashes(options.target);
  if (options.verify) {
    check_verified_pair(run.settings.source, run.settings.target);
    return verify_migration(run.settings.source, run.settings.target);
  }
  run.who = "INCMIGRATE";
  if (options.shard.count > 1) {
    run.who += " shard " + std::to_string(options.shard.index) + "/" +
               std::to_string(options.shard.count);
  }
  run.settings.sync = !options.no_sync;
  run.settings.dry_run = options.dry_run;
  run.settings.archives_shut = !options.archives;
  run.settings.layout_rules = options.layout_rules;
  run.settings.archive_rules = options.archive_rules;
  run.settings.temporary_prefix =
      run_temporary_start(options.shard, platform::host_and_process());
  run.status_line.enabled =
      options.progress ||
      (!options.no_progress && platform::standard_error_is_terminal());
  run.status_line.shares_output =
      run.status_line.enabled && platform::standard_output_shares_terminal();
  run.status_line.columns = platform::terminal_columns();
  // On the terminal the skipped files' lines would scroll a long run's
  // failures away: they are listed after the run.
  if (run.status_line.shares_output && !options.verbose && !options.dry_run &&
      !options.json) {
    hold_output(run.status_line);
  }
  check_source_and_target(run.settings.source, run.settings.target);

  platform::allow_open_files();
  if (!platform::catch_stop_requests()) {
    program::refuse("INCMIGRATE",
                    "Unable to start the thread that takes stop requests");
  }
  run.started = std::chrono::steady_clock::now();
  if (!run.settings.dry_run) {
    std::vector<std::string> failures;
    take_state_folder(run.state, run.settings.target, options.shard,
                      run.settings.temporary_prefix, run.settings.sync,
                      failures);
    for (const std::string& failure : failures)
      say_failure(run, failure);
    run.settings.names_fold = file_system_folds_names(
        run.state.folder->handle, probe_start(options.shard));
  }
  // What a rule decided before, under other rules than these, is made
  // again; the record says so before any output is written. A rule of
  // --open-as-archive is recorded among them: an output of its file was
  // made as INC or as an archive by it.
  LayoutRules recorded_rules = options.layout_rules;
  recorded_rules.insert(recorded_rules.end(), options.archive_rules.begin(),
                        options.archive_rules.end());
  const RulesRecords rules_records =
      read_rules_records(run.settings.target, options.shard, recorded_rules);
  run.settings.redo_rules = rules_to_redo(rules_records);
  if (rules_records.differ && !run.settings.dry_run) {
    std::string failure;
    if (!write_rules_record(run.state, options.shard,
                            run.settings.temporary_prefix, rules_records.all,
                            run.settings.sync, failure)) {
      say_failure(run, failure);
      run.ending = true;
    }
  }
  SourceWalk walk;
  walk.source = run.settings.source;
  walk.shard = options.shard;
  walk.target = run.settings.target;
  walk.target_folders =
      run.settings.dry_run ? TargetFolders::kOpen : TargetFolders::kMake;
  walk.sync = run.settings.sync;
  for (const std::string& written :
       {run.settings.target, path_below(run.settings.target, kStateFolder)}) {
    platform::FileStatus folder;
    if (platform::status_of_path((written + "/.").c_str(), folder)) {
      walk.avoid.emplace_back(folder.device, folder.file_number);
    }
  }
  const OpenFilesPlan plan =
      plan_open_files(platform::open_files_allowed(), jobs_to_run(options));
  if (options.jobs > plan.jobs) {
    std::fprintf(stderr,
                 "%s: %u jobs need more open files than the %zu allowed; "
                 "running %u\n",
                 run.who.c_str(), options.jobs, platform::open_files_allowed(),
                 plan.jobs);
  }
  walk.lanes = plan.walk_lanes;
  walk.depth = plan.walk_depth;
  run.helpers_free = plan.helpers;
  std::vector<FolderPlace> target_places;
  if (!run.settings.dry_run) walk.places = &target_places;
  if (run.status_line.enabled) count_tree(run, walk);

  Pool pool;
  start_pool(pool, run, plan);
  walk.wait_for_files = [&pool] { wait_until_idle(pool); };
  migrate_tree(run, pool, walk);
  finish_pool(pool);
  release_output(run.status_line);

  const int stop = platform::stop_requested();
  if (!run.ending) end_if_moved(run, target_places);
  if (!run.settings.dry_run) {
    std::string failure;
    if (stop != 0 || run.ending ||
        !commit_manifest(run.state, run.settings.sync, failure)) {
      if (!failure.empty()) say_failure(run, failure);
      drop_manifest(run.state);
    } else if (rules_records.differ &&
               !write_rules_record(
                   run.state, options.shard, run.settings.temporary_prefix,
                   rule_texts(recorded_rules), run.settings.sync, failure)) {
      say_failure(run, failure);
    }
    release_state_folder(run.state);
  }
  if (!program::standard_output_written(run.who)) {
    raise_status(run.tally, program::kTrouble);
  }
  const std::string shut =
      shut_archives_line(run.who, run.settings.source, run.shut_archives);
  if (!shut.empty()) std::fprintf(stderr, "%s\n", shut.c_str());
  std::fprintf(stderr, "%s\n",
               summary_line(run.who, run.tally, stop != 0, run.settings.dry_run,
                            seconds_since(run.started))
                   .c_str());
  if (run.ending) raise_status(run.tally, program::kTrouble);
  const std::string reason =
      status_reason(run.who, run.tally, stop, run.settings.dry_run);
  if (!reason.empty()) std::fprintf(stderr, "%s\n", reason.c_str());
  if (stop != 0) return stop;
  return run.tally.status;
}
