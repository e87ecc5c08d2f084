#include "migrate/verify.h"

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "archive/members.h"
#include "migrate/manifest.h"
#include "migrate/migrate_file.h"
#include "migrate/state_folder.h"
#include "migrate/tally.h"
#include "migrate/walk.h"
#include "platform/arguments.h"
#include "platform/transfer.h"
#include "program/program.h"

namespace {

using program::shown;

[[noreturn]] void refuse(const std::string& message) {
  program::refuse("INCMIGRATE", message);
}

// What the manifest parts say of one file.
struct Recorded {
  std::uint32_t part = 0;
  std::string action, sha256;
  bool seen = false;
};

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
  while (platform::next_name(listing, name) == platform::ListStep::kName) {
    Shard part;
    if (manifest_part_of(name, part)) parts.push_back(part);
  }
  platform::close_listing(listing);
  if (parts.empty()) {
    refuse("TARGET " + shown(target) +
           " holds no manifest: no run on it has finished");
  }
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

// The folder below top that holds the output at relative, each folder
// opened by its one name and never through a link; null when there is none.
SharedFolder output_folder(const SharedFolder& top,
                           const std::string& relative) {
  SharedFolder folder = top;
  std::size_t at = 0;
  for (std::size_t slash; folder != nullptr &&
                          (slash = relative.find('/', at)) != std::string::npos;
       at = slash + 1) {
    auto below = std::make_shared<HeldFolder>();
    const std::string name = relative.substr(at, slash - at);
    below->handle = platform::open_folder_in(folder->handle, name.c_str());
    below->path = folder->path + "/" + name;
    folder = below->handle == platform::kNoFolder ? nullptr : below;
  }
  return folder;
}

}  // namespace

