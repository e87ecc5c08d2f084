// The process's surroundings on POSIX systems: a caller may start the
// program with standard descriptors closed, and signals end a process whose
// write goes to a pipe without a reader or beyond the file size limit.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include "platform/process.h"

namespace platform {

bool prepare_process() {
  // open takes the lowest free number, so each closed one of 0, 1 and 2 in
  // turn gets /dev/null, and no file opened later can be given it.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    const int opened = open("/dev/null", O_RDWR | O_NOCTTY);
    if (opened != fd) return false;
  }
  // The failed write then says EPIPE or EFBIG and is reported as such.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
#ifdef __GLIBC__
  // With no TZ, the C library looks at /etc/localtime again on every
  // conversion of a local time, as libarchive makes for each zip header;
  // named, the zone is read once.
  if (getenv("TZ") == nullptr) setenv("TZ", ":/etc/localtime", 0);
#endif
  return true;
}

}  // namespace platform
