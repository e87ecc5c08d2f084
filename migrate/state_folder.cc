#include "migrate/state_folder.h"

#include <errno.h>

#include "migrate/manifest.h"
#include "migrate/walk.h"
#include "platform/arguments.h"
#include "platform/transfer.h"
#include "platform/tree.h"
#include "program/program.h"

namespace {

[[noreturn]] void refuse(const std::string& message) {
  program::refuse("INCMIGRATE", message);
}

std::string parent_of(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

// The status of the folder a path names, following a symbolic link to it.
bool folder_status(const std::string& path, platform::FileStatus& status) {
  return platform::status_of_path((path + "/.").c_str(), status) &&
         status.kind == platform::FileKind::kDirectory;
}

// Makes path and the folders above it that are missing. Each folder made,
// and path itself, is flushed in its parent when sync is set, so that none
// of them can vanish in a power cut after the manifest lists what is in
// them; a run that finds them made is no surer that another run did that.
bool make_folders(const std::string& path, bool sync, std::string& failed) {
  platform::FileStatus status;
  if (!folder_status(path, status)) {
    const std::string parent = parent_of(path);
    if (parent != path && !folder_status(parent, status) &&
        !make_folders(parent, sync, failed)) {
      return false;
    }
    if (!platform::make_directory(path.c_str()) && errno != EEXIST) {
      failed = program::unable("make the folder", path, errno);
      return false;
    }
  }
  if (sync && !platform::sync_directory(parent_of(path).c_str())) {
    failed = program::unable("flush the folder", parent_of(path), errno);
    return false;
  }
  return true;
}

// Opens a temporary file in the state folder for a manifest part.
void open_part(const StateFolder& state, PartWriter& part,
               const std::string& temporary, const std::string& final_name) {
  part.temporary = temporary;
  part.final_name = final_name;
  part.temporary_path = state.folder->path + "/" + temporary;
  part.final_path = state.folder->path + "/" + final_name;
  // Others who share the storage may check the migration.
  part.file = platform::create_new_file_in(
      state.folder->handle, temporary.c_str(), platform::Readers::kEveryone);
  if (part.file == platform::kNoFile) {
    refuse(program::unable("create", part.temporary_path, errno));
  }
}

bool place_part(const StateFolder& state, PartWriter& part, bool sync) {
  if (!flush_part(part)) return false;
  const bool placed =
      (!sync || platform::sync_file(part.file)) &&
      platform::close_file(part.file) &&
      platform::rename_in(state.folder->handle, part.temporary.c_str(),
                          part.final_name.c_str());
  part.file = platform::kNoFile;
  return placed;
}

// Removes the temporaries an interrupted run of this shard left below
// TARGET; what cannot be removed is a failure of this run.
void sweep(const std::string& target, const std::string& start,
           std::vector<std::string>& failures) {
  walk_tree(
      target,
      [&](const HeldFolder& folder, const std::string&, const std::string& name,
          const platform::FileStatus& status) {
        if (status.kind == platform::FileKind::kDirectory) return true;
        if (temporary_name(name, start) &&
            !platform::remove_in(folder.handle, name.c_str()) &&
            errno != ENOENT) {
          failures.push_back(
              program::unable("remove", folder.path + "/" + name, errno));
        }
        return false;
      },
      [&](const std::string& path, int error) {
        failures.push_back(program::unable("list", path, error));
      });
}

}  // namespace

void take_state_folder(StateFolder& state, const std::string& target,
                       const Shard& shard, const std::string& temporary_start,
                       bool sync, std::vector<std::string>& failures) {
  std::string failed;
  if (!make_folders(target, sync, failed)) refuse(failed);
  const SharedFolder top = open_top_folder(target);
  if (top == nullptr) refuse(program::unable("open", target, errno));
  if (!platform::make_folder_in(top->handle, kStateFolder) && errno != EEXIST) {
    refuse(program::unable("make the folder", path_below(target, kStateFolder),
                           errno));
  }
  auto folder = std::make_shared<HeldFolder>();
  folder->path = path_below(target, kStateFolder);
  folder->handle = platform::open_folder_in(top->handle, kStateFolder);
  if (folder->handle == platform::kNoFolder) {
    refuse(program::unable("open", folder->path, errno));
  }
  if (sync && !platform::sync_folder(top->handle)) {
    refuse(program::unable("flush the folder", target, errno));
  }
  state.folder = folder;
  const platform::FolderHandle here = folder->handle;

  const std::string lock = lock_name(shard);
  state.lock = platform::open_held_file_in(here, lock.c_str());
  if (state.lock == platform::kNoFile) {
    if (errno == EWOULDBLOCK) {
      refuse("another run is using TARGET " + program::shown(target));
    }
    refuse(program::unable("open", folder->path + "/" + lock, errno));
  }
  state.running_name = running_name(shard);
  platform::FileStatus marker;
  if (platform::status_in(here, state.running_name.c_str(), marker)) {
    sweep(target, shard_temporary_start(shard), failures);
  } else {
    const platform::FileHandle running =
        platform::create_new_file_in(here, state.running_name.c_str());
    if (running == platform::kNoFile || !platform::close_file(running)) {
      refuse(program::unable("create", folder->path + "/" + state.running_name,
                             errno));
    }
  }
  // Until this run ends whole, no manifest says the migration is done;
  // and the parts of runs in another count of shards are of another one.
  std::vector<std::string> outdated = {manifest_name(shard), sums_name(shard)};
  if (platform::Listing* listing = platform::open_listing_of(here)) {
    std::string name;
    Shard part;
    while (platform::next_name(listing, name) == platform::ListStep::kName) {
      if (manifest_part_of(name, part) && part.count != shard.count) {
        outdated.push_back(name);
        outdated.push_back(sums_name(part));
      }
      if (archive_record(name)) {
        state.archive_records.insert(name);
      }
    }
    platform::close_listing(listing);
  }
  bool removed = false;
  for (const std::string& name : outdated) {
    if (platform::remove_in(here, name.c_str())) {
      removed = true;
    } else if (errno != ENOENT) {
      refuse(program::unable("remove", folder->path + "/" + name, errno));
    }
  }
  // Gone for good before any output changes: else a power cut could bring
  // back a manifest that lists what the outputs no longer are.
  if (removed && sync && !platform::sync_folder(here)) {
    refuse(program::unable("flush the folder", folder->path, errno));
  }
  open_part(state, state.manifest, part_temporary(temporary_start, "manifest"),
            manifest_name(shard));
  open_part(state, state.sums, part_temporary(temporary_start, "sums"),
            sums_name(shard));
}

bool flush_part(PartWriter& part) {
  if (part.file == platform::kNoFile) return true;
  const bool written =
      platform::write_all(part.file, part.pending.data(), part.pending.size());
  part.pending.clear();
  return written;
}

bool write_part(PartWriter& part, const std::string& line) {
  if (part.file == platform::kNoFile) return true;
  part.pending += line;
  return part.pending.size() < 64 * 1024 || flush_part(part);
}

bool commit_manifest(StateFolder& state, bool sync, std::string& failure) {
  // The manifest comes last: where it is, the run ended whole.
  for (PartWriter* part : {&state.sums, &state.manifest}) {
    if (!place_part(state, *part, sync)) {
      failure = program::unable("write", part->final_path, errno);
      return false;
    }
  }
  if (sync && !platform::sync_folder(state.folder->handle)) {
    failure = program::unable("flush the folder", state.folder->path, errno);
    return false;
  }
  return true;
}

void drop_manifest(StateFolder& state) {
  for (PartWriter* part : {&state.manifest, &state.sums}) {
    if (part->file != platform::kNoFile) platform::close_file(part->file);
    part->file = platform::kNoFile;
    platform::remove_in(state.folder->handle, part->temporary.c_str());
    platform::remove_in(state.folder->handle, part->final_name.c_str());
  }
}

void release_state_folder(StateFolder& state) {
  platform::remove_in(state.folder->handle, state.running_name.c_str());
  platform::close_file(state.lock);
  state.lock = platform::kNoFile;
}

bool in_state_folder(const std::string& relative) {
  const std::size_t length = std::char_traits<char>::length(kStateFolder);
  return relative.size() > length && relative[length] == '/' &&
         relative.compare(0, length, kStateFolder) == 0;
}

bool left_by_a_run(const std::string& relative, const std::string& name) {
  const std::size_t length = std::char_traits<char>::length(kStateFolder);
  return temporary_name(name, "") ||
         (running_marker(name) && relative.size() == length + 1 + name.size() &&
          in_state_folder(relative));
}
