// The status line on a terminal's standard error, rewritten in place a few
// times a second and taken away before any other line is written there.
#ifndef TOVARK_MIGRATE_STATUS_LINE_H_
#define TOVARK_MIGRATE_STATUS_LINE_H_

#include <chrono>
#include <cstdint>
#include <string>

struct StatusLine {
  bool enabled = false;
  bool shown = false;
  std::chrono::steady_clock::time_point last_shown;
};

// Whether a new line is due: enabled, and the last one is old enough.
bool status_due(StatusLine& line, std::chrono::steady_clock::time_point now);
// Shows text as the status line, in place of the one shown.
void status_show(StatusLine& line, const std::string& text);
// Takes the status line away, so that the next text starts a line of its
// own.
void status_clear(StatusLine& line);

// "WHO: 3/11 files, 1.2 MB of 4.0 MB, 2.5 MB/s, 0:01 left"; the totals when
// they are known.
std::string progress_text(const std::string& who, std::uint64_t files,
                          std::uint64_t bytes, bool totals_known,
                          std::uint64_t total_files, std::uint64_t total_bytes,
                          double seconds);

#endif  // TOVARK_MIGRATE_STATUS_LINE_H_
