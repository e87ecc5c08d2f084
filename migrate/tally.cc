/*
 * Turns the outcomes of files into counts and an exit status, and words the line of each file, the
 * summary and the reason for the status. tally_file adds one outcome at a time; summary_line and
 * status_reason only read the Tally, so they tell the whole once the last file is in. The status
 * goes through raise_status, also open to trouble that is no file's, so it can say trouble while
 * failed is 0.
 */
#include "migrate/tally.h"

#include <cstdio>

#include "archive/left_shut.h"
#include "migrate/manifest.h"
#include "program/program.h"
#include "scan/layout_rules.h"
#include "scan/verdict_text.h"

void raise_status(Tally& tally, int status) {
  tally.status = program::outranking(tally.status, status);
}

void tally_file(Tally& tally, const FileOutcome& outcome) {
  switch (outcome.action) {
    case Action::kStopped:
      return;
    case Action::kConverted:
      // Any verdict but kVersion1 counts as version 2 here.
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
  // Skipped and failed files add their whole source size too, so the megabytes and the rate are of
  // source dealt with, not of output written.
  tally.bytes += outcome.source_size;
}

std::string file_line(const std::string& shown_path, const FileOutcome& outcome,
                      bool verbose, bool dry_run) {
  if (outcome.action == Action::kSkipped) {
    return "skipped " + shown_path + ": " + outcome.detail + "\n";
  }
  // A file that also reads as an archive is listed in every run, as one
  // skipped is: what it holds as an archive was not opened.
  if (!(verbose || dry_run || outcome.also_archive) ||
      outcome.action == Action::kFailed || outcome.action == Action::kStopped) {
    return "";
  }
  std::string what;
  // Without a scan there is no verdict to tell, and the line has just the action and the path.
  if (outcome.scanned) {
    what = std::string(" (") + verdict_name(outcome.verdict);
    if (outcome.decided_by != nullptr) {
      what += ", by " + rule_option(*outcome.decided_by);
    }
    if (outcome.verdict != Verdict::kEmpty) {
      what += ", " + std::to_string(outcome.records) +
              (outcome.records == 1 ? " record" : " records");
    }
    what += ")";
  }
  if (outcome.also_archive) what += kAlsoArchive;
  return std::string(action_name(outcome.action, dry_run)) + " " + shown_path +
         what + "\n";
}

std::string failure_line(const std::string& who, const FileOutcome& outcome) {
  return who + ": " + outcome.detail + "\n";
}

std::string megabytes(std::uint64_t bytes) {
  char text[32];
  // A megabyte is a million bytes: 361400000 gives "361.4 MB". progress_text counts on the last
  // three characters being " MB" to place its '+'.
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
  // The converted are the sum of the two counts in brackets: 3 and 2 give "5 converted (3 version
  // 1, 2 version 2)".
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

namespace {

std::string files(std::uint64_t count) {
  return std::to_string(count) + (count == 1 ? " file" : " files");
}

}  // namespace

std::string status_reason(const std::string& who, const Tally& tally, int stop,
                          bool dry_run) {
  const std::string start = who + ": exit status ";
  // A stop comes before whatever was counted: with 1 file failed and stop at 130, only SIGINT is
  // told. The numbers are 128 and the signal's own, 2 for SIGINT and 1 for SIGHUP; any other stop
  // is named SIGTERM.
  if (stop != 0) {
    return start + std::to_string(stop) + ": stopped by " +
           (stop == 130   ? "SIGINT"
            : stop == 129 ? "SIGHUP"
                          : "SIGTERM") +
           "; the same command run again goes on from where it stopped";
  }
  if (tally.status == program::kAllWell) return "";
  // Worded once for both statuses below, as a run with failures may have skipped files too.
  const std::string skipped =
      files(tally.skipped) + (dry_run ? " would be skipped" : " skipped");
  if (tally.status == program::kSomeLeft) {
    return start + "1: " + skipped +
           ", each listed with why; every other file " +
           (dry_run ? "can be done" : "is done");
  }
  std::string line = start + "2: ";
  // With no file failed, the status was raised by something else, and no count can be given.
  line += tally.failed > 0 ? files(tally.failed) + " failed"
                           : std::string("the run met trouble");
  line += ", said above";
  if (tally.skipped > 0) line += ", and " + skipped;
  // Only failed files are promised another try, and not after a dry run.
  if (tally.failed > 0 && !dry_run) {
    line += "; the same command run again tries what failed again";
  }
  return line;
}

std::string verify_status_reason(const std::string& who, int status,
                                 std::uint64_t skipped) {
  const std::string start = who + ": exit status ";
  // The skipped count is told only here; with trouble it is left out, however many there were.
  if (status == program::kSomeLeft) {
    return start + "1: every output matches, and " + files(skipped) +
           " skipped by the runs that made TARGET";
  }
  if (status == program::kTrouble) {
    return start +
           "2: TARGET does not hold what SOURCE and its manifests "
           "say, or it could not all be read, said above";
  }
  return "";
}
