#include "migrate/walk.h"

#include <errno.h>

#include "cli/program.h"
#include "migrate/archive_source.h"
#include "migrate/state_folder.h"
#include "platform/arguments.h"

bool in_shard(const Shard& shard, const std::string& relative) {
  return share_of(relative, shard.count) == shard.index;
}

SharedFolder open_top_folder(const std::string& path) {
  auto folder = std::make_shared<HeldFolder>();
  folder->handle = platform::open_folder(path.c_str());
  folder->path = path;
  if (folder->handle == platform::kNoFolder) return nullptr;
  return folder;
}

namespace {

using Visit = std::function<bool(const WalkItem&)>;
using Stopping = std::function<bool()>;

// The folder name in parent, never through a link; null with errno set.
SharedFolder open_below(const HeldFolder& parent, const std::string& name) {
  auto folder = std::make_shared<HeldFolder>();
  folder->handle = platform::open_folder_in(parent.handle, name.c_str());
  folder->path = parent.path + "/" + name;
  if (folder->handle == platform::kNoFolder) return nullptr;
  return folder;
}

bool avoided(const SourceWalk& walk, const HeldFolder& folder) {
  platform::FileStatus status;
  if (!platform::status_of_folder(folder.handle, status)) return false;
  for (const auto& [device, file_number] : walk.avoid) {
    if (status.device == device && status.file_number == file_number) {
      return true;
    }
  }
  return false;
}

// The folder below TARGET for the folder name: made (and flushed in its
// parent) or opened as the walk asks. Null, with failure set when that
// failure is the run's, when there is none.
SharedFolder target_below(const SourceWalk& walk, const HeldFolder* parent,
                          const std::string& name, std::string& failure) {
  if (parent == nullptr || walk.target_folders == TargetFolders::kNone) {
    return nullptr;
  }
  const std::string path = parent->path + "/" + name;
  if (walk.target_folders == TargetFolders::kMake &&
      !platform::make_folder_in(parent->handle, name.c_str()) &&
      errno != EEXIST) {
    failure = program::unable("make the folder", path, errno);
    return nullptr;
  }
  SharedFolder folder = open_below(*parent, name);
  if (walk.target_folders != TargetFolders::kMake) return folder;
  if (folder == nullptr) {
    failure = program::unable("make the folder", path,
                              errno == ELOOP ? ENOTDIR : errno);
    return nullptr;
  }
  if (walk.sync && !platform::sync_folder(parent->handle)) {
    failure = program::unable("flush the folder", parent->path, errno);
    return nullptr;
  }
  return folder;
}

void walk_folder(const SourceWalk& walk, const std::string& relative,
                 const SharedFolder& source, const SharedFolder& target,
                 const Visit& visit, const Stopping& stopping) {
  WalkItem item;
  // What cannot be read or made is a failure of the shard its path falls
  // to, like a file.
  auto failed = [&](const std::string& at, const std::string& detail) {
    if (!in_shard(walk.shard, at)) return;
    item.found = Found::kFailed;
    item.relative = at;
    item.status = platform::FileStatus();
    item.detail = detail;
    visit(item);
  };
  platform::Listing* listing = platform::open_listing_of(source->handle);
  if (listing == nullptr) {
    return failed(relative, program::unable("list", source->path, errno));
  }
  item.source_folder = source;
  item.target_folder = target;
  for (;;) {
    if (stopping()) break;
    const platform::ListStep step = platform::next_name(listing, item.name);
    if (step == platform::ListStep::kEnd) break;
    if (step == platform::ListStep::kFailed) {
      failed(relative, program::unable("list", source->path, errno));
      break;
    }
    item.relative = relative.empty() ? item.name : relative + "/" + item.name;
    item.detail.clear();
    const std::string path = source->path + "/" + item.name;
    if (!platform::status_in(source->handle, item.name.c_str(), item.status)) {
      failed(item.relative, program::unable("read", path, errno));
      continue;
    }
    const bool folder = item.status.kind == platform::FileKind::kDirectory;
    if (reserved_name(item.name)) {
      item.found = Found::kReserved;
    } else if (!folder) {
      item.found = Found::kFile;
    } else {
      const SharedFolder source_below = open_below(*source, item.name);
      if (source_below == nullptr) {
        failed(item.relative, program::unable("open", path, errno));
        continue;
      }
      // TARGET reached by another name, such as a bind mount: what the run
      // writes is never read back as what it migrates.
      if (avoided(walk, *source_below)) {
        failed(item.relative,
               program::shown(path) + " is TARGET itself; not entered");
        continue;
      }
      std::string failure;
      const SharedFolder target_folder =
          target_below(walk, target.get(), item.name, failure);
      if (!failure.empty()) {
        failed(item.relative, failure);
        continue;
      }
      item.found = Found::kFolder;
      if (visit(item)) {
        const std::string below = item.relative;
        walk_folder(walk, below, source_below, target_folder, visit, stopping);
      }
      continue;
    }
    if (in_shard(walk.shard, item.relative)) visit(item);
  }
  platform::close_listing(listing);
}

void walk_plain(const HeldFolder& folder, const std::string& relative,
                const std::function<bool(const HeldFolder&, const std::string&,
                                         const std::string&,
                                         const platform::FileStatus&)>& visit,
                const std::function<void(const std::string&, int)>& failed) {
  platform::Listing* listing = platform::open_listing_of(folder.handle);
  if (listing == nullptr) return failed(folder.path, errno);
  std::string name;
  for (;;) {
    const platform::ListStep step = platform::next_name(listing, name);
    if (step == platform::ListStep::kEnd) break;
    if (step == platform::ListStep::kFailed) {
      failed(folder.path, errno);
      break;
    }
    const std::string below = relative.empty() ? name : relative + "/" + name;
    platform::FileStatus status;
    if (!platform::status_in(folder.handle, name.c_str(), status)) {
      failed(folder.path + "/" + name, errno);
      continue;
    }
    if (visit(folder, below, name, status) &&
        status.kind == platform::FileKind::kDirectory) {
      const SharedFolder inner = open_below(folder, name);
      if (inner == nullptr) {
        failed(folder.path + "/" + name, errno);
        continue;
      }
      walk_plain(*inner, below, visit, failed);
    }
  }
  platform::close_listing(listing);
}

}  // namespace

