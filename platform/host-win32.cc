// The machine and process on Windows. The requests to stop come to a
// console control handler, which the system calls on a thread of its own.
#include <windows.h>

#include <atomic>
#include <thread>

#include "platform/host-name.h"
#include "platform/host.h"

namespace platform {
namespace {

std::atomic<int> stop_status{0};

BOOL WINAPI remember_stop(DWORD event) {
  stop_status = event == CTRL_C_EVENT ? 130 : 143;
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  // The console closes, or the user logs off, or the machine shuts down:
  // the system ends the process as soon as this returns, so it waits here
  // for the program to stop in good order, until the system's own time
  // limit ends it anyway.
  Sleep(INFINITE);
  return TRUE;
}

}  // namespace

std::string host_and_process() {
  char name[MAX_COMPUTERNAME_LENGTH + 1] = "";
  DWORD size = sizeof name;
  if (!GetComputerNameA(name, &size)) name[0] = '\0';
  return host_and_process_text(name, GetCurrentProcessId());
}

// A console, not a file or a pipe, nor the NUL device, which the C
// runtime's _isatty takes for a terminal.
// The C runtime's table of descriptors grows as files are opened.
void allow_open_files() {}

// The C runtime's most descriptors.
std::size_t open_files_allowed() {
  return 8192;
}

unsigned usable_processors() {
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
    unsigned count = 0;
    for (; process != 0; process &= process - 1)
      ++count;
    if (count > 0) return count;
  }
  const unsigned all = std::thread::hardware_concurrency();
  return all > 0 ? all : 1;
}

bool standard_error_is_terminal() {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

// A process has one console at most: both on consoles is both on it.
bool standard_output_shares_terminal() {
  DWORD mode;
  return standard_error_is_terminal() &&
         GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

unsigned terminal_columns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info))
    return 0;
  return static_cast<unsigned>(info.srWindow.Right - info.srWindow.Left + 1);
}

bool catch_stop_requests() {
  return SetConsoleCtrlHandler(remember_stop, TRUE) != 0;
}

int stop_requested() {
  return stop_status;
}

}  // namespace platform
