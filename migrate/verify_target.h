// What TARGET holds that the manifest parts do not account for: what runs
// that did not end left, and files that no part lists as outputs.
#ifndef TOVARK_MIGRATE_VERIFY_TARGET_H_
#define TOVARK_MIGRATE_VERIFY_TARGET_H_

#include <string>

#include "migrate/verify_parts.h"
#include "migrate/verify_summary.h"

// Names on standard output, one line each in one walk of TARGET, every
// temporary and running marker of a run that did not end; every file
// outside the state folder that no part lists as an output: an output of a
// source since removed or become a link, of an archive's member when a
// later run left archives shut, or a file put there by hand; and every
// folder that could not be read, which leaves the check unmade. Where a
// part is missing, a file that may be of its share is not named: the part
// was.
void check_target(const std::string& source, const std::string& target,
                  const Parts& parts, VerifyCounts& counts);

#endif  // TOVARK_MIGRATE_VERIFY_TARGET_H_
