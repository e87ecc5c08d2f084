// Whole transfers built on the single requests of platform/io.h: the one
// place where interrupted requests are retried and partial ones continued.
#ifndef TOVARK_PLATFORM_TRANSFER_H_
#define TOVARK_PLATFORM_TRANSFER_H_

#include <cstddef>

#include "platform/io.h"

namespace platform {

// One read of up to size bytes, asked again while it is interrupted. Returns
// the count read, 0 at the end of input, or kRequestFailed.
long safe_read(FileHandle file, void* buffer, unsigned size);

enum class ReadOutcome { kComplete, kEndOfInput, kFailed };

// Reads exactly size bytes. A regular file answers in one request; a pipe or
// device may deliver them in pieces, which are followed up until all have
// come (kComplete), the input ends first (kEndOfInput) or a read fails.
// Asking for no bytes makes no request.
ReadOutcome read_exactly(FileHandle file, void* buffer, std::size_t size);

// Writes all size bytes, continuing partial writes. A write that moves no
// byte would never finish, so it fails like an error. Writing no bytes makes
// no request.
bool write_all(FileHandle file, const void* buffer, std::size_t size);

}  // namespace platform

#endif  // TOVARK_PLATFORM_TRANSFER_H_
