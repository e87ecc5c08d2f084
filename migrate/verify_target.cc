#include "migrate/verify_target.h"

#include <cstdio>
#include <string>

#include "migrate/migrate_entry.h"
#include "migrate/names.h"
#include "migrate/output.h"
#include "migrate/source_file.h"
#include "migrate/state_folder.h"
#include "migrate/walk.h"
#include "program/program.h"

namespace {

// Whether a file at relative in TARGET may be of the share of a missing
// part: the share of an output is that of its source's path, or of the
// archive that held it, which is the path of a folder above it (or SOURCE
// itself, when that is the archive).
bool of_missing_share(const Parts& parts, const std::string& relative,
                      bool archive_source) {
  if (parts.missing == 0) return false;
  if (archive_source && share_missing(parts, "")) return true;
  for (std::size_t slash = relative.find('/'); slash != std::string::npos;
       slash = relative.find('/', slash + 1)) {
    if (share_missing(parts, relative.substr(0, slash))) return true;
  }
  return share_missing(parts, relative);
}

}  // namespace

void check_target(const std::string& source, const std::string& target,
                  const Parts& parts, VerifyCounts& counts) {
  const bool archive_source = source_is_file(source);
  walk_tree(
      target,
      [&](const HeldFolder&, const std::string& relative,
          const std::string& name, const platform::FileStatus& status) {
        if (status.kind == platform::FileKind::kDirectory) return true;
        // A later run of their shard sweeps them; until then they say that
        // a run did not end.
        if (left_by_a_run(relative, name)) {
          std::printf("left by an interrupted run: %s\n",
                      program::shown(path_below(target, relative)).c_str());
          ++counts.left;
          return false;
        }
        // The state folder holds INCMIGRATE's own files, no outputs.
        if (in_state_folder(relative)) return false;
        const auto found = parts.recorded.find(relative);
        const bool listed = found != parts.recorded.end();
        if ((listed && !found->second.sha256.empty()) ||
            (!listed && of_missing_share(parts, relative, archive_source))) {
          return false;
        }
        // A line that says skipped or failed vouches for no file there,
        // such as the output of what has since become a link.
        std::printf("in TARGET but %s: %s\n",
                    listed ? "not an output in its manifest part"
                           : "in no manifest part",
                    program::shown(path_below(target, relative)).c_str());
        ++counts.unlisted;
        return false;
      },
      [&](const std::string& path, int error) {
        std::printf("unreadable in TARGET: %s\n",
                    program::unable("read", path, error).c_str());
        ++counts.unread;
      });
}
