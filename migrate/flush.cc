#include "migrate/flush.h"

#include <errno.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "platform/tree.h"
#include "program/program.h"

namespace {

// Keeps the first folder whose flush failed, for the run to end on it.
void fail_folder(Worker& worker, const std::string& path, int error) {
  if (worker.folder_failure.empty()) {
    worker.folder_failure = program::unable("flush the folder", path, error);
  }
}

// Flushes each file system that holds one of the folders, once, through
// the worker's own handle. False, with errno set, when a flush failed;
// with ENOSYS when a folder's file system has no such handle.
bool sync_file_systems(const Worker& worker,
                       const std::vector<const HeldFolder*>& folders) {
  std::vector<std::uint64_t> devices;
  for (const HeldFolder* folder : folders) {
    platform::FileStatus status;
    if (!platform::status_of_folder(folder->handle, status)) return false;
    if (std::find(devices.begin(), devices.end(), status.device) !=
        devices.end()) {
      continue;
    }
    devices.push_back(status.device);
    const HeldFolder* flush = nullptr;
    for (const auto& [device, held] : worker.file_system_flushes) {
      if (device == status.device) flush = held.get();
    }
    if (flush == nullptr) {
      errno = ENOSYS;
      return false;
    }
    if (!platform::sync_file_system(flush->handle)) return false;
  }
  return true;
}

}  // namespace

void know_file_system_flush(Worker& worker, const SharedFolder& folder) {
  if (worker.flush_known_for == folder) return;
  platform::FileStatus status;
  if (!platform::status_of_folder(folder->handle, status)) {
    worker.batch_limit = 0;
    return;
  }
  worker.flush_known_for = folder;
  for (const auto& [device, flush] : worker.file_system_flushes) {
    if (device == status.device) return;
  }
  auto flush = std::make_shared<HeldFolder>();
  flush->handle = platform::open_file_system_flush(folder->handle);
  flush->path = folder->path;
  if (flush->handle == platform::kNoFolder) {
    worker.batch_limit = 0;
    return;
  }
  worker.file_system_flushes.emplace_back(status.device, std::move(flush));
}

void wait_in_batch(Worker& worker, const FileJob& job, Temporary& temporary,
                   FileOutcome& outcome) {
  platform::start_write_out(temporary.file.handle);
  worker.batch.emplace_back();
  WaitingOutput& waiting = worker.batch.back();
  waiting.job = job;
  // Read whole: its folder need not be held open while it waits.
  waiting.job.source_folder.reset();
  waiting.outcome = outcome;
  waiting.temporary_path = temporary.path;
  waiting.temporary = std::move(temporary.name);
  waiting.file = temporary.file.handle;
  temporary.file.handle = platform::kNoFile;
  temporary.name.clear();
  worker.batch_bytes += outcome.output_size;
  outcome.waiting = true;
}

void flush_left_folder(Worker& worker, const SharedFolder& next) {
  if (worker.unflushed_folder == next) return;
  const SharedFolder folder = std::move(worker.unflushed_folder);
  worker.unflushed_folder = next;
  if (folder == nullptr || platform::sync_folder(folder->handle)) return;
  fail_folder(worker, folder->path, errno);
}

bool batch_full(const Worker& worker) {
  return !worker.batch.empty() && (worker.batch.size() >= worker.batch_limit ||
                                   worker.batch_bytes >= kBatchBytes);
}

