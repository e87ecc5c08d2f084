#include "migrate/migrate_file.h"

#include <errno.h>

#include <algorithm>
#include <cstring>

#include "archive/left_shut.h"
#include "conversion/convert_blocks.h"
#include "migrate/folded_names.h"
#include "platform/arguments.h"
#include "platform/host.h"
#include "platform/transfer.h"
#include "program/program.h"
#include "scan/verdict_text.h"

namespace {

// Large blocks spread each request's cost over many records. The output
// has room for what a block of the smallest records grows into.
constexpr unsigned kBlockSize = 1 << 20;
constexpr std::size_t kOutRoom = 2 * kBlockSize + kLeastConversionRoom;

// A file system may hold another time than the one set, such as one that
// stops in 2038 or one that drops the change; resuming relies on the
// output's time being its source's.
void fail_to_keep_time(FileOutcome& outcome, const std::string& path) {
  if (errno != EOVERFLOW) return fail(outcome, "set the time of", path);
  outcome.action = Action::kFailed;
  outcome.detail = "Unable to set the time of " + program::shown(path) +
                   ": the file system of TARGET kept another time than its "
                   "source's";
}

}  // namespace

bool refused_as_folded(bool names_fold, const HeldFolder* folder,
                       const std::string& name, bool output_exists,
                       FileOutcome& outcome) {
  std::string other;
  if (!names_fold || !output_exists || folder == nullptr ||
      !folded_onto_another(folder->handle, folder->listed, name, other)) {
    return false;
  }
  outcome.action = Action::kFailed;
  outcome.detail = folded_onto(folder->path, name, other);
  return true;
}

namespace {

// A file opened here and closed on every way out.
struct OpenFile {
  platform::FileHandle handle = platform::kNoFile;
  OpenFile() = default;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (handle != platform::kNoFile) platform::close_file(handle);
  }
  // The close of a written file can be where a lost write first shows.
  bool close() {
    const bool closed = platform::close_file(handle);
    handle = platform::kNoFile;
    return closed;
  }
};

// A temporary output in its output's folder, removed unless it was renamed
// into place; or a file made without a name (name empty), which vanishes
// as it is closed unless it was named.
struct Temporary {
  OpenFile file;
  const HeldFolder* folder = nullptr;
  std::string name;
  std::string path;  // as messages name it
  bool placed = false;
  ~Temporary() {
    if (file.handle != platform::kNoFile) file.close();
    if (!name.empty() && !placed)
      platform::remove_in(folder->handle, name.c_str());
  }
};

// The buffers grow to what the files a worker meets need, up to a block:
// a worker on small files needs no large buffers.
unsigned reading_room(Worker& worker, std::uint64_t size) {
  const std::size_t wanted =
      size < kBlockSize ? static_cast<std::size_t>(size) + 1 : kBlockSize;
  if (worker.in.size() < wanted) worker.in.resize(wanted);
  return static_cast<unsigned>(worker.in.size());
}

std::size_t conversion_room(Worker& worker, std::uint64_t size) {
  const std::size_t wanted =
      size < kBlockSize
          ? static_cast<std::size_t>(2 * size) + kLeastConversionRoom
          : kOutRoom;
  if (worker.out.size() < wanted) worker.out.resize(wanted);
  return worker.out.size();
}

bool add_to_digest(Worker& worker, const unsigned char* bytes,
                   std::size_t size) {
  return platform::sha256_update(worker.digest, bytes, size);
}

bool finish_digest(Worker& worker, FileOutcome& outcome) {
  unsigned char sum[platform::kSha256Size];
  if (!platform::sha256_finish(worker.digest, sum)) return false;
  outcome.sha256 = platform::sha256_hex(sum);
  return true;
}

}  // namespace

