// What INCSCAN and INCMIGRATE share as command-line programs: their exit
// statuses and which outranks which, usage errors, --help and --version,
// messages that name a path, and the check that standard output was written.
#ifndef TOVARK_CLI_PROGRAM_H_
#define TOVARK_CLI_PROGRAM_H_

#include <cstdint>
#include <string>

namespace program {

// Exit statuses: a higher one outranks a lower one.
constexpr int kAllWell = 0;   // every file was what it should be
constexpr int kSomeLeft = 1;  // some file was left out by its layout or kind
constexpr int kTrouble = 2;   // some file failed, or the run was refused

// The status a run ends with when it had both.
inline int outranking(int status, int other) {
  return other > status ? other : status;
}

// Called first thing: a closed descriptor 0, 1 or 2 gets the null device, so
// that no file the program opens takes its place, and a write to a reader
// that has gone fails instead of ending the process. Ends the process with
// kTrouble when that cannot be made sure. From then on, memory that cannot
// be had ends the process with a message and kTrouble, as a kill would end
// it: what it was writing is under temporary names, never under final
// ones.
void prepare(const char* name);

// Prints "NAME: problem" and the usage text on standard error, then ends
// the process with kTrouble.
[[noreturn]] void usage_error(const char* name, const char* usage,
                              const std::string& problem);

// Prints "NAME: message" on standard error and ends with kTrouble.
[[noreturn]] void refuse(const char* name, const std::string& message);

// Prints the usage and help text, or "NAME VERSION", on standard output and
// ends: kAllWell when it was written, kTrouble when not.
[[noreturn]] void show_help(const char* usage, const char* help);
[[noreturn]] void show_version(const char* name);

// A path as a message or a text line shows it: on Windows in UTF-8, and
// quoted for a shell when it holds a control character (program/names.h).
std::string shown(const std::string& path);

// Reads a count given on the command line: digits alone (no sign, blank or
// exponent), from least to most, without wrapping around. False when text
// is no such count. most is below 2^60, so no step wraps.
bool read_count(const std::string& text, std::uint64_t least,
                std::uint64_t most, std::uint64_t& count);

// "Unable to WHAT PATH: the system's words for errno", for messages.
std::string unable(const char* what, const std::string& path, int error);

// Flushes standard output; when it could not take all that was written,
// says so once on standard error and returns false.
bool standard_output_written(const std::string& who);

}  // namespace program

#endif  // TOVARK_CLI_PROGRAM_H_
