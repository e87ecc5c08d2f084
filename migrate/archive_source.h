// INCMIGRATE on an archive file: its members are a tree, converted into the
// archive's folder below TARGET as the files of a folder are. The worker
// that took the archive reads it from front to back, once; helpers of its
// own convert and write the members it has read while it reads on.
#ifndef TOVARK_MIGRATE_ARCHIVE_SOURCE_H_
#define TOVARK_MIGRATE_ARCHIVE_SOURCE_H_

#include <string>

#include "migrate/migrate_entry.h"
#include "migrate/run.h"

// Whether the job is an archive the run opens: SOURCE itself, or with
// --archives any file below it that libarchive reads. Then its members are
// migrated and recorded, and true is returned; false leaves the job, which
// is no archive, to migrate_file, with plain the file opened to find that
// out, back at its start (or kNoFile).
bool migrate_archive(Run& run, Worker& worker, const FileJob& job,
                     platform::FileHandle& plain);

// The job of an archive given as SOURCE, for the walk: relative "" and the
// folder that holds it; the target folder is TARGET's, when there is one.
// False when SOURCE is no regular file.
bool archive_source_job(const std::string& source, FileJob& job);

// SOURCE, or the file it links to: a link given as SOURCE is followed, for
// an archive as for a folder.
std::string followed_source(const std::string& source);

// Whether TARGET's state folder holds the record of the archive SOURCE at
// its size and time, which a run read whole: it needs no reading to be
// known for an archive.
bool archive_source_recorded(const std::string& source,
                             const std::string& target);

// Whether SOURCE names a regular file rather than a folder.
bool source_is_file(const std::string& source);

#endif  // TOVARK_MIGRATE_ARCHIVE_SOURCE_H_
