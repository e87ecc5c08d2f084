// Requests on an open handle on POSIX systems: one read, one write, close.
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

bool close_file(FileHandle file) {
  return close(file) == 0;
}

}  // namespace platform
