// What a program learns of the machine and process it runs in.
#ifndef TOVARK_PLATFORM_HOST_H_
#define TOVARK_PLATFORM_HOST_H_

#include <cstddef>
#include <string>

namespace platform {

// The host's name and the process's number, as "HOST.PID": unique among
// the processes running at once on all the hosts that share a folder. Only
// letters, digits, '-' and '.' appear in it.
std::string host_and_process();

// Lets the process hold as many open files as the system lets it (the
// soft limit raised to the hard one): a run of many jobs holds a few files
// and folders open for each.
void allow_open_files();

// How many files the process may hold open at once, as allow_open_files
// left it.
std::size_t open_files_allowed();

// How many processors the process may run on: those of its affinity mask
// where the system has one (taskset, cpusets), else all; at least 1.
unsigned usable_processors();

// Whether standard error is a terminal that a person watches.
bool standard_error_is_terminal();

// Whether standard output goes to the same terminal as standard error, so
// that what is written to one shows among what is written to the other.
bool standard_output_shares_terminal();

// How many columns wide the terminal of standard error is; 0 when unknown.
unsigned terminal_columns();

// From the first call on, the requests to stop the program (SIGINT,
// SIGTERM and SIGHUP unless it is ignored, as under nohup; on Windows Ctrl-C,
// Ctrl-Break and closing the console) no longer end it but are remembered, for
// the program to stop in good order. Call it before starting threads, which
// then leave those signals to it. False, with the requests left as they were,
// when that cannot be had (no thread to take them).
bool catch_stop_requests();

// 0 while no stop was requested; then the exit status that says which: 130
// for an interrupt (SIGINT, Ctrl-C), 143 for a termination, 129 for a
// hang-up.
int stop_requested();

}  // namespace platform

#endif  // TOVARK_PLATFORM_HOST_H_
