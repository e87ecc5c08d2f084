#ifndef TOVARK_CLI_VERSION_ARGUMENT_H_
#define TOVARK_CLI_VERSION_ARGUMENT_H_

#include <cstdint>

// Reads the layout version as the command line gives it: leading white
// space, one optional sign, then decimal digits up to the first non-digit.
// No digits give 0. The value wraps modulo 65536 into a signed 16-bit
// integer however many digits there are; it is never clamped.
std::int16_t parse_version_argument(const char* text);

#endif  // TOVARK_CLI_VERSION_ARGUMENT_H_
