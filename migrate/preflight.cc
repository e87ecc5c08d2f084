#include "migrate/preflight.h"

#include <errno.h>

#include <cstring>
#ifdef __linux__
#include <stdio.h>
#include <stdlib.h>
#endif

#include "archive/reader.h"
#include "migrate/archive_memo.h"
#include "migrate/names.h"
#include "migrate/source_file.h"
#include "migrate/state_folder.h"
#include "platform/arguments.h"
#include "platform/tree.h"
#include "program/program.h"

namespace {

using program::shown;

[[noreturn]] void refuse(const std::string& message) {
  program::refuse("INCMIGRATE", message);
}

// The status of the folder a path names, following a symbolic link to it.
bool folder_status(const std::string& path, platform::FileStatus& status) {
  return platform::status_of_path((path + "/.").c_str(), status) &&
         status.kind == platform::FileKind::kDirectory;
}

// The longest leading part of path that names a folder: where a TARGET yet
// to be made would be made.
std::string existing_ancestor(std::string path) {
  platform::FileStatus status;
  while (!folder_status(path, status)) {
    const std::size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return ".";
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
  return path;
}

#ifdef __linux__
// A path of /proc/self/mountinfo, whose blanks, tabs, line feeds and
// backslashes are written as \ and three octal digits, as bytes again.
std::string unescaped(const std::string& field) {
  std::string text;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      text +=
          static_cast<char>((field[i + 1] - '0') * 64 +
                            (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      text += field[i];
    }
  }
  return text;
}

bool below_or_at(const std::string& path, const std::string& folder) {
  return folder == "/" || path == folder ||
         (path.compare(0, folder.size(), folder) == 0 &&
          path[folder.size()] == '/');
}

// Where a folder lies on its file system: the device of the mount that
// holds it, and its path from that file system's root. A bind mount gives
// a folder another name, never another place.
bool place_of(const std::string& path, std::string& device,
              std::string& place) {
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return false;
  const std::string resolved = real;
  free(real);
  FILE* mounts = fopen("/proc/self/mountinfo", "re");
  if (mounts == nullptr) return false;
  // The mount that holds it: of those at or above it, the one with the
  // longest mount point, and of two at one point the later, which covers
  // the other.
  std::string holder;
  char* line = nullptr;
  size_t room = 0;
  while (getline(&line, &room, mounts) > 0) {
    // ID PARENT MAJOR:MINOR ROOT MOUNT-POINT ...
    std::string fields[5];
    const char* at = line;
    for (std::string& field : fields) {
      const char* end = std::strpbrk(at, " \n");
      if (end == nullptr) end = at + std::strlen(at);
      field.assign(at, end);
      at = *end == ' ' ? end + 1 : end;
    }
    const std::string mount_point = unescaped(fields[4]);
    if (!below_or_at(resolved, mount_point) ||
        mount_point.size() < holder.size())
      continue;
    holder = mount_point;
    device = fields[2];
    const std::string root = unescaped(fields[3]);
    const std::string rest =
        mount_point == "/" ? resolved : resolved.substr(mount_point.size());
    place = root == "/" ? (rest.empty() ? "/" : rest) : root + rest;
  }
  free(line);
  fclose(mounts);
  return !holder.empty();
}

// Whether the folder at target lies within source on their file system,
// whatever mounts name the two.
bool mounted_within(const std::string& target, const std::string& source) {
  std::string target_device, target_place, source_device, source_place;
  return place_of(target, target_device, target_place) &&
         place_of(source, source_device, source_place) &&
         target_device == source_device &&
         below_or_at(target_place, source_place);
}
#endif

}  // namespace

std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\'))
    path.pop_back();
  return path;
}

