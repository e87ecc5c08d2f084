// What SOURCE is when it is a file rather than a folder: an archive whose
// members are the tree, handed to the walk as one job.
#ifndef TOVARK_MIGRATE_SOURCE_FILE_H_
#define TOVARK_MIGRATE_SOURCE_FILE_H_

#include <string>

#include "migrate/entry.h"

// Whether SOURCE names a regular file rather than a folder.
bool source_is_file(const std::string& source);

// The job of an archive given as SOURCE, for the walk: relative "" and the
// folder that holds it; the target folder is TARGET's, when there is one.
// False when SOURCE is no regular file.
bool archive_source_job(const std::string& source, FileJob& job);

// SOURCE, or the file it links to: a link given as SOURCE is followed, for
// an archive as for a folder.
std::string followed_source(const std::string& source);

#endif  // TOVARK_MIGRATE_SOURCE_FILE_H_
