/*
 * Runs the whole check in order: the manifest parts are read first, then SOURCE and TARGET are
 * checked against them, and the counts gathered make the summary and the exit status.
 */
#include "migrate/verify.h"

#include "migrate/verify_check.h"
#include "migrate/verify_parts.h"
#include "migrate/verify_summary.h"
#include "migrate/verify_target.h"
#include "platform/host.h"

int verify_migration(const std::string& source, const std::string& target) {
  // A TARGET thousands of folders deep is walked with each folder open.
  platform::allow_open_files();
  Parts parts;
  read_parts(target, parts);
  VerifyCounts counts;
  // With 4 shards and 1 part missing, 3.
  counts.parts = parts.count - static_cast<std::uint32_t>(parts.missing);
  counts.missing = parts.missing;
  counts.twice = parts.twice;
  check_source(source, target, parts, counts);
  check_target(source, target, parts, counts);
  return verify_summary(counts);
}
