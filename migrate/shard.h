// Which share of a migration a file falls to, so that runs on several hosts
// can split one tree between them without talking to each other.
#ifndef TOVARK_MIGRATE_SHARD_H_
#define TOVARK_MIGRATE_SHARD_H_

#include <cstdint>
#include <string>

// The most shards a migration can be split in: N has at most 9 digits.
constexpr std::uint32_t kMostShards = 999999999;

struct Shard {
  std::uint32_t index = 0;  // K of K/N, from 0
  std::uint32_t count = 1;  // N
};

// Reads "K/N" with 0 <= K < N <= kMostShards; false when text is not that.
bool parse_shard(const char* text, Shard& shard);

// The 32-bit FNV-1a hash of the path's bytes, the same on every machine.
std::uint32_t path_hash(const std::string& relative_path);

// The share of the file at relative_path (folders split by '/'): its hash
// modulo count.
std::uint32_t share_of(const std::string& relative_path, std::uint32_t count);

// "K-of-N", how the shard names its own files.
std::string shard_tag(const Shard& shard);

#endif  // TOVARK_MIGRATE_SHARD_H_
