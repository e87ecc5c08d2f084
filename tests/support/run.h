// Runs the programs as a user would and collects what they see.
#ifndef TOVARK_TESTS_SUPPORT_RUN_H_
#define TOVARK_TESTS_SUPPORT_RUN_H_

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tools/process_stats.h"

// Where the program's standard output and error go.
enum class Output {
  kSeparate,    // each to a file of its own, read back into out and err
  kShared,      // both to one file, in the order written, read into out
  kGoneReader,  // output to a pipe whose reader is gone; error as kSeparate
  kFullDevice,  // output to /dev/full, where every write fails; POSIX only
  // POSIX only: both to one terminal (a pseudo-terminal the test reads),
  // read into out as the terminal got it, with "\r\n" for each newline.
  kTerminal,
  // POSIX only: error to such a terminal, read into err; output as
  // kSeparate.
  kErrorOnTerminal,
};

struct RunOptions {
  std::string working_directory;  // empty: the test's own
  mode_t umask = 022;
  std::vector<std::string> environment;  // NAME=VALUE, added to the test's
  std::string executable = TOVARK_EXECUTABLE;
  // POSIX only: the executable is the build machine's own, such as /bin/sh,
  // which a cross-build starts as it is, not through its emulator.
  bool of_build_machine = false;
  std::string standard_input;  // a path to read from; empty: the null device
  // POSIX only: a path standard output goes to instead, such as a FIFO the
  // test reads itself; out then reads back empty.
  std::string standard_output;
  Output output = Output::kSeparate;
  // POSIX only. Which of descriptors 0, 1 and 2 the program starts without;
  // what it writes to a closed one is not read back.
  std::vector<int> closed_descriptors;
  // POSIX only: RLIMIT_FSIZE, RLIMIT_STACK and RLIMIT_AS in bytes,
  // RLIMIT_NOFILE in descriptors; -1 leaves them.
  long long file_size_limit = -1;
  long long stack_limit = -1;
  long long address_space_limit = -1;
  long long open_files_limit = -1;
  unsigned terminal_columns = 80;  // of a kTerminal or kErrorOnTerminal
};

struct RunResult {
  int exit_status = -1;  // -1 when the process did not exit on its own
  std::string out;
  std::string err;
  RequestCounts requests;         // as the kernel counted them; POSIX only
  long long peak_kilobytes = -1;  // the largest resident set; POSIX only
};

// A run of a program that has been started and not yet waited for.
struct Running {
  std::intptr_t process = -1;  // a process id, or on Windows its handle
  std::string out_path;
  std::string err_path;
  std::intptr_t terminal_reader = -1;  // POSIX: the process that reads it
  std::string command;                 // as shown in a failing test's report
};

// Starts options.executable (TOVARK unless told otherwise) with these
// arguments after the program name.
Running start_tovark(const std::vector<std::string>& arguments,
                     const RunOptions& options = {});
RunResult wait_for(const Running& running);

#ifndef _WIN32
// Lets a started program go on in steps of about `step`, stopped with
// SIGSTOP between them, until `far_enough` finds in what it has done so far
// that it is where the test wants it. Returns true with the program stopped
// there, so that a signal sent now lands before it ends however busy the
// machine is; false when it ended first. The step's length says only how
// finely the moment is chosen.
bool stop_when(const Running& running, const std::function<bool()>& far_enough,
               std::chrono::microseconds step);
// Lets a program that stop_when left stopped go on.
void go_on(const Running& running);
// Whether a started program has ended; it is still left for wait_for.
bool has_ended(const Running& running);
#endif

// The program's name and its arguments, quoted as a shell would need them.
std::string shown_command(const std::string& executable,
                          const std::vector<std::string>& arguments);
// Keeps what a run that wrote to standard error, or did not exit 0, said
// there, which is printed should the test fail (run_report.cc); wait_for
// calls it.
void remember_run(const std::string& command, const RunResult& result);

// Runs command with the build machine's /bin/sh in folder, its output
// dropped, and says whether it succeeded: the tools of the build machine
// make a test's fixtures. On Windows only under Wine, which starts the
// build machine's programs and names folder by its path there; elsewhere
// it runs nothing and returns false.
bool build_machine_shell(const fs::path& folder, const std::string& command);

inline RunResult run_tovark(const std::vector<std::string>& arguments,
                            const RunOptions& options = {}) {
  return wait_for(start_tovark(arguments, options));
}

// What every run prints first on standard output.
constexpr const char* kBanner =
    "TOVARK 1.1 -- INC record layout converter (11/10/92)" TOVARK_EOL
        TOVARK_EOL;

#endif  // TOVARK_TESTS_SUPPORT_RUN_H_
