// What the process needs from its surroundings before it opens any file.
#ifndef TOVARK_PLATFORM_PROCESS_H_
#define TOVARK_PLATFORM_PROCESS_H_

namespace platform {

// Called first thing. Makes sure that a file the program opens never takes
// the place of standard input, output or error, where the program's own
// messages would go into it, and that a write to a pipe whose reader has
// gone or beyond the file size limit fails like any other write instead of
// ending the process. Returns false when that cannot be made sure; nothing
// may be opened then.
bool prepare_process();

}  // namespace platform

#endif  // TOVARK_PLATFORM_PROCESS_H_
