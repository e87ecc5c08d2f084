#include "migrate/walk.h"

#include <errno.h>

#include <cstring>

#include "cli/program.h"
#include "migrate/migrate_file.h"
#include "migrate/state_folder.h"
#include "platform/arguments.h"

bool in_shard(const Shard& shard, const std::string& relative) {
  return share_of(relative, shard.count) == shard.index;
}

namespace {

using Visit = std::function<bool(const WalkItem&)>;
using Stopping = std::function<bool()>;

// A folder below SOURCE that cannot be read is a failure of the shard its
// path falls to, like a file.
void unread(const SourceWalk& walk, const Visit& visit,
            const std::string& relative, const char* what,
            const std::string& path, int error) {
  if (!in_shard(walk.shard, relative)) return;
  WalkItem item;
  item.found = Found::kUnread;
  item.relative = relative;
  item.detail = program::unable(what, path, error);
  visit(item);
}

bool avoided(const SourceWalk& walk, const platform::FileStatus& status) {
  for (const auto& [device, file_number] : walk.avoid) {
    if (status.device == device && status.file_number == file_number) {
      return true;
    }
  }
  return false;
}

void walk_folder(const SourceWalk& walk, const std::string& relative,
                 const Visit& visit, const Stopping& stopping) {
  const std::string folder = path_below(walk.root, relative);
  platform::Listing* listing = platform::open_listing(folder.c_str());
  if (listing == nullptr) {
    return unread(walk, visit, relative, "list", folder, errno);
  }
  std::string name;
  WalkItem item;
  for (;;) {
    if (stopping()) break;
    const platform::ListStep step = platform::next_name(listing, name);
    if (step == platform::ListStep::kEnd) break;
    if (step == platform::ListStep::kFailed) {
      unread(walk, visit, relative, "list", folder, errno);
      break;
    }
    item.relative = relative.empty() ? name : relative + "/" + name;
    item.detail.clear();
    const std::string path = path_below(walk.root, item.relative);
    if (!platform::status_of_path(path.c_str(), item.status)) {
      unread(walk, visit, item.relative, "read", path, errno);
      continue;
    }
    const bool folder_found =
        item.status.kind == platform::FileKind::kDirectory;
    if (reserved_name(name)) {
      item.found = Found::kReserved;
    } else if (folder_found && avoided(walk, item.status)) {
      // TARGET reached by another name, such as a bind mount: what the run
      // writes is never read back as what it migrates.
      if (in_shard(walk.shard, item.relative)) {
        item.found = Found::kUnread;
        item.detail =
            std::string(platform::displayed_argument(path.c_str()).c_str()) +
            " is TARGET itself; not entered";
        visit(item);
      }
      continue;
    } else {
      item.found = folder_found ? Found::kFolder : Found::kFile;
    }
    if (!folder_found && !in_shard(walk.shard, item.relative)) continue;
    if (item.found == Found::kReserved && !in_shard(walk.shard, item.relative))
      continue;
    if (visit(item) && item.found == Found::kFolder) {
      const std::string below = item.relative;
      walk_folder(walk, below, visit, stopping);
    }
  }
  platform::close_listing(listing);
}

void walk_plain(const std::string& root, const std::string& relative,
                const std::function<bool(const std::string&, const std::string&,
                                         const platform::FileStatus&)>& visit,
                const std::function<void(const std::string&, int)>& failed) {
  const std::string folder = path_below(root, relative);
  platform::Listing* listing = platform::open_listing(folder.c_str());
  if (listing == nullptr) return failed(folder, errno);
  std::string name;
  for (;;) {
    const platform::ListStep step = platform::next_name(listing, name);
    if (step == platform::ListStep::kEnd) break;
    if (step == platform::ListStep::kFailed) {
      failed(folder, errno);
      break;
    }
    const std::string below = relative.empty() ? name : relative + "/" + name;
    platform::FileStatus status;
    if (!platform::status_of_path(path_below(root, below).c_str(), status)) {
      failed(path_below(root, below), errno);
      continue;
    }
    if (visit(below, name, status) &&
        status.kind == platform::FileKind::kDirectory) {
      walk_plain(root, below, visit, failed);
    }
  }
  platform::close_listing(listing);
}

}  // namespace

bool make_target_folder(const std::string& target, const std::string& relative,
                        bool sync, std::string& failure) {
  const std::string folder = path_below(target, relative);
  if (!platform::make_directory(folder.c_str())) {
    platform::FileStatus status;
    if (errno != EEXIST) {
      failure = program::unable("make the folder", folder, errno);
      return false;
    }
    if (!platform::status_of_path(folder.c_str(), status) ||
        status.kind != platform::FileKind::kDirectory) {
      failure = program::unable("make the folder", folder, ENOTDIR);
      return false;
    }
  }
  const std::string parent = folder.substr(0, folder.rfind('/'));
  if (sync && !platform::sync_directory(parent.c_str())) {
    failure = program::unable("flush the folder", parent, errno);
    return false;
  }
  return true;
}

void walk_source(const SourceWalk& walk, const Visit& visit,
                 const Stopping& stopping) {
  walk_folder(walk, "", visit, stopping);
}

void walk_tree(const std::string& root,
               const std::function<bool(const std::string&, const std::string&,
                                        const platform::FileStatus&)>& visit,
               const std::function<void(const std::string&, int)>& failed) {
  walk_plain(root, "", visit, failed);
}
