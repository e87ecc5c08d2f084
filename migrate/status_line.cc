#include "migrate/status_line.h"

#include <cstdio>

#include "migrate/tally.h"

bool status_due(StatusLine& line, std::chrono::steady_clock::time_point now) {
  if (!line.enabled) return false;
  if (now - line.last_shown < std::chrono::milliseconds(250)) {
    return false;
  }
  line.last_shown = now;
  return true;
}

void status_show(StatusLine& line, const std::string& text) {
  std::fprintf(stderr, "\r%s\033[K", text.c_str());
  std::fflush(stderr);
  line.shown = true;
}

void status_clear(StatusLine& line) {
  if (!line.shown) return;
  std::fputs("\r\033[K", stderr);
  line.shown = false;
}

std::string progress_text(const std::string& who, std::uint64_t files,
                          std::uint64_t bytes, bool totals_known,
                          std::uint64_t total_files, std::uint64_t total_bytes,
                          double seconds) {
  std::string text = who + ": " + std::to_string(files);
  if (totals_known) text += "/" + std::to_string(total_files);
  text += " files, " + megabytes(bytes);
  if (totals_known) text += " of " + megabytes(total_bytes);
  const double rate = seconds > 0 ? static_cast<double>(bytes) / seconds : 0;
  char part[96];
  std::snprintf(part, sizeof part, ", %.1f MB/s", rate / 1e6);
  text += part;
  if (totals_known && rate > 0 && bytes <= total_bytes) {
    const auto left = static_cast<long>(
        static_cast<double>(total_bytes - bytes) / rate + 0.5);
    std::snprintf(part, sizeof part, ", %ld:%02ld left", left / 60, left % 60);
    text += part;
  }
  return text;
}
