// What a program learns of its host and process, and how it is asked to
// stop.
#include "platform/host.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/text-win32.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>
#endif

#include <string>
#include <utility>

#include "tests/support/files.h"

namespace {

unsigned long this_process() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<unsigned long>(getpid());
#endif
}

TEST(HostAndProcess, IsAPlainHostNameAndThisProcesssNumber) {
  const std::string text = platform::host_and_process();
  const std::string process = "." + std::to_string(this_process());
  ASSERT_GT(text.size(), process.size());
  EXPECT_EQ(text.substr(text.size() - process.size()), process);
  EXPECT_EQ(text.find_first_not_of("abcdefghijklmnopqrstuvwxyz"
                                   "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-."),
            std::string::npos)
      << text;
}

// Standard error, set to what the case gives for the time of a check.
#ifdef _WIN32
bool terminal_while_standard_error_is(HANDLE handle) {
  const HANDLE saved = GetStdHandle(STD_ERROR_HANDLE);
  SetStdHandle(STD_ERROR_HANDLE, handle);
  const bool terminal = platform::standard_error_is_terminal();
  SetStdHandle(STD_ERROR_HANDLE, saved);
  CloseHandle(handle);
  return terminal;
}

TEST(StandardErrorIsTerminal, NotForAFileNorTheNullDevice) {
  TempDir dir;
  for (const std::string& path :
       {dir.path().u8string() + "\\log", std::string("NUL")}) {
    const HANDLE handle = CreateFileW(
        platform::wide_from_wtf8(path.c_str()).c_str(), GENERIC_WRITE, 0,
        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << path;
    EXPECT_FALSE(terminal_while_standard_error_is(handle)) << path;
  }
}
#else
bool terminal_while_standard_error_is(int fd) {
  const int saved = dup(STDERR_FILENO);
  dup2(fd, STDERR_FILENO);
  const bool terminal = platform::standard_error_is_terminal();
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(fd);
  return terminal;
}

TEST(StandardErrorIsTerminal, ForATerminalAndNotForAFileOrThePipe) {
  TempDir dir;
  const int file = open((dir / "log").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(file, 0);
  EXPECT_FALSE(terminal_while_standard_error_is(file));
  int pipe_ends[2];
  make_pipe(pipe_ends);
  EXPECT_FALSE(terminal_while_standard_error_is(pipe_ends[1]));
  close(pipe_ends[0]);

  // A pseudo-terminal, as a terminal window gives.
  const int controller = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(controller, 0);
  ASSERT_EQ(grantpt(controller), 0);
  ASSERT_EQ(unlockpt(controller), 0);
  const int terminal = open(ptsname(controller), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  EXPECT_TRUE(terminal_while_standard_error_is(terminal));
  close(controller);
}

// The signals come, the process goes on, and the status says which came
// last.
TEST(StopRequests, AreRememberedAndDoNotEndTheProcess) {
  EXPECT_EQ(platform::stop_requested(), 0);
  ASSERT_TRUE(platform::catch_stop_requests());
  EXPECT_EQ(platform::stop_requested(), 0);
  // Sent to the process, as kill and a terminal send them; taken a moment
  // later by the thread that waits for them.
  for (const auto& [signal_number, status] :
       {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143},
        std::pair{SIGHUP, 129}}) {
    ASSERT_EQ(kill(getpid(), signal_number), 0);
    for (int wait = 0; wait < 5000 && platform::stop_requested() != status;
         ++wait) {
      usleep(1000);
    }
    EXPECT_EQ(platform::stop_requested(), status);
  }
}
#endif

}  // namespace
