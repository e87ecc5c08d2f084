// What the line of a file says when the file is an archive or a disk image
// that was not opened: without --archives, one below SOURCE, or given to
// INCSCAN, is a file like any other, and of no INC layout; with it, a file
// that fits a layout is an INC file, whatever else it reads as.
#ifndef TOVARK_ARCHIVE_LEFT_SHUT_H_
#define TOVARK_ARCHIVE_LEFT_SHUT_H_

#include <string>

#include "archive/reader.h"
#include "platform/io.h"

// The words put after the verdict of a file that is an archive, or a disk
// image, left shut; and of an image in a build that reads none.
constexpr const char* kLeftShut = "; an archive file, which --archives opens";
constexpr const char* kImageLeftShut = "; a disk image, which --archives opens";
constexpr const char* kImageUnread =
    "; a disk image, which this build does not read (it has no Sleuth Kit)";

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
// --archives knows it, kImageLeftShut when it holds a disk image,
// kImageUnread when it bears a disk's marks and this build reads no
// images; empty when it holds none, cannot be read, or this build reads no
// archives. Reads the file from its start, and leaves it anywhere.
std::string left_shut(platform::FileHandle file, const std::string& path);

// kImageUnread where it applies, for a run that opens what it can.
std::string image_unread(platform::FileHandle file);

#endif  // TOVARK_ARCHIVE_LEFT_SHUT_H_
