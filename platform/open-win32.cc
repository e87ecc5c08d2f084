// Opening on Windows, whose file services have the sharing modes the
// program needs: the operating system itself refuses a second open of a
// file held with deny-read-write sharing, whatever path names it.
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <string>

#include "platform/open.h"
#include "platform/text-win32.h"

namespace platform {

FileHandle open_shared_for_reading(const char* path) {
  const std::wstring wide = wide_from_wtf8(path);
  int fd = kNoFile;
  if (wide.empty() ||
      _wsopen_s(&fd, wide.c_str(), _O_RDONLY | _O_BINARY, _SH_DENYNO, 0) != 0) {
    return kNoFile;
  }
  return fd;
}

FileHandle open_exclusive_for_writing(const char* path, FileHandle) {
  const std::wstring wide = wide_from_wtf8(path);
  int fd = kNoFile;
  if (wide.empty() ||
      _wsopen_s(&fd, wide.c_str(), _O_WRONLY | _O_BINARY | _O_CREAT, _SH_DENYRW,
                _S_IREAD | _S_IWRITE) != 0) {
    return kNoFile;
  }
  // Only now is it known that nobody else has the file open.
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (GetFileType(handle) == FILE_TYPE_DISK && _chsize_s(fd, 0) != 0) {
    _close(fd);
    return kNoFile;
  }
  return fd;
}

FileHandle standard_input() {
  _setmode(0, _O_BINARY);
  return 0;
}

}  // namespace platform