namespace {

// Reads an output back as read_back_output does; with sync set, flushes it
// too, as an earlier run may not have.
void read_back(Worker& worker, const HeldFolder& folder,
               const std::string& name, bool sync, FileOutcome& outcome) {
  const std::string target_path = folder.path + "/" + name;
  OpenFile output;
  output.handle = platform::open_regular_in(folder.handle, name.c_str());
  if (output.handle == platform::kNoFile) {
    return fail_to_open(outcome, target_path);
  }
  if (!platform::sha256_start(worker.digest)) {
    return fail(outcome, "digest", target_path);
  }
  RecordSplit split{&kLayoutCurrent};
  std::uint64_t size = 0, records = 0;
  platform::FileStatus status;
  const unsigned room = reading_room(
      worker, platform::status_of_file(output.handle, status) ? status.size
                                                              : kBlockSize);
  for (;;) {
    const long count =
        platform::safe_read(output.handle, worker.in.data(), room);
    if (count < 0) return fail(outcome, "read", target_path);
    if (count == 0) break;
    const std::size_t got = static_cast<std::size_t>(count);
    if (!add_to_digest(worker, worker.in.data(), got)) {
      return fail(outcome, "digest", target_path);
    }
    std::size_t at = 0;
    SplitPiece piece;
    while (split_step(split, worker.in.data(), got, at, piece) !=
           SplitStep::kNeedBytes) {
      if (piece.ends_record) ++records;
    }
    size += got;
  }
  if (!finish_digest(worker, outcome)) {
    return fail(outcome, "digest", target_path);
  }
  // Windows flushes a file only through a handle that may write, which an
  // output read-only like its source refuses: there a kept output's data is
  // as sure as the run that wrote it made it, and only its folder is
  // flushed again.
#ifndef _WIN32
  if (sync && !platform::sync_file(output.handle)) {
    return fail(outcome, "flush", target_path);
  }
#else
  (void)sync;
#endif
  outcome.action = Action::kUpToDate;
  outcome.has_output = true;
  outcome.output_size = size;
  outcome.records = records;
}

}  // namespace

void read_back_output(Worker& worker, const HeldFolder& folder,
                      const std::string& name, FileOutcome& outcome) {
  read_back(worker, folder, name, false, outcome);
}

