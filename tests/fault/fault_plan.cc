#include "tests/fault/fault_plan.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fault {
namespace {

struct Plan {
  char kind[16] = "";
  char request[16] = "";
  unsigned long index = 0;
};

Plan read_plan() {
  Plan plan;
  const char* text = std::getenv("TOVARK_FAULT");
  if (text != nullptr && std::sscanf(text, "%15[a-z]:%15[a-z]:%lu", plan.kind,
                                     plan.request, &plan.index) != 3) {
    std::fprintf(stderr, "fault: cannot read TOVARK_FAULT=%s\n", text);
    _exit(125);
  }
  return plan;
}

}  // namespace

const char* fault_for(const char* request, unsigned long number) {
  static const Plan plan = read_plan();
  if (std::strcmp(plan.request, request) != 0) return nullptr;
  // A hold stays on: the N-th request and every one after it wait; so do
  // a broken device (they all fail), a full disk (with ENOSPC) and a file
  // system that drops a time.
  const bool holds = std::strcmp(plan.kind, "hold") == 0 ||
                     std::strcmp(plan.kind, "broken") == 0 ||
                     std::strcmp(plan.kind, "full") == 0 ||
                     std::strcmp(plan.kind, "dropomitted") == 0;
  if (number != plan.index && !(holds && number > plan.index)) return nullptr;
  if (const char* fired = std::getenv("TOVARK_FAULT_FIRED")) {
    const int saved = errno;
    const int fd = open(fired, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
    errno = saved;
  }
  return plan.kind;
}

int failing_errno(const char* kind) {
  if (std::strcmp(kind, "interrupt") == 0) return EINTR;
  if (std::strcmp(kind, "error") == 0) return EIO;
  if (std::strcmp(kind, "broken") == 0) return EIO;
  if (std::strcmp(kind, "nospace") == 0) return ENOSPC;
  if (std::strcmp(kind, "full") == 0) return ENOSPC;
  if (std::strcmp(kind, "exists") == 0) return EEXIST;
  return 0;
}

}  // namespace fault
