/*
 * Counts the files kept below the folder of an archive that was not opened, gathers such counts
 * over the run, and words them as one line. files_of_shut_archive does the slow walk and touches
 * no shared state; its count then goes to add_shut_archive under the lock, and shut_archives_line
 * reads what was gathered.
 */
#include "migrate/shut_archives.h"

#include <algorithm>
#include <memory>

#include "archive/left_shut.h"
#include "migrate/state_folder.h"
#include "migrate/walk.h"
#include "program/program.h"

namespace {

// How many archives the line names; the others are only counted.
constexpr std::size_t kNamed = 3;

std::string counted(std::uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() &&
         text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

// Each check that fails gives 0, which add_shut_archive ignores, so a caller need not tell the
// cases apart.
std::uint64_t files_of_shut_archive(const MigrateSettings& settings,
                                    const FileJob& job,
                                    const FileOutcome& outcome) {
  // An archive left shut is known by its skipped line, which says so.
  if (!settings.archives_shut || outcome.action != Action::kSkipped ||
      job.relative.empty() || job.target_folder == nullptr ||
      (!ends_with(outcome.detail, kLeftShut) &&
       !ends_with(outcome.detail, kImageLeftShut + 2))) {
    return 0;
  }
  platform::FileStatus status;
  if (!platform::status_in(job.target_folder->handle, job.name.c_str(),
                           status) ||
      status.kind != platform::FileKind::kDirectory) {
    return 0;
  }
  auto folder = std::make_shared<HeldFolder>();
  folder->handle =
      platform::open_folder_in(job.target_folder->handle, job.name.c_str());
  folder->path = job.target_folder->path + "/" + job.name;
  if (folder->handle == platform::kNoFolder) return 0;
  std::uint64_t files = 0;
  walk_held_tree(
      *folder,
      [&files](const HeldFolder&, const std::string&, const std::string& name,
               const platform::FileStatus& found) {
        if (found.kind == platform::FileKind::kRegular &&
            !temporary_name(name, "")) {
          ++files;
        }
        // True sends the walk into a folder, so files in nested folders are counted too.
        return found.kind == platform::FileKind::kDirectory;
      },
      [](const std::string&, int) {});
  return files;
}

void add_shut_archive(ShutArchives& shut, const std::string& relative,
                      std::uint64_t files) {
  if (files == 0) return;
  ++shut.archives;
  shut.files += files;
  // Kept sorted, with the greatest path dropped past three: with a, c and d held, b goes in after
  // a, and d falls out. A dropped path is never needed again, as later paths can only push the
  // held ones down.
  shut.first.insert(
      std::upper_bound(shut.first.begin(), shut.first.end(), relative),
      relative);
  if (shut.first.size() > kNamed) shut.first.pop_back();
}

std::string shut_archives_line(const std::string& who,
                               const std::string& source,
                               const ShutArchives& shut) {
  if (shut.archives == 0) return "";
  std::string named;
  for (std::size_t n = 0; n < shut.first.size(); ++n) {
    if (n > 0) {
      // The last name takes "and" only when no count follows: "a, b and c" for three archives, "a,
      // b, c and 2 more" for five.
      named +=
          n + 1 == shut.first.size() && shut.archives == n + 1 ? " and " : ", ";
    }
    named += program::shown(path_below(source, shut.first[n]));
  }
  if (shut.archives > shut.first.size()) {
    named +=
        " and " + std::to_string(shut.archives - shut.first.size()) + " more";
  }
  return who + ": " + counted(shut.files, "file stays", "files stay") +
         " in TARGET but in no manifest, in the folder" +
         (shut.archives == 1 ? "" : "s") + " of " +
         counted(shut.archives, "archive", "archives") +
         " not opened without --archives: " + named +
         "; the same command with --archives lists " +
         (shut.files == 1 ? "it" : "them");
}
