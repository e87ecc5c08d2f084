// The requests on the file tree of tree-posix.cc, for a test build of a
// program that can fail one chosen request (tests/fault/fault_plan.h). The
// code is tree-posix.cc's own, compiled here with each system call it makes
// going through a stand-in that fails the planned one and passes the rest.
//
// REQUEST is one of
//   open     opening a file or folder, creating one included
//   status   lstat, fstat or fstatat
//   list     opening a folder's listing (opendir, fdopendir); listnext:
//            reading the next name
//   seek     going back to the start of a file
//   chmod    setting permission bits; settime: setting the modification time
//   sync     flushing a file, a folder or a whole file system to stable
//            storage; writeout: starting a file's write-out (Linux)
//   rename, remove, mkdir, each by path or by a name in a folder; giving
//            a file made without a name its name counts as a rename
// and KIND one of error (EIO), nospace (ENOSPC) or exists (EEXIST): the
// request fails without doing anything; or kill: the process kills itself
// with SIGKILL in its place, a power cut's moment for the program; or
// sigint, sigterm, sighup: the process is sent that signal, and the
// request is made; or, for settime, dropomitted: from the N-th on, a time
// set with the access time left out succeeds and changes nothing, as on a
// file system of libfuse 2.
//
//   TOVARK_TREE_TRACE=PATH   append to PATH every flush, rename, removal
//                            and new folder that succeeds, in the order
//                            they happen: "sync", PATH or "rename", FROM,
//                            TO or "remove", PATH or "mkdir", PATH, and
//                            every file created (an
//                            open with O_CREAT): "create", PATH; each word
//                            ended by a NUL, as paths may hold any other
//                            byte. Paths are full ones, as the system
//                            resolved them; a name in a folder is traced
//                            as the folder's path and the name. A file made
//                            without a name is FOLDER/#N (deleted), as the
//                            system shows it, and the request that names
//                            it a rename from there. A flush of a whole
//                            file system is "syncfs", PATH, then a "sync"
//                            of every file the process holds open on it,
//                            whose data it flushed, and a "covered" of
//                            every folder: whether such a flush makes the
//                            names in a folder last depends on the file
//                            system, so the trace says which folders it
//                            may have. Writes are left
//                            out: outputs are written only under the
//                            temporary names they were created with, or
//                            none, before they are named.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>  // before the stand-ins: it takes back any macro of its names
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "tests/fault/fault_plan.h"

