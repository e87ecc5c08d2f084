// Requests on the file tree on POSIX systems.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#ifdef __linux__
#include <sys/statfs.h>
#include <sys/utsname.h>
#endif
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "platform/tree.h"

namespace platform {
namespace {

void fill_status(const struct stat& info, FileStatus& status) {
  if (S_ISREG(info.st_mode)) {
    status.kind = FileKind::kRegular;
  } else if (S_ISDIR(info.st_mode)) {
    status.kind = FileKind::kDirectory;
  } else if (S_ISLNK(info.st_mode)) {
    status.kind = FileKind::kSymbolicLink;
  } else {
    status.kind = FileKind::kOther;
  }
  status.size = static_cast<std::uint64_t>(info.st_size);
  status.modified.seconds = static_cast<std::int64_t>(info.st_mtim.tv_sec);
  status.modified.nanoseconds = static_cast<std::int32_t>(info.st_mtim.tv_nsec);
  status.permissions = info.st_mode & 0777;
  status.device = info.st_dev;
  status.file_number = info.st_ino;
}

// Whether name is one name in a folder, which no request resolves to
// anything outside it; errno EINVAL when not.
bool single_name(const char* name) {
  if (name[0] == '\0' || std::strchr(name, '/') != nullptr ||
      std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
    errno = EINVAL;
    return false;
  }
  return true;
}

// The descriptor if it is open on a regular file, with its status; else
// closes it.
FileHandle regular_or_refused(int fd, FileStatus* status = nullptr) {
  if (fd < 0) return kNoFile;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    errno = EINVAL;
    return kNoFile;
  }
  if (status != nullptr) fill_status(info, *status);
  return fd;
}

// The descriptor once this process holds it; else closes it.
FileHandle held_or_refused(int fd) {
  if (fd < 0) return kNoFile;
  if (!lock_file(fd, Lock::kExclusive) && errno == EWOULDBLOCK) {
    close(fd);
    errno = EWOULDBLOCK;
    return kNoFile;
  }
  return fd;
}

}  // namespace

bool status_of_path(const char* path, FileStatus& status) {
  struct stat info;
  if (lstat(path, &info) != 0) return false;
  fill_status(info, status);
  return true;
}

bool status_of_file(FileHandle file, FileStatus& status) {
  struct stat info;
  if (fstat(file, &info) != 0) return false;
  fill_status(info, status);
  return true;
}

struct Listing {
  DIR* directory;
};

Listing* open_listing(const char* path) {
  DIR* directory = opendir(path);
  if (directory == nullptr) return nullptr;
  return new Listing{directory};
}

ListStep next_name(Listing* listing, std::string& name) {
  for (;;) {
    errno = 0;
    const struct dirent* entry = readdir(listing->directory);
    if (entry == nullptr)
      return errno == 0 ? ListStep::kEnd : ListStep::kFailed;
    const char* text = entry->d_name;
    if (text[0] == '.' &&
        (text[1] == '\0' || (text[1] == '.' && text[2] == '\0'))) {
      continue;
    }
    name = text;
    return ListStep::kName;
  }
}

void close_listing(Listing* listing) {
  closedir(listing->directory);
  delete listing;
}

// O_NONBLOCK: a FIFO opens at once, to be refused, rather than waiting for
// a writer.
constexpr int kReadRegular =
    O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
constexpr int kCreateNew =
    O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW;

FileHandle open_regular_for_reading(const char* path) {
  return regular_or_refused(open(path, kReadRegular));
}

bool rewind_file(FileHandle file) {
  return lseek(file, 0, SEEK_SET) == 0;
}

FileHandle create_new_file(const char* path, Readers readers) {
  const int fd =
      open(path, kCreateNew, readers == Readers::kOwner ? 0600 : 0666);
  return fd < 0 ? kNoFile : fd;
}

bool copy_permissions_and_time(FileHandle file, const FileStatus& from) {
  if (from.modified.nanoseconds < 0 || from.modified.nanoseconds > 999999999) {
    errno = EINVAL;
    return false;
  }
  // Both times are given, the access time as now, which a new file's is:
  // some file systems in user space (libfuse 2's, such as bindfs) drop a
  // modification time set with the access time left out.
  struct timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[1].tv_sec = static_cast<time_t>(from.modified.seconds);
  times[1].tv_nsec = from.modified.nanoseconds;
  if (times[1].tv_sec != from.modified.seconds) {  // past a 32-bit time_t
    errno = EOVERFLOW;
    return false;
  }
  return fchmod(file, static_cast<mode_t>(from.permissions)) == 0 &&
         futimens(file, times) == 0;
}

