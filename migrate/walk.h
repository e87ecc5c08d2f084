// The walk of a folder tree, and the one rule of which files below SOURCE
// belong to a migration and to which shard: what the run migrates, its
// status line counts and --verify checks, all from here.
#ifndef TOVARK_MIGRATE_WALK_H_
#define TOVARK_MIGRATE_WALK_H_

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "migrate/shard.h"
#include "platform/tree.h"

// What the walk found at one name.
enum class Found {
  kFile,      // anything but a folder: a file of the migration
  kFolder,    // a folder, entered when the visit says so
  kReserved,  // a name kept for INCMIGRATE's own files, not migrated
  kUnread,    // could not be listed or asked for its status: a failure
};

struct WalkItem {
  Found found = Found::kFile;
  std::string relative;  // below the walk's root, '/' between folders
  platform::FileStatus status;
  std::string detail;  // for kUnread, what failed, with the system's words
};

struct SourceWalk {
  std::string root;  // SOURCE
  Shard shard;
  // Folders never entered whatever name reaches them: TARGET and its state
  // folder, where the run writes, by their device and file number.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> avoid;
};

// Calls visit for everything below the root whose share falls to the
// shard, folders before what they hold, in the order the system lists
// them. A folder, whatever its share, is offered to visit, and entered
// when visit returns true; a folder with the identity to avoid is an
// kUnread item of its own. Stops early when stopping() says so.
void walk_source(const SourceWalk& walk,
                 const std::function<bool(const WalkItem&)>& visit,
                 const std::function<bool()>& stopping);

// The plain walk of a tree below root: visit(relative, name, status) for
// every name, folders entered when it returns true. Failures to list are
// passed to failed(path, errno).
void walk_tree(
    const std::string& root,
    const std::function<bool(const std::string& relative,
                             const std::string& name,
                             const platform::FileStatus& status)>& visit,
    const std::function<void(const std::string& path, int error)>& failed);

// Makes the folder below target for the folder at relative below SOURCE,
// or finds it made; when sync is set, flushes its parent so that its name
// holds, whoever made it. False, with what failed in failure, when that
// fails.
bool make_target_folder(const std::string& target, const std::string& relative,
                        bool sync, std::string& failure);

// Whether the file at relative falls to the shard.
bool in_shard(const Shard& shard, const std::string& relative);

#endif  // TOVARK_MIGRATE_WALK_H_
