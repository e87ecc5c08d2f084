// The walk of a folder tree, and the one rule of which files below SOURCE
// belong to a migration and to which shard: what the run migrates, its
// status line counts and --verify checks, all from here. Every folder is
// opened by its one name in its parent, never through a symbolic link, and
// held open while anything in it is at work, so that no folder swapped for
// a link while the run goes on leads a read or a write out of the trees.
#ifndef TOVARK_MIGRATE_WALK_H_
#define TOVARK_MIGRATE_WALK_H_

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "migrate/folders.h"
#include "migrate/shard.h"
#include "platform/tree.h"

// What the walk found at one name.
enum class Found {
  kFile,      // anything but a folder: a file of the migration
  kFolder,    // a folder, entered when the visit says so
  kReserved,  // a name kept for INCMIGRATE's own files, not migrated
  kFailed,    // a folder that could not be listed, opened or made below
              // TARGET, or a name whose status could not be had
};

struct WalkItem {
  Found found = Found::kFile;
  std::string relative;  // below the walk's root, '/' between folders
  std::string name;      // the last part of relative
  platform::FileStatus status;
  std::string detail;  // for kFailed, what failed, with the system's words
  // The folders that hold the name below SOURCE and below TARGET; the
  // latter is null when the walk holds no TARGET folders or it is missing.
  SharedFolder source_folder, target_folder;
};

// What the walk does with the folders below TARGET that match SOURCE's.
enum class TargetFolders {
  kNone,  // nothing
  kOpen,  // opens those there are, for outputs to be read
  kMake,  // makes those there are not, for outputs to be written
};

struct SourceWalk {
  std::string source;
  Shard shard;
  std::string target;
  TargetFolders target_folders = TargetFolders::kNone;
  // With kMake: each target folder, made or found, is flushed in its
  // parent, so that its name holds whoever made it.
  bool sync = false;
  // Folders never entered whatever name reaches them: TARGET and its state
  // folder, where the run writes, by their device and file number.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> avoid;
  // How many folders are listed at once, each holding the folders above it
  // open: fewer where few files may be open.
  std::size_t lanes = 16;
  // How many folders of a lane are held open, each with its listing and
  // target folder, besides its first: those above are let go of and
  // opened again by name.
  std::size_t depth = 8;
  // Where a folder cannot be opened for want of descriptors: waits until
  // the files handed on, which hold their folders open, are done, for it to
  // be tried once more. None when null.
  std::function<void()> wait_for_files;
  // Where each folder of TARGET opened was, to tell at the end whether any
  // moved away meanwhile; none kept when null.
  std::vector<FolderPlace>* places = nullptr;
};

// Calls visit for everything below SOURCE whose share falls to the shard,
// folders before what they hold; each folder's names in the order the
// system lists them, those of several folders in turn. A folder, whatever
// its share, is offered to visit, and entered when visit returns true.
// Stops early when stopping() says so.
void walk_source(const SourceWalk& walk,
                 const std::function<bool(const WalkItem&)>& visit,
                 const std::function<bool()>& stopping);

// The plain walk of every name below root, for the run's own files:
// visit(folder, relative, name, status) with the folder that holds the
// name; folders are entered when it returns true. Failures are passed to
// failed(path, errno).
void walk_tree(
    const std::string& root,
    const std::function<bool(
        const HeldFolder& folder, const std::string& relative,
        const std::string& name, const platform::FileStatus& status)>& visit,
    const std::function<void(const std::string& path, int error)>& failed);
// The same below a folder held already, relative to it.
void walk_held_tree(
    const HeldFolder& top,
    const std::function<bool(
        const HeldFolder& folder, const std::string& relative,
        const std::string& name, const platform::FileStatus& status)>& visit,
    const std::function<void(const std::string& path, int error)>& failed);

// Whether the file at relative falls to the shard.
bool in_shard(const Shard& shard, const std::string& relative);

#endif  // TOVARK_MIGRATE_WALK_H_
