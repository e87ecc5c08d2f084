#include "migrate/walk.h"

#include <errno.h>

#include "migrate/names.h"
#include "migrate/open_files.h"
#include "migrate/source_file.h"
#include "platform/arguments.h"
#include "platform/host.h"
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

// Whether a request that failed did for want of descriptors, and the walk
// has waited for those of the files handed on: it is then tried once more.
bool short_of_files(const SourceWalk& walk) {
  if ((errno != EMFILE && errno != ENFILE) || !walk.wait_for_files)
    return false;
  walk.wait_for_files();
  return true;
}

std::shared_ptr<HeldFolder> open_walked(const SourceWalk& walk,
                                        const HeldFolder& parent,
                                        const std::string& name) {
  std::shared_ptr<HeldFolder> folder = open_below(parent, name);
  if (folder == nullptr && short_of_files(walk))
    folder = open_below(parent, name);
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
  const std::shared_ptr<HeldFolder> folder = open_walked(walk, *parent, name);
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
// SOURCE and TARGET. Deep in a lane it is let go of while the folders below
// it are walked, so that a tree deeper than the files the process may open
// is walked whole: its names not yet read are kept, and it is opened again
// by name from the nearest folder above it still held, as the same folder.
struct Listed {
  std::string relative;
  SharedFolder source, target;
  platform::Listing* listing = nullptr;
  bool let_go = false;
  std::vector<std::string> unread;  // once let go, in the order listed
  std::size_t next = 0;
  int list_error = 0;  // the listing failed after the names unread
  std::uint64_t device = 0, file_number = 0;  // of the source folder
  bool target_made = false;
};

Listed listed_of(const std::string& relative, const SharedFolder& source,
                 const SharedFolder& target, platform::Listing* listing) {
  Listed listed;
  listed.relative = relative;
  listed.source = source;
  listed.target = target;
  listed.listing = listing;
  return listed;
}

// The folders one part of the walk is in, innermost last: it lists the
// folder on top, and a folder met there is listed before the rest of it.
using Lane = std::vector<Listed>;

// Several folders are listed at once (walk.lanes), a name from each in
// turn, so that the files handed on one after another are in different
// folders, and the jobs that take them write in different folders at once.

// The last part of a relative path.
std::string last_name(const std::string& relative) {
  const std::size_t slash = relative.rfind('/');
  return slash == std::string::npos ? relative : relative.substr(slash + 1);
}

// Lets go of the folder's handles and, the first time, of its listing, its
// unread names kept.
void let_go(Listed& listed) {
  if (!listed.let_go) {
    platform::FileStatus status;
    if (platform::status_of_folder(listed.source->handle, status)) {
      listed.device = status.device;
      listed.file_number = status.file_number;
    }
    std::string name;
    for (;;) {
      const platform::ListStep step = platform::next_name(listed.listing, name);
      if (step == platform::ListStep::kName) {
        listed.unread.push_back(name);
        continue;
      }
      if (step == platform::ListStep::kFailed) listed.list_error = errno;
      break;
    }
    platform::close_listing(listed.listing);
    listed.listing = nullptr;
    listed.target_made = listed.target != nullptr && listed.target->made;
    listed.let_go = true;
  }
  listed.source.reset();
  listed.target.reset();
}

void close_listed(Listed& listed) {
  if (listed.listing != nullptr) platform::close_listing(listed.listing);
  listed.listing = nullptr;
}

// Opens the folder let go of at lane[at] again, by its names from the
// nearest folder above it that is held. False, with errno set, when that
// failed or it is not the folder it was.
bool hold_again(const SourceWalk& walk, Lane& lane, std::size_t at) {
  if (walk.depth == 1 && walk.wait_for_files) walk.wait_for_files();
  std::size_t held = at;
  while (lane[held].source == nullptr)
    --held;  // the lane's first folder is never let go of
  SharedFolder source = lane[held].source, target = lane[held].target;
  std::shared_ptr<HeldFolder> last_target;
  for (std::size_t i = held + 1; i <= at; ++i) {
    const std::string name = last_name(lane[i].relative);
    source = open_walked(walk, *source, name);
    if (source == nullptr) return false;
    last_target =
        target == nullptr ? nullptr : open_walked(walk, *target, name);
    target = last_target;
  }
  platform::FileStatus status;
  if (!platform::status_of_folder(source->handle, status)) return false;
  if (status.device != lane[at].device ||
      status.file_number != lane[at].file_number) {
    errno = ENOENT;
    return false;
  }
  if (last_target != nullptr) last_target->made = lane[at].target_made;
  lane[at].source = std::move(source);
  lane[at].target = std::move(target);
  return true;
}

// The next name of a folder, from its listing or, let go of, from what was
// left unread.
platform::ListStep next_of(Listed& listed, std::string& name) {
  if (!listed.let_go) return platform::next_name(listed.listing, name);
  if (listed.next < listed.unread.size()) {
    name = std::move(listed.unread[listed.next++]);
    return platform::ListStep::kName;
  }
  if (listed.list_error == 0) return platform::ListStep::kEnd;
  errno = listed.list_error;
  return platform::ListStep::kFailed;
}

// Reads the next name of the lane's top folder and visits what it is; a
// folder entered becomes a lane of its own while there are fewer than
// walk.lanes, else the new top of this one. False when the lane is done.
bool walk_step(const SourceWalk& walk, std::vector<Lane>& lanes, std::size_t at,
               const Visit& visit) {
  Listed& listed = lanes[at].back();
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
  if (listed.source == nullptr &&
      !hold_again(walk, lanes[at], lanes[at].size() - 1)) {
    failed(listed.relative,
           program::unable("open", path_below(walk.source, listed.relative),
                           errno));
    lanes[at].pop_back();
    return !lanes[at].empty();
  }
  const SharedFolder source = listed.source;
  const platform::ListStep step = next_of(listed, item.name);
  if (step != platform::ListStep::kName) {
    if (step == platform::ListStep::kFailed) {
      failed(listed.relative, program::unable("list", source->path, errno));
    }
    close_listed(lanes[at].back());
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
    // Where a lane may hold one folder alone, the files are so few that
    // the walk enters a folder only once no file handed on holds any.
    if (walk.depth == 1 && walk.wait_for_files) walk.wait_for_files();
    const SharedFolder source_below = open_walked(walk, *source, item.name);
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
    Listed below = listed_of(item.relative, source_below, target_folder,
                             platform::open_listing_of(source_below->handle));
    if (below.listing == nullptr && short_of_files(walk))
      below.listing = platform::open_listing_of(source_below->handle);
    if (below.listing == nullptr) {
      failed(below.relative,
             program::unable("list", source_below->path, errno));
      return true;
    }
    // As the lanes grow, listed may move: it is not used past here.
    if (lanes.size() < walk.lanes) {
      lanes.push_back(Lane{std::move(below)});
    } else {
      Lane& lane = lanes[at];
      // The folder that leaves the lane's held ones; its first stays.
      if (lane.size() > walk.depth) {
        Listed& above = lane[lane.size() - walk.depth];
        if (above.source != nullptr) let_go(above);
      }
      lane.push_back(std::move(below));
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
  lanes.push_back(Lane{listed_of("", source, target, listing)});
  while (!lanes.empty()) {
    for (std::size_t at = 0; at < lanes.size();) {
      if (stopping()) {
        for (Lane& lane : lanes) {
          for (Listed& listed : lane)
            close_listed(listed);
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

// Depth first, every name of a folder visited before the next, and a
// folder entered at once; deep down a folder is let go of and opened again
// by name, as a lane of the source walk does, so that a tree of any depth
// is walked in a few open files.
void walk_plain(const SharedFolder& top,
                const std::function<bool(const HeldFolder&, const std::string&,
                                         const std::string&,
                                         const platform::FileStatus&)>& visit,
                const std::function<void(const std::string&, int)>& failed) {
  SourceWalk bounds;
  bounds.depth = plan_open_files(platform::open_files_allowed(), 1).walk_depth;
  Lane lane{
      listed_of("", top, nullptr, platform::open_listing_of(top->handle))};
  if (lane.back().listing == nullptr) return failed(top->path, errno);
  std::string name;
  while (!lane.empty()) {
    Listed& listed = lane.back();
    if (listed.source == nullptr &&
        !hold_again(bounds, lane, lane.size() - 1)) {
      failed(path_below(top->path, listed.relative), errno);
      lane.pop_back();
      continue;
    }
    const SharedFolder folder = listed.source;
    const platform::ListStep step = next_of(listed, name);
    if (step != platform::ListStep::kName) {
      if (step == platform::ListStep::kFailed) failed(folder->path, errno);
      close_listed(listed);
      lane.pop_back();
      continue;
    }
    const std::string below =
        listed.relative.empty() ? name : listed.relative + "/" + name;
    platform::FileStatus status;
    if (!platform::status_in(folder->handle, name.c_str(), status)) {
      failed(folder->path + "/" + name, errno);
      continue;
    }
    if (!visit(*folder, below, name, status) ||
        status.kind != platform::FileKind::kDirectory) {
      continue;
    }
    const SharedFolder inner = open_below(*folder, name);
    if (inner == nullptr) {
      failed(folder->path + "/" + name, errno);
      continue;
    }
    Listed next = listed_of(below, inner, nullptr,
                            platform::open_listing_of(inner->handle));
    if (next.listing == nullptr) {
      failed(inner->path, errno);
      continue;
    }
    if (lane.size() > bounds.depth) {
      Listed& above = lane[lane.size() - bounds.depth];
      if (above.source != nullptr) let_go(above);
    }
    lane.push_back(std::move(next));
  }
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
  walk_plain(top, visit, failed);
}

void walk_held_tree(
    const HeldFolder& top,
    const std::function<bool(const HeldFolder&, const std::string&,
                             const std::string&, const platform::FileStatus&)>&
        visit,
    const std::function<void(const std::string&, int)>& failed) {
  // Held by the caller throughout.
  walk_plain(SharedFolder(SharedFolder(), &top), visit, failed);
}