int verify_migration(const std::string& source, const std::string& target) {
  int status = program::kAllWell;
  const std::string state = path_below(target, kStateFolder);
  const std::uint32_t count = shard_count(target, state);
  // By path, in order: the lines below an archive's path follow it.
  std::map<std::string, Recorded> recorded;
  std::uint64_t missing_parts = 0;
  std::vector<bool> part_present(count, true);
  for (std::uint32_t index = 0; index < count; ++index) {
    const Shard shard{index, count};
    const std::string path = path_below(state, manifest_name(shard));
    std::string text;
    if (!read_whole(path, text)) {
      std::fprintf(stderr, "INCMIGRATE: shard %u/%u has not finished: no %s\n",
                   index, count, shown(path).c_str());
      ++missing_parts;
      part_present[index] = false;
      continue;
    }
    std::size_t at = 0;
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos;
         at = end + 1) {
      const nlohmann::json object = nlohmann::json::parse(
          text.begin() + static_cast<long>(at),
          text.begin() + static_cast<long>(end), nullptr, false);
      std::string file;
      if (!object.is_object() || !recorded_path(object, file) ||
          !object["action"].is_string()) {
        refuse("Unable to read " + shown(path) + ": not a manifest");
      }
      Recorded entry;
      entry.part = index;
      entry.action = object["action"];
      if (object["sha256"].is_string()) entry.sha256 = object["sha256"];
      if (!recorded.emplace(file, entry).second) {
        std::printf("in two manifest parts: %s\n", shown(file).c_str());
        status = program::kTrouble;
      }
    }
  }

  std::uint64_t checked = 0, matching = 0, skipped = 0, failed = 0,
                unaccounted = 0, differing = 0, unread = 0;
  Worker worker;
  start_worker(worker, MigrateSettings(), 0);
  FileOutcome outcome;
  SourceWalk walk;
  walk.source = source;
  walk.target = target;
  walk.target_folders = TargetFolders::kOpen;
  platform::FileStatus target_status;
  if (platform::status_of_path((target + "/.").c_str(), target_status)) {
    walk.avoid.emplace_back(target_status.device, target_status.file_number);
  }
  // What the manifest says of one file or member, checked against its
  // output in folder.
  auto check = [&](Recorded& entry, const std::string& relative,
                   const std::string& source_path, const HeldFolder* folder,
                   const std::string& name) {
    // Members of one name in an archive have one line.
    if (entry.seen) return;
    entry.seen = true;
    ++checked;
    if (entry.action == "skipped") {
      ++skipped;
    } else if (entry.sha256.empty()) {
      std::printf("failed in shard %u/%u: %s\n", entry.part, count,
                  source_path.c_str());
      ++failed;
    } else {
      const std::string output = path_below(target, relative);
      if (folder == nullptr) {
        outcome.action = Action::kFailed;
      } else {
        read_back_output(worker, *folder, name, outcome);
      }
      if (outcome.action == Action::kFailed) {
        std::printf("missing or unreadable output: %s\n",
                    shown(output).c_str());
        ++differing;
      } else if (outcome.sha256 != entry.sha256) {
        std::printf("differs from its manifest: %s\n", shown(output).c_str());
        ++differing;
      } else {
        ++matching;
      }
    }
  };
  // An archive is in no manifest itself: its members are, below the
  // folder of its name (TARGET itself for an archive given as SOURCE).
  const SharedFolder target_top = open_top_folder(target);
  // The lines at or below a path, and whether there are any.
  const auto below = [&](const std::string& path) {
    return recorded.lower_bound(path + "/");
  };
  const auto is_below = [&](decltype(recorded)::iterator at,
                            const std::string& path) {
    return at != recorded.end() &&
           at->first.compare(0, path.size() + 1, path + "/") == 0;
  };
  const auto known = [&](const std::string& path) {
    return recorded.count(path) != 0 || is_below(below(path), path);
  };
  // An archive's own line is its failure, when the run could not read it
  // whole; its members' lines are checked as they come.
  auto check_members = [&](const WalkItem& item, const std::string& source_path,
                           Recorded* own) {
    std::vector<std::pair<std::string, bool>> members;
    std::string failure;
    if (!list_members(item.source_folder->handle, item.name, item.relative,
                      source_path, known, members, failure) &&
        failure.empty()) {
      return false;
    }
    if (own != nullptr) {
      check(*own, item.relative, source_path, nullptr, item.name);
    } else if (!failure.empty()) {
      std::printf("unreadable below SOURCE: %s\n", failure.c_str());
      ++unread;
    }
    for (const auto& member : members) {
      const std::string member_path = shown(path_below(source, member.first));
      const auto found = recorded.find(member.first);
      // An archive among the members: its own members' lines stand for
      // it, and the damage of one is its line.
      for (auto at = below(member.first); is_below(at, member.first); ++at) {
        const std::string& file = at->first;
        const SharedFolder folder = output_folder(target_top, file);
        check(at->second, file, shown(path_below(source, file)), folder.get(),
              file.substr(file.rfind('/') + 1));
      }
      if (found == recorded.end()) {
        if (!is_below(below(member.first), member.first) &&
            part_present[share_of(item.relative, count)]) {
          std::printf("in no manifest part: %s\n", member_path.c_str());
          ++unaccounted;
        }
        continue;
      }
      const SharedFolder folder = output_folder(target_top, member.first);
      const std::size_t slash = member.first.rfind('/');
      check(found->second, member.first, member_path, folder.get(),
            slash == std::string::npos ? member.first
                                       : member.first.substr(slash + 1));
    }
    return true;
  };
  auto visit = [&](const WalkItem& item) {
    const std::string source_path = shown(path_below(source, item.relative));
    if (item.found == Found::kFailed) {
      std::printf("unreadable below SOURCE: %s\n", item.detail.c_str());
      ++unread;
      return false;
    }
    const auto found = recorded.find(item.relative);
    if (item.found == Found::kFolder) {
      // A folder is in a manifest only when the run could not read it.
      if (found != recorded.end()) {
        found->second.seen = true;
        ++checked;
        std::printf("failed in shard %u/%u: %s\n", found->second.part, count,
                    source_path.c_str());
        ++failed;
      }
      return true;
    }
    if ((found == recorded.end() || found->second.action == "failed") &&
        check_members(item, source_path,
                      found == recorded.end() ? nullptr : &found->second)) {
      return false;
    }
    if (found == recorded.end()) {
      // A part that is missing was named already for all of its share.
      if (part_present[share_of(item.relative, count)]) {
        std::printf("in no manifest part: %s\n", source_path.c_str());
        ++unaccounted;
      }
      return false;
    }
    check(found->second, item.relative, source_path, item.target_folder.get(),
          item.name);
    return false;
  };
  // SOURCE itself is in a manifest only when the run could not list it.
  const auto root = recorded.find("");
  if (root != recorded.end()) {
    root->second.seen = true;
    ++checked;
    std::printf("failed in shard %u/%u: %s\n", root->second.part, count,
                shown(source).c_str());
    ++failed;
  }
  walk_source(walk, visit, [] { return false; });
  std::uint64_t gone = 0;
  for (const auto& [file, entry] : recorded) {
    if (entry.seen) continue;
    std::printf("in shard %u/%u's manifest, no longer below SOURCE: %s\n",
                entry.part, count, shown(file).c_str());
    ++gone;
  }
  // What interrupted runs left: a later run of their shard sweeps it, and
  // until then it says that a run did not end.
  const std::vector<std::string> left = leftovers(target);
  for (const std::string& path : left) {
    std::printf("left by an interrupted run: %s\n", shown(path).c_str());
  }
  if (missing_parts + failed + unaccounted + differing + gone + unread +
          left.size() >
      0) {
    status = program::kTrouble;
  } else if (skipped > 0) {
    status = program::outranking(status, program::kSomeLeft);
  }
  if (!program::standard_output_written("INCMIGRATE")) {
    status = program::kTrouble;
  }
  std::fprintf(
      stderr,
      "INCMIGRATE: checked %llu files in %u manifest parts: %llu outputs "
      "match, %llu skipped, %llu failed, %llu differ or are missing, %llu in "
      "no part, %llu no longer below SOURCE, %llu parts missing",
      static_cast<unsigned long long>(checked),
      count - static_cast<std::uint32_t>(missing_parts),
      static_cast<unsigned long long>(matching),
      static_cast<unsigned long long>(skipped),
      static_cast<unsigned long long>(failed),
      static_cast<unsigned long long>(differing),
      static_cast<unsigned long long>(unaccounted),
      static_cast<unsigned long long>(gone),
      static_cast<unsigned long long>(missing_parts));
  if (unread > 0) {
    std::fprintf(stderr, ", %llu unreadable",
                 static_cast<unsigned long long>(unread));
  }
  if (!left.empty()) {
    std::fprintf(stderr, ", %llu left by interrupted runs",
                 static_cast<unsigned long long>(left.size()));
  }
  std::fputs("\n", stderr);
  const std::string reason =
      verify_status_reason("INCMIGRATE", status, skipped);
  if (!reason.empty()) std::fprintf(stderr, "%s\n", reason.c_str());
  return status;
}
