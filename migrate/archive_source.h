// INCMIGRATE on an archive file: its members are a tree, converted into the
// archive's folder below TARGET as the files of a folder are. The worker
// that took the archive reads it from front to back, once; helpers of its
// own convert and write the members it has read while it reads on.
#ifndef TOVARK_MIGRATE_ARCHIVE_SOURCE_H_
#define TOVARK_MIGRATE_ARCHIVE_SOURCE_H_

#include "migrate/migrate_entry.h"
#include "migrate/run.h"

// Whether the job is an archive the run opens: SOURCE itself, or with
// --archives any file below it that libarchive reads. Then its members are
// migrated and recorded, and true is returned; false leaves the job, which
// is no archive, to migrate_file, with plain the file opened to find that
// out, back at its start (or kNoFile).
bool migrate_archive(Run& run, Worker& worker, const FileJob& job,
                     platform::FileHandle& plain);

#endif  // TOVARK_MIGRATE_ARCHIVE_SOURCE_H_