namespace {

// As check_source; an archive recorded in TARGET at its size and time is
// not read to be known for one.
void check_source_for(const std::string& source, const std::string& target) {
  platform::FileStatus status;
  const bool found = platform::status_of_path((source + "/.").c_str(), status);
  if (!found && errno != ENOTDIR) {
    refuse("Unable to open SOURCE " + shown(source) + ": " +
           std::strerror(errno));
  }
  if (found && status.kind == platform::FileKind::kDirectory) return;
  // An archive given as SOURCE; a damaged one fails in the run.
  if (source_is_file(source)) {
    if (!archives_supported() && archive_name(source)) {
      refuse("SOURCE " + shown(source) + " is an archive file: " + kNoArchives);
    }
    if (!target.empty() && archive_source_recorded(source, target)) return;
    const platform::FileHandle file =
        platform::open_regular_for_reading(followed_source(source).c_str());
    if (file != platform::kNoFile) {
      ArchiveReader* reader = nullptr;
      std::string failure;
      const ArchiveOpen opened = open_archive(reader, file, source, failure);
      close_archive(reader);
      platform::close_file(file);
      if (opened != ArchiveOpen::kPlain) return;
    }
  }
  refuse("SOURCE " + shown(source) + " is not a folder");
}

// What a run made is SOURCE, and TARGET is not one: the two were given the
// wrong way round. Empty when SOURCE holds no state folder.
std::string swapped(const std::string& source) {
  platform::FileStatus state;
  if (!folder_status(path_below(source, kStateFolder), state)) return "";
  return ", and SOURCE " + shown(source) +
         " holds an INCMIGRATE state folder: are SOURCE and TARGET swapped?";
}

}  // namespace

void check_source(const std::string& source) {
  check_source_for(source, "");
}

void check_verified_pair(const std::string& source, const std::string& target) {
  check_source(source);
  platform::FileStatus state;
  if (folder_status(path_below(target, kStateFolder), state)) return;
  const std::string hint = swapped(source);
  if (!hint.empty()) {
    refuse("TARGET " + shown(target) + " holds no manifest of INCMIGRATE" +
           hint);
  }
}

void check_source_and_target(const std::string& source,
                             const std::string& target) {
  check_source_for(source, target);
  platform::FileStatus source_status, target_status;
  // An archive given as SOURCE is one file read: TARGET may be beside it,
  // but not hold it.
  const bool one_file = source_is_file(source);
  const std::string source_folder =
      one_file ? existing_ancestor(source + "/..") : source;
  folder_status(source_folder, source_status);
  const std::string ancestor = existing_ancestor(target);
  bool within = !one_file &&
                platform::folder_within(ancestor.c_str(), source_status.device,
                                        source_status.file_number);
#ifdef __linux__
  // A bind mount of a folder of SOURCE is a folder whose parents are not.
  within = within || (!one_file && mounted_within(ancestor, source));
#endif
  if (within) {
    refuse("TARGET " + shown(target) + " lies within SOURCE " + shown(source));
  }
  platform::FileStatus any;
  if (!platform::status_of_path(target.c_str(), any)) return;  // to be made
  if (!folder_status(target, target_status)) {
    refuse("TARGET " + shown(target) + " is not a folder");
  }
  if (platform::folder_within(source_folder.c_str(), target_status.device,
                              target_status.file_number)) {
    refuse("SOURCE " + shown(source) + " lies within TARGET " + shown(target));
  }
  platform::FileStatus state;
  if (folder_status(path_below(target, kStateFolder), state)) return;
  platform::Listing* listing = platform::open_listing(target.c_str());
  if (listing == nullptr) {
    refuse("Unable to list TARGET " + shown(target) + ": " +
           std::strerror(errno));
  }
  std::string name;
  const platform::ListStep step = platform::next_name(listing, name);
  platform::close_listing(listing);
  // Another shard may have made the state folder since it was looked for.
  if (step != platform::ListStep::kEnd &&
      !folder_status(path_below(target, kStateFolder), state)) {
    refuse("TARGET " + shown(target) +
           " is neither empty nor a target of INCMIGRATE" +
           (one_file ? "" : swapped(source)));
  }
}
