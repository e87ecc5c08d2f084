// The status line on a terminal's standard error, as a person watching a
// long run sees it: drawn in place a few times a second and left on the
// screen until the next drawing. A line written to the same terminal goes
// above it: the status line is taken away just before and drawn again
// right after, so that the screen is never left without it.
#ifndef TOVARK_MIGRATE_STATUS_LINE_H_
#define TOVARK_MIGRATE_STATUS_LINE_H_

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "migrate/tally.h"

struct StatusLine {
  bool enabled = false;
  // Standard output is the terminal the line is drawn on.
  bool shares_output = false;
  unsigned columns = 0;  // of the terminal at the last drawing; 0: unknown
  bool shown = false;
  std::string text;  // what is shown
  std::chrono::steady_clock::time_point last_shown;
  // Standard output's lines held back for the end of the run (hold_output).
  std::FILE* held = nullptr;
  std::uint64_t held_bytes = 0;  // of whole lines
};

// Whether a new line is due: enabled, and the last one is old enough.
bool status_due(StatusLine& line, std::chrono::steady_clock::time_point now);
// Shows text as the status line, in place of the one shown, cut to fewer
// characters than line.columns (none at a width of 1), so that it never
// wraps and the next drawing can take its place.
void status_show(StatusLine& line, const std::string& text);
// Writes text, whole lines, to standard output or error: above the status
// line when it goes to the line's terminal, and to standard output's held
// lines while they are held.
void status_print(StatusLine& line, std::FILE* stream, const std::string& text);
// Takes the status line away for good, before the summary.
void status_clear(StatusLine& line);

// Holds back what is written to standard output, in a temporary file, until
// release_output; false when no temporary file can be had. Should a line
// fail to be held, what was held is written then and the rest as it comes.
bool hold_output(StatusLine& line);
// Writes the held lines to standard output, and no longer holds any.
void release_output(StatusLine& line);

// What the status line tells of a run besides its tally.
struct Progress {
  bool totals_known = false;
  // An archive is being read: its members join the totals as they come, so
  // the totals may grow.
  bool totals_growing = false;
  std::uint64_t total_files = 0, total_bytes = 0;
  double seconds = 0;  // since the run began
};

// Whether the rate so far tells the time left well enough to be shown: not
// in the first seconds of a run, whose start (walking the tree, opening the
// first files) is no measure of the rest, and not before a few percent of
// the bytes are done, unless the run has gone on a good while.
bool estimate_ready(double seconds, std::uint64_t done, std::uint64_t total);

// "WHO: 3/11 files, 1.2 MB of 4.0 MB, 2.5 MB/s, 0:01 left, 2 skipped, 1
// failed"; the totals when they are known, with a '+' while they may grow
// (and then no time left), the time left once estimate_ready, the skipped
// and failed when there are any. Cut to fewer than columns characters (0:
// not cut), by leaving out the least useful parts first: the rate, then
// the bytes, then the skipped, the failed and the time left; what is left
// then is cut at its end.
std::string progress_text(const std::string& who, const Tally& tally,
                          const Progress& progress, unsigned columns = 0);

#endif  // TOVARK_MIGRATE_STATUS_LINE_H_
