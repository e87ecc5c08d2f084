// The reader process's own work: libarchive on the one archive it is
// handed, what it reads sent back as records, under its bounds and, on
// Linux, a filter that allows only the requests reading needs.
#ifndef TOVARK_ARCHIVE_READER_CHILD_H_
#define TOVARK_ARCHIVE_READER_CHILD_H_

#include <cstdint>
#include <string>

#include "archive/reader.h"

// The exit status of a reader that reached its bound of memory.
constexpr int kReaderOutOfMemory = 86;

// Reads the archive in file, named path in messages, and sends its
// records on stream; never returns.
[[noreturn]] void read_apart(int file, int stream, const std::string& path,
                             const ReaderBounds& bounds);

#endif  // TOVARK_ARCHIVE_READER_CHILD_H_
