// Opening and closing on POSIX systems. These have no sharing modes, so
// sharing is had from advisory locks and an explicit same-file check.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/open.h"

namespace platform {
namespace {

// File systems without lock support do not cause a refusal; only a lock held
// by another open of the file does. There the same-file check below is the
// only guard of the old file.
bool lock_refused(int fd, Lock lock) {
  return !lock_file(fd, lock) && errno == EWOULDBLOCK;
}

FileHandle refuse(int fd) {
  close(fd);
  return kNoFile;
}

}  // namespace

FileHandle open_shared_for_reading(const char* path) {
  int fd = open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return kNoFile;
  struct stat status;
  if (fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) return refuse(fd);
  if (lock_refused(fd, Lock::kShared)) return refuse(fd);
  return fd;
}

FileHandle open_exclusive_for_writing(const char* path, FileHandle old_file) {
  // No O_TRUNC: the file may turn out to be the old file, which must survive.
  int fd = open(path, O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) return kNoFile;
  struct stat new_status, old_status;
  if (fstat(fd, &new_status) != 0 || fstat(old_file, &old_status) != 0) {
    return refuse(fd);
  }
  if (new_status.st_dev == old_status.st_dev &&
      new_status.st_ino == old_status.st_ino) {
    return refuse(fd);
  }
  if (lock_refused(fd, Lock::kExclusive)) return refuse(fd);
  if (S_ISREG(new_status.st_mode) && ftruncate(fd, 0) != 0) return refuse(fd);
  return fd;
}

FileHandle standard_input() {
  return STDIN_FILENO;
}

}  // namespace platform
