/*
 * Loads the manifest parts of a TARGET into one map keyed by path, for the checks to look up. The
 * names in the state folder are listed first, only to learn the one count of shards they agree on.
 * Each index below that count is then read by its expected name and parsed line by line, one JSON
 * object to a line. A part that can't be read is noted in present and missing and the rest go on,
 * while a malformed line ends the process. share_missing relies on present, so read_parts must
 * have run before it.
 */
#include "migrate/verify_parts.h"

#include <errno.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "migrate/manifest.h"
#include "migrate/migrate_entry.h"
#include "migrate/names.h"
#include "migrate/output.h"
#include "migrate/shard.h"
#include "migrate/state_folder.h"
#include "platform/transfer.h"
#include "platform/tree.h"
#include "program/program.h"

namespace {

using program::shown;

[[noreturn]] void refuse(const std::string& message) {
  program::refuse("INCMIGRATE", message);
}

// Reads a whole file of the state folder; false when it cannot be read.
bool read_whole(const std::string& path, std::string& text) {
  const platform::FileHandle file =
      platform::open_regular_for_reading(path.c_str());
  if (file == platform::kNoFile) return false;
  text.clear();
  bool read = true;
  char buffer[64 * 1024];
  for (;;) {
    const long count = platform::safe_read(file, buffer, sizeof buffer);
    // Zero is the end of the file and a negative count a failure, so an empty file reads well and
    // leaves text empty.
    if (count <= 0) {
      read = count == 0;
      break;
    }
    text.append(buffer, static_cast<std::size_t>(count));
  }
  platform::close_file(file);
  return read;
}

// The count of shards of the parts in the state folder; refuses a TARGET
// with none, or with parts of runs in different counts.
std::uint32_t shard_count(const std::string& target, const std::string& state) {
  platform::Listing* listing = platform::open_listing(state.c_str());
  if (listing == nullptr) {
    refuse("TARGET " + shown(target) + " holds no manifest of INCMIGRATE: " +
           program::unable("list", state, errno));
  }
  std::vector<Shard> parts;
  std::string name;
  platform::ListStep step;
  while ((step = platform::next_name(listing, name)) ==
         platform::ListStep::kName) {
    Shard part;
    if (manifest_part_of(name, part)) parts.push_back(part);
  }
  // Kept before close_listing, which may change errno.
  const int error = errno;
  platform::close_listing(listing);
  // Parts of another count may be among the names not read.
  if (step == platform::ListStep::kFailed) {
    refuse(program::unable("list", state, error));
  }
  if (parts.empty()) {
    refuse("TARGET " + shown(target) +
           " holds no manifest: no run on it has finished");
  }
  // One part is enough to fix the count: with only part 2 of 4 there, this returns 4, and
  // read_parts then reports 0, 1 and 3 as missing.
  const std::uint32_t count = parts.front().count;
  for (const Shard& part : parts) {
    if (part.count != count) {
      refuse("TARGET " + shown(target) + " holds manifests of runs in " +
             std::to_string(count) + " and in " + std::to_string(part.count) +
             " shards");
    }
  }
  return count;
}

}  // namespace

void read_parts(const std::string& target, Parts& parts) {
  const std::string state = path_below(target, kStateFolder);
  const std::uint32_t count = shard_count(target, state);
  parts.count = count;
  parts.present.assign(count, true);
  for (std::uint32_t index = 0; index < count; ++index) {
    const Shard shard{index, count};
    const std::string path = path_below(state, manifest_name(shard));
    std::string text;
    if (!read_whole(path, text)) {
      std::fprintf(stderr, "INCMIGRATE: shard %u/%u has not finished: no %s\n",
                   index, count, shown(path).c_str());
      ++parts.missing;
      parts.present[index] = false;
      continue;
    }
    std::size_t at = 0;
    // Only text ended by a newline is parsed; an empty line is no object and is refused.
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos;
         at = end + 1) {
      // With exceptions off, bad JSON gives a discarded value, which fails is_object below.
      const nlohmann::json object = nlohmann::json::parse(
          text.begin() + static_cast<long>(at),
          text.begin() + static_cast<long>(end), nullptr, false);
      std::string file;
      if (!object.is_object() || !recorded_path(object, file) ||
          !object.contains("action") || !object["action"].is_string()) {
        refuse("Unable to read " + shown(path) + ": not a manifest");
      }
      Recorded entry;
      entry.part = index;
      entry.action = object["action"];
      const auto sum = object.find("sha256");
      // Left empty when the line gives no hash; check_target takes an empty sha256 as not an
      // output.
      if (sum != object.end() && sum->is_string()) entry.sha256 = *sum;
      // emplace keeps the entry already there, so the part of the lower index stands.
      if (!parts.recorded.emplace(file, entry).second) {
        std::printf("in two manifest parts: %s\n", shown(file).c_str());
        ++parts.twice;
      }
    }
  }
}

// The share is used as an index unchecked, so it must be below parts.count, the size of present.
bool share_missing(const Parts& parts, const std::string& relative) {
  return !parts.present[share_of(relative, parts.count)];
}
