// What the kernel counted for a child process that has ended but has not yet
// been reaped (waited for with WNOWAIT).
#ifndef TOVARK_TOOLS_PROCESS_STATS_H_
#define TOVARK_TOOLS_PROCESS_STATS_H_

#include <sys/types.h>

struct RequestCounts {
  long long reads = -1;   // read system calls of any kind; -1 if unknown
  long long writes = -1;  // write system calls of any kind; -1 if unknown
};

// Reads the counts from /proc; both stay -1 where the system has no such file.
RequestCounts request_counts(pid_t pid);

#endif  // TOVARK_TOOLS_PROCESS_STATS_H_
