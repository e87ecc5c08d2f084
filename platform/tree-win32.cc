// Requests on the file tree on Windows. Paths arrive as WTF-8 and go to the
// wide file services; a reparse point (symbolic link, junction) is never
// followed but reported as a link. Read-only is the one permission Windows
// keeps on a file, and it forbids replacing or deleting the file, which
// POSIX allows whoever may write the folder: rename_replacing and
// remove_file clear it on the file they would replace or delete and try
// once more. Times are kept in units of 100 ns.
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <windows.h>

#include <cstdint>
#include <string>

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

// FILETIME counts 100 ns from 1601; the program counts ns from 1970.
constexpr std::int64_t kTicksFrom1601To1970 = 116444736000000000;
constexpr std::int64_t kNanosecondsPerTick = 100;

std::int64_t nanoseconds_from_ticks(std::int64_t ticks) {
  return (ticks - kTicksFrom1601To1970) * kNanosecondsPerTick;
}

// Rounded down, as a file system that keeps less than the given precision
// does on POSIX.
std::int64_t ticks_from_nanoseconds(std::int64_t nanoseconds) {
  std::int64_t ticks = nanoseconds / kNanosecondsPerTick;
  if (nanoseconds % kNanosecondsPerTick < 0) --ticks;
  return ticks + kTicksFrom1601To1970;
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
  status.modified = nanoseconds_from_ticks(
      static_cast<std::int64_t>(joined(info.ftLastWriteTime.dwHighDateTime,
                                       info.ftLastWriteTime.dwLowDateTime)));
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

}  // namespace

bool status_of_path(const char* path, FileStatus& status) {
  const std::wstring wide = wide_path(path);
  if (wide.empty()) return false;
  const HANDLE handle = open_for_status(wide, kNoFollow);
  if (handle == INVALID_HANDLE_VALUE) return failed_with_last_error();
  const bool filled = fill_status(handle, status);
  CloseHandle(handle);
  return filled;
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

Listing* open_listing(const char* path) {
  std::wstring pattern = wide_path(path);
  if (pattern.empty()) return nullptr;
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
  if (wide.empty()) return kNoFile;
  // Others may go on with the file meanwhile, as on POSIX; the program
  // tells a change by the file's size and time. A folder opens too, to be
  // refused below like a link or a device rather than as access denied.
  const HANDLE handle = CreateFileW(
      wide.c_str(), GENERIC_READ,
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

bool rewind_file(FileHandle file) {
  return _lseeki64(file, 0, SEEK_SET) == 0;
}

FileHandle create_new_file(const char* path, Readers) {
  const std::wstring wide = wide_path(path);
  if (wide.empty()) return kNoFile;
  // Nobody else opens it while it is being written; it may be renamed or
  // removed while open, as on POSIX.
  const HANDLE handle =
      CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    failed_with_last_error();
    return kNoFile;
  }
  return descriptor_owning(handle, _O_WRONLY);
}

bool copy_permissions_and_time(FileHandle file, const FileStatus& from) {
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
  info.LastWriteTime.QuadPart = ticks_from_nanoseconds(from.modified);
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

bool sync_file(FileHandle file) {
  return FlushFileBuffers(handle_of(file)) || failed_with_last_error();
}

// NTFS writes a rename to its journal, which the flush of a handle on the
// folder (one that may add names to it) makes reach the disk. Where the
// file system cannot flush a folder there is nothing more to ask for: the
// outputs themselves were flushed before they were renamed.
bool sync_directory(const char* path) {
  const std::wstring wide = wide_path(path);
  if (wide.empty()) return false;
  const HANDLE handle =
      CreateFileW(wide.c_str(), GENERIC_WRITE,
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
      GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) {
    return true;
  }
  set_errno_from(error);
  return false;
}

bool rename_replacing(const char* from, const char* to) {
  const std::wstring wide_from = wide_path(from);
  const std::wstring wide_to = wide_path(to);
  if (wide_from.empty() || wide_to.empty()) return false;
  return despite_read_only(wide_to, [&] {
    return MoveFileExW(wide_from.c_str(), wide_to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  });
}

bool remove_file(const char* path) {
  const std::wstring wide = wide_path(path);
  if (wide.empty()) return false;
  return despite_read_only(wide,
                           [&] { return DeleteFileW(wide.c_str()) != 0; });
}

bool make_directory(const char* path) {
  const std::wstring wide = wide_path(path);
  if (wide.empty()) return false;
  return CreateDirectoryW(wide.c_str(), nullptr) || failed_with_last_error();
}

FileHandle open_held_file(const char* path) {
  const std::wstring wide = wide_path(path);
  if (wide.empty()) return kNoFile;
  // Held by its sharing mode: while it is open no other open succeeds.
  const HANDLE handle =
      CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION) {
      errno = EWOULDBLOCK;
    } else {
      set_errno_from(error);
    }
    return kNoFile;
  }
  return descriptor_owning(handle, _O_RDWR);
}

// Windows opens no folder by "..", so the folder's final path, free of links
// and of other spellings, gives its parents.
bool folder_within(const char* path, std::uint64_t device,
                   std::uint64_t file_number) {
  const std::wstring wide = wide_path(path);
  if (wide.empty()) return false;
  const HANDLE handle = open_for_status(wide, kFollow);
  if (handle == INVALID_HANDLE_VALUE) return failed_with_last_error();
  std::wstring final_path(MAX_PATH, L'\0');
  DWORD length = 0;
  for (;;) {
    length = GetFinalPathNameByHandleW(handle, &final_path[0],
                                       static_cast<DWORD>(final_path.size()),
                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length < final_path.size()) break;
    final_path.resize(length);  // length counts the terminating zero here
  }
  const DWORD error = GetLastError();
  CloseHandle(handle);
  if (length == 0) {
    set_errno_from(error);
    return false;
  }
  final_path.resize(length);
  const std::size_t root = root_length(final_path);
  for (;;) {
    if (names_the_folder(final_path, device, file_number)) return true;
    if (final_path.size() <= root) return false;
    const std::size_t separator = final_path.rfind(L'\\');
    final_path.resize(separator < root ? root : separator);
  }
}

}  // namespace platform
