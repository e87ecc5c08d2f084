// What one request that moves bytes returns, and how the result of a system
// read or write, a count or -1 with errno set, becomes it.
#ifndef TOVARK_PLATFORM_REQUEST_H_
#define TOVARK_PLATFORM_REQUEST_H_

#include <errno.h>

namespace platform {

// Outcome of one request that moved no bytes, besides a count of 0 (end of
// input for a read, no progress for a write).
constexpr long kRequestFailed = -1;
constexpr long kRequestInterrupted = -2;

inline long request_result(long count) {
  if (count >= 0) return count;
  return errno == EINTR ? kRequestInterrupted : kRequestFailed;
}

}  // namespace platform

#endif  // TOVARK_PLATFORM_REQUEST_H_
