#include "migrate/tally.h"

#include <cstdio>

#include "migrate/manifest.h"
#include "program/program.h"
#include "scan/verdict_text.h"

void raise_status(Tally& tally, int status) {
  tally.status = program::outranking(tally.status, status);
}

void tally_file(Tally& tally, const FileOutcome& outcome) {
  switch (outcome.action) {
    case Action::kStopped:
      return;
    case Action::kConverted:
      ++(outcome.verdict == Verdict::kVersion1 ? tally.version1
                                               : tally.version2);
      break;
    case Action::kCopied:
      ++tally.copied;
      break;
    case Action::kUpToDate:
      ++tally.up_to_date;
      break;
    case Action::kSkipped:
      ++tally.skipped;
      raise_status(tally, program::kSomeLeft);
      break;
    case Action::kFailed:
      ++tally.failed;
      raise_status(tally, program::kTrouble);
      break;
  }
  ++tally.files;
  tally.bytes += outcome.source_size;
}

std::string file_line(const std::string& shown_path, const FileOutcome& outcome,
                      bool verbose, bool dry_run) {
  if (outcome.action == Action::kSkipped) {
    return "skipped " + shown_path + ": " + outcome.detail + "\n";
  }
  if (!(verbose || dry_run) || outcome.action == Action::kFailed ||
      outcome.action == Action::kStopped) {
    return "";
  }
  std::string what;
  if (outcome.scanned) {
    what = std::string(" (") + verdict_name(outcome.verdict);
    if (outcome.verdict != Verdict::kEmpty) {
      what += ", " + std::to_string(outcome.records) +
              (outcome.records == 1 ? " record" : " records");
    }
    what += ")";
  }
  return std::string(action_name(outcome.action, dry_run)) + " " + shown_path +
         what + "\n";
}

std::string failure_line(const std::string& who, const FileOutcome& outcome) {
  return who + ": " + outcome.detail + "\n";
}

std::string megabytes(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

std::string summary_line(const std::string& who, const Tally& tally,
                         bool stopped, bool dry_run, double seconds) {
  char time[32];
  std::snprintf(time, sizeof time, "%.1f s", seconds);
  std::string line = who + ": ";
  if (stopped) line += "stopped; ";
  if (dry_run) line += "dry run, nothing written; ";
  line += std::to_string(tally.version1 + tally.version2) +
          (dry_run ? " to convert (" : " converted (") +
          std::to_string(tally.version1) + " version 1, " +
          std::to_string(tally.version2) + " version 2), " +
          std::to_string(tally.copied) +
          (dry_run ? " to copy, " : " copied, ") +
          std::to_string(tally.up_to_date) + " up to date, " +
          std::to_string(tally.skipped) + " skipped, " +
          std::to_string(tally.failed) + " failed; " + megabytes(tally.bytes) +
          " in " + time;
  return line;
}
