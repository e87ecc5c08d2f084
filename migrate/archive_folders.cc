/*
 * Walks from an archive's folder below TARGET to the folder a member's output goes in, opening
 * each name through the handle of the folder above. folder_at and folder_found share one walk:
 * with settings it goes by folder_in, which may make and flush folders, and without them by
 * folder_there, which only opens. A FolderCache carries the last folder reached from member to
 * member. Null with an empty failure means no folder was there, so callers must pass failure in
 * empty.
 */
#include "migrate/archive_folders.h"

#include <errno.h>

#include "migrate/flush.h"
#include "platform/tree.h"
#include "program/program.h"

std::shared_ptr<HeldFolder> folder_in(const MigrateSettings& settings,
                                      const SharedFolder& parent,
                                      const std::string& name, bool first,
                                      std::string& failure,
                                      Worker* parent_flushes) {
  if (parent == nullptr) return nullptr;
  const std::string path = parent->path + "/" + name;
  // made is true only if this call created the folder. One that already exists gives EEXIST, which
  // is no failure but leaves made false.
  const bool made = !settings.dry_run && first &&
                    platform::make_folder_in(parent->handle, name.c_str());
  if (!settings.dry_run && first && !made && errno != EEXIST) {
    failure = program::unable("make the folder", path, errno);
    return nullptr;
  }
  auto folder = std::make_shared<HeldFolder>();
  folder->handle = platform::open_folder_in(parent->handle, name.c_str());
  folder->path = path;
  folder->made = made;
  if (folder->handle == platform::kNoFolder) {
    // A dry run makes nothing, so a missing folder is expected there and gives null without a
    // failure.
    if (!settings.dry_run) {
      failure = program::unable("make the folder", path,
                                errno == ELOOP ? ENOTDIR : errno);
    }
    return nullptr;
  }
  // The parent is flushed on the first visit even if the folder was already there, since an
  // earlier run may have made it without flushing.
  if (settings.dry_run || !first || !settings.sync) return folder;
  if (parent_flushes != nullptr) {
    flush_left_folder(*parent_flushes, parent);
  } else if (!platform::sync_folder(parent->handle)) {
    failure = program::unable("flush the folder", parent->path, errno);
    return nullptr;
  }
  return folder;
}

std::shared_ptr<HeldFolder> folder_there(const SharedFolder& parent,
                                         const std::string& name) {
  if (parent == nullptr) return nullptr;
  auto folder = std::make_shared<HeldFolder>();
  folder->handle = platform::open_folder_in(parent->handle, name.c_str());
  folder->path = parent->path + "/" + name;
  return folder->handle == platform::kNoFolder ? nullptr : folder;
}

namespace {

// The walk of folder_at and folder_found: with keep, the folder reached is
// what cache holds from then on.
SharedFolder walk_to(const MigrateSettings* settings, const SharedFolder& top,
                     FolderCache& cache, const std::string& parent, bool keep,
                     std::string& failure) {
  if (parent.empty()) return top;
  if (cache.folder != nullptr && cache.parent == parent) return cache.folder;
  SharedFolder folder = top;
  std::size_t at = 0;
  // With a/b held and a/b/c wanted, the walk starts at a/b with at = 4, the c. The '/' in the
  // comparison keeps a/bc from passing as below a/b.
  if (cache.folder != nullptr &&
      parent.compare(0, cache.parent.size() + 1, cache.parent + "/") == 0) {
    folder = cache.folder;
    at = cache.parent.size() + 1;
  }
  // Clearing the cache before the walk means that a walk that fails leaves no stale folder behind
  // for the next member.
  if (keep) cache.folder = nullptr;
  while (folder != nullptr) {
    const std::size_t slash = parent.find('/', at);
    const std::string name = parent.substr(at, slash - at);
    if (settings != nullptr) {
      // Keys are paths below top: a/b/c enters a, a/b and a/b/c in turn. emplace inserts only an
      // unseen path, so seen.second is folder_in's first.
      const auto seen = cache.made.emplace(parent.substr(0, slash), false);
      const std::shared_ptr<HeldFolder> below = folder_in(
          *settings, folder, name, seen.second, failure, cache.parent_flushes);
      if (!failure.empty()) return nullptr;
      if (below != nullptr && seen.second) seen.first->second = below->made;
      // folder_in leaves made false on a later visit, so the first visit's answer is put back from
      // the map.
      if (below != nullptr && !seen.second) below->made = seen.first->second;
      folder = below;
    } else {
      std::shared_ptr<HeldFolder> below = folder_there(folder, name);
      const auto seen = cache.made.find(parent.substr(0, slash));
      if (below != nullptr && seen != cache.made.end())
        below->made = seen->second;
      folder = below;
    }
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
  if (keep) {
    cache.parent = parent;
    cache.folder = folder;
  }
  return folder;
}

}  // namespace

SharedFolder folder_at(const MigrateSettings* settings, const SharedFolder& top,
                       FolderCache& cache, const std::string& parent,
                       std::string& failure) {
  return walk_to(settings, top, cache, parent, true, failure);
}

SharedFolder folder_found(const SharedFolder& top, FolderCache& cache,
                          const std::string& parent) {
  std::string failure;
  return walk_to(nullptr, top, cache, parent, false, failure);
}

std::string parent_part(const std::string& relative) {
  const std::size_t slash = relative.rfind('/');
  return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

bool below_archive_parent(const FileJob& job, const std::string& relative,
                          std::string& below) {
  if (job.relative.empty()) {
    below = relative;
    return !below.empty();
  }
  const std::string start = job.relative + "/";
  if (relative.compare(0, start.size(), start) != 0) return false;
  // For job.relative x/a.zip with the name a.zip, member x/a.zip/d/m is cut at 7 - 5 = 2, giving
  // a.zip/d/m. The name must be the end of job.relative for this to hold.
  below = relative.substr(job.relative.size() - job.name.size());
  return true;
}

std::string last_part(const std::string& relative) {
  const std::size_t slash = relative.find_last_of(platform::kPathSeparators);
  return slash == std::string::npos ? relative : relative.substr(slash + 1);
}