bool time_kept(FileHandle file, const FileStatus& from) {
  FileStatus status;
  if (!status_of_file(file, status)) return false;
  if (status.modified == from.modified) return true;
  errno = EOVERFLOW;
  return false;
}

bool sync_file(FileHandle file) {
  return fsync(file) == 0;
}

bool sync_directory(const char* path) {
  const int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0;
  close(fd);
  return synced;
}

bool rename_replacing(const char* from, const char* to) {
  return rename(from, to) == 0;
}

bool remove_file(const char* path) {
  return unlink(path) == 0;
}

bool make_directory(const char* path) {
  return mkdir(path, 0777) == 0;
}

FileHandle open_held_file(const char* path) {
  return held_or_refused(
      open(path, O_RDWR | O_CREAT | O_NOCTTY | O_CLOEXEC, 0600));
}

bool folder_within(const char* path, std::uint64_t device,
                   std::uint64_t file_number) {
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0) {
    if (fd >= 0) close(fd);
    return false;
  }
  // Up through the parents to the root, whose parent is itself.
  for (;;) {
    if (info.st_dev == device && info.st_ino == file_number) {
      close(fd);
      return true;
    }
    const int parent = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    struct stat parent_info;
    if (parent < 0) return false;
    if (fstat(parent, &parent_info) != 0 ||
        (parent_info.st_dev == info.st_dev &&
         parent_info.st_ino == info.st_ino)) {
      close(parent);
      return false;
    }
    fd = parent;
    info = parent_info;
  }
}

// Each request below resolves one name in a descriptor of its folder: what
// happens to the folders above it no longer matters, and O_NOFOLLOW or the
// request's own rule keeps a link at the name from being followed.

FolderHandle open_folder(const char* path) {
  const int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd < 0 ? kNoFolder : fd;
}

FolderHandle open_folder_in(FolderHandle parent, const char* name) {
  if (!single_name(name)) return kNoFolder;
  const int fd =
      openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  return fd < 0 ? kNoFolder : fd;
}

void close_folder(FolderHandle folder) {
  close(folder);
}

bool status_in(FolderHandle folder, const char* name, FileStatus& status) {
  struct stat info;
  if (!single_name(name) ||
      fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return false;
  }
  fill_status(info, status);
  return true;
}

bool status_of_folder(FolderHandle folder, FileStatus& status) {
  return status_of_file(folder, status);
}

// A descriptor of its own for the listing, not a dup of the folder's:
// a dup shares the place reached in the folder, so that a second listing
// would go on where the first ended, and two at once would split the names.
Listing* open_listing_of(FolderHandle folder) {
  const int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* directory = fdopendir(fd);  // which closedir closes
  if (directory == nullptr) {
    const int error = errno;
    close(fd);
    errno = error;
    return nullptr;
  }
  return new Listing{directory};
}

FileHandle open_regular_in(FolderHandle folder, const char* name) {
  if (!single_name(name)) return kNoFile;
  return regular_or_refused(openat(folder, name, kReadRegular));
}

FileHandle open_regular_in(FolderHandle folder, const char* name,
                           FileStatus& status) {
  if (!single_name(name)) return kNoFile;
  return regular_or_refused(openat(folder, name, kReadRegular), &status);
}

FileHandle create_new_file_in(FolderHandle folder, const char* name,
                              Readers readers) {
  if (!single_name(name)) return kNoFile;
  const int fd = openat(folder, name, kCreateNew,
                        readers == Readers::kOwner ? 0600 : 0666);
  return fd < 0 ? kNoFile : fd;
}

bool rename_in(FolderHandle folder, const char* from, const char* to) {
  return single_name(from) && single_name(to) &&
         renameat(folder, from, folder, to) == 0;
}

bool remove_in(FolderHandle folder, const char* name) {
  return single_name(name) && unlinkat(folder, name, 0) == 0;
}

bool make_folder_in(FolderHandle folder, const char* name) {
  return single_name(name) && mkdirat(folder, name, 0777) == 0;
}

