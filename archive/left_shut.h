// What the line of a file says when the file is an archive that was not
// opened: without --archives, an archive below SOURCE, or given to INCSCAN,
// is a file like any other, and of no INC layout; with it, a file that fits
// a layout is an INC file, whatever else it reads as.
#ifndef TOVARK_ARCHIVE_LEFT_SHUT_H_
#define TOVARK_ARCHIVE_LEFT_SHUT_H_

#include <string>

#include "archive/reader.h"
#include "platform/io.h"

// The words put after the verdict of a file that is an archive.
constexpr const char* kLeftShut = "; an archive file, which --archives opens";

// The words put after the verdict of a file that fits a layout and also
// reads as an archive, with --archives.
constexpr const char* kAlsoArchive =
    "; also an archive file, which --open-as-archive opens instead";

// Whether the file (path as messages name it) reads as an archive of
// formats: the reader opens it and gives its first member. False when it
// cannot be read, or this build reads no archives. Reads the file from its
// start, and leaves it anywhere.
bool reads_as_archive(platform::FileHandle file, const std::string& path,
                      ArchiveFormats formats);

// kLeftShut when the file holds an archive, known by its content as
// --archives knows it; empty when it holds none, cannot be read, or this
// build reads no archives.
std::string left_shut(platform::FileHandle file, const std::string& path);

#endif  // TOVARK_ARCHIVE_LEFT_SHUT_H_