namespace {

// Counted apart, request by request, from every thread.
std::atomic<unsigned long> opens{0}, statuses{0}, lists{0}, list_nexts{0},
    seeks{0}, chmods{0}, settimes{0}, syncs{0}, writeouts{0}, renames{0},
    removes{0}, mkdirs{0};

// Appends the words to the trace, if there is one.
void trace(const std::string& request, const std::string& path,
           const std::string& to = "") {
  const char* trace_path = std::getenv("TOVARK_TREE_TRACE");
  if (trace_path == nullptr) return;
  const int saved = errno;
  const int fd =
      ::open(trace_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  std::string text = request + '\0' + path + '\0';
  if (!to.empty()) text += to + '\0';
  if (fd < 0 || ::write(fd, text.data(), text.size()) !=
                    static_cast<ssize_t>(text.size())) {
    _exit(125);
  }
  ::close(fd);
  errno = saved;
}

// The path an open file was opened by.
std::string path_of(int fd) {
  char link[64], path[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = readlink(link, path, sizeof path - 1);
  return length < 0 ? "?" : std::string(path, static_cast<std::size_t>(length));
}

// The path of a name in a folder open as fd.
std::string path_in(int folder, const char* name) {
  return path_of(folder) + "/" + name;
}

// The full path of a folder just made.
std::string resolved(const char* path) {
  char full[PATH_MAX];
  return realpath(path, full) == nullptr ? path : full;
}

// Traces a sync of every file open in the process on the file system of
// fd, and a cover of every folder: what a flush of that file system made
// stable, or may have.
void trace_file_system(int fd) {
  if (std::getenv("TOVARK_TREE_TRACE") == nullptr) return;
  const int saved = errno;
  struct stat flushed;
  if (fstat(fd, &flushed) != 0) _exit(125);
  trace("syncfs", path_of(fd));
  DIR* open_files = opendir("/proc/self/fd");
  if (open_files == nullptr) _exit(125);
  const int own = dirfd(open_files);
  while (const struct dirent* entry = readdir(open_files)) {
    const int open_fd = std::atoi(entry->d_name);
    struct stat info;
    if (entry->d_name[0] == '.' || open_fd == own ||
        fstat(open_fd, &info) != 0 || info.st_dev != flushed.st_dev ||
        !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))) {
      continue;
    }
    trace(S_ISDIR(info.st_mode) ? "covered" : "sync", path_of(open_fd));
  }
  closedir(open_files);
  errno = saved;
}

// Plants the fault of this kind, or none for nullptr. Whether the request
// fails here; errno is then set.
bool plant(const char* kind) {
  if (kind == nullptr) return false;
  if (std::strcmp(kind, "kill") == 0) raise(SIGKILL);
  // A stop requested from outside at this moment: the request goes on.
  for (const auto& [name, signal_number] :
       {std::pair{"sigint", SIGINT}, std::pair{"sigterm", SIGTERM},
        std::pair{"sighup", SIGHUP}}) {
    if (std::strcmp(kind, name) != 0) continue;
    kill(getpid(), signal_number);
    return false;
  }
  const int error = fault::failing_errno(kind);
  errno = error != 0 ? error : EIO;
  return true;
}

// Whether the count-th request named request fails here, as plant says.
bool planted(const char* request, std::atomic<unsigned long>& count) {
  return plant(fault::fault_for(request, ++count));
}

// With TOVARK_FOLD_CASE=FOLDER, a name in FOLDER or below it is looked up
// as a file system that folds case and keeps the case first given does
// (FAT, NTFS, APFS): the name there that differs from it in the case of
// ASCII letters alone stands for it.
const char* fold_root() {
  static const char* const root = std::getenv("TOVARK_FOLD_CASE");
  return root;
}
bool below_fold_root(const std::string& path) {
  const std::string root = fold_root();
  return path.compare(0, root.size(), root) == 0 &&
         (path.size() == root.size() || path[root.size()] == '/');
}
const char* folded(int folder, const char* name, std::string& found) {
  if (fold_root() == nullptr || folder == AT_FDCWD ||
      std::strchr(name, '/') != nullptr || !below_fold_root(path_of(folder)))
    return name;
  const int saved = errno;
  const int listed = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = listed < 0 ? nullptr : fdopendir(listed);
  if (listing == nullptr && listed >= 0) close(listed);
  const char* result = name;
  struct stat exact;
  if (fstatat(folder, name, &exact, AT_SYMLINK_NOFOLLOW) == 0) {
    if (listing != nullptr) closedir(listing);
    errno = saved;
    return name;
  }
  for (struct dirent* entry;
       listing != nullptr && (entry = readdir(listing)) != nullptr;) {
    if (strcasecmp(entry->d_name, name) == 0) {
      found = entry->d_name;
      result = found.c_str();
      break;
    }
  }
  if (listing != nullptr) closedir(listing);
  errno = saved;
  return result;
}

// The same for each name of a path.
const char* folded_path(const char* path, std::string& found) {
  if (fold_root() == nullptr || !below_fold_root(path)) return path;
  const std::string given = path;
  found = given[0] == '/' ? "/" : "";
  for (std::size_t at = given[0] == '/' ? 1 : 0; at <= given.size();) {
    std::size_t end = given.find('/', at);
    if (end == std::string::npos) end = given.size();
    const std::string name = given.substr(at, end - at);
    if (!name.empty()) {
      const int folder = open(found.empty() ? "." : found.c_str(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      std::string in_folder;
      const char* matched =
          folder < 0 ? name.c_str() : folded(folder, name.c_str(), in_folder);
      const std::string part = matched;
      if (folder >= 0) close(folder);
      if (!found.empty() && found.back() != '/') found += '/';
      found += part;
    }
    at = end + 1;
  }
  if (found.empty()) found = given;
  return found.c_str();
}

int faulty_open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0) {
    va_list arguments;
    va_start(arguments, flags);
    mode = static_cast<mode_t>(va_arg(arguments, unsigned));
    va_end(arguments);
  }
  if (planted("open", opens)) return -1;
  const int fd = open(path, flags, mode);
  if (fd >= 0 && (flags & O_CREAT) != 0) trace("create", path_of(fd));
  return fd;
}
int faulty_openat(int folder, const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list arguments;
    va_start(arguments, flags);
    mode = static_cast<mode_t>(va_arg(arguments, unsigned));
    va_end(arguments);
  }
  if (planted("open", opens)) return -1;
  std::string found;
  path = folded(folder, path, found);
  const int fd = openat(folder, path, flags, mode);
  if (fd >= 0 && (flags & O_CREAT) != 0) trace("create", path_of(fd));
  return fd;
}
int faulty_lstat(const char* path, struct stat* info) {
  std::string found;
  return planted("status", statuses) ? -1
                                     : lstat(folded_path(path, found), info);
}
int faulty_fstat(int fd, struct stat* info) {
  return planted("status", statuses) ? -1 : fstat(fd, info);
}
int faulty_fstatat(int folder, const char* name, struct stat* info, int flags) {
  std::string found;
  return planted("status", statuses)
             ? -1
             : fstatat(folder, folded(folder, name, found), info, flags);
}
DIR* faulty_opendir(const char* path) {
  return planted("list", lists) ? nullptr : opendir(path);
}
DIR* faulty_fdopendir(int fd) {
  return planted("list", lists) ? nullptr : fdopendir(fd);
}
struct dirent* faulty_readdir(DIR* folder) {
  return planted("listnext", list_nexts) ? nullptr : readdir(folder);
}
off_t faulty_lseek(int fd, off_t offset, int whence) {
  return planted("seek", seeks) ? -1 : lseek(fd, offset, whence);
}
int faulty_fchmod(int fd, mode_t mode) {
  return planted("chmod", chmods) ? -1 : fchmod(fd, mode);
}
int faulty_futimens(int fd, const struct timespec times[2]) {
  const char* kind = fault::fault_for("settime", ++settimes);
  if (kind != nullptr && std::strcmp(kind, "dropomitted") == 0)
    return times[0].tv_nsec == UTIME_OMIT ? 0 : futimens(fd, times);
  return plant(kind) ? -1 : futimens(fd, times);
}
int faulty_fsync(int fd) {
  if (planted("sync", syncs)) return -1;
  const int result = fsync(fd);
  if (result == 0) trace("sync", path_of(fd));
  return result;
}
int faulty_syncfs(int fd) {
  if (planted("sync", syncs)) return -1;
  const int result = syncfs(fd);
  if (result == 0) trace_file_system(fd);
  return result;
}
int faulty_sync_file_range(int fd, off_t offset, off_t count, unsigned flags) {
  return planted("writeout", writeouts)
             ? -1
             : sync_file_range(fd, offset, count, flags);
}
int faulty_linkat(int from_folder, const char* from, int to_folder,
                  const char* to, int flags) {
  if (planted("rename", renames)) return -1;
  std::string found;
  to = folded(to_folder, to, found);
  const int result = linkat(from_folder, from, to_folder, to, flags);
  if (result != 0) return result;
  int fd = from_folder;
  if ((flags & AT_EMPTY_PATH) == 0 &&
      std::sscanf(from, "/proc/self/fd/%d", &fd) != 1) {
    trace("rename", path_in(from_folder, from), path_in(to_folder, to));
  } else {
    trace("rename", path_of(fd), path_in(to_folder, to));
  }
  return result;
}
int faulty_rename(const char* from, const char* to) {
  if (planted("rename", renames)) return -1;
  const int result = rename(from, to);
  if (result == 0) trace("rename", from, to);
  return result;
}
int faulty_renameat(int from_folder, const char* from, int to_folder,
                    const char* to) {
  if (planted("rename", renames)) return -1;
  std::string found_from, found_to;
  from = folded(from_folder, from, found_from);
  to = folded(to_folder, to, found_to);
  const int result = renameat(from_folder, from, to_folder, to);
  if (result == 0)
    trace("rename", path_in(from_folder, from), path_in(to_folder, to));
  return result;
}
int faulty_unlink(const char* path) {
  if (planted("remove", removes)) return -1;
  const std::string removed = resolved(path);
  const int result = unlink(path);
  if (result == 0) trace("remove", removed);
  return result;
}
int faulty_unlinkat(int folder, const char* name, int flags) {
  if (planted("remove", removes)) return -1;
  std::string found;
  name = folded(folder, name, found);
  const std::string removed = path_in(folder, name);
  const int result = unlinkat(folder, name, flags);
  if (result == 0) trace("remove", removed);
  return result;
}
int faulty_mkdir(const char* path, mode_t mode) {
  if (planted("mkdir", mkdirs)) return -1;
  const int result = mkdir(path, mode);
  if (result == 0) trace("mkdir", resolved(path));
  return result;
}
int faulty_mkdirat(int folder, const char* name, mode_t mode) {
  if (planted("mkdir", mkdirs)) return -1;
  std::string found;
  name = folded(folder, name, found);
  const int result = mkdirat(folder, name, mode);
  if (result == 0) trace("mkdir", path_in(folder, name));
  return result;
}

}  // namespace

