// TARGET/.incmigrate and every other name INCMIGRATE gives its own files:
// the lock that keeps two runs of one shard apart, the marker that says a
// run is under way, the temporary names of outputs and manifest parts, the
// sweep of what an interrupted run left, and the commit of the manifest,
// whose presence says that the run it lists ended whole.
#ifndef TOVARK_MIGRATE_STATE_FOLDER_H_
#define TOVARK_MIGRATE_STATE_FOLDER_H_

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "migrate/migrate_file.h"
#include "migrate/shard.h"
#include "platform/io.h"

constexpr const char* kStateFolder = ".incmigrate";

// Whether a name is kept for INCMIGRATE's own files: the state folder and
// every temporary begin so. No file below SOURCE with such a name is
// migrated, as its output could be taken for one of them.
bool reserved_name(const std::string& name);
// Whether any part of a path ('/' between its folders) is such a name, as
// an archive's member may have; and what the line of such a file says.
bool reserved_in_path(const std::string& path);
constexpr const char* kReservedSkip =
    "the name is kept for INCMIGRATE's own files, not migrated";

// The start of the names of every temporary a run of this shard makes:
// ".incmigrate-K-of-N.", which a later run of that shard sweeps.
std::string shard_temporary_start(const Shard& shard);
// Whether name is a temporary of the shard whose names start so, or of any
// run at all (start empty).
bool temporary_name(const std::string& name, const std::string& start);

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

// The names in the state folder, and temporaries anywhere below TARGET,
// that earlier runs left: running markers of interrupted runs, of any count
// of shards, and temporaries of any run. For --verify.
std::vector<std::string> leftovers(const std::string& target);

#endif  // TOVARK_MIGRATE_STATE_FOLDER_H_
