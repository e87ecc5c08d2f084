// What INCSCAN and INCMIGRATE say of an option they do not know: the known
// option nearest to what was typed, when one is near enough to be meant,
// and where the options are listed.
#ifndef TOVARK_PROGRAM_UNKNOWN_OPTION_H_
#define TOVARK_PROGRAM_UNKNOWN_OPTION_H_

#include <string>
#include <vector>

namespace program {

// The known option that given was most likely meant to be: one that given
// begins (alone of all), one that differs from it in case alone, or the
// nearest by edits (a letter added, dropped,
// changed, or two swapped) when at most a third of the known option's
// letters are edited; the first of equals. Empty when none is that near.
// An option given with "=VALUE" is compared by its name alone.
std::string nearest_option(const std::string& given,
                           const std::vector<std::string>& known);

// "unknown option GIVEN; did you mean NEAREST? NAME --help lists them all",
// without the question when no option is near.
std::string unknown_option_problem(const char* name, const std::string& given,
                                   const std::vector<std::string>& known);

}  // namespace program

#endif  // TOVARK_PROGRAM_UNKNOWN_OPTION_H_
