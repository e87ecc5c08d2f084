// The program's arguments as paths travel through the program, and as its
// messages show them.
#ifndef TOVARK_PLATFORM_ARGUMENTS_H_
#define TOVARK_PLATFORM_ARGUMENTS_H_

#include <string>

namespace platform {

// Returns the arguments of main, read again where the system passes them in
// another encoding; argc is updated to their count. Windows does, and there
// they are read as WTF-8 (platform/wtf8.h), in which every file name opens
// as given.
char** utf8_arguments(int& argc, char** argv);

// An argument as a message shows it: on Windows UTF-8 with U+FFFD for each
// unpaired surrogate of a file name; elsewhere the bytes as given.
std::string displayed_argument(const char* argument);

}  // namespace platform

#endif  // TOVARK_PLATFORM_ARGUMENTS_H_
