// INCMIGRATE on an archive file: its members are a tree, converted into the
// archive's folder below TARGET as the files of a folder are. The worker
// that took the archive reads it from front to back, once; helpers of its
// own convert and write the members it has read while it reads on.
#ifndef TOVARK_MIGRATE_ARCHIVE_SOURCE_H_
#define TOVARK_MIGRATE_ARCHIVE_SOURCE_H_

#include "migrate/migrate_entry.h"
#include "migrate/run.h"

// Whether the job is an archive the run opens: SOURCE itself, or with
// --archives a file below it that no layout fits (given open in
// source_file, at its start, by migrate_file, and taken) and libarchive
// reads, or one an earlier run read whole and left a memo of, unchanged
// since. Then its members are migrated and recorded, and true is returned.
// False leaves the job to migrate_file, with source_file SOURCE opened to
// find out it is no archive, back at its start, or kNoFile.
// A file that fits a layout, opened by a rule of --open-as-archive, is
// read as formats say (ArchiveFormats::kStrong), and its members' objects
// and its memo name the rule.
bool migrate_archive(Run& run, Worker& worker, const FileJob& job,
                     platform::FileHandle& source_file,
                     ArchiveFormats formats = ArchiveFormats::kAll);

#endif  // TOVARK_MIGRATE_ARCHIVE_SOURCE_H_
