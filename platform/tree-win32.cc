// Requests on the file tree on Windows. Paths arrive as WTF-8 and go to the
// wide file services; a reparse point (symbolic link, junction) is never
// followed but reported as a link. Read-only is the one permission Windows
// keeps on a file, and it forbids replacing or deleting the file, which
// POSIX allows whoever may write the folder: rename_replacing and
// remove_file clear it on the file they would replace or delete and try
// once more. Times are kept in units of 100 ns.
//
// A folder is held by a handle that shares no deletion: while it is open
// nobody renames, removes or replaces the folder, and Windows renames no
// folder while anything below it is open, so none above it either. The
// path it was found by then leads to it for as long as it is held, and a
// request in it joins that path and one name, never following a reparse
// point at the name.
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "platform/text-win32.h"
#include "platform/tree.h"

namespace platform {
namespace {

// Sets errno to the nearest POSIX name for a Windows error.
void set_errno_from(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      errno = ENOENT;
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      errno = EEXIST;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      errno = EACCES;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      errno = ENOSPC;
      break;
    case ERROR_DIR_NOT_EMPTY:
      errno = ENOTEMPTY;
      break;
    case ERROR_DIRECTORY:
      errno = ENOTDIR;
      break;
    case ERROR_NOT_SAME_DEVICE:
      errno = EXDEV;
      break;
    case ERROR_INVALID_HANDLE:
      errno = EBADF;
      break;
    case ERROR_TOO_MANY_OPEN_FILES:
      errno = EMFILE;
      break;
    case ERROR_FILENAME_EXCED_RANGE:
      errno = ENAMETOOLONG;
      break;
    default:
      errno = EIO;
      break;
  }
}

bool failed_with_last_error() {
  set_errno_from(GetLastError());
  return false;
}

// The wide form of path, or empty with errno set when path is not WTF-8,
// which names no file.
std::wstring wide_path(const char* path) {
  std::wstring wide = wide_from_wtf8(path);
  if (wide.empty()) errno = ENOENT;
  return wide;
}

HANDLE handle_of(FileHandle file) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(file));
}

// A descriptor of the C runtime that owns handle, which is closed when none
// can be had.
FileHandle descriptor_owning(HANDLE handle, int flags) {
  const int fd =
      _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    errno = EMFILE;
    return kNoFile;
  }
  return fd;
}

// What a path names, itself and not what a reparse point at its end leads
// to; folders open too. The handle grants no reading or writing, so no
// sharing mode that another program holds the file with refuses it.
HANDLE open_for_status(const std::wstring& path, DWORD follow) {
  return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | follow, nullptr);
}

constexpr DWORD kNoFollow = FILE_FLAG_OPEN_REPARSE_POINT;
constexpr DWORD kFollow = 0;

// FILETIME counts 100 ns ticks from 1601; the program counts seconds from
// 1970 and nanoseconds.
constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;
constexpr std::uint64_t kTicksPerSecond = 10000000;
constexpr std::int32_t kNanosecondsPerTick = 100;

// Any 64 bits of ticks, whose seconds since 1601 fit 41 bits.
FileTime time_from_ticks(std::uint64_t ticks) {
  FileTime time;
  time.seconds = static_cast<std::int64_t>(ticks / kTicksPerSecond) -
                 kSecondsFrom1601To1970;
  time.nanoseconds =
      static_cast<std::int32_t>(ticks % kTicksPerSecond) * kNanosecondsPerTick;
  return time;
}

