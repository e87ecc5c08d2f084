// The reader's filter of requests, tried in a process of its own: what
// reading an archive and sending it back needs is allowed, and opening a
// file, making one, a socket, a new process or program and a signal to
// another process all fail as not permitted.
#include "archive/reader_filter.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/sanitizers.h"
#include "tests/support/files.h"

namespace {

// The exit status of a child whose system took no filter.
constexpr int kNoFilter = 77;

// Each request tried, on a line of its own: its name and what came of it.
std::string outcome_line(const char* name, bool done) {
  const int error = errno;
  std::string line = name;
  line += ": ";
  line += done             ? "allowed"
          : error == EPERM ? "not permitted"
                           : "failed, errno " + std::to_string(error);
  return line + "\n";
}

// In the filtered child: tries each request and writes its line to out;
// other is the test's own process, whose main thread has its number.
void try_requests(int out, const std::string& folder, int file, int pipe_in,
                  int pipe_out, pid_t other) {
  std::string lines;
  const auto tried = [&](const char* name, bool done) {
    lines += outcome_line(name, done);
  };
  // What reading needs.
  char byte = 'x';
  tried("write to a pipe", write(pipe_out, &byte, 1) == 1);
  tried("read from a pipe", read(pipe_in, &byte, 1) == 1 && byte == 'x');
  tried("seek in a file", lseek(file, 0, SEEK_SET) == 0);
  char block[4];
  tried("read at an offset", pread(file, block, 4, 0) == 4);
  struct stat status;
  tried("stat an open file", fstat(file, &status) == 0);
  void* memory = mmap(nullptr, 64u << 20, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  tried("map memory", memory != MAP_FAILED);
  tried("protect memory",
        memory != MAP_FAILED && mprotect(memory, 4096, PROT_READ) == 0);
  tried("unmap memory", memory != MAP_FAILED && munmap(memory, 64u << 20) == 0);
  tried("grow the heap", sbrk(1 << 16) != reinterpret_cast<void*>(-1));
  struct timespec now;
  tried("read the clock",
        syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &now) == 0);
  tried("signal itself",
        syscall(SYS_tgkill, getpid(), syscall(SYS_gettid), 0) == 0);
  // What it does not.
  tried("open a file", syscall(SYS_openat, AT_FDCWD,
                               (folder + "/there").c_str(), O_RDONLY) >= 0);
#ifdef SYS_open
  tried("open a file the old way",
        syscall(SYS_open, (folder + "/there").c_str(), O_RDONLY) >= 0);
#endif
  tried("make a file", syscall(SYS_openat, AT_FDCWD, (folder + "/new").c_str(),
                               O_WRONLY | O_CREAT | O_EXCL, 0600) >= 0);
  tried("open a socket", socket(AF_UNIX, SOCK_DGRAM, 0) >= 0);
  const pid_t forked = fork();
  if (forked == 0) _exit(0);
  tried("fork", forked > 0);
  char* const no_arguments[] = {nullptr};
  // The root folder is no program: without a filter this fails otherwise.
  tried("run a program", execve("/", no_arguments, no_arguments) == 0);
  tried("signal another process", kill(other, 0) == 0);
  tried("signal a thread of another process",
        syscall(SYS_tgkill, other, other, 0) == 0);
  if (write(out, lines.data(), lines.size()) !=
      static_cast<ssize_t>(lines.size())) {
    _exit(1);
  }
}

TEST(ReaderFilter, AllowsWhatReadingNeedsAndRefusesTheRest) {
#ifdef TOVARK_SANITIZED
  GTEST_SKIP() << "a sanitized build's reader takes no filter: its runtime "
                  "makes requests of its own";
#endif
  TempDir dir;
  write_bytes(dir / "there", "bytes of an archive");
  const int file = open((dir / "there").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  int report[2], stream[2];
  ASSERT_EQ(pipe(report), 0);
  ASSERT_EQ(pipe(stream), 0);
  const pid_t test = getpid();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(report[0]);
    if (!filter_reader_requests()) _exit(kNoFilter);
    try_requests(report[1], dir.path().string(), file, stream[0], stream[1],
                 test);
    _exit(0);
  }
  close(report[1]);
  std::string lines;
  char block[4096];
  for (ssize_t got; (got = read(report[0], block, sizeof block)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    ASSERT_GT(got, 0);
    lines.append(block, static_cast<std::size_t>(got));
  }
  close(report[0]);
  close(stream[0]);
  close(stream[1]);
  close(file);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  if (WIFEXITED(status) && WEXITSTATUS(status) == kNoFilter) {
    GTEST_SKIP() << "this system takes no filter of requests (another "
                    "system, an emulator such as qemu-user, an old kernel)";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::string expected =
      "write to a pipe: allowed\n"
      "read from a pipe: allowed\n"
      "seek in a file: allowed\n"
      "read at an offset: allowed\n"
      "stat an open file: allowed\n"
      "map memory: allowed\n"
      "protect memory: allowed\n"
      "unmap memory: allowed\n"
      "grow the heap: allowed\n"
      "read the clock: allowed\n"
      "signal itself: allowed\n"
      "open a file: not permitted\n";
#ifdef SYS_open
  expected += "open a file the old way: not permitted\n";
#endif
  expected +=
      "make a file: not permitted\n"
      "open a socket: not permitted\n"
      "fork: not permitted\n"
      "run a program: not permitted\n"
      "signal another process: not permitted\n"
      "signal a thread of another process: not permitted\n";
  EXPECT_EQ(lines, expected);
  EXPECT_FALSE(fs::exists(dir / "new"));
}

}  // namespace
