/*
 * Holds what command-line programs share at their start and end: preparing the process, ending it
 * with a message and a status, and wording names and errors for display. prepare comes first,
 * since it stores the name that the out-of-memory handler prints.
 */
#include "cli/program.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "cli/names.h"
#include "platform/arguments.h"
#include "platform/process.h"

namespace program {

namespace {

// Kept as a pointer, so the text must outlive the run; a new-handler takes no arguments.
const char* program_name = "";

// Asks for no memory: standard error is unbuffered.
[[noreturn]] void out_of_memory() {
  std::fputs(program_name, stderr);
  std::fputs(": out of memory; the run ends here\n", stderr);
  // Skips exit handlers and leaves buffered standard output unflushed.
  std::_Exit(kTrouble);
}

}  // namespace

void prepare(const char* name) {
  program_name = name;
  std::set_new_handler(out_of_memory);
  if (platform::prepare_process()) return;
  // There may be no standard error to say it on; the status says it.
  std::fprintf(stderr, "%s: Unable to open the null device\n", name);
  std::exit(kTrouble);
}

void usage_error(const char* name, const char* usage,
                 const std::string& problem) {
  // The usage text is an argument, not the format, so a percent sign in it prints as it is.
  std::fprintf(stderr, "%s: %s\n%s", name, problem.c_str(), usage);
  std::exit(kTrouble);
}

void refuse(const char* name, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", name, message.c_str());
  std::exit(kTrouble);
}

void show_help(const char* usage, const char* help) {
  std::fputs(usage, stdout);
  std::fputs(help, stdout);
  // ferror also catches a write that failed before this last flush.
  std::exit(std::fflush(stdout) == 0 && !std::ferror(stdout) ? kAllWell
                                                             : kTrouble);
}

void show_version(const char* name) {
  std::printf("%s %s\n", name, TOVARK_VERSION);
  std::exit(std::fflush(stdout) == 0 && !std::ferror(stdout) ? kAllWell
                                                             : kTrouble);
}

std::string shown(const std::string& path) {
  return shown_name(platform::displayed_argument(path.c_str()).c_str());
}

// error is an errno value taken by the caller, before other calls can change it.
std::string unable(const char* what, const std::string& path, int error) {
  return std::string("Unable to ") + what + " " + shown(path) + ": " +
         std::strerror(error);
}

bool standard_output_written(const std::string& who) {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  std::fprintf(stderr, "%s: Unable to write the standard output\n",
               who.c_str());
  return false;
}

}  // namespace program
