// The process's surroundings on Windows. The C runtime keeps descriptors 0,
// 1 and 2 for the standard handles even when the process was given none, so
// a file never takes their place; and Windows has no signals for writes: a
// write to a pipe whose reader has gone, or one the disk cannot hold, fails
// and is reported.
#include "platform/process.h"

namespace platform {

bool prepare_process() {
  return true;
}

}  // namespace platform
