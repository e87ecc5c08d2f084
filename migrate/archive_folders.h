// The folders below TARGET that an archive's members go to, opened a name
// at a time from the archive's own, never through a link, and made as its
// members need them.
#ifndef TOVARK_MIGRATE_ARCHIVE_FOLDERS_H_
#define TOVARK_MIGRATE_ARCHIVE_FOLDERS_H_

#include <map>
#include <memory>
#include <string>

#include "migrate/migrate_entry.h"

// The folder of the last member, and the paths of those made or found
// below the archive's folder, each with whether this run made it: a
// folder opened again, as members of two folders take turns, is still one
// that holds no output of an earlier run. With parent_flushes, the folder a
// folder is made in is that worker's to flush, as a folder it named an output
// in is (flush_left_folder): folders made one after another in one parent cost
// it one flush, not one each.
struct FolderCache {
  std::string parent;
  SharedFolder folder;
  std::map<std::string, bool> made;
  Worker* parent_flushes = nullptr;
};

// The folder name in parent below TARGET, made unless the run is dry or
// made it already (not first), and then flushed in parent: at once, or
// by parent_flushes when given.
std::shared_ptr<HeldFolder> folder_in(const MigrateSettings& settings,
                                      const SharedFolder& parent,
                                      const std::string& name, bool first,
                                      std::string& failure,
                                      Worker* parent_flushes = nullptr);

// The folder name in parent as it is, opened but not made, never through a
// link; null where there is none.
std::shared_ptr<HeldFolder> folder_there(const SharedFolder& parent,
                                         const std::string& name);

// The folder at parent below top ('/' between its folders), each opened
// by its one name in the one above, never through a link; with settings,
// made where this run has not made it (cache.made) and flushed in its
// own. Only the last folder is held, for the next member: an archive of
// a folder a member, or a path thousands of folders deep, holds two open
// at a time. Null, failure empty, where one is missing or the run is dry.
SharedFolder folder_at(const MigrateSettings* settings, const SharedFolder& top,
                       FolderCache& cache, const std::string& parent,
                       std::string& failure);

// The folder at parent below top as it is, opened but never made, null
// where one is missing: for a member to be told whether an earlier run left
// its output before anything is made for it. Each folder this run made
// (cache.made) says so; cache stays as it was, for folder_at to make what
// the member's output needs.
SharedFolder folder_found(const SharedFolder& top, FolderCache& cache,
                          const std::string& parent);

// What comes before the last '/' of a path below an archive's folder, and
// what comes after the last separator of a path below SOURCE or given.
std::string parent_part(const std::string& relative);
std::string last_part(const std::string& relative);

// The path of the member's output below the folder of TARGET that holds
// the archive's (job): what follows the archive's own folder in relative.
bool below_archive_parent(const FileJob& job, const std::string& relative,
                          std::string& below);

#endif  // TOVARK_MIGRATE_ARCHIVE_FOLDERS_H_