bool remove_empty_folder_in(FolderHandle folder, const char* name) {
  return single_name(name) && unlinkat(folder, name, AT_REMOVEDIR) == 0;
}

bool sync_folder(FolderHandle folder) {
  return fsync(folder) == 0;
}

FileHandle open_held_file_in(FolderHandle folder, const char* name) {
  if (!single_name(name)) return kNoFile;
  return held_or_refused(
      openat(folder, name, O_RDWR | O_CREAT | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW,
             0600));
}

#ifdef O_TMPFILE
namespace {

// Whether a descriptor can be linked by its name in /proc, the way left to
// a process that may not link one directly (before Linux 6.10).
bool proc_names_descriptors() {
  static const bool present = access("/proc/self/fd", F_OK) == 0;
  return present;
}

std::atomic<bool> linked_directly{true};

}  // namespace

FileHandle create_unnamed_file_in(FolderHandle folder, Readers readers) {
  if (!proc_names_descriptors()) {
    errno = EOPNOTSUPP;
    return kNoFile;
  }
  const int fd =
      openat(folder, ".", O_WRONLY | O_TMPFILE | O_NOCTTY | O_CLOEXEC,
             readers == Readers::kOwner ? 0600 : 0666);
  if (fd >= 0) return fd;
  // A file system without such files says EOPNOTSUPP, some EINVAL; a
  // kernel without them takes the flag for O_DIRECTORY and will not open a
  // folder for writing.
  if (errno == EISDIR || errno == EINVAL) {
    errno = EOPNOTSUPP;
  }
  return kNoFile;
}

bool name_unnamed_file_in(FolderHandle folder, FileHandle file,
                          const char* name) {
  if (!single_name(name)) return false;
  if (linked_directly) {
    if (linkat(file, "", folder, name, AT_EMPTY_PATH) == 0) return true;
    if (errno != ENOENT && errno != EPERM) return false;
    linked_directly = false;
  }
  char path[32];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", file);
  return linkat(AT_FDCWD, path, folder, name, AT_SYMLINK_FOLLOW) == 0;
}
#else
FileHandle create_unnamed_file_in(FolderHandle, Readers) {
  errno = EOPNOTSUPP;
  return kNoFile;
}

bool name_unnamed_file_in(FolderHandle, FileHandle, const char*) {
  errno = EOPNOTSUPP;
  return false;
}
#endif

#ifdef __linux__
void start_write_out(FileHandle file) {
  sync_file_range(file, 0, 0, SYNC_FILE_RANGE_WRITE);
}

// From 5.8 on, syncfs fails when write-back failed on the file system
// since the handle last asked; before, it tells nothing of it.
bool syncfs_tells_failures() {
  static const bool tells = [] {
    struct utsname system;
    unsigned major = 0, minor = 0;
    return uname(&system) == 0 &&
           sscanf(system.release, "%u.%u", &major, &minor) == 2 &&
           (major > 5 || (major == 5 && minor >= 8));
  }();
  return tells;
}

// File systems whose syncfs flushes all they hold and keeps the failures
// of write-back for it to tell.
bool flushed_whole_by_syncfs(FolderHandle folder) {
  struct statfs system;
  if (fstatfs(folder, &system) != 0) return false;
  switch (static_cast<unsigned long>(system.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // XFS
    case 0x9123683E:  // btrfs
    case 0xF2F52010:  // F2FS
    case 0x01021994:  // tmpfs, which has no write-back to fail
      return true;
    default:
      return false;
  }
}

FolderHandle open_file_system_flush(FolderHandle folder) {
  if (!syncfs_tells_failures() || !flushed_whole_by_syncfs(folder)) {
    errno = ENOSYS;
    return kNoFolder;
  }
  // A handle of its own: the failures are told once to each.
  const int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd < 0 ? kNoFolder : fd;
}

bool sync_file_system(FolderHandle flush) {
  return syncfs(flush) == 0;
}
#else
void start_write_out(FileHandle) {}

FolderHandle open_file_system_flush(FolderHandle) {
  errno = ENOSYS;
  return kNoFolder;
}

bool sync_file_system(FolderHandle) {
  errno = ENOSYS;
  return false;
}
#endif

}  // namespace platform
