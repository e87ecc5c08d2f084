/*
 * Turns a failed step on an entry into a failed outcome with a message for the user, and compares
 * two statuses of a file to tell whether it changed.
 */
#include "migrate/entry.h"

#include <errno.h>

#include "program/program.h"

namespace {

bool disk_full(int error) {
  if (error == ENOSPC) return true;
#ifdef EDQUOT
  if (error == EDQUOT) return true;
#endif
  return false;
}

}  // namespace

void fail(FileOutcome& outcome, const char* what, const std::string& path) {
  // Saved before anything else, as building the message may itself change errno.
  const int error = errno;
  outcome.action = Action::kFailed;
  outcome.detail = program::unable(what, path, error);
  outcome.disk_full = disk_full(error);
}

void fail_to_open(FileOutcome& outcome, const std::string& path) {
  // Still the errno of the open: no call may come between the two, and fail reads it again.
  if (errno != EINVAL) return fail(outcome, "open", path);
  outcome.action = Action::kFailed;
  outcome.detail =
      "Unable to open " + program::shown(path) + ": not a regular file";
}

void changed_while_read(FileOutcome& outcome, const std::string& path) {
  outcome.action = Action::kFailed;
  outcome.detail =
      program::shown(path) + " changed while it was read; not written";
}

bool same_file_state(const platform::FileStatus& a,
                     const platform::FileStatus& b) {
  // Exact on both: a file grown from 10 to 11 bytes differs, as does one whose time moved
  // backwards.
  return a.size == b.size && a.modified == b.modified;
}
