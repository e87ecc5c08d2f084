// Requests on the file tree on POSIX systems.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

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
  status.modified =
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 +
      info.st_mtim.tv_nsec;
  status.permissions = info.st_mode & 0777;
  status.device = info.st_dev;
  status.file_number = info.st_ino;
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

FileHandle open_regular_for_reading(const char* path) {
  const int fd =
      open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return kNoFile;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    errno = EINVAL;
    return kNoFile;
  }
  return fd;
}

bool rewind_file(FileHandle file) {
  return lseek(file, 0, SEEK_SET) == 0;
}

FileHandle create_new_file(const char* path, Readers readers) {
  const int fd = open(
      path, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW,
      readers == Readers::kOwner ? 0600 : 0666);
  return fd < 0 ? kNoFile : fd;
}

bool copy_permissions_and_time(FileHandle file, const FileStatus& from) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // the access time is left as it is
  times[1].tv_sec = static_cast<time_t>(from.modified / 1000000000);
  times[1].tv_nsec = static_cast<long>(from.modified % 1000000000);
  if (times[1].tv_nsec < 0) {
    times[1].tv_nsec += 1000000000;
    times[1].tv_sec -= 1;
  }
  return fchmod(file, static_cast<mode_t>(from.permissions)) == 0 &&
         futimens(file, times) == 0;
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
  const int fd = open(path, O_RDWR | O_CREAT | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) return kNoFile;
  if (!lock_file(fd, Lock::kExclusive) && errno == EWOULDBLOCK) {
    close(fd);
    errno = EWOULDBLOCK;
    return kNoFile;
  }
  return fd;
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

}  // namespace platform
