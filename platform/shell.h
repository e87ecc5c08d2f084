// Words for a command that the user is shown to run.
#ifndef TOVARK_PLATFORM_SHELL_H_
#define TOVARK_PLATFORM_SHELL_H_

#include <string>

namespace platform {

// text as one word of the system's usual shell, quoted where it holds
// anything that the shell would otherwise expand, split or run.
std::string shell_word(const std::string& text);

// The same, of printable characters alone, for text that holds control
// characters a terminal would obey: on POSIX systems printf makes every
// other byte from its octal code. Empty where no such word gives text (a
// line feed at its end, which $(...) drops).
std::string printable_shell_word(const std::string& text);

}  // namespace platform

#endif  // TOVARK_PLATFORM_SHELL_H_
