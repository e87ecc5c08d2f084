#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <system_error>
#include <thread>

#include "platform/host-name.h"
#include "platform/host.h"

namespace platform {
namespace {

std::atomic<int> stop_status{0};

}  // namespace

std::string host_and_process() {
  char name[256] = "";
  if (gethostname(name, sizeof name - 1) != 0) name[0] = '\0';
  return host_and_process_text(name, static_cast<unsigned long>(getpid()));
}

void allow_open_files() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max)
    return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

std::size_t open_files_allowed() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 256;  // POSIX's least
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > (1u << 30)) {
    return 1u << 30;
  }
  return static_cast<std::size_t>(limit.rlim_cur);
}

unsigned usable_processors() {
#ifdef __linux__
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    if (count > 0) return static_cast<unsigned>(count);
  }
#endif
  const unsigned all = std::thread::hardware_concurrency();
  return all > 0 ? all : 1;
}

bool standard_error_is_terminal() {
  return isatty(STDERR_FILENO) == 1;
}

bool standard_output_shares_terminal() {
  struct stat output, error;
  return isatty(STDOUT_FILENO) == 1 && isatty(STDERR_FILENO) == 1 &&
         fstat(STDOUT_FILENO, &output) == 0 &&
         fstat(STDERR_FILENO, &error) == 0 && output.st_rdev == error.st_rdev;
}

unsigned terminal_columns() {
  struct winsize size;
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

// The requests are blocked in every thread and taken by one of their own
// with sigwait: no handler ever interrupts the program's threads, whatever
// they are doing.
bool catch_stop_requests() {
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  // A closed terminal stops the run as a termination does; under nohup,
  // which has the hang-up ignored, it goes on.
  struct sigaction hang_up;
  if (sigaction(SIGHUP, nullptr, &hang_up) == 0 &&
      hang_up.sa_handler != SIG_IGN)
    sigaddset(&stops, SIGHUP);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &stops, &before);
  try {
    std::thread([stops] {
      for (;;) {
        int signal_number = 0;
        if (sigwait(&stops, &signal_number) == 0) {
          stop_status = 128 + signal_number;
        }
      }
    }).detach();
  } catch (const std::system_error&) {
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return false;
  }
  return true;
}

int stop_requested() {
  return stop_status;
}

}  // namespace platform
