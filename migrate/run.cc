/*
 * Turns what a file's job came to into texts, then delivers those texts to the tally, the manifest
 * parts, the two standard streams and the status line. outcome_text reads only the run's settings,
 * options and name, so it needs no lock; record_outcome changes shared state and needs run.lock. A
 * failed write to a part, a full disk or a moved folder sets run.ending, which nothing here
 * clears, and threads learn of it through stopping and drops_waiting.
 */
#include "migrate/run.h"

#include <errno.h>

#include <cstdio>
#include <cstring>

#include "migrate/manifest.h"
#include "platform/arguments.h"
#include "platform/host.h"
#include "program/program.h"

namespace {

// Past a full disk no file can be written: the run ends, for the same
// command to go on with later.
void end_on_full_disk(Run& run) {
  // Set before ending, since drops_waiting reads both without the lock: a thread that saw ending
  // alone would drop outputs that are to be kept.
  run.disk_full = true;
  if (run.ending) return;
  run.ending = true;
  status_print(run.status_line, stderr,
               run.who +
                   ": the disk is full; the run ends here, and the same "
                   "command run again goes on from where it ended\n");
}

// A manifest part that cannot be written ends the run: without it the run
// cannot end whole.
void write_to_part(Run& run, PartWriter& part, const std::string& line) {
  // Lines are dropped once the run is ending. write_part buffers them, so a failure here may be
  // that of earlier lines.
  if (run.ending || write_part(part, line)) return;
  // Kept now, as printing the failure may change errno.
  const int error = errno;
  say_failure(run, program::unable("write", part.temporary_path, error));
  if (error == ENOSPC) end_on_full_disk(run);
  run.ending = true;
}

}  // namespace

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
      .count();
}

bool stopping(const Run& run) {
  return run.ending || platform::stop_requested() != 0;
}

bool drops_waiting(const Run& run) {
  return platform::stop_requested() != 0 || (run.ending && !run.disk_full);
}

// Takes run.lock itself, and only for a folder that moved, so the caller must not hold it: a
// std::mutex cannot be locked twice by one thread.
void end_if_moved(Run& run, const std::vector<FolderPlace>& places) {
  for (const FolderPlace& place : places) {
    if (still_in_place(place)) continue;
    const std::lock_guard<std::mutex> held(run.lock);
    say_failure(run, moved_out_of_target(place.path));
    run.ending = true;
    return;
  }
}

void say_failure(Run& run, const std::string& message) {
  status_print(run.status_line, stderr, run.who + ": " + message + "\n");
  raise_status(run.tally, program::kTrouble);
}

void draw_progress(Run& run) {
  // The terminal may have been made narrower or wider since the last one.
  run.status_line.columns = platform::terminal_columns();
  Progress progress;
  progress.totals_known = run.totals_known;
  progress.totals_growing = run.archives_reading > 0;
  progress.total_files = run.total_files;
  progress.total_bytes = run.total_bytes;
  progress.seconds = seconds_since(run.started);
  status_show(run.status_line, progress_text(run.who, run.tally, progress,
                                             run.status_line.columns));
}

void show_progress(Run& run) {
  if (status_due(run.status_line, std::chrono::steady_clock::now()))
    draw_progress(run);
}

OutcomeText outcome_text(const Run& run, const FileJob& job,
                         const FileOutcome& outcome,
                         const nlohmann::ordered_json* extra) {
  OutcomeText text;
  if (outcome.action == Action::kStopped) return text;
  const bool dry_run = run.settings.dry_run;
  nlohmann::ordered_json object = manifest_object(job, outcome, dry_run);
  // A key of extra that object already has takes the value from extra.
  if (extra != nullptr) object.update(*extra);
  text.manifest = manifest_line(object) + "\n";
  if (outcome.has_output && outcome.action != Action::kFailed) {
    text.sums = sha256sum_line(outcome.sha256, job.relative);
  }
  if (outcome.action == Action::kFailed) {
    text.failure = failure_line(run.who, outcome);
  }
  if (run.options.json) {
    text.listed = text.manifest;
  } else {
    const std::string shown =
        program::shown(path_below(run.settings.source, job.relative));
    text.listed = file_line(shown, outcome, run.options.verbose, dry_run);
  }
  return text;
}

void record_outcome(Run& run, const FileOutcome& outcome,
                    const OutcomeText& text) {
  if (outcome.action == Action::kStopped) return;
  tally_file(run.tally, outcome);
  write_to_part(run, run.state.manifest, text.manifest);
  if (!text.sums.empty()) write_to_part(run, run.state.sums, text.sums);

  status_print(run.status_line, stderr, text.failure);
  status_print(run.status_line, stdout, text.listed);
  // Comes after this file's own lines: write_to_part writes none once the run is ending, so the
  // line of the file that met the full disk would be lost.
  if (outcome.disk_full) end_on_full_disk(run);
  show_progress(run);
}

void record_outcome(Run& run, const FileJob& job, const FileOutcome& outcome,
                    const nlohmann::ordered_json* extra) {
  record_outcome(run, outcome, outcome_text(run, job, outcome, extra));
}
