// The program's arguments as paths travel through the program, and as its
// messages show them.
#ifndef TOVARK_PLATFORM_ARGUMENTS_H_
#define TOVARK_PLATFORM_ARGUMENTS_H_

#ifdef _WIN32
#include <string>
#endif

namespace platform {

// Returns the arguments of main, read again where the system passes them in
// another encoding; argc is updated to their count. Windows does, and there
// they are read as WTF-8 (platform/wtf8.h), in which every file name opens
// as given.
char** utf8_arguments(int& argc, char** argv);

// An argument as a message shows it, read with c_str(). On Windows it is
// UTF-8 with U+FFFD for each unpaired surrogate of a file name, a text of
// its own. Elsewhere it is the argument's bytes as given, borrowed, so that
// a program of the C library alone can show one.
#ifdef _WIN32
using DisplayedArgument = std::string;
#else
struct DisplayedArgument {
  const char* text;
  const char* c_str() const {
    return text;
  }
};
#endif
DisplayedArgument displayed_argument(const char* argument);

}  // namespace platform

#endif  // TOVARK_PLATFORM_ARGUMENTS_H_
