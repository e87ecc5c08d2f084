// Requests on the file tree: what a program that walks one folder tree and
// writes another needs besides reading and writing open files. By path, for
// the tops of the trees; by one name in a folder held open, for all below,
// so that nobody who can write in those folders leads a request elsewhere.
// Each call is one request to the operating system (or the few that one
// outcome takes), which a test build replaces to make a chosen one fail.
#ifndef TOVARK_PLATFORM_TREE_H_
#define TOVARK_PLATFORM_TREE_H_

#include <cstdint>
#include <string>

#include "platform/io.h"

namespace platform {

// What parts a path's folders: '/', and on Windows '\\' too.
#ifdef _WIN32
constexpr const char* kPathSeparators = "/\\";
#else
constexpr const char* kPathSeparators = "/";
#endif

enum class FileKind { kRegular, kDirectory, kSymbolicLink, kOther };

// A moment as seconds since 1970 began (UTC), negative before, and the
// nanoseconds after that second. Kept apart: one count of nanoseconds would
// overflow in 2262.
struct FileTime {
  std::int64_t seconds = 0;
  std::int32_t nanoseconds = 0;  // 0 to 999999999
};

inline bool operator==(FileTime a, FileTime b) {
  return a.seconds == b.seconds && a.nanoseconds == b.nanoseconds;
}
inline bool operator!=(FileTime a, FileTime b) {
  return !(a == b);
}

struct FileStatus {
  FileKind kind = FileKind::kOther;
  std::uint64_t size = 0;
  // The modification time, as precise as the file system keeps it (on
  // Windows, to 100 ns).
  FileTime modified;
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
// Fails with errno EOVERFLOW when the system takes no such time (POSIX with
// a 32-bit time_t: outside 1901 to 2038; Windows: outside 1601 to 30828),
// EINVAL when its nanoseconds are not 0 to 999999999.
bool copy_permissions_and_time(FileHandle file, const FileStatus& from);
// Whether the file's modification time reads back as from's, as Windows
// keeps it to 100 ns. A file system may put another time in place of one it
// cannot hold without saying so (ext4 with small inodes stops at 2038, FAT
// at 2107 and keeps every other second): false then, with errno EOVERFLOW,
// or with errno set by a status that failed.
bool time_kept(FileHandle file, const FileStatus& from);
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

// A folder held open. The requests that take one resolve a single name in
// it, never follow a symbolic link there, and so act in that folder
// whatever is renamed or swapped for a link above it. A name is one name:
// not empty, not "." or "..", no '/' (nor '\\' or ':' on Windows), else the
// request fails with errno EINVAL. Every request that fails sets errno.
#ifdef _WIN32
struct Folder;
using FolderHandle = Folder*;
constexpr FolderHandle kNoFolder = nullptr;
#else
using FolderHandle = int;
constexpr FolderHandle kNoFolder = -1;
#endif

// The top of a tree, by its path as given: a link there is followed.
FolderHandle open_folder(const char* path);
// A folder in parent; a link at the name is refused with ELOOP (or
// ENOTDIR), anything else not a folder with ENOTDIR.
FolderHandle open_folder_in(FolderHandle parent, const char* name);
void close_folder(FolderHandle folder);

// The status of what the name is, a link itself and not what it leads to.
bool status_in(FolderHandle folder, const char* name, FileStatus& status);
bool status_of_folder(FolderHandle folder, FileStatus& status);
// The folder's names, read apart from the folder, which stays usable: a
// listing of it may be opened again, or two at once.
Listing* open_listing_of(FolderHandle folder);
// As open_regular_for_reading.
FileHandle open_regular_in(FolderHandle folder, const char* name);
// The same, with the status the file had as it was opened: one request
// fewer than opening and then asking.
FileHandle open_regular_in(FolderHandle folder, const char* name,
                           FileStatus& status);
// As create_new_file: fails with EEXIST if anything, a link too, is there.
FileHandle create_new_file_in(FolderHandle folder, const char* name,
                              Readers readers = Readers::kOwner);
// As rename_replacing, both names in the folder; a link at either is
// renamed or replaced itself.
bool rename_in(FolderHandle folder, const char* from, const char* to);
// Removes the name: a file, or a link itself.
bool remove_in(FolderHandle folder, const char* name);
// Fails with errno EEXIST when something, a link too, has the name.
bool make_folder_in(FolderHandle folder, const char* name);
// Removes the folder of the name only while it holds nothing.
bool remove_empty_folder_in(FolderHandle folder, const char* name);
// As sync_directory.
bool sync_folder(FolderHandle folder);
// As open_held_file; a link at the name is refused with ELOOP.
FileHandle open_held_file_in(FolderHandle folder, const char* name);

// A file made in folder with no name, for writing: nobody can open it, and
// it vanishes with the last handle, so that a crash leaves nothing behind.
// Fails with errno EOPNOTSUPP where the system or the folder's file system
// makes none (Linux has them since 3.11 on most local file systems; Windows
// and the other systems have none).
FileHandle create_unnamed_file_in(FolderHandle folder,
                                  Readers readers = Readers::kOwner);
// Gives a file from create_unnamed_file_in the name in folder, the folder
// it was made in: it appears whole, in one step. Replaces nothing: fails
// with errno EEXIST when something, a link too, has the name.
bool name_unnamed_file_in(FolderHandle folder, FileHandle file,
                          const char* name);

// Starts writing the file's data to storage without waiting for it, so
// that a flush to come finds it on its way; does nothing where the system
// has no such request. Says nothing of failure: the flush does.
void start_write_out(FileHandle file);
// A handle through which one thread flushes the whole file system of
// folder (sync_file_system), taken before that thread writes there: the
// system tells a failed write-back on a file system once to each such
// handle, so a thread with its own learns of one in what it wrote, whoever
// flushed first. kNoFolder, with errno ENOSYS, where such a flush cannot be
// trusted to tell: every system but Linux 5.8 and later, and file systems
// other than ext2/3/4, XFS, btrfs, F2FS and tmpfs (those of FUSE and
// overlays, among others, pass on no flush or no failure); then each file
// is flushed on its own. Closed with close_folder.
FolderHandle open_file_system_flush(FolderHandle folder);
// Makes all that is written on the file system of a handle from
// open_file_system_flush reach stable storage, files and names alike: one
// flush for any number of files.
bool sync_file_system(FolderHandle flush);

}  // namespace platform

#endif  // TOVARK_PLATFORM_TREE_H_
