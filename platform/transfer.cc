/*
 * Loops over read_file and write_file, advancing through the caller's buffer by each count
 * returned until the size is met or a request ends the loop. An interrupted request is reissued
 * from the same position.
 */
#include "platform/transfer.h"

#include <climits>

namespace platform {
namespace {

// What one request may be asked for; larger transfers take several.
unsigned request_size(std::size_t remaining) {
  // A request's count comes back as a long, which is 32 bits on Windows, so 3 GiB is asked for as
  // 2147483647 bytes first.
  return remaining > INT_MAX ? INT_MAX : static_cast<unsigned>(remaining);
}

}  // namespace

long safe_read(FileHandle file, void* buffer, unsigned size) {
  for (;;) {
    const long count = read_file(file, buffer, size);
    if (count != kRequestInterrupted) return count;
  }
}

ReadOutcome read_exactly(FileHandle file, void* buffer, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::size_t have = 0;
  while (have < size) {
    const long count = safe_read(file, bytes + have, request_size(size - have));
    if (count == kRequestFailed) return ReadOutcome::kFailed;
    // Bytes gathered before the end stay in buffer, but their number is not reported.
    if (count == 0) return ReadOutcome::kEndOfInput;
    have += static_cast<std::size_t>(count);
  }
  return ReadOutcome::kComplete;
}

bool write_all(FileHandle file, const void* buffer, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    const long count =
        write_file(file, bytes + done, request_size(size - done));
    if (count == kRequestInterrupted) continue;
    if (count <= 0) return false;
    done += static_cast<std::size_t>(count);
  }
  return true;
}

}  // namespace platform
