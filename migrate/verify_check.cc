#include "migrate/verify_check.h"

#include <cstdio>
#include <vector>

#include "archive/members.h"
#include "migrate/migrate_entry.h"
#include "migrate/names.h"
#include "migrate/open_files.h"
#include "migrate/output.h"
#include "migrate/walk.h"
#include "platform/arguments.h"
#include "platform/host.h"
#include "program/program.h"

namespace {

using program::shown;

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

void check_source(const std::string& source, const std::string& target,
                  Parts& parts, VerifyCounts& counts) {
  auto& recorded = parts.recorded;
  const std::uint32_t count = parts.count;
  Worker worker;
  start_worker(worker, MigrateSettings(), 0);
  FileOutcome outcome;
  SourceWalk walk;
  walk.source = source;
  walk.target = target;
  walk.target_folders = TargetFolders::kOpen;
  // Its one job reads each output as the walk finds it, in as few open
  // files as a run of one job.
  const OpenFilesPlan plan = plan_open_files(platform::open_files_allowed(), 1);
  walk.lanes = plan.walk_lanes;
  walk.depth = plan.walk_depth;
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
    ++counts.checked;
    if (entry.action == "skipped") {
      ++counts.skipped;
    } else if (entry.sha256.empty()) {
      std::printf("failed in shard %u/%u: %s\n", entry.part, count,
                  source_path.c_str());
      ++counts.failed;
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
        ++counts.differing;
      } else if (outcome.sha256 != entry.sha256) {
        std::printf("differs from its manifest: %s\n", shown(output).c_str());
        ++counts.differing;
      } else {
        ++counts.matching;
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
  const auto is_below = [&](std::map<std::string, Recorded>::iterator at,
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
      ++counts.unread;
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
            !share_missing(parts, item.relative)) {
          std::printf("in no manifest part: %s\n", member_path.c_str());
          ++counts.unaccounted;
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
      ++counts.unread;
      return false;
    }
    const auto found = recorded.find(item.relative);
    if (item.found == Found::kFolder) {
      // A folder is in a manifest only when the run could not read it.
      if (found != recorded.end()) {
        found->second.seen = true;
        ++counts.checked;
        std::printf("failed in shard %u/%u: %s\n", found->second.part, count,
                    source_path.c_str());
        ++counts.failed;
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
      if (!share_missing(parts, item.relative)) {
        std::printf("in no manifest part: %s\n", source_path.c_str());
        ++counts.unaccounted;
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
    ++counts.checked;
    std::printf("failed in shard %u/%u: %s\n", root->second.part, count,
                shown(source).c_str());
    ++counts.failed;
  }
  walk_source(walk, visit, [] { return false; });
  for (const auto& [file, entry] : recorded) {
    if (entry.seen) continue;
    std::printf("in shard %u/%u's manifest, no longer below SOURCE: %s\n",
                entry.part, count, shown(file).c_str());
    ++counts.gone;
  }
}
