// The program's arguments as UTF-8, which is how paths travel through the
// program and appear in its messages.
#ifndef TOVARK_PLATFORM_ARGUMENTS_H_
#define TOVARK_PLATFORM_ARGUMENTS_H_

namespace platform {

// Returns the arguments of main, read again where the system passes them in
// another encoding; argc is updated to their count.
char** utf8_arguments(int& argc, char** argv);

}  // namespace platform

#endif  // TOVARK_PLATFORM_ARGUMENTS_H_