// The ticks a time is set as: rounded down, as a file system that keeps
// less than the given precision does on POSIX. False, errno set, for a time
// that cannot be set: from 1 tick to the most a signed count holds, as 0
// and the negative ones ask to leave the time or stop keeping it.
bool ticks_from_time(FileTime time, std::int64_t& ticks) {
  if (time.nanoseconds < 0 || time.nanoseconds > 999999999) {
    errno = EINVAL;
    return false;
  }
  constexpr std::int64_t kMostTicks = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMostSeconds =
      kMostTicks / static_cast<std::int64_t>(kTicksPerSecond);
  if (time.seconds < -kSecondsFrom1601To1970 ||
      time.seconds > kMostSeconds - kSecondsFrom1601To1970) {
    errno = EOVERFLOW;
    return false;
  }
  const std::int64_t whole = (time.seconds + kSecondsFrom1601To1970) *
                             static_cast<std::int64_t>(kTicksPerSecond);
  const std::int64_t fraction = time.nanoseconds / kNanosecondsPerTick;
  if (fraction > kMostTicks - whole || whole + fraction == 0) {
    errno = EOVERFLOW;
    return false;
  }
  ticks = whole + fraction;
  return true;
}

std::uint64_t joined(DWORD high, DWORD low) {
  return (static_cast<std::uint64_t>(high) << 32) | low;
}

bool fill_status(HANDLE handle, FileStatus& status) {
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    status = FileStatus{};
    status.kind = FileKind::kOther;
    return true;
  }
  if (!GetFileInformationByHandle(handle, &info)) {
    return failed_with_last_error();
  }
  const DWORD attributes = info.dwFileAttributes;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    status.kind = FileKind::kSymbolicLink;
  } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    status.kind = FileKind::kDirectory;
  } else {
    status.kind = FileKind::kRegular;
  }
  status.size = joined(info.nFileSizeHigh, info.nFileSizeLow);
  status.modified = time_from_ticks(joined(info.ftLastWriteTime.dwHighDateTime,
                                           info.ftLastWriteTime.dwLowDateTime));
  status.permissions = (attributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  if (status.kind == FileKind::kDirectory) status.permissions |= 0111;
  status.device = info.dwVolumeSerialNumber;
  status.file_number = joined(info.nFileIndexHigh, info.nFileIndexLow);
  return true;
}

// Does request; when Windows refuses it because the file at path is
// read-only, clears that and does it once more, giving the attribute back
// should the second try fail too.
template <typename Request>
bool despite_read_only(const std::wstring& path, Request request) {
  if (request()) return true;
  const DWORD error = GetLastError();
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (error != ERROR_ACCESS_DENIED || attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_READONLY) == 0 ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
      !SetFileAttributesW(path.c_str(),
                          attributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) {
    set_errno_from(error);
    return false;
  }
  if (request()) return true;
  const DWORD second_error = GetLastError();
  SetFileAttributesW(path.c_str(), attributes);
  set_errno_from(second_error);
  return false;
}

// What a file system says that keeps no flush of a folder, FAT and some
// network shares among them (Wine, like NTFS, flushes one).
bool flush_unsupported(DWORD error) {
  return error == ERROR_INVALID_FUNCTION || error == ERROR_INVALID_PARAMETER ||
         error == ERROR_NOT_SUPPORTED || error == ERROR_ACCESS_DENIED;
}

// The length of the root in a final path, "\\?\C:\" or
// "\\?\UNC\server\share\", with its last backslash.
std::size_t root_length(const std::wstring& path) {
  std::size_t at = 4;  // after "\\?\"
  if (path.size() < at) return path.size();
  int parts = path.compare(at, 4, L"UNC\\") == 0 ? 3 : 1;
  for (; parts > 0; --parts) {
    const std::size_t separator = path.find(L'\\', at);
    if (separator == std::wstring::npos) return path.size();
    at = separator + 1;
  }
  return at;
}

bool names_the_folder(const std::wstring& path, std::uint64_t device,
                      std::uint64_t file_number) {
  const HANDLE handle = open_for_status(path, kFollow);
  if (handle == INVALID_HANDLE_VALUE) return false;
  FileStatus status;
  const bool same = fill_status(handle, status) && status.device == device &&
                    status.file_number == file_number;
  CloseHandle(handle);
  return same;
}

