// What the line of a file left out says when the file is an archive that
// was not opened: without --archives, an archive below SOURCE, or given to
// INCSCAN, is a file like any other, and of no INC layout.
#ifndef TOVARK_ARCHIVE_LEFT_SHUT_H_
#define TOVARK_ARCHIVE_LEFT_SHUT_H_

#include <string>

#include "platform/io.h"

// The words put after the verdict of a file that is an archive.
constexpr const char* kLeftShut = "; an archive file, which --archives opens";

// kLeftShut when the file (path as messages name it) holds an archive,
// known by its content as --archives knows it; empty when it holds none,
// cannot be read, or this build reads no archives. Reads the file from its
// start, and leaves it anywhere.
std::string left_shut(platform::FileHandle file, const std::string& path);

#endif  // TOVARK_ARCHIVE_LEFT_SHUT_H_
