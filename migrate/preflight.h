// The refusals of SOURCE and TARGET before anything is written: a SOURCE
// that is no folder, a TARGET that is not empty nor a target of INCMIGRATE,
// and one within the other by whatever name, judged by the folders'
// identities and never by the spelling of their paths.
#ifndef TOVARK_MIGRATE_PREFLIGHT_H_
#define TOVARK_MIGRATE_PREFLIGHT_H_

#include <string>

// A path as the run uses it: without the trailing '/' (or '\') a user may
// have typed, so that paths below it read well.
std::string without_trailing_slashes(std::string path);

// Refuses (ends the process with status 2 and a message) a pair that would
// make the run read what it writes, or write where it should not.
void check_source_and_target(const std::string& source,
                             const std::string& target);

// Refuses a SOURCE that is not a folder.
void check_source(const std::string& source);

// For --verify: refuses a SOURCE that is not a folder, and a pair given the
// wrong way round, a TARGET without a state folder and a SOURCE with one.
void check_verified_pair(const std::string& source, const std::string& target);

#endif  // TOVARK_MIGRATE_PREFLIGHT_H_
