// Requests on the file tree, by path: what a program that walks one folder
// tree and writes another needs besides reading and writing open files.
// Each call is one request to the operating system (or the few that one
// outcome takes), which a test build replaces to make a chosen one fail.
#ifndef TOVARK_PLATFORM_TREE_H_
#define TOVARK_PLATFORM_TREE_H_

#include <cstdint>
#include <string>

#include "platform/io.h"

namespace platform {

enum class FileKind { kRegular, kDirectory, kSymbolicLink, kOther };

struct FileStatus {
  FileKind kind = FileKind::kOther;
  std::uint64_t size = 0;
  // The modification time in nanoseconds since 1970, as precise as the file
  // system keeps it.
  std::int64_t modified = 0;
  unsigned permissions = 0;  // rwx bits for owner, group and others
  // Together they name the file, whatever path reaches it.
  std::uint64_t device = 0, file_number = 0;
};

// The status of what path names, not following a symbolic link at its end.
// Returns false, with errno set, when there is nothing there or it cannot be
// asked.
bool status_of_path(const char* path, FileStatus& status);
bool status_of_file(FileHandle file, FileStatus& status);

// One folder's names, without "." and "..", in the order the system gives.
struct Listing;
Listing* open_listing(const char* path);  // nullptr, errno set, on failure
enum class ListStep { kName, kEnd, kFailed };
ListStep next_name(Listing* listing, std::string& name);
void close_listing(Listing* listing);

// Opens a regular file for reading, refusing a symbolic link, and without
// waiting should it turn out to be a FIFO or a device: those are refused too.
FileHandle open_regular_for_reading(const char* path);
// Goes back to the start of a file opened for reading.
bool rewind_file(FileHandle file);

// Who may read and write a file made here: its owner alone, or everyone,
// less the process's file-creation mask. Windows has no such bits.
enum class Readers { kOwner, kEveryone };

// Creates path for writing; fails if anything is there.
FileHandle create_new_file(const char* path, Readers readers = Readers::kOwner);
// Gives the file the permission bits and modification time of `from`.
bool copy_permissions_and_time(FileHandle file, const FileStatus& from);
// Makes what was written to the file reach stable storage.
bool sync_file(FileHandle file);
// Makes the names made or replaced in a folder reach stable storage.
bool sync_directory(const char* path);

// Gives from the name to, replacing a file that had it, in one step.
bool rename_replacing(const char* from, const char* to);
bool remove_file(const char* path);
// Fails with errno EEXIST when something has the name.
bool make_directory(const char* path);

// Opens (creating it if absent) a file that one process at a time may
// hold: returns kNoFile with errno EWOULDBLOCK while another holds it.
// Where the file system keeps no locks the file opens unguarded.
FileHandle open_held_file(const char* path);

// Whether the folder at path, or a folder that holds it at any depth, is
// the one with this device and file number: found by the folders' own
// parents, not by the spelling of path.
bool folder_within(const char* path, std::uint64_t device,
                   std::uint64_t file_number);

}  // namespace platform

#endif  // TOVARK_PLATFORM_TREE_H_
