// The filter of the requests a reader process may make once it holds its
// archive: on Linux, a seccomp filter that allows what reading the archive
// and sending it back needs, and refuses the rest as not permitted.
#ifndef TOVARK_ARCHIVE_READER_FILTER_H_
#define TOVARK_ARCHIVE_READER_FILTER_H_

// Filters the requests of the calling process, for good, its children's
// too: reads, writes and seeks on what is open, memory, time, signals to
// itself and its end are allowed; opening or making a file, a socket, a
// new process or program, a signal to another process and any other
// request fail with EPERM. False where the system takes no filter (another
// system, an emulator, an old kernel, a sanitized build, whose runtime
// makes requests of its own), and then the bounds of memory and time alone
// hold.
bool filter_reader_requests();

#endif  // TOVARK_ARCHIVE_READER_FILTER_H_