bool place_batch(
    Worker& worker,
    const std::function<void(const FileJob&, const FileOutcome&)>& done) {
  std::vector<const HeldFolder*> folders;
  const auto add = [&folders](const HeldFolder* folder) {
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
      folders.push_back(folder);
    }
  };
  for (const WaitingOutput& waiting : worker.batch)
    add(waiting.job.target_folder.get());
  for (const SharedFolder& folder : worker.batch_folders)
    add(folder.get());
  // The flush of this batch's data comes before the flush of the folders
  // the batch before gave names in. It writes what others wrote on the
  // file system as well: a few outputs are flushed each on its own.
  bool flushed = false;
  int error = ENOSYS;
  if (worker.batch.size() >= kFewestForOneFlush) {
    flushed = sync_file_systems(worker, folders);
    error = errno;
    // Where there is no such flush, each output is flushed on its own.
    if (!flushed && error == ENOSYS) worker.batch_limit = 0;
  }
  const bool each_on_its_own = !flushed && error == ENOSYS;
  bool folders_flushed = true;
  // Not every file system makes names last with a flush of its data: the
  // folders are flushed after it, as good as free once it is done.
  if (flushed || each_on_its_own) {
    for (const SharedFolder& folder : worker.batch_folders) {
      if (!platform::sync_folder(folder->handle)) {
        error = errno;
        folders_flushed = false;
        fail_folder(worker, folder->path, error);
        break;
      }
    }
  } else if (!flushed && !worker.batch_folders.empty()) {
    folders_flushed = false;
    fail_folder(worker, worker.batch_folders.front()->path, error);
  }
  // A folder moved away since it was opened takes none of the names: they
  // would be given outside TARGET.
  std::vector<const HeldFolder*> moved;
  for (const HeldFolder* folder : folders) {
    if (still_in_place(*folder)) continue;
    moved.push_back(folder);
    if (worker.folder_failure.empty())
      worker.folder_failure = moved_out_of_target(folder->path);
  }
  std::vector<SharedFolder> named_in;
  for (WaitingOutput& waiting : worker.batch) {
    Temporary temporary;
    temporary.folder = waiting.job.target_folder.get();
    temporary.file.handle = waiting.file;
    temporary.name = waiting.temporary;
    temporary.path = waiting.temporary_path;
    FileOutcome& result = waiting.outcome;
    result.waiting = false;
    if (std::find(moved.begin(), moved.end(), temporary.folder) !=
        moved.end()) {
      result.action = Action::kFailed;
      result.detail =
          "Unable to name " +
          program::shown(temporary.folder->path + "/" + waiting.job.name) +
          ": " + moved_out_of_target(temporary.folder->path);
    } else if (!flushed && !each_on_its_own) {
      errno = error;
      fail(result, "flush", temporary.path);
    } else if (each_on_its_own && !platform::sync_file(temporary.file.handle)) {
      fail(result, "flush", temporary.path);
    } else if (place_output(worker, temporary, waiting.job.name,
                            temporary.folder->path + "/" + waiting.job.name,
                            result)) {
      result.has_output = true;
      // One folder may be held twice, opened again as an archive's members
      // took turns in two: it is flushed once. Both are still in place, so
      // one path names one folder.
      const SharedFolder& named = waiting.job.target_folder;
      if (std::none_of(named_in.begin(), named_in.end(),
                       [&named](const SharedFolder& folder) {
                         return folder == named || folder->path == named->path;
                       })) {
        named_in.push_back(named);
      }
    }
    done(waiting.job, result);
  }
  worker.batch.clear();
  worker.batch_bytes = 0;
  if (folders_flushed) {
    worker.batch_folders = std::move(named_in);
  } else {
    worker.batch_folders.insert(worker.batch_folders.end(), named_in.begin(),
                                named_in.end());
  }
  return folders_flushed;
}

void drop_batch(Worker& worker) {
  for (WaitingOutput& waiting : worker.batch) {
    platform::close_file(waiting.file);
    if (!waiting.temporary.empty()) {
      platform::remove_in(waiting.job.target_folder->handle,
                          waiting.temporary.c_str());
    }
  }
  worker.batch.clear();
  worker.batch_bytes = 0;
}

bool finish_worker(Worker& worker) {
  flush_left_folder(worker, nullptr);
  for (const SharedFolder& folder : worker.batch_folders) {
    if (worker.folder_failure.empty() &&
        !platform::sync_folder(folder->handle)) {
      fail_folder(worker, folder->path, errno);
    }
  }
  worker.batch_folders.clear();
  return worker.folder_failure.empty();
}
