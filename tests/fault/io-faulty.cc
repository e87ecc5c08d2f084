// Requests on an open handle, as in io-posix.cc, for a test build of a
// program that can fail one chosen request (tests/fault/fault_plan.h) and
// tell how many requests it made.
//
//   TOVARK_FAULT=KIND:REQUEST:N   fail the N-th (from 1) REQUEST, which is
//                                 read, write or close, in the way KIND says
//   TOVARK_FAULT_FIRED=PATH       as fault_plan.h says; a close that fails
//                                 also writes there the path of its file
//   TOVARK_FAULT_RELEASE=PATH     where a hold waits for a file
//   TOVARK_REQUEST_COUNTS=PATH    at exit, write "reads R writes W closes C"
//   TOVARK_LOCKS=unsupported      fail every lock with ENOLCK, as a file
//                                 system without lock support does
//
// KIND is one of
//   short      move half the bytes asked for (a request for 1 byte is left
//              alone, since it cannot fall short without moving none)
//   interrupt  fail with EINTR before moving any byte
//   error      fail with EIO (a close closes, then reports EIO)
//   nospace    fail with ENOSPC
//   stall      move no byte and report 0 (writes only)
//   grow       append a byte to the file, then read (reads only), as a
//              writer elsewhere might while the program reads the file
//   touch      move the file's modification time a second on, keeping its
//              size, then read (reads only), as a writer elsewhere might
//              that rewrites bytes in place
//   hold       wait until TOVARK_FAULT_RELEASE names a file that exists,
//              then read (reads only); this and every later read, so that
//              a test can look at the program while all its readers wait
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/io.h"
#include "platform/request.h"
#include "tests/fault/fault_plan.h"

namespace platform {
namespace {

struct Counts {
  std::atomic<unsigned long> reads{0}, writes{0}, closes{0};
};

Counts counts;

void write_counts() {
  const char* path = std::getenv("TOVARK_REQUEST_COUNTS");
  if (path == nullptr) return;
  char text[96];
  const int length = std::snprintf(
      text, sizeof text, "reads %lu writes %lu closes %lu\n",
      counts.reads.load(), counts.writes.load(), counts.closes.load());
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || write(fd, text, static_cast<size_t>(length)) != length) {
    _exit(125);
  }
  close(fd);
}

// The counts are written at exit, once the first request has been made.
void count_at_exit() {
  static const bool registered = std::atexit(write_counts) == 0;
  (void)registered;
}

const char* fault_for(const char* request, unsigned long number) {
  count_at_exit();
  return fault::fault_for(request, number);
}

long failure(int error) {
  errno = error;
  return request_result(-1);
}

// Appends a byte to the file being read, as a writer elsewhere might while
// the program reads it.
void grow(int fd) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  const int writer = open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
  if (writer < 0 || write(writer, "+", 1) != 1) _exit(125);
  close(writer);
}

// Moves the modification time of the file being read a second on, as a
// writer elsewhere might that rewrites its bytes in place.
void touch(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0) _exit(125);
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1] = info.st_mtim;
  times[1].tv_sec += 1;
  if (futimens(fd, times) != 0) _exit(125);
}

// Waits for the test to let the program go on.
void hold() {
  const char* release = std::getenv("TOVARK_FAULT_RELEASE");
  if (release == nullptr) _exit(125);
  while (access(release, F_OK) != 0) {
    const struct timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
  }
}

// Writes the path of the file a close failed on where the test looks for
// the fault's firing.
void tell_closed_path(int fd) {
  const char* fired = std::getenv("TOVARK_FAULT_FIRED");
  if (fired == nullptr) return;
  char link[64], path[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = readlink(link, path, sizeof path);
  const int out = open(fired, O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (length < 0 || out < 0 ||
      write(out, path, static_cast<size_t>(length)) != length) {
    _exit(125);
  }
  close(out);
}

}  // namespace

long read_file(FileHandle file, void* buffer, unsigned size) {
  const char* fault = fault_for("read", ++counts.reads);
  if (fault != nullptr) {
    if (const int error = fault::failing_errno(fault)) return failure(error);
    if (std::strcmp(fault, "short") == 0 && size > 1) size /= 2;
    if (std::strcmp(fault, "grow") == 0) grow(file);
    if (std::strcmp(fault, "touch") == 0) touch(file);
    if (std::strcmp(fault, "hold") == 0) hold();
  }
  return request_result(read(file, buffer, size));
}

long write_file(FileHandle file, const void* buffer, unsigned size) {
  const char* fault = fault_for("write", ++counts.writes);
  if (fault != nullptr) {
    if (const int error = fault::failing_errno(fault)) return failure(error);
    if (std::strcmp(fault, "stall") == 0) return 0;
    if (std::strcmp(fault, "short") == 0 && size > 1) size /= 2;
  }
  return request_result(write(file, buffer, size));
}

bool lock_file(FileHandle file, Lock lock) {
  const char* locks = std::getenv("TOVARK_LOCKS");
  if (locks != nullptr && std::strcmp(locks, "unsupported") == 0) {
    errno = ENOLCK;
    return false;
  }
  return flock(file,
               (lock == Lock::kExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0;
}

bool close_file(FileHandle file) {
  const char* fault = fault_for("close", ++counts.closes);
  if (fault != nullptr) tell_closed_path(file);
  const bool closed = close(file) == 0;
  if (fault == nullptr) return closed;
  // The file is closed all the same, as a close that reports EIO does.
  const int error = fault::failing_errno(fault);
  errno = error != 0 ? error : EIO;
  return false;
}

}  // namespace platform