void walk_source(const SourceWalk& walk, const Visit& visit,
                 const Stopping& stopping) {
  const SharedFolder source = open_top_folder(walk.source);
  FileJob archive;  // an archive given as SOURCE: one file, at ""
  if (source == nullptr && errno == ENOTDIR &&
      archive_source_job(walk.source, archive)) {
    WalkItem item{Found::kFile,   "", archive.name,
                  archive.status, "", archive.source_folder,
                  nullptr};
    if (walk.target_folders != TargetFolders::kNone) {
      item.target_folder = open_top_folder(walk.target);
    }
    if (in_shard(walk.shard, item.relative)) visit(item);
    return;
  }
  if (source == nullptr) {
    WalkItem item;
    item.found = Found::kFailed;
    item.detail = program::unable("open", walk.source, errno);
    if (in_shard(walk.shard, item.relative)) visit(item);
    return;
  }
  SharedFolder target;
  if (walk.target_folders != TargetFolders::kNone) {
    target = open_top_folder(walk.target);
    if (target == nullptr && walk.target_folders == TargetFolders::kMake) {
      WalkItem item;
      item.found = Found::kFailed;
      item.detail = program::unable("open", walk.target, errno);
      if (in_shard(walk.shard, item.relative)) visit(item);
      return;
    }
  }
  walk_folder(walk, "", source, target, visit, stopping);
}

void walk_tree(const std::string& root,
               const std::function<bool(const HeldFolder&, const std::string&,
                                        const std::string&,
                                        const platform::FileStatus&)>& visit,
               const std::function<void(const std::string&, int)>& failed) {
  const SharedFolder top = open_top_folder(root);
  if (top == nullptr) return failed(root, errno);
  walk_plain(*top, "", visit, failed);
}
