#include "migrate/walk.h"

#include <errno.h>

#include "migrate/archive_source.h"
#include "migrate/names.h"
#include "platform/arguments.h"
#include "program/program.h"

bool in_shard(const Shard& shard, const std::string& relative) {
  return share_of(relative, shard.count) == shard.index;
}

namespace {

using Visit = std::function<bool(const WalkItem&)>;
using Stopping = std::function<bool()>;

// The folder name in parent, never through a link; null with errno set.
std::shared_ptr<HeldFolder> open_below(const HeldFolder& parent,
                                       const std::string& name) {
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

void keep_place(const SourceWalk& walk, const HeldFolder& folder) {
  FolderPlace place;
  if (walk.places != nullptr && place_of_folder(folder, place))
    walk.places->push_back(std::move(place));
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
  const bool made = walk.target_folders == TargetFolders::kMake &&
                    platform::make_folder_in(parent->handle, name.c_str());
  if (walk.target_folders == TargetFolders::kMake && !made && errno != EEXIST) {
    failure = program::unable("make the folder", path, errno);
    return nullptr;
  }
  const std::shared_ptr<HeldFolder> folder = open_below(*parent, name);
  if (walk.target_folders != TargetFolders::kMake) return folder;
  if (folder == nullptr) {
    failure = program::unable("make the folder", path,
                              errno == ELOOP ? ENOTDIR : errno);
    return nullptr;
  }
  folder->made = made;
  keep_place(walk, *folder);
  if (walk.sync && !platform::sync_folder(parent->handle)) {
    // Told for each folder left out, so said which.
    failure = program::unable("flush the folder", parent->path, errno) + "; " +
              program::shown(path) + " is not entered";
    return nullptr;
  }
  return folder;
}

// A folder whose names are being read, and the folders that hold it below
// SOURCE and TARGET.
struct Listed {
  std::string relative;
  SharedFolder source, target;
  platform::Listing* listing = nullptr;
};

// The folders one part of the walk is in, innermost last: it lists the
// folder on top, and a folder met there is listed before the rest of it.
using Lane = std::vector<Listed>;

// Several folders are listed at once (walk.lanes), a name from each in
// turn, so that the files handed on one after another are in different
// folders, and the jobs that take them write in different folders at once.

// Reads the next name of the lane's top folder and visits what it is; a
// folder entered becomes a lane of its own while there are fewer than
// walk.lanes, else the new top of this one. False when the lane is done.
bool walk_step(const SourceWalk& walk, std::vector<Lane>& lanes, std::size_t at,
               const Visit& visit) {
  Listed& listed = lanes[at].back();
  const SharedFolder source = listed.source;
  WalkItem item;
  // What cannot be read or made is a failure of the shard its path falls
  // to, like a file.
  auto failed = [&](const std::string& relative, const std::string& detail) {
    if (!in_shard(walk.shard, relative)) return;
    item.found = Found::kFailed;
    item.relative = relative;
    item.status = platform::FileStatus();
    item.detail = detail;
    visit(item);
  };
  const platform::ListStep step =
      platform::next_name(listed.listing, item.name);
  if (step != platform::ListStep::kName) {
    if (step == platform::ListStep::kFailed) {
      failed(listed.relative, program::unable("list", source->path, errno));
    }
    platform::close_listing(lanes[at].back().listing);
    lanes[at].pop_back();
    return !lanes[at].empty();
  }
  item.source_folder = source;
  item.target_folder = listed.target;
  item.relative =
      listed.relative.empty() ? item.name : listed.relative + "/" + item.name;
  const std::string path = source->path + "/" + item.name;
  if (!platform::status_in(source->handle, item.name.c_str(), item.status)) {
    failed(item.relative, program::unable("read", path, errno));
    return true;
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
      return true;
    }
    // TARGET reached by another name, such as a bind mount: what the run
    // writes is never read back as what it migrates.
    if (avoided(walk, *source_below)) {
      failed(item.relative,
             program::shown(path) + " is TARGET itself; not entered");
      return true;
    }
    std::string failure;
    const SharedFolder target_folder =
        target_below(walk, item.target_folder.get(), item.name, failure);
    if (!failure.empty()) {
      failed(item.relative, failure);
      return true;
    }
    item.found = Found::kFolder;
    if (!visit(item)) return true;
    Listed below{item.relative, source_below, target_folder,
                 platform::open_listing_of(source_below->handle)};
    if (below.listing == nullptr) {
      failed(below.relative,
             program::unable("list", source_below->path, errno));
      return true;
    }
    // As the lanes grow, listed may move: it is not used past here.
    if (lanes.size() < walk.lanes) {
      lanes.push_back(Lane{std::move(below)});
    } else {
      lanes[at].push_back(std::move(below));
    }
    return true;
  }
  if (in_shard(walk.shard, item.relative)) visit(item);
  return true;
}

void walk_folder(const SourceWalk& walk, const SharedFolder& source,
                 const SharedFolder& target, const Visit& visit,
                 const Stopping& stopping) {
  platform::Listing* listing = platform::open_listing_of(source->handle);
  if (listing == nullptr) {
    if (!in_shard(walk.shard, "")) return;
    WalkItem item;
    item.found = Found::kFailed;
    item.detail = program::unable("list", source->path, errno);
    visit(item);
    return;
  }
  std::vector<Lane> lanes;
  lanes.reserve(walk.lanes);
  lanes.push_back(Lane{Listed{"", source, target, listing}});
  while (!lanes.empty()) {
    for (std::size_t at = 0; at < lanes.size();) {
      if (stopping()) {
        for (Lane& lane : lanes) {
          for (Listed& listed : lane)
            platform::close_listing(listed.listing);
        }
        return;
      }
      if (walk_step(walk, lanes, at, visit)) {
        ++at;
      } else {
        lanes.erase(lanes.begin() + static_cast<std::ptrdiff_t>(at));
      }
    }
  }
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
    if (target != nullptr && walk.target_folders == TargetFolders::kMake)
      keep_place(walk, *target);
    if (target == nullptr && walk.target_folders == TargetFolders::kMake) {
      WalkItem item;
      item.found = Found::kFailed;
      item.detail = program::unable("open", walk.target, errno);
      if (in_shard(walk.shard, item.relative)) visit(item);
      return;
    }
  }
  walk_folder(walk, source, target, visit, stopping);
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

void walk_held_tree(
    const HeldFolder& top,
    const std::function<bool(const HeldFolder&, const std::string&,
                             const std::string&, const platform::FileStatus&)>&
        visit,
    const std::function<void(const std::string&, int)>& failed) {
  walk_plain(top, "", visit, failed);
}
