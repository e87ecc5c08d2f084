#include "platform/arguments.h"

namespace platform {

// POSIX passes arguments as the bytes they were given, which is what the
// program opens and prints.
char** utf8_arguments(int&, char** argv) {
  return argv;
}

DisplayedArgument displayed_argument(const char* argument) {
  return {argument};
}

}  // namespace platform
