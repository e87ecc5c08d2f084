// Requests on an open handle on POSIX systems: one read, one write, a lock,
// close.
#include <sys/file.h>
#include <unistd.h>

#include "platform/io.h"
#include "platform/request.h"

namespace platform {

long read_file(FileHandle file, void* buffer, unsigned size) {
  return request_result(read(file, buffer, size));
}

long write_file(FileHandle file, const void* buffer, unsigned size) {
  return request_result(write(file, buffer, size));
}

bool lock_file(FileHandle file, Lock lock) {
  return flock(file,
               (lock == Lock::kExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0;
}

bool close_file(FileHandle file) {
  return close(file) == 0;
}

}  // namespace platform