namespace {

// How much larger a record of the old layout of `version` comes out.
std::uint64_t growth_per_record(int version) {
  return NewRecord::header_size - old_layout(version).header_size;
}

// Writes bytes to the temporary and adds them to the digest.
bool put_output(Worker& worker, Temporary& temporary,
                const unsigned char* bytes, std::size_t size,
                FileOutcome& outcome) {
  if (!platform::write_all(temporary.file.handle, bytes, size)) {
    fail(outcome, "write", temporary.path);
    return false;
  }
  if (!add_to_digest(worker, bytes, size)) {
    fail(outcome, "digest", temporary.path);
    return false;
  }
  outcome.output_size += size;
  return true;
}

// Converts a piece of the source, or copies it when conversion is null.
bool put_piece(Worker& worker, BlockConversion* conversion,
               const unsigned char* bytes, std::size_t size,
               Temporary& temporary, FileOutcome& outcome) {
  if (conversion == nullptr) {
    return put_output(worker, temporary, bytes, size, outcome);
  }
  for (std::size_t used = 0; used < size;) {
    used += convert_block(*conversion, bytes + used, size - used);
    if (!put_output(worker, temporary, worker.out.data(), conversion->out_whole,
                    outcome)) {
      return false;
    }
    drop_whole_records(*conversion);
  }
  return true;
}

// Converts or copies the entry's bytes into the temporary: those held
// when they are the whole entry, else its file read again from its start.
// False with outcome set when something failed, a stop was asked for, or
// the entry changed meanwhile.
bool write_output(Worker& worker, const EntryBytes& bytes,
                  const std::string& source_path, Temporary& temporary,
                  FileOutcome& outcome) {
  const std::size_t out_room = outcome.action == Action::kConverted
                                   ? conversion_room(worker, bytes.size)
                                   : kLeastConversionRoom;
  BlockConversion conversion =
      start_block_conversion(outcome.verdict == Verdict::kVersion1 ? 1 : 2,
                             worker.out.data(), out_room);
  BlockConversion* converting =
      outcome.action == Action::kConverted ? &conversion : nullptr;
  const std::uint64_t expected_size = outcome.output_size;
  outcome.output_size = 0;
  std::uint64_t read_size = 0;
  if (bytes.held_whole) {
    for (; read_size < bytes.size;) {
      if (platform::stop_requested() != 0) {
        outcome.action = Action::kStopped;
        return false;
      }
      const std::size_t piece = static_cast<std::size_t>(
          std::min<std::uint64_t>(bytes.size - read_size, kBlockSize));
      if (!put_piece(worker, converting, bytes.held + read_size, piece,
                     temporary, outcome)) {
        return false;
      }
      read_size += piece;
    }
  } else {
    if (!platform::rewind_file(bytes.file)) {
      fail(outcome, "read", source_path);
      return false;
    }
    const unsigned room = reading_room(worker, bytes.size);
    for (;;) {
      if (platform::stop_requested() != 0) {
        outcome.action = Action::kStopped;
        return false;
      }
      const long count =
          platform::safe_read(bytes.file, worker.in.data(), room);
      if (count < 0) {
        fail(outcome, "read", source_path);
        return false;
      }
      if (count == 0) break;
      read_size += static_cast<std::size_t>(count);
      if (!put_piece(worker, converting, worker.in.data(),
                     static_cast<std::size_t>(count), temporary, outcome)) {
        return false;
      }
    }
  }
  // A file held whole was read once, its status the same before and after:
  // the bytes written are those. One read twice is asked again.
  platform::FileStatus after;
  const bool asked = bytes.before != nullptr && !bytes.held_whole;
  if (asked && !platform::status_of_file(bytes.file, after)) {
    fail(outcome, "read", source_path);
    return false;
  }
  // Both passes, the file's status before and after them: one file.
  if (read_size != bytes.size ||
      (asked && !same_file_state(*bytes.before, after)) ||
      (converting != nullptr && !ends_whole(conversion)) ||
      outcome.output_size != expected_size) {
    changed_while_read(outcome, source_path);
    return false;
  }
  return true;
}

// Makes the output's file in its folder: one without a name where the
// system makes such files and no file has the output's name, to be named
// once whole; else a temporary beside it.
bool make_output(Worker& worker, const HeldFolder& folder, bool output_exists,
                 const std::string& target_path, Temporary& temporary,
                 FileOutcome& outcome) {
  temporary.folder = &folder;
  if (worker.unnamed_outputs && !output_exists) {
    temporary.file.handle = platform::create_unnamed_file_in(folder.handle);
    if (temporary.file.handle != platform::kNoFile) {
      temporary.path = target_path;
      return true;
    }
    if (errno != EOPNOTSUPP) {
      fail(outcome, "create", target_path);
      return false;
    }
    worker.unnamed_outputs = false;
  }
  const std::string temporary_name = next_temporary_name(worker);
  temporary.path = folder.path + "/" + temporary_name;
  temporary.file.handle =
      platform::create_new_file_in(folder.handle, temporary_name.c_str());
  if (temporary.file.handle == platform::kNoFile) {
    fail(outcome, "create", temporary.path);
    return false;
  }
  temporary.name = temporary_name;
  return true;
}

// Gives a whole output its name. One made without a name is named in one
// step; as naming replaces nothing, where a file has the name it is named
// under a temporary name first. A temporary is closed and renamed over
// what has the name. False, with outcome set, when that failed.
bool place_output(Worker& worker, Temporary& temporary, const std::string& name,
                  const std::string& target_path, FileOutcome& outcome) {
  const HeldFolder& folder = *temporary.folder;
  const std::lock_guard<std::mutex> naming(folder.naming);
  if (temporary.name.empty()) {
    if (platform::name_unnamed_file_in(folder.handle, temporary.file.handle,
                                       name.c_str())) {
      temporary.placed = true;
      if (worker.names_fold) note_name(folder.listed, name);
      if (temporary.file.close()) return true;
      const int error = errno;
      platform::remove_in(folder.handle, name.c_str());
      errno = error;
      fail(outcome, "write", target_path);
      return false;
    }
    if (errno != EEXIST) {
      fail(outcome, "rename to", target_path);
      return false;
    }
    if (refused_as_folded(worker.names_fold, &folder, name, true, outcome)) {
      return false;
    }
    const std::string temporary_name = next_temporary_name(worker);
    if (!platform::name_unnamed_file_in(folder.handle, temporary.file.handle,
                                        temporary_name.c_str())) {
      fail(outcome, "create", folder.path + "/" + temporary_name);
      return false;
    }
    temporary.name = temporary_name;
    temporary.path = folder.path + "/" + temporary_name;
  }
  if (!temporary.file.close()) {
    fail(outcome, "write", temporary.path);
    return false;
  }
  if (refused_as_folded(worker.names_fold, &folder, name, true, outcome)) {
    return false;
  }
  if (!platform::rename_in(folder.handle, temporary.name.c_str(),
                           name.c_str())) {
    fail(outcome, "rename to", target_path);
    return false;
  }
  temporary.placed = true;
  if (worker.names_fold) note_name(folder.listed, name);
  return true;
}

// Puts a whole output, still open, in the worker's batch, to be flushed
// with the others and named by place_batch.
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

// Keeps the first folder whose flush failed, for the run to end on it.
void fail_folder(Worker& worker, const std::string& path, int error) {
  if (worker.folder_failure.empty()) {
    worker.folder_failure = program::unable("flush the folder", path, error);
  }
}

// Takes the worker's own handle that flushes the file system of folder,
// before its first output there; where there is none, every output from
// now on is flushed on its own.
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

void flush_left_folder(Worker& worker, const SharedFolder& next) {
  if (worker.unflushed_folder == next) return;
  const SharedFolder folder = std::move(worker.unflushed_folder);
  worker.unflushed_folder = next;
  if (folder == nullptr || platform::sync_folder(folder->handle)) return;
  fail_folder(worker, folder->path, errno);
}

bool redone_by_rules(const MigrateSettings& settings,
                     const std::string& relative) {
  return !settings.redo_rules.empty() &&
         rule_for(settings.redo_rules, relative) != nullptr;
}

void settle_verdict(const MigrateSettings& settings,
                    const std::string& relative, const std::string& source_path,
                    FileOutcome& outcome) {
  const RuledVerdict ruled =
      ruled_verdict(settings.layout_rules, relative, outcome.facts);
  outcome.verdict = ruled.verdict;
  outcome.decided_by = ruled.decided_by;
  outcome.scanned = true;
  if (ruled.verdict != Verdict::kAmbiguous && ruled.verdict != Verdict::kNone) {
    return;
  }
  outcome.action = Action::kSkipped;
  outcome.detail = ruled_line(source_path.c_str(), outcome.facts, ruled);
}

std::string next_temporary_name(Worker& worker) {
  return numbered_temporary(worker.temporary_name_start, ++worker.temporaries);
}

void start_worker(Worker& worker, const MigrateSettings& settings,
                  unsigned number) {
  worker.names_fold = settings.names_fold;
  worker.temporary_name_start =
      worker_temporary_start(settings.temporary_prefix, number);
}

void migrate_file(const MigrateSettings& settings, Worker& worker,
                  const FileJob& job, FileOutcome& outcome) {
  outcome = FileOutcome();
  const std::string source_path = path_below(settings.source, job.relative);
  const std::string target_path = path_below(settings.target, job.relative);
  const char* name = job.name.c_str();
  if (job.status.kind != platform::FileKind::kRegular) {
    outcome.action = Action::kSkipped;  // of no size that it holds
    outcome.detail = job.status.kind == platform::FileKind::kSymbolicLink
                         ? "symbolic link, not followed"
                         : "not a regular file, not opened";
    return;
  }

  // An output with its source's time is what an earlier run made of it; in
  // a folder this run made there is none.
  outcome.source_size = job.status.size;
  platform::FileStatus existing;
  const HeldFolder* target = job.target_folder.get();
  const bool output_exists =
      target != nullptr && !target->made &&
      platform::status_in(target->handle, name, existing);
  if (refused_as_folded(settings.names_fold, target, job.name, output_exists,
                        outcome)) {
    return;
  }
  if (output_exists && existing.kind == platform::FileKind::kRegular &&
      existing.modified == job.status.modified &&
      !redone_by_rules(settings, job.relative)) {
    if (settings.dry_run) {
      outcome.action = Action::kUpToDate;
      return;
    }
    return keep_output(settings, worker, job.target_folder, job.name, outcome);
  }

  OpenFile source;
  platform::FileStatus before;
  source.handle =
      platform::open_regular_in(job.source_folder->handle, name, before);
  if (source.handle == platform::kNoFile) {
    return fail_to_open(outcome, source_path);
  }
  outcome.source_size = before.size;
  // A file that fits the buffer is read once, and converted from there.
  const bool held_whole = before.size <= kBlockSize;
  const unsigned room = reading_room(worker, before.size);
  std::size_t held = 0;
  Scan scan;
  for (;;) {
    if (platform::stop_requested() != 0) {
      outcome.action = Action::kStopped;
      return;
    }
    if (held_whole && held >= before.size) break;
    const long count = platform::safe_read(
        source.handle, worker.in.data() + held,
        held_whole ? room - static_cast<unsigned>(held) : room);
    if (count < 0) return fail(outcome, "read", source_path);
    if (count == 0) break;
    scan_bytes(scan, worker.in.data() + held, static_cast<std::size_t>(count));
    if (held_whole) held += static_cast<std::size_t>(count);
  }
  // A verdict holds for the file only if the file held still meanwhile.
  platform::FileStatus scanned;
  if (!platform::status_of_file(source.handle, scanned)) {
    return fail(outcome, "read", source_path);
  }
  if (scan.size != before.size || !same_file_state(before, scanned)) {
    return changed_while_read(outcome, source_path);
  }
  if (!take_verdict(settings, target, job, output_exists, existing, source_path,
                    scan, before.size, outcome)) {
    // An archive left shut is skipped as no INC file: say what opens it.
    if (settings.archives_shut && outcome.action == Action::kSkipped)
      outcome.detail += left_shut(source.handle, source_path);
    return;
  }
  EntryBytes bytes;
  bytes.held = worker.in.data();
  bytes.size = before.size;
  bytes.held_whole = held_whole;
  bytes.file = source.handle;
  bytes.before = &before;
  write_entry(settings, worker, job, bytes, before, output_exists, source_path,
              outcome);
}

bool take_verdict(const MigrateSettings& settings, const HeldFolder* target,
                  const FileJob& job, bool output_exists,
                  const platform::FileStatus& existing,
                  const std::string& source_path, const Scan& scan,
                  std::uint64_t size, FileOutcome& outcome) {
  outcome.facts = finish_scan(scan);
  settle_verdict(settings, job.relative, source_path, outcome);
  switch (outcome.verdict) {
    case Verdict::kAmbiguous:
    case Verdict::kNone:
      // An output made of what the file was before is not of what it is.
      if (!settings.dry_run && output_exists &&
          existing.kind == platform::FileKind::kRegular &&
          !platform::remove_in(target->handle, job.name.c_str())) {
        fail(outcome, "remove", target->path + "/" + job.name);
      }
      return false;
    case Verdict::kVersion1:
    case Verdict::kVersion2: {
      const int version = outcome.verdict == Verdict::kVersion1 ? 1 : 2;
      outcome.action = Action::kConverted;
      outcome.records =
          outcome.facts.layouts[version == 1 ? kScanV1 : kScanV2].records;
      outcome.output_size = size + growth_per_record(version) * outcome.records;
      break;
    }
    case Verdict::kCurrent:
    case Verdict::kEmpty:
      outcome.action = Action::kCopied;
      outcome.records = outcome.facts.layouts[kScanCurrent].records;
      outcome.output_size = size;
      break;
  }
  return !settings.dry_run;
}

void write_entry(const MigrateSettings& settings, Worker& worker,
                 const FileJob& job, const EntryBytes& bytes,
                 const platform::FileStatus& times, bool output_exists,
                 const std::string& source_path, FileOutcome& outcome) {
  const HeldFolder* target = job.target_folder.get();
  const std::string target_path = path_below(settings.target, job.relative);
  if (target == nullptr) {
    errno = ENOENT;
    return fail(outcome, "open the folder of", target_path);
  }
  if (settings.sync && worker.batch_limit > 0) {
    know_file_system_flush(worker, job.target_folder);
  }
  Temporary temporary;
  if (!make_output(worker, *target, output_exists, target_path, temporary,
                   outcome)) {
    return;
  }
  if (!platform::sha256_start(worker.digest)) {
    return fail(outcome, "digest", source_path);
  }
  if (!write_output(worker, bytes, source_path, temporary, outcome)) return;
  if (!finish_digest(worker, outcome)) {
    return fail(outcome, "digest", source_path);
  }
  if (!platform::copy_permissions_and_time(temporary.file.handle, times) ||
      !platform::time_kept(temporary.file.handle, times)) {
    return fail_to_keep_time(outcome, target_path);
  }
  if (settings.sync && worker.batch_limit > 0) {
    return wait_in_batch(worker, job, temporary, outcome);
  }
  if (settings.sync && !platform::sync_file(temporary.file.handle)) {
    return fail(outcome, "flush", temporary.path);
  }
  if (!place_output(worker, temporary, job.name, target_path, outcome)) return;
  outcome.has_output = true;
  if (settings.sync) flush_left_folder(worker, job.target_folder);
}

void keep_output(const MigrateSettings& settings, Worker& worker,
                 const SharedFolder& folder, const std::string& name,
                 FileOutcome& outcome) {
  read_back(worker, *folder, name, settings.sync, outcome);
  if (settings.sync && outcome.action == Action::kUpToDate) {
    flush_left_folder(worker, folder);
  }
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
  // The flush that covers this batch's data covers the names the batch
  // before gave, too. It writes what others wrote on the file system as
  // well: a few outputs are flushed each on its own.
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
  if (each_on_its_own) {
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
      if (std::find(named_in.begin(), named_in.end(),
                    waiting.job.target_folder) == named_in.end()) {
        named_in.push_back(waiting.job.target_folder);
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
