#include "migrate/migrate_entry.h"

#include <errno.h>

#include "archive/disk_image.h"
#include "archive/left_shut.h"
#include "archive/signatures.h"
#include "conversion/convert_blocks.h"
#include "migrate/flush.h"
#include "migrate/names.h"
#include "migrate/output.h"
#include "platform/host.h"
#include "platform/transfer.h"
#include "program/program.h"
#include "scan/verdict_text.h"

namespace {

// How much larger a record of the old layout of `version` comes out.
std::uint64_t growth_per_record(int version) {
  return NewRecord::header_size - old_layout(version).header_size;
}

}  // namespace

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

void start_worker(Worker& worker, const MigrateSettings& settings,
                  unsigned number) {
  worker.names_fold = settings.names_fold;
  worker.temporary_name_start =
      worker_temporary_start(settings.temporary_prefix, number);
}

void migrate_file(const MigrateSettings& settings, Worker& worker,
                  const FileJob& job, FileOutcome& outcome,
                  platform::FileHandle opened, platform::FileHandle* unfit,
                  bool* disk_marked) {
  OpenFile source;
  source.handle = opened;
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

  platform::FileStatus before;
  if (source.handle == platform::kNoFile) {
    source.handle =
        platform::open_regular_in(job.source_folder->handle, name, before);
    if (source.handle == platform::kNoFile) {
      return fail_to_open(outcome, source_path);
    }
  } else if (!platform::status_of_file(source.handle, before)) {
    return fail(outcome, "read", source_path);
  }
  outcome.source_size = before.size;
  // A file that fits the buffer is read once, and converted from there.
  const bool held_whole = before.size <= kBlockSize;
  const unsigned room = reading_room(worker, before.size);
  std::size_t held = 0;
  Scan scan;
  bool disk_like = false;  // its first bytes bear a disk's marks
  for (bool first = true;; first = false) {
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
    disk_like = disk_like || (first && disk_image::bears_disk_marks(
                                           worker.in.data(),
                                           static_cast<std::size_t>(count)));
    // A disk image is read no further here: once, by its reader.
    if (disk_like && unfit != nullptr && disk_marked != nullptr &&
        platform::rewind_file(source.handle)) {
      *unfit = source.handle;
      source.handle = platform::kNoFile;
      *disk_marked = true;
      return;
    }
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
  const bool to_write =
      take_verdict(settings, target, job, output_exists, existing, source_path,
                   scan, before.size, outcome);
  // With --archives a file that fits a layout is converted as INC, and
  // says so when it also reads as an archive; a rule of --open-as-archive
  // opens it as the archive instead, in place of what it made before.
  // Raw LZMA and compress, which take nearly any bytes, are not tried.
  if (unfit != nullptr && before.size > 0 &&
      (outcome.action == Action::kConverted ||
       outcome.action == Action::kCopied)) {
    // A file held whole shows its signatures where it is held, and most
    // INC files show none: no second read of them.
    outcome.also_archive =
        (!held_whole ||
         bytes_show_signature(worker.in.data(),
                              static_cast<std::size_t>(before.size),
                              ArchiveFormats::kStrong)) &&
        reads_as_archive(source.handle, source_path, ArchiveFormats::kStrong);
    if (!platform::rewind_file(source.handle)) {
      return fail(outcome, "read", source_path);
    }
    if (outcome.also_archive &&
        rule_for(settings.archive_rules, job.relative) != nullptr) {
      if (!settings.dry_run && output_exists &&
          existing.kind == platform::FileKind::kRegular &&
          !platform::remove_in(target->handle, name)) {
        return fail(outcome, "remove", target->path + "/" + job.name);
      }
      outcome.opened_by_rule = true;
      *unfit = source.handle;
      source.handle = platform::kNoFile;
      return;
    }
  }
  // A folder in the output's place is a run's before, as of the file's
  // members where it was opened as an archive: the user's to remove, not
  // this run's.
  if (to_write && output_exists &&
      existing.kind == platform::FileKind::kDirectory) {
    outcome.action = Action::kFailed;
    outcome.detail = "Unable to write " + program::shown(target_path) +
                     ": a folder is in its place, as a run before leaves "
                     "the members of a file it opened as an archive; remove "
                     "it to have the file converted as INC";
    return;
  }
  if (!to_write) {
    // An archive left shut is skipped as no INC file: say what opens it.
    if (settings.archives_shut && outcome.action == Action::kSkipped) {
      outcome.detail += left_shut(source.handle, source_path);
    } else if (outcome.action == Action::kSkipped) {
      outcome.detail += image_unread(source.handle);
    }
    if (unfit != nullptr && outcome.action == Action::kSkipped &&
        verdict_of(outcome.facts) == Verdict::kNone &&
        platform::rewind_file(source.handle)) {
      *unfit = source.handle;
      source.handle = platform::kNoFile;
    }
    return;
  }
  // A disk image whose bytes also split into records is left shut as an
  // image, never converted as INC.
  if (settings.archives_shut && disk_like) {
    const std::string shut = left_shut(source.handle, source_path);
    if (shut == kImageLeftShut) {
      outcome.action = Action::kSkipped;
      outcome.detail = shut.substr(2);  // of no verdict of its own
      return;
    }
    if (!platform::rewind_file(source.handle)) {
      return fail(outcome, "read", source_path);
    }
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
  if (!write_output(worker, bytes, times, source_path, target_path, temporary,
                    outcome)) {
    return;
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
