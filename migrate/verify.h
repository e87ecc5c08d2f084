// --verify: the check of a whole migration, which writes nothing. The
// manifest parts of one count of shards must all be there; every file below
// SOURCE must be in exactly one of them; every output they list must have
// its digest; nothing an interrupted run left may lie about; and the files
// of TARGET that no part lists are named.
#ifndef TOVARK_MIGRATE_VERIFY_H_
#define TOVARK_MIGRATE_VERIFY_H_

#include <string>

// Prints what is wrong, one line each, on standard output and a summary on
// standard error; returns the exit status: 0 when all is well, 1 when the
// migration left files out, 2 when anything is wrong. A file in TARGET that
// no part lists is named but changes no status: the runs leave such files
// by design (outputs of sources since removed).
int verify_migration(const std::string& source, const std::string& target);

#endif  // TOVARK_MIGRATE_VERIFY_H_
