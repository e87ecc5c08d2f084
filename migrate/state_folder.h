// TARGET/.incmigrate, the folder of INCMIGRATE's own files (their names
// are migrate/names.h's): the lock that keeps two runs of one shard apart,
// the marker that says a run is under way, the sweep of what an
// interrupted run left, and the commit of the manifest, whose presence says
// that the run it lists ended whole.
#ifndef TOVARK_MIGRATE_STATE_FOLDER_H_
#define TOVARK_MIGRATE_STATE_FOLDER_H_

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "migrate/folders.h"
#include "migrate/names.h"
#include "migrate/shard.h"
#include "platform/io.h"

// A manifest part of this run under a temporary name, written in large
// pieces.
struct PartWriter {
  std::string temporary, final_name;       // in the state folder
  std::string temporary_path, final_path;  // as messages name them
  platform::FileHandle file = platform::kNoFile;
  std::string pending;  // lines not yet written
};

struct StateFolder {
  SharedFolder folder;  // TARGET/.incmigrate, opened never through a link
  std::string running_name;
  platform::FileHandle lock = platform::kNoFile;
  PartWriter manifest, sums;
  // The names of the records of archives it held as the run began, and
  // the sizes and times of the archives they are of, read once from their
  // first bytes (migrate/archive_memo.h); not whole when one could not be.
  std::set<std::string> archive_records;
  std::once_flag archive_keys_read;
  std::set<std::tuple<std::uint64_t, std::int64_t, std::int32_t>> archive_keys;
  bool archive_keys_whole = true;
};

// Makes TARGET and the state folder, takes the shard's lock, sweeps the
// temporaries an interrupted run of the shard left (or sets the running
// marker), removes the manifest parts that no longer hold and opens this
// run's. When sync is set every folder made, and TARGET itself, is flushed
// in its parent. Refuses the run (and ends the process) when any of it
// fails; a sweep that cannot remove a temporary only says so, through the
// failures it returns.
void take_state_folder(StateFolder& state, const std::string& target,
                       const Shard& shard, const std::string& temporary_start,
                       bool sync, std::vector<std::string>& failures);

// Adds a line to a part; false when a write failed (errno set).
bool write_part(PartWriter& part, const std::string& line);
// Writes what the part holds; false when that failed (errno set).
bool flush_part(PartWriter& part);

// Puts the sums list and then the manifest under their final names, each
// flushed before its rename when sync is set, and the state folder after.
// False, with a message in failure, when that failed.
bool commit_manifest(StateFolder& state, bool sync, std::string& failure);
// Removes this run's parts, placed or not: the run did not end whole.
void drop_manifest(StateFolder& state);
// Removes the running marker, as every temporary of the run is gone, and
// lets go of the lock.
void release_state_folder(StateFolder& state);

// Whether relative, below TARGET, is in the state folder, at any depth.
bool in_state_folder(const std::string& relative);

// Whether the name at relative below TARGET is one that an earlier run
// left: a running marker of an interrupted run in the state folder, of any
// count of shards, or a temporary of any run anywhere. For --verify.
bool left_by_a_run(const std::string& relative, const std::string& name);

#endif  // TOVARK_MIGRATE_STATE_FOLDER_H_
