/*
 * Draws one line of text over itself on standard error, lets other output pass above it, and words
 * the progress it shows. status_due paces the drawing, progress_text makes a text and status_show
 * puts it up; status_print erases the shown line around what it writes and draws it again.
 * StatusLine carries the state they share. Between hold_output and release_output, text for
 * standard output goes to a temporary file, which release_output feeds back through status_print.
 */
#include "migrate/status_line.h"

#include <cstdio>

#include "platform/host.h"

namespace {

constexpr const char* kErase = "\r\033[K";

// Each in one write: the terminal never shows half of it.
void put(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

std::string drawing(const StatusLine& line) {
  return "\r" + line.text + "\033[K";
}

// The line drawn again after a line of text, cut to the terminal's width
// now, which may have changed since it was made.
std::string drawing_again(StatusLine& line) {
  // A width of 0 leaves the text uncut. The cut is made in line.text itself, so on a terminal made
  // wider again the lost end comes back only with the next status_show.
  const unsigned columns = platform::terminal_columns();
  if (columns > 0 && line.text.size() >= columns) {
    line.text.resize(columns - 1);
  }
  return drawing(line);
}

}  // namespace

bool status_due(StatusLine& line, std::chrono::steady_clock::time_point now) {
  if (!line.enabled) return false;
  if (now - line.last_shown < std::chrono::milliseconds(250)) {
    return false;
  }
  // Saying yes starts the next 250 ms, so a second call right after gets false: ask only when
  // ready to draw.
  line.last_shown = now;
  return true;
}

void status_show(StatusLine& line, const std::string& text) {
  line.text = text;
  // A line as wide as the terminal would wrap, and the next drawing would
  // start on its second row.
  if (line.columns > 0 && line.text.size() >= line.columns) {
    line.text.resize(line.columns - 1);
  }
  put(stderr, drawing(line));
  line.shown = true;
}

void status_print(StatusLine& line, std::FILE* stream,
                  const std::string& text) {
  if (text.empty()) return;
  if (stream == stdout && line.held != nullptr) {
    if (std::fwrite(text.data(), 1, text.size(), line.held) == text.size()) {
      // Only a text held in full is counted. The piece a short write leaves lies past held_bytes,
      // where release_output does not read.
      line.held_bytes += text.size();
      return;
    }
    // The held lines go out first, which keeps the order. The file is given up by then, so this
    // text goes on to the stream below.
    release_output(line);
  }
  if (!line.shown || (stream == stdout && !line.shares_output)) {
    std::fputs(text.c_str(), stream);
  } else if (stream == stderr) {
    put(stderr, kErase + text + drawing_again(line));
  } else {
    // Two streams take three writes, and put flushes each, so the erasing, the text and the new
    // drawing reach the terminal in this order.
    put(stderr, kErase);
    put(stdout, text);
    put(stderr, drawing_again(line));
  }
}

void status_clear(StatusLine& line) {
  if (!line.shown) return;
  put(stderr, kErase);
  line.shown = false;
}

bool hold_output(StatusLine& line) {
  line.held = std::tmpfile();
  if (line.held == nullptr) return false;
  // Unbuffered, so that a line that cannot be held is known at once, and
  // all before it were.
  std::setvbuf(line.held, nullptr, _IONBF, 0);
  line.held_bytes = 0;
  return true;
}

void release_output(StatusLine& line) {
  std::FILE* held = line.held;
  if (held == nullptr) return;
  // Let go of before the loop: status_print would otherwise write each line back into the file
  // being read.
  line.held = nullptr;
  std::rewind(held);
  char buffer[16384];
  std::string text;
  for (std::uint64_t left = line.held_bytes; left > 0;) {
    const std::size_t want =
        left < sizeof buffer ? static_cast<std::size_t>(left) : sizeof buffer;
    const std::size_t got = std::fread(buffer, 1, want, held);
    // A file that ends early or cannot be read ends the loop; what was gathered is still printed
    // below.
    if (got == 0) break;
    left -= got;
    // Whole lines at a time, as status_print takes them.
    text.append(buffer, got);
    const std::size_t end = text.rfind('\n');
    // A line longer than the buffer gathers in text until its end is read.
    if (end == std::string::npos) continue;
    status_print(line, stdout, text.substr(0, end + 1));
    text.erase(0, end + 1);
  }
  status_print(line, stdout, text);
  std::fclose(held);
}

bool estimate_ready(double seconds, std::uint64_t done, std::uint64_t total) {
  constexpr double kFirstSeconds = 3, kLongRun = 15;
  constexpr std::uint64_t kPercent = 3;
  if (seconds < kFirstSeconds) return false;
  // At 3 seconds 30 of 1000 bytes are enough (3000 against 3000) and 29 are not until 15 seconds.
  // A total of 0 passes.
  return seconds >= kLongRun || done * 100 >= total * kPercent;
}

std::string progress_text(const std::string& who, const Tally& tally,
                          const Progress& progress, unsigned columns) {
  const bool known = progress.totals_known;
  const char* growing = progress.totals_growing ? "+" : "";
  // The parts in the order shown, and the order they are left out in.
  enum { kFiles, kBytes, kRate, kLeft, kSkipped, kFailed, kParts };
  std::string parts[kParts];
  parts[kFiles] = who + ": " + std::to_string(tally.files);
  if (known) {
    parts[kFiles] += "/" + std::to_string(progress.total_files) + growing;
  }
  parts[kFiles] += " files";
  parts[kBytes] = megabytes(tally.bytes);
  if (known) {
    parts[kBytes] += " of " + megabytes(progress.total_bytes);
    // The '+' goes before the three characters of " MB": "1063.0 MB" becomes "1063.0+ MB".
    parts[kBytes].insert(parts[kBytes].size() - 3, growing);
  }
  const double rate = progress.seconds > 0
                          ? static_cast<double>(tally.bytes) / progress.seconds
                          : 0;
  char part[64];
  std::snprintf(part, sizeof part, "%.1f MB/s", rate / 1e6);
  parts[kRate] = part;
  // More bytes done than the total would wrap the unsigned subtraction below, and a rate of 0
  // would divide by zero.
  if (known && !progress.totals_growing && rate > 0 &&
      tally.bytes <= progress.total_bytes &&
      estimate_ready(progress.seconds, tally.bytes, progress.total_bytes)) {
    // Rounded to the nearest second: 701.6 MB left at 90.35 MB/s is 7.77, shown as 0:08.
    const auto left = static_cast<long>(
        static_cast<double>(progress.total_bytes - tally.bytes) / rate + 0.5);
    std::snprintf(part, sizeof part, "%ld:%02ld left", left / 60, left % 60);
    parts[kLeft] = part;
  }
  if (tally.skipped > 0)
    parts[kSkipped] = std::to_string(tally.skipped) + " skipped";
  if (tally.failed > 0)
    parts[kFailed] = std::to_string(tally.failed) + " failed";
  const int dropped_first[] = {kRate, kBytes, kSkipped, kFailed, kLeft};
  std::string text;
  // Each turn joins the parts still there and measures them before one more is emptied; a part
  // that was empty already costs only a turn. The files part is not in the list, so it outlasts
  // all five.
  for (std::size_t dropped = 0;; ++dropped) {
    text.clear();
    for (const std::string& shown : parts) {
      if (shown.empty()) continue;
      text += (text.empty() ? "" : ", ") + shown;
    }
    if (columns == 0 || text.size() < columns ||
        dropped == sizeof dropped_first / sizeof dropped_first[0]) {
      break;
    }
    parts[dropped_first[dropped]].clear();
  }
  if (columns > 0 && text.size() >= columns) text.resize(columns - 1);
  return text;
}
