// The reader process's own work: libarchive on the one archive it is
// handed, what it reads sent back as records, under its bounds and, on
// Linux, a filter that allows only the requests reading needs.
#ifndef TOVARK_ARCHIVE_READER_CHILD_H_
#define TOVARK_ARCHIVE_READER_CHILD_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/reader.h"

// The exit status of a reader that reached its bound of memory.
constexpr int kReaderOutOfMemory = 86;

// A message on a reader's stream holds whole records; the socket keeps
// messages whole, so a reader that dies leaves none cut. The fewer the
// messages, the fewer the requests on both sides: one may take a quarter
// of the room the system gives the socket to send in, which the program
// asks for when it makes it (kStreamRoom), within these bounds; the least
// fits in the room of any Linux socket.
constexpr std::size_t kLeastMessage = 1u << 16;
constexpr std::size_t kMostMessage = 1u << 20;
constexpr int kStreamRoom = 4 << 20;
// The size of the largest message on stream, for the reader that sends and
// the program that takes it.
std::size_t stream_message_size(int stream);

// Reads the archive in file, named path in messages, as of formats, and
// sends its records on stream; never returns.
[[noreturn]] void read_apart(int file, int stream, const std::string& path,
                             ArchiveFormats formats,
                             const ReaderBounds& bounds);

#endif  // TOVARK_ARCHIVE_READER_CHILD_H_
