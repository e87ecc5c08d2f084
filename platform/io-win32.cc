// Requests on an open handle on Windows: one read, one write, close.
#include <io.h>
#include <stdlib.h>
#include <windows.h>

#include "platform/io.h"
#include "platform/request.h"

namespace platform {

long read_file(FileHandle file, void* buffer, unsigned size) {
  const int count = _read(file, buffer, size);
  // A pipe whose server has disconnected or closed it has ended: the C
  // runtime says so for a closed one, but fails the read of a disconnected
  // one, whose system error it leaves in _doserrno.
  if (count < 0 &&
      (_doserrno == ERROR_PIPE_NOT_CONNECTED ||
       _doserrno == ERROR_BROKEN_PIPE) &&
      GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(file))) ==
          FILE_TYPE_PIPE) {
    return 0;
  }
  return request_result(count);
}

long write_file(FileHandle file, const void* buffer, unsigned size) {
  return request_result(_write(file, buffer, size));
}

bool close_file(FileHandle file) {
  return _close(file) == 0;
}

}  // namespace platform
