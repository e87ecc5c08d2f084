// The check of SOURCE against the manifest parts: every file below SOURCE,
// and every member of its archives, is in exactly one part, and every
// output a part lists has the SHA-256 the part gives, read again.
#ifndef TOVARK_MIGRATE_VERIFY_CHECK_H_
#define TOVARK_MIGRATE_VERIFY_CHECK_H_

#include <string>

#include "migrate/verify_parts.h"
#include "migrate/verify_summary.h"

// Walks SOURCE and reads back the outputs in TARGET, marking each path of
// parts it meets as seen; what is wrong is one line each on standard
// output, counted in counts; last, a line for each path of parts that is no
// longer below SOURCE.
void check_source(const std::string& source, const std::string& target,
                  Parts& parts, VerifyCounts& counts);

#endif  // TOVARK_MIGRATE_VERIFY_CHECK_H_
