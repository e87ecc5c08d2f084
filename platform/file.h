// The operating system's file services, as the program needs them: raw,
// unbuffered handles in binary mode, opened with the sharing that a
// conversion needs, and single read and write requests on them.
#ifndef TOVARK_PLATFORM_FILE_H_
#define TOVARK_PLATFORM_FILE_H_

namespace platform {

using FileHandle = int;
constexpr FileHandle kNoFile = -1;

// Opens path for reading only. Others may go on reading and writing the file
// while it is open. Returns kNoFile when the path cannot be opened as a file
// (missing, a directory, no access, or held exclusively by another program).
FileHandle open_shared_for_reading(const char* path);

// Opens path for writing only, creating it for its owner to read and write
// when it is absent. The open is refused (kNoFile) while the file is open as
// old_file or held by another program, and once it succeeds no other program
// may open the file. An existing file is emptied only after that.
FileHandle open_exclusive_for_writing(const char* path, FileHandle old_file);

// Outcome of one request that moved no bytes, besides a count of 0 (end of
// input for a read, no progress for a write).
constexpr long kRequestFailed = -1;
constexpr long kRequestInterrupted = -2;

// Issues exactly one request to the operating system. Returns the count of
// bytes moved, or kRequestFailed or kRequestInterrupted.
long read_file(FileHandle file, void* buffer, unsigned size);
long write_file(FileHandle file, const void* buffer, unsigned size);

// Returns false when the close reported an error, which for a file that was
// written may mean that written data did not reach it.
bool close_file(FileHandle file);

}  // namespace platform

#endif  // TOVARK_PLATFORM_FILE_H_
