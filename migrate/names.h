// Every name INCMIGRATE gives below TARGET other than its outputs': the
// state folder and the files it holds, and the temporaries anywhere below.
// They are spelled here alone, so that what one run makes a later run
// finds: its sweep, its lock and --verify read them by these rules.
#ifndef TOVARK_MIGRATE_NAMES_H_
#define TOVARK_MIGRATE_NAMES_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "migrate/shard.h"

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

// The start of every temporary name of this run (host_and_process: the
// host and process it runs in), of one of its workers (by number), and of
// a helper of that worker's (by number); and the number'th temporary of
// one of them, whose names start so.
std::string run_temporary_start(const Shard& shard,
                                const std::string& host_and_process);
std::string worker_temporary_start(const std::string& run_start,
                                   unsigned worker);
std::string helper_temporary_start(const std::string& worker_start,
                                   std::size_t helper);
std::string numbered_temporary(const std::string& start, std::uint64_t number);
// The temporary a run writes a file of the state folder under, before its
// rename: part is "manifest", "sums" or "rules".
std::string part_temporary(const std::string& run_start, const char* part);

// In the state folder: the lock that keeps two runs of a shard apart, the
// marker that says a run of it is under way, and the start of the files
// that ask how the file system of TARGET takes names.
std::string lock_name(const Shard& shard);
std::string running_name(const Shard& shard);
bool running_marker(const std::string& name);  // of any count of shards
std::string probe_start(const Shard& shard);

// The names of a shard's manifest part and sha256sum list in the state
// folder: manifest.jsonl and manifest-sha256.txt for a run of one shard,
// manifest-K-of-N.jsonl and manifest-sha256-K-of-N.txt for share K of N.
std::string manifest_name(const Shard& shard);
std::string sums_name(const Shard& shard);

// Which shard a file of the state folder is the manifest part of; false
// when it is none.
bool manifest_part_of(const std::string& name, Shard& shard);

// The record of the layout rules of a shard's runs, and whether a name of
// the state folder is such a record, of any shard.
std::string rules_record_name(const Shard& shard);
bool rules_record(const std::string& name);

// The record of an unchanged archive, by the SHA-256 (in hexadecimal) of
// its path below SOURCE, and whether a name of the state folder is one.
std::string archive_record_name(const std::string& path_sha256);
bool archive_record(const std::string& name);

// The path of the file at relative below folder.
std::string path_below(const std::string& folder, const std::string& relative);

#endif  // TOVARK_MIGRATE_NAMES_H_