// The path of what handle is open on, free of links and of other
// spellings: "\\?\C:\folder", which no length limit or rule on names of
// the Win32 paths applies to.
bool final_path_of(HANDLE handle, std::wstring& path) {
  path.assign(MAX_PATH, L'\0');
  DWORD length = 0;
  for (;;) {
    length = GetFinalPathNameByHandleW(handle, &path[0],
                                       static_cast<DWORD>(path.size()),
                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length < path.size()) break;
    path.resize(length);  // length counts the terminating zero here
  }
  if (length == 0) return failed_with_last_error();
  path.resize(length);
  return true;
}

// Whether name is one name in a folder, which no request resolves to
// anything outside it: not a path, nor a stream of a file (name:stream).
bool single_name(const char* name) {
  if (name[0] == '\0' || std::strpbrk(name, "/\\:") != nullptr ||
      std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
    errno = EINVAL;
    return false;
  }
  return true;
}

// The access a folder is held with. Only a handle that may read it counts
// against others' sharing; one that reads nothing but attributes would let
// the folder go.
constexpr DWORD kFolderAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
constexpr DWORD kFolderSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;

}  // namespace

struct Folder {
  std::wstring path;  // joined with a name for a request in the folder
  HANDLE handle;      // which holds it in place
};

namespace {

// The path of name in the folder, or empty with errno set.
std::wstring path_in(FolderHandle folder, const char* name) {
  if (!single_name(name)) return {};
  const std::wstring wide = wide_path(name);
  if (wide.empty()) return {};
  std::wstring path = folder->path;
  if (path.back() != L'\\') path += L'\\';
  return path + wide;
}

// A folder held by the handle, once it is seen to be one; else closes it.
FolderHandle folder_or_refused(HANDLE handle, std::wstring path) {
  if (handle == INVALID_HANDLE_VALUE) {
    failed_with_last_error();
    return kNoFolder;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) {
    failed_with_last_error();
    CloseHandle(handle);
    return kNoFolder;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    CloseHandle(handle);
    errno = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0
                ? ELOOP
                : ENOTDIR;
    return kNoFolder;
  }
  return new Folder{std::move(path), handle};
}

bool status_at(const std::wstring& path, FileStatus& status) {
  const HANDLE handle = open_for_status(path, kNoFollow);
  if (handle == INVALID_HANDLE_VALUE) return failed_with_last_error();
  const bool filled = fill_status(handle, status);
  CloseHandle(handle);
  return filled;
}

FileHandle open_regular_at(const std::wstring& path) {
  // Others may go on with the file meanwhile, as on POSIX; the program
  // tells a change by the file's size and time. A folder opens too, to be
  // refused below like a link or a device rather than as access denied.
  const HANDLE handle = CreateFileW(
      path.c_str(), GENERIC_READ,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | kNoFollow | FILE_FLAG_SEQUENTIAL_SCAN,
      nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    failed_with_last_error();
    return kNoFile;
  }
  FileStatus status;
  if (!fill_status(handle, status) || status.kind != FileKind::kRegular) {
    CloseHandle(handle);
    errno = EINVAL;
    return kNoFile;
  }
  return descriptor_owning(handle, _O_RDONLY);
}

FileHandle create_new_at(const std::wstring& path) {
  // Nobody else opens it while it is being written; it may be renamed or
  // removed while open, as on POSIX. A link at the name is a name taken.
  const HANDLE handle =
      CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL | kNoFollow, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    failed_with_last_error();
    return kNoFile;
  }
  return descriptor_owning(handle, _O_WRONLY);
}

