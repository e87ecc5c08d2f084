// How the result of a system read or write, a count or -1 with errno set,
// becomes a request result.
#ifndef TOVARK_PLATFORM_REQUEST_H_
#define TOVARK_PLATFORM_REQUEST_H_

#include <errno.h>

#include "platform/io.h"

namespace platform {

inline long request_result(long count) {
  if (count >= 0) return count;
  return errno == EINTR ? kRequestInterrupted : kRequestFailed;
}

}  // namespace platform

#endif  // TOVARK_PLATFORM_REQUEST_H_