// Function-like, so that `struct stat` and the like keep their names.
#define open(...) faulty_open(__VA_ARGS__)
#define openat(...) faulty_openat(__VA_ARGS__)
#define lstat(...) faulty_lstat(__VA_ARGS__)
#define fstat(...) faulty_fstat(__VA_ARGS__)
#define fstatat(...) faulty_fstatat(__VA_ARGS__)
#define opendir(...) faulty_opendir(__VA_ARGS__)
#define fdopendir(...) faulty_fdopendir(__VA_ARGS__)
#define readdir(...) faulty_readdir(__VA_ARGS__)
#define lseek(...) faulty_lseek(__VA_ARGS__)
#define fchmod(...) faulty_fchmod(__VA_ARGS__)
#define futimens(...) faulty_futimens(__VA_ARGS__)
#define fsync(...) faulty_fsync(__VA_ARGS__)
#define syncfs(...) faulty_syncfs(__VA_ARGS__)
#define sync_file_range(...) faulty_sync_file_range(__VA_ARGS__)
#define linkat(...) faulty_linkat(__VA_ARGS__)
#define rename(...) faulty_rename(__VA_ARGS__)
#define renameat(...) faulty_renameat(__VA_ARGS__)
#define unlink(...) faulty_unlink(__VA_ARGS__)
#define unlinkat(...) faulty_unlinkat(__VA_ARGS__)
#define mkdir(...) faulty_mkdir(__VA_ARGS__)
#define mkdirat(...) faulty_mkdirat(__VA_ARGS__)
#include "platform/tree-posix.cc"
