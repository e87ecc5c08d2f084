// Archives a run without --archives leaves shut, whose folders in TARGET
// hold files: outputs an earlier run with --archives made of their members.
// The run neither removes those files nor lists them in its manifest; it
// says so in one line, so that nobody takes them for converted and checked.
#ifndef TOVARK_MIGRATE_SHUT_ARCHIVES_H_
#define TOVARK_MIGRATE_SHUT_ARCHIVES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "migrate/migrate_entry.h"

// How many archives and files; the first few archives by the bytes of their
// paths, so that the line is the same whatever order the jobs end in.
struct ShutArchives {
  std::uint64_t archives = 0, files = 0;
  std::vector<std::string> first;  // below SOURCE
};

// The files, temporaries left out, below the folder in TARGET of the
// archive of job when the run left it shut; 0 when it is no such archive or
// has no folder there. Counted without the run's lock, never through a link.
std::uint64_t files_of_shut_archive(const MigrateSettings& settings,
                                    const FileJob& job,
                                    const FileOutcome& outcome);

// Adds the archive at relative, whose folder holds files. Called with the
// run's lock held.
void add_shut_archive(ShutArchives& shut, const std::string& relative,
                      std::uint64_t files);

// The line that says what stays in TARGET, naming the archives as their
// skipped lines do; empty when there is nothing to say.
std::string shut_archives_line(const std::string& who,
                               const std::string& source,
                               const ShutArchives& shut);

#endif  // TOVARK_MIGRATE_SHUT_ARCHIVES_H_
