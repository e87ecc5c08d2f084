// How a POSIX read or write result becomes a request result.
#ifndef TOVARK_PLATFORM_REQUEST_POSIX_H_
#define TOVARK_PLATFORM_REQUEST_POSIX_H_

#include <errno.h>
#include <sys/types.h>

#include "platform/file.h"

namespace platform {

inline long request_result(ssize_t count) {
  if (count >= 0) return static_cast<long>(count);
  return errno == EINTR ? kRequestInterrupted : kRequestFailed;
}

}  // namespace platform

#endif  // TOVARK_PLATFORM_REQUEST_POSIX_H_
