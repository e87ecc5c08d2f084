// Requests on an open handle on Windows: one read, one write, close.
#include <io.h>

#include "platform/io.h"
#include "platform/request.h"

namespace platform {

long read_file(FileHandle file, void* buffer, unsigned size) {
  return request_result(_read(file, buffer, size));
}

long write_file(FileHandle file, const void* buffer, unsigned size) {
  return request_result(_write(file, buffer, size));
}

bool close_file(FileHandle file) {
  return _close(file) == 0;
}

}  // namespace platform
