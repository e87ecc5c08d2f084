/*
 * Reads a shard from text and gives a path its share from the path's bytes and the count alone,
 * with no shared state. Runs must agree on the count for their shares to fit together.
 */
#include "migrate/shard.h"

namespace {

// Digits only, no sign or blank, at most 9 of them.
bool parse_count(const char* begin, const char* end, std::uint32_t& value) {
  // Nine digits reach 999999999 at most, so value cannot overflow 32 bits.
  if (begin == end || end - begin > 9) return false;
  value = 0;
  for (const char* c = begin; c != end; ++c) {
    if (*c < '0' || *c > '9') return false;
    value = value * 10 + static_cast<std::uint32_t>(*c - '0');
  }
  return true;
}

}  // namespace

bool parse_shard(const char* text, Shard& shard) {
  const char* slash = text;
  while (*slash != '\0' && *slash != '/')
    ++slash;
  if (*slash != '/') return false;
  const char* end = slash + 1;
  while (*end != '\0')
    ++end;
  Shard read;
  // The last test refuses a count of 0 too, by which share_of could not divide: for 0/0, 0 >= 0
  // holds.
  if (!parse_count(text, slash, read.index) ||
      !parse_count(slash + 1, end, read.count) || read.index >= read.count) {
    return false;
  }
  shard = read;
  return true;
}

std::uint32_t path_hash(const std::string& relative_path) {
  std::uint32_t hash = 2166136261u;
  for (const char byte : relative_path) {
    hash ^= static_cast<unsigned char>(byte);
    hash *= 16777619u;
  }
  return hash;
}

std::uint32_t share_of(const std::string& relative_path, std::uint32_t count) {
  return path_hash(relative_path) % count;
}

std::string shard_tag(const Shard& shard) {
  return std::to_string(shard.index) + "-of-" + std::to_string(shard.count);
}
