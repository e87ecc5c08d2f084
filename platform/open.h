// Opening files with the sharing that the programs need.
#ifndef TOVARK_PLATFORM_OPEN_H_
#define TOVARK_PLATFORM_OPEN_H_

#include "platform/io.h"

namespace platform {

// Opens path for reading only. Others may go on reading and writing the file
// while it is open. Returns kNoFile when the path cannot be opened as a file
// (missing, a directory, no access, or held exclusively by another program).
FileHandle open_shared_for_reading(const char* path);

// Opens path for writing only, creating it for its owner to read and write
// when it is absent. The open is refused (kNoFile) while the file is open as
// old_file or held by another program, and once it succeeds no other program
// may open the file. An existing file is emptied only after that.
FileHandle open_exclusive_for_writing(const char* path, FileHandle old_file);

// The standard input, set to binary mode where the system has a text mode,
// so that it reads like any file opened here. It is not to be closed.
FileHandle standard_input();

}  // namespace platform

#endif  // TOVARK_PLATFORM_OPEN_H_
