// Requests on an open handle, as in io-posix.cc, for a test build of TOVARK
// that can fail one chosen request and tell how many requests it made.
//
//   TOVARK_FAULT=KIND:REQUEST:N   fail the N-th (from 1) REQUEST, which is
//                                 read, write or close, in the way KIND says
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
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/io.h"
#include "platform/request.h"

namespace platform {
namespace {

struct Plan {
  bool parsed = false;
  char kind[16] = "";
  char request[16] = "";
  unsigned long index = 0;
};

struct Counts {
  unsigned long reads = 0, writes = 0, closes = 0;
};

Counts counts;

void write_counts() {
  const char* path = std::getenv("TOVARK_REQUEST_COUNTS");
  if (path == nullptr) return;
  char text[96];
  const int length =
      std::snprintf(text, sizeof text, "reads %lu writes %lu closes %lu\n",
                    counts.reads, counts.writes, counts.closes);
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || write(fd, text, static_cast<size_t>(length)) != length) {
    _exit(125);
  }
  close(fd);
}

const Plan& plan() {
  static Plan the_plan;
  if (!the_plan.parsed) {
    the_plan.parsed = true;
    std::atexit(write_counts);
    const char* text = std::getenv("TOVARK_FAULT");
    if (text != nullptr &&
        std::sscanf(text, "%15[a-z]:%15[a-z]:%lu", the_plan.kind,
                    the_plan.request, &the_plan.index) != 3) {
      std::fprintf(stderr, "io-faulty: cannot read TOVARK_FAULT=%s\n", text);
      _exit(125);
    }
  }
  return the_plan;
}

// The fault planned for this request, or nullptr.
const char* fault_for(const char* request, unsigned long number) {
  const Plan& planned = plan();
  if (number != planned.index || std::strcmp(planned.request, request) != 0) {
    return nullptr;
  }
  return planned.kind;
}

long failure(int error) {
  errno = error;
  return request_result(-1);
}

// A fault that ends the request without moving a byte, or 0 if the kind
// moves bytes or is not one.
int failing_errno(const char* kind) {
  if (std::strcmp(kind, "interrupt") == 0) return EINTR;
  if (std::strcmp(kind, "error") == 0) return EIO;
  if (std::strcmp(kind, "nospace") == 0) return ENOSPC;
  return 0;
}

}  // namespace

long read_file(FileHandle file, void* buffer, unsigned size) {
  const char* fault = fault_for("read", ++counts.reads);
  if (fault != nullptr) {
    if (const int error = failing_errno(fault)) return failure(error);
    if (std::strcmp(fault, "short") == 0 && size > 1) size /= 2;
  }
  return request_result(read(file, buffer, size));
}

long write_file(FileHandle file, const void* buffer, unsigned size) {
  const char* fault = fault_for("write", ++counts.writes);
  if (fault != nullptr) {
    if (const int error = failing_errno(fault)) return failure(error);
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
  const bool closed = close(file) == 0;
  return closed && fault == nullptr;
}

}  // namespace platform
