#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "platform/host-name.h"
#include "platform/host.h"

namespace platform {
namespace {

std::atomic<int> stop_status{0};

void remember_stop(int signal_number) {
  stop_status = 128 + signal_number;
}

}  // namespace

std::string host_and_process() {
  char name[256] = "";
  if (gethostname(name, sizeof name - 1) != 0) name[0] = '\0';
  return host_and_process_text(name, static_cast<unsigned long>(getpid()));
}

bool standard_error_is_terminal() {
  return isatty(STDERR_FILENO) == 1;
}

void catch_stop_requests() {
  struct sigaction action = {};
  action.sa_handler = remember_stop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int stop_requested() {
  return stop_status;
}

}  // namespace platform
