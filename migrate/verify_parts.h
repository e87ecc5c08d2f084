// The manifest parts --verify checks: those of one count of shards in
// TARGET's state folder, read whole into one map of what they say of each
// path.
#ifndef TOVARK_MIGRATE_VERIFY_PARTS_H_
#define TOVARK_MIGRATE_VERIFY_PARTS_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// What the manifest parts say of one file.
struct Recorded {
  std::uint32_t part = 0;
  std::string action, sha256;
  bool seen = false;  // met by the check
};

struct Parts {
  std::uint32_t count = 0;  // of shards
  // By path, in order: the lines below an archive's path follow it.
  std::map<std::string, Recorded> recorded;
  std::vector<bool> present;  // by shard
  std::uint64_t missing = 0;  // parts not there
  std::uint64_t twice = 0;    // paths in two parts
};

// Reads every part of the count of shards TARGET's parts are in. A part
// that is missing is named on standard error, a path in two parts on
// standard output. Refuses (and ends the process) a TARGET with no part,
// with parts of two counts, or with a part that is no manifest.
void read_parts(const std::string& target, Parts& parts);

// Whether the part of the share of path (a relative path as the manifest
// names it) is missing: its files were named once for all with the part.
bool share_missing(const Parts& parts, const std::string& relative);

#endif  // TOVARK_MIGRATE_VERIFY_PARTS_H_
