#include "program/program.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "platform/arguments.h"
#include "platform/process.h"
#include "program/names.h"

namespace program {

namespace {

char out_of_memory_line[128] = "out of memory\n";
std::atomic_flag out_of_memory_said = ATOMIC_FLAG_INIT;

// Asks for no memory. The first thread to meet it says so, in one write,
// and ends the process; any other waits for that end.
[[noreturn]] void out_of_memory() {
  if (!out_of_memory_said.test_and_set()) {
    std::fputs(out_of_memory_line, stderr);
    std::_Exit(kTrouble);
  }
  for (;;)
    std::this_thread::sleep_for(std::chrono::seconds(1));
}

}  // namespace

void prepare(const char* name) {
  std::snprintf(out_of_memory_line, sizeof out_of_memory_line,
                "%s: out of memory; the run ends here\n", name);
  std::set_new_handler(out_of_memory);
  if (platform::prepare_process()) return;
  // There may be no standard error to say it on; the status says it.
  std::fprintf(stderr, "%s: Unable to open the null device\n", name);
  std::exit(kTrouble);
}

bool read_count(const std::string& text, std::uint64_t least,
                std::uint64_t most, std::uint64_t& count) {
  std::uint64_t value = 0;
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9' || value > most) return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value < least || value > most) return false;
  count = value;
  return true;
}

void usage_error(const char* name, const char* usage,
                 const std::string& problem) {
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
  std::exit(std::fflush(stdout) == 0 && !std::ferror(stdout) ? kAllWell
                                                             : kTrouble);
}

void show_version(const char* name) {
  std::printf("%s %s\n", name, TOVARK_VERSION);
  std::exit(std::fflush(stdout) == 0 && !std::ferror(stdout) ? kAllWell
                                                             : kTrouble);
}

std::string shown(const std::string& path) {
  if (path.find('\0') == std::string::npos) {
    return shown_name(platform::displayed_argument(path.c_str()).c_str());
  }
  // An archive member's name may hold a NUL, which would end it in
  // c_str(): each piece between NULs is displayed, and the NULs spelled.
  std::string displayed;
  for (std::size_t at = 0, end; at <= path.size(); at = end + 1) {
    end = path.find('\0', at);
    if (end == std::string::npos) end = path.size();
    if (at > 0) displayed += '\0';
    displayed +=
        platform::displayed_argument(path.substr(at, end - at).c_str()).c_str();
  }
  return shown_name(displayed);
}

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
