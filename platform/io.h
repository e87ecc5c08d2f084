// Single requests on an open file handle: raw, unbuffered, binary. Each call
// here is exactly one request to the operating system, which is what a test
// build replaces to make a chosen request fail.
#ifndef TOVARK_PLATFORM_IO_H_
#define TOVARK_PLATFORM_IO_H_

#include "platform/request.h"

namespace platform {

using FileHandle = int;
constexpr FileHandle kNoFile = -1;

// Issues exactly one request to the operating system. Returns the count of
// bytes moved, or kRequestFailed or kRequestInterrupted.
long read_file(FileHandle file, void* buffer, unsigned size);
long write_file(FileHandle file, const void* buffer, unsigned size);

// Asks once, without waiting, for an advisory lock on the whole file.
// Returns false when it is not granted, with errno saying why: held by
// another open of the file, or not supported there. POSIX systems only,
// where the sharing of open.h rests on these locks; Windows shares through
// the modes a file is opened with.
enum class Lock { kShared, kExclusive };
bool lock_file(FileHandle file, Lock lock);

// Returns false when the close reported an error, which for a file that was
// written may mean that written data did not reach it.
bool close_file(FileHandle file);

}  // namespace platform

#endif  // TOVARK_PLATFORM_IO_H_