// NTFS writes a rename to its journal, which the flush of a handle on the
// folder (one that may add names to it) makes reach the disk. Where the
// file system cannot flush a folder there is nothing more to ask for: the
// outputs themselves were flushed before they were renamed.
bool sync_folder_at(const std::wstring& path) {
  const HANDLE handle =
      CreateFileW(path.c_str(), GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  DWORD error = GetLastError();
  if (handle != INVALID_HANDLE_VALUE) {
    const bool flushed = FlushFileBuffers(handle);
    error = GetLastError();
    CloseHandle(handle);
    if (flushed) return true;
  }
  // A folder that is there but cannot be flushed, not a missing one.
  if (flush_unsupported(error) &&
      GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
    return true;
  }
  set_errno_from(error);
  return false;
}

bool rename_at(const std::wstring& from, const std::wstring& to) {
  return despite_read_only(to, [&] {
    return MoveFileExW(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  });
}

bool remove_at(const std::wstring& path) {
  return despite_read_only(path,
                           [&] { return DeleteFileW(path.c_str()) != 0; });
}

bool make_folder_at(const std::wstring& path) {
  return CreateDirectoryW(path.c_str(), nullptr) || failed_with_last_error();
}

// follow is kFollow, or kNoFollow to refuse a link at the name with ELOOP.
FileHandle open_held_at(const std::wstring& path, DWORD follow) {
  // Held by its sharing mode: while it is open no other open succeeds.
  const HANDLE handle =
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | follow, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION) {
      errno = EWOULDBLOCK;
    } else {
      set_errno_from(error);
    }
    return kNoFile;
  }
  FileStatus status;
  if (follow == kNoFollow &&
      (!fill_status(handle, status) || status.kind != FileKind::kRegular)) {
    CloseHandle(handle);
    errno = status.kind == FileKind::kSymbolicLink ? ELOOP : EINVAL;
    return kNoFile;
  }
  return descriptor_owning(handle, _O_RDWR);
}

}  // namespace

bool status_of_path(const char* path, FileStatus& status) {
  const std::wstring wide = wide_path(path);
  return !wide.empty() && status_at(wide, status);
}

bool status_of_file(FileHandle file, FileStatus& status) {
  const HANDLE handle = handle_of(file);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return false;
  }
  return fill_status(handle, status);
}

struct Listing {
  HANDLE search;  // INVALID_HANDLE_VALUE for a folder with no names at all
  WIN32_FIND_DATAW found;
  bool found_unread;
};

namespace {

Listing* listing_at(std::wstring pattern) {
  // The search below cannot tell a folder from a file that is not one.
  const DWORD attributes = GetFileAttributesW(pattern.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    failed_with_last_error();
    return nullptr;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    errno = ENOTDIR;
    return nullptr;
  }
  if (pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  Listing* listing = new Listing;
  listing->search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic,
                                     &listing->found, FindExSearchNameMatch,
                                     nullptr, FIND_FIRST_EX_LARGE_FETCH);
  listing->found_unread = listing->search != INVALID_HANDLE_VALUE;
  // Only the root of a drive can hold no name, not even "." and "..".
  if (!listing->found_unread && GetLastError() != ERROR_FILE_NOT_FOUND) {
    failed_with_last_error();
    delete listing;
    return nullptr;
  }
  return listing;
}

}  // namespace

Listing* open_listing(const char* path) {
  const std::wstring wide = wide_path(path);
  return wide.empty() ? nullptr : listing_at(wide);
}

ListStep next_name(Listing* listing, std::string& name) {
  if (listing->search == INVALID_HANDLE_VALUE) return ListStep::kEnd;
  for (;;) {
    if (!listing->found_unread &&
        !FindNextFileW(listing->search, &listing->found)) {
      if (GetLastError() == ERROR_NO_MORE_FILES) return ListStep::kEnd;
      failed_with_last_error();
      return ListStep::kFailed;
    }
    listing->found_unread = false;
    const wchar_t* text = listing->found.cFileName;
    if (text[0] == L'.' &&
        (text[1] == L'\0' || (text[1] == L'.' && text[2] == L'\0'))) {
      continue;
    }
    name = wtf8_from_wide(text);
    return ListStep::kName;
  }
}

