#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

#include "tests/support/files.h"
#include "tests/support/run.h"

namespace {

void redirect(int fd, const std::string& path, int flags) {
  int opened = open(path.c_str(), flags, 0600);
  if (opened < 0 || dup2(opened, fd) < 0) _exit(126);
  close(opened);
}

void limit(int resource, long long bytes) {
  if (bytes < 0) return;
  const rlimit value{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
  if (setrlimit(resource, &value) != 0) _exit(126);
}

// A pseudo-terminal of the given width: its controlling side, and the
// name of the side a program writes to.
int open_terminal(unsigned columns, std::string& name) {
  const int control = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (control < 0 || grantpt(control) != 0 || unlockpt(control) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  struct winsize size = {};
  size.ws_row = 24;
  size.ws_col = static_cast<unsigned short>(columns);
  if (ioctl(control, TIOCSWINSZ, &size) != 0) {
    throw std::runtime_error("cannot size the pseudo-terminal");
  }
  char path[128];
  if (ptsname_r(control, path, sizeof path) != 0) {
    throw std::runtime_error("no pseudo-terminal's name");
  }
  name = path;
  return control;
}

// Copies what the terminal shows to the file until nothing holds the
// terminal open any more; in a process of its own, so that a program that
// writes much is never held up by a test that is waiting.
pid_t start_terminal_reader(int control, const std::string& path) {
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid != 0) return pid;
  const int out = open(path.c_str(), O_WRONLY | O_TRUNC);
  if (out < 0) _exit(126);
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(control, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) _exit(0);  // EIO: the last writer closed it
    if (write(out, buffer, static_cast<size_t>(got)) != got) _exit(126);
  }
}

}  // namespace

Running start_tovark(const std::vector<std::string>& arguments,
                     const RunOptions& options) {
  Running running;
  running.out_path = unused_temp_path("tovark-run-").string() + ".out";
  running.err_path = running.out_path + ".err";
  running.command = shown_command(options.executable, arguments);
  // There from the start, so that a run killed before its program opened
  // them still reads back as a run with no output.
  write_bytes(running.out_path, "");
  write_bytes(running.err_path, "");
  std::vector<std::string> words;
#ifdef TOVARK_EMULATOR
  // A cross-build's tests run under qemu-user, which hands an exec to the
  // kernel, and the kernel cannot start a program built for another machine:
  // TOVARK is started through the emulator too.
  if (!options.of_build_machine) words = {TOVARK_EMULATOR};
#endif
  words.push_back(options.executable);
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);

  const bool on_terminal = options.output == Output::kTerminal ||
                           options.output == Output::kErrorOnTerminal;
  int control = -1, terminal = -1;
  if (on_terminal) {
    std::string name;
    control = open_terminal(options.terminal_columns, name);
    terminal = open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0) throw std::runtime_error("cannot open " + name);
  }

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  running.process = pid;
  if (pid == 0) {
    redirect(
        0,
        options.standard_input.empty() ? "/dev/null" : options.standard_input,
        O_RDONLY);
    redirect(1, running.out_path, O_WRONLY | O_CREAT | O_TRUNC);
    redirect(2, running.err_path, O_WRONLY | O_CREAT | O_TRUNC);
    if (options.output == Output::kShared && dup2(1, 2) < 0) _exit(126);
    if (options.output == Output::kGoneReader) {
      int fds[2];
      if (pipe(fds) != 0 || dup2(fds[1], 1) < 0) _exit(126);
      close(fds[0]);
      close(fds[1]);
    }
    if (options.output == Output::kFullDevice)
      redirect(1, "/dev/full", O_WRONLY);
    if (!options.standard_output.empty())
      redirect(1, options.standard_output, O_WRONLY);
    if (options.output == Output::kTerminal && dup2(terminal, 1) < 0)
      _exit(126);
    if (on_terminal && dup2(terminal, 2) < 0) _exit(126);
    for (int fd : options.closed_descriptors)
      close(fd);
    limit(RLIMIT_FSIZE, options.file_size_limit);
    limit(RLIMIT_STACK, options.stack_limit);
    limit(RLIMIT_AS, options.address_space_limit);
    limit(RLIMIT_NOFILE, options.open_files_limit);
    // As a shell starts it, whatever the test itself ignores.
    signal(SIGPIPE, SIG_DFL);
    signal(SIGXFSZ, SIG_DFL);
    if (!options.working_directory.empty() &&
        chdir(options.working_directory.c_str()) != 0) {
      _exit(126);
    }
    umask(options.umask);
    for (const std::string& setting : options.environment) {
      putenv(const_cast<char*>(setting.c_str()));
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (on_terminal) {
    close(terminal);
    running.terminal_reader = start_terminal_reader(
        control, options.output == Output::kTerminal ? running.out_path
                                                     : running.err_path);
    close(control);
  }
  return running;
}

RunResult wait_for(const Running& running) {
  const auto pid = static_cast<pid_t>(running.process);
  RunResult result;
  siginfo_t info;
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) throw std::runtime_error("waitid failed");
  }
  result.requests = request_counts(pid);
  int status = 0;
  rusage usage;
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) throw std::runtime_error("wait4 failed");
  }
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  result.peak_kilobytes = usage.ru_maxrss;  // Linux and the BSDs: in KiB
  if (running.terminal_reader > 0) {
    int reader_status = 0;
    while (waitpid(static_cast<pid_t>(running.terminal_reader), &reader_status,
                   0) < 0) {
      if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
  }
  result.out = read_bytes(running.out_path);
  result.err = read_bytes(running.err_path);
  unlink(running.out_path.c_str());
  unlink(running.err_path.c_str());
  remember_run(running.command, result);
  return result;
}

bool stop_when(const Running& running, const std::function<bool()>& far_enough,
               std::chrono::microseconds step) {
  const auto pid = static_cast<pid_t>(running.process);
  for (;;) {
    if (kill(pid, SIGSTOP) != 0) throw std::runtime_error("kill failed");
    // Stopped, or ended; an ended one is left for wait_for.
    siginfo_t info;
    while (waitid(P_PID, static_cast<id_t>(pid), &info,
                  WSTOPPED | WEXITED | WNOWAIT) != 0) {
      if (errno != EINTR) throw std::runtime_error("waitid failed");
    }
    if (info.si_code != CLD_STOPPED) return false;
    bool there = false;
    try {
      there = far_enough();
    } catch (...) {
      go_on(running);  // not left stopped for good
      throw;
    }
    if (there) return true;
    go_on(running);
    std::this_thread::sleep_for(step);
  }
}

void go_on(const Running& running) {
  if (kill(static_cast<pid_t>(running.process), SIGCONT) != 0) {
    throw std::runtime_error("kill failed");
  }
}

bool has_ended(const Running& running) {
  siginfo_t info;
  info.si_pid = 0;
  return waitid(P_PID, static_cast<id_t>(running.process), &info,
                WEXITED | WNOHANG | WNOWAIT) != 0 ||
         info.si_pid != 0;
}

bool build_machine_shell(const fs::path& folder, const std::string& command) {
  const std::string line =
      "cd '" + folder.string() + "' && (" + command + ") >/dev/null 2>&1";
  return std::system(line.c_str()) == 0;
}
