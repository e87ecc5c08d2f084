// Words for a command that the user is shown to run.
#ifndef TOVARK_PLATFORM_SHELL_H_
#define TOVARK_PLATFORM_SHELL_H_

#include <string>

namespace platform {

// text as one word of the system's usual shell, quoted where it holds
// anything that the shell would otherwise expand, split or run.
std::string shell_word(const std::string& text);

}  // namespace platform

#endif  // TOVARK_PLATFORM_SHELL_H_