void close_listing(Listing* listing) {
  if (listing->search != INVALID_HANDLE_VALUE) FindClose(listing->search);
  delete listing;
}

FileHandle open_regular_for_reading(const char* path) {
  const std::wstring wide = wide_path(path);
  return wide.empty() ? kNoFile : open_regular_at(wide);
}

bool rewind_file(FileHandle file) {
  return _lseeki64(file, 0, SEEK_SET) == 0;
}

FileHandle create_new_file(const char* path, Readers) {
  const std::wstring wide = wide_path(path);
  return wide.empty() ? kNoFile : create_new_at(wide);
}

bool copy_permissions_and_time(FileHandle file, const FileStatus& from) {
  std::int64_t ticks = 0;
  if (!ticks_from_time(from.modified, ticks)) return false;
  const HANDLE handle = handle_of(file);
  FILE_BASIC_INFO info;
  if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &info,
                                    sizeof info)) {
    return failed_with_last_error();
  }
  // Zero leaves a time as it is.
  info.CreationTime.QuadPart = 0;
  info.LastAccessTime.QuadPart = 0;
  info.ChangeTime.QuadPart = 0;
  info.LastWriteTime.QuadPart = ticks;
  if ((from.permissions & 0222) == 0) {
    info.FileAttributes |= FILE_ATTRIBUTE_READONLY;
  } else {
    info.FileAttributes &= ~DWORD{FILE_ATTRIBUTE_READONLY};
  }
  if (info.FileAttributes == 0) info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!SetFileInformationByHandle(handle, FileBasicInfo, &info, sizeof info)) {
    return failed_with_last_error();
  }
  return true;
}

bool time_kept(FileHandle file, const FileStatus& from) {
  std::int64_t ticks = 0;
  FileStatus status;
  if (!ticks_from_time(from.modified, ticks) || !status_of_file(file, status)) {
    return false;
  }
  if (status.modified == time_from_ticks(static_cast<std::uint64_t>(ticks))) {
    return true;
  }
  errno = EOVERFLOW;
  return false;
}

bool sync_file(FileHandle file) {
  return FlushFileBuffers(handle_of(file)) || failed_with_last_error();
}

bool sync_directory(const char* path) {
  const std::wstring wide = wide_path(path);
  return !wide.empty() && sync_folder_at(wide);
}

bool rename_replacing(const char* from, const char* to) {
  const std::wstring wide_from = wide_path(from);
  const std::wstring wide_to = wide_path(to);
  return !wide_from.empty() && !wide_to.empty() &&
         rename_at(wide_from, wide_to);
}

bool remove_file(const char* path) {
  const std::wstring wide = wide_path(path);
  return !wide.empty() && remove_at(wide);
}

bool make_directory(const char* path) {
  const std::wstring wide = wide_path(path);
  return !wide.empty() && make_folder_at(wide);
}

FileHandle open_held_file(const char* path) {
  const std::wstring wide = wide_path(path);
  return wide.empty() ? kNoFile : open_held_at(wide, kFollow);
}

// Windows opens no folder by "..", so the folder's final path, free of links
// and of other spellings, gives its parents.
bool folder_within(const char* path, std::uint64_t device,
                   std::uint64_t file_number) {
  const std::wstring wide = wide_path(path);
  if (wide.empty()) return false;
  const HANDLE handle = open_for_status(wide, kFollow);
  if (handle == INVALID_HANDLE_VALUE) return failed_with_last_error();
  std::wstring final_path;
  const bool found = final_path_of(handle, final_path);
  CloseHandle(handle);
  if (!found) return false;
  const std::size_t root = root_length(final_path);
  for (;;) {
    if (names_the_folder(final_path, device, file_number)) return true;
    if (final_path.size() <= root) return false;
    const std::size_t separator = final_path.rfind(L'\\');
    final_path.resize(separator < root ? root : separator);
  }
}

