// runstat [-o FILE] COMMAND [ARGUMENT...]
//
// Runs COMMAND with standard output sent to FILE (or /dev/null), and prints
// one line: wall seconds, peak resident memory in KiB, read and write system
// calls, exit status. The counts come from the kernel, so measuring costs
// the command nothing.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "tools/process_stats.h"

int main(int argc, char** argv) {
  const char* output = "/dev/null";
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "-o") == 0) {
    output = argv[2];
    first = 3;
  }
  if (first >= argc) {
    std::fputs("usage: runstat [-o FILE] COMMAND [ARGUMENT...]\n", stderr);
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    const int fd = open(output, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || dup2(fd, 1) < 0) _exit(126);
    execvp(argv[first], argv + first);
    _exit(127);
  }
  siginfo_t info;
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
    return 2;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  const RequestCounts counts = request_counts(pid);
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid) return 2;
  std::printf("%.6f %ld %lld %lld %d\n", seconds, usage.ru_maxrss, counts.reads,
              counts.writes, WIFEXITED(status) ? WEXITSTATUS(status) : 128);
  return 0;
}