// The top is found by the path as given, links and all, once; the folder is
// held by its final path from then on.
FolderHandle open_folder(const char* path) {
  const std::wstring wide = wide_path(path);
  if (wide.empty()) return kNoFolder;
  const HANDLE handle =
      CreateFileW(wide.c_str(), kFolderAccess, kFolderSharing, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    failed_with_last_error();
    return kNoFolder;
  }
  std::wstring final_path;
  if (!final_path_of(handle, final_path)) {
    CloseHandle(handle);
    return kNoFolder;
  }
  return folder_or_refused(handle, std::move(final_path));
}

FolderHandle open_folder_in(FolderHandle parent, const char* name) {
  std::wstring path = path_in(parent, name);
  if (path.empty()) return kNoFolder;
  const HANDLE handle = CreateFileW(
      path.c_str(), kFolderAccess, kFolderSharing, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | kNoFollow, nullptr);
  return folder_or_refused(handle, std::move(path));
}

void close_folder(FolderHandle folder) {
  CloseHandle(folder->handle);
  delete folder;
}

bool status_in(FolderHandle folder, const char* name, FileStatus& status) {
  const std::wstring path = path_in(folder, name);
  return !path.empty() && status_at(path, status);
}

bool status_of_folder(FolderHandle folder, FileStatus& status) {
  return fill_status(folder->handle, status);
}

Listing* open_listing_of(FolderHandle folder) {
  return listing_at(folder->path);
}

FileHandle open_regular_in(FolderHandle folder, const char* name) {
  const std::wstring path = path_in(folder, name);
  return path.empty() ? kNoFile : open_regular_at(path);
}

FileHandle open_regular_in(FolderHandle folder, const char* name,
                           FileStatus& status) {
  const FileHandle file = open_regular_in(folder, name);
  if (file == kNoFile || status_of_file(file, status)) return file;
  const int error = errno;
  close_file(file);
  errno = error;
  return kNoFile;
}

FileHandle create_new_file_in(FolderHandle folder, const char* name, Readers) {
  const std::wstring path = path_in(folder, name);
  return path.empty() ? kNoFile : create_new_at(path);
}

bool rename_in(FolderHandle folder, const char* from, const char* to) {
  const std::wstring from_path = path_in(folder, from);
  if (from_path.empty()) return false;
  const std::wstring to_path = path_in(folder, to);
  return !to_path.empty() && rename_at(from_path, to_path);
}

bool remove_in(FolderHandle folder, const char* name) {
  const std::wstring path = path_in(folder, name);
  return !path.empty() && remove_at(path);
}

bool make_folder_in(FolderHandle folder, const char* name) {
  const std::wstring path = path_in(folder, name);
  return !path.empty() && make_folder_at(path);
}

bool remove_empty_folder_in(FolderHandle folder, const char* name) {
  const std::wstring path = path_in(folder, name);
  return !path.empty() &&
         (RemoveDirectoryW(path.c_str()) != 0 || failed_with_last_error());
}

bool sync_folder(FolderHandle folder) {
  return sync_folder_at(folder->path);
}

FileHandle open_held_file_in(FolderHandle folder, const char* name) {
  const std::wstring path = path_in(folder, name);
  return path.empty() ? kNoFile : open_held_at(path, kNoFollow);
}

// Windows makes no file without a name that can get one later.
FileHandle create_unnamed_file_in(FolderHandle, Readers) {
  errno = EOPNOTSUPP;
  return kNoFile;
}

bool name_unnamed_file_in(FolderHandle, FileHandle, const char*) {
  errno = EOPNOTSUPP;
  return false;
}

void start_write_out(FileHandle) {}

// A volume is flushed whole only by a handle that takes an administrator to
// open: every file is flushed on its own, as FlushFileBuffers does.
FolderHandle open_file_system_flush(FolderHandle) {
  errno = ENOSYS;
  return kNoFolder;
}

bool sync_file_system(FolderHandle) {
  errno = ENOSYS;
  return false;
}

}  // namespace platform
