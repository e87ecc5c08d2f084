#include "migrate/archive_source.h"

#include <errno.h>
#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "archive/reader.h"
#include "conversion/convert_blocks.h"
#include "migrate/state_folder.h"
#include "migrate/walk.h"
#include "platform/host.h"
#include "platform/transfer.h"
#include "platform/tree.h"
#include "program/names.h"
#include "program/program.h"
#include "scan/verdict_text.h"

namespace {

// A member's bytes cannot be read twice from the archive, and its verdict
// needs all of them before its output is begun: a member of up to this
// size is held in memory, a larger one is spooled as it comes into a
// temporary beside its output, which becomes the output of a copy.
constexpr std::size_t kHeldMember = 16u << 20;
constexpr std::size_t kPiece = 1u << 20;
// What the reader of one archive may hold for its helpers, besides the
// members they are at: memory in proportion to the jobs, not the members.
constexpr std::size_t kMostQueued = 64u << 20;

void fail_with(FileOutcome& outcome, const std::string& detail) {
  outcome.action = Action::kFailed;
  outcome.detail = detail;
}

// A file made below TARGET under a temporary name, closed and removed on
// every way out unless it was renamed into place.
struct Spool {
  platform::FileHandle file = platform::kNoFile;
  SharedFolder folder;
  std::string name, path;
  bool placed = false;
  Spool() = default;
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;
  ~Spool() {
    if (file != platform::kNoFile) platform::close_file(file);
    if (!name.empty() && !placed) {
      platform::remove_in(folder->handle, name.c_str());
    }
  }
  bool close() {
    const bool closed = platform::close_file(file);
    file = platform::kNoFile;
    return closed;
  }
};

bool make_temporary(Worker& worker, const SharedFolder& folder, Spool& spool,
                    FileOutcome& outcome) {
  const std::string name = worker.temporary_name_start + "." +
                           std::to_string(++worker.temporaries) + ".tmp";
  spool.folder = folder;
  spool.path = folder->path + "/" + name;
  spool.file = platform::create_new_file_in(folder->handle, name.c_str());
  if (spool.file == platform::kNoFile) {
    fail(outcome, "create", spool.path);
    return false;
  }
  spool.name = name;
  return true;
}

// One member's record, kept until the archive is read to its end: only
// then is it known that no later member has its name.
struct Done {
  FileJob job;
  FileOutcome outcome;
  nlohmann::ordered_json extra;
  SharedFolder output_folder;  // where its output was put, if one was
  unsigned members = 1;        // of this name
  bool unnamed = false;        // of no name that could be read
  bool opened = false;         // an archive, whose members have the lines
};

// An archive being read: the folder below TARGET its members go to, and
// the folders below that made so far.
struct Place {
  std::string relative;  // below SOURCE, as the manifest names it
  std::string shown;     // the archive as messages name it
  SharedFolder folder;   // null in a dry run, before it is made
  std::map<std::string, SharedFolder> folders;
  int depth = 1;
  std::uint64_t bound = 0;      // the most bytes one member may give
  platform::FileTime modified;  // the archive's
};

// A member held in memory, read whole, for a helper to finish.
struct Task {
  Done* entry = nullptr;
  std::vector<unsigned char> bytes;
  Scan scan;
  SharedFolder folder;
  bool output_exists = false;
  platform::FileStatus existing;
};

struct Reading {
  Run* run = nullptr;
  Worker* worker = nullptr;
  std::deque<Done> done;  // its elements stay where they are
  std::map<std::string, std::size_t> by_path;
  std::atomic<bool> ended{false};  // a stop, or a full disk
  std::vector<unsigned char> held;
  // One job reads the archive, in order; with more jobs to the run, helpers
  // convert and write the members it has read while it reads on.
  std::mutex lock;
  std::condition_variable changed;
  std::deque<Task> tasks;
  std::size_t task_limit = 0;
  std::size_t queued_bytes = 0;  // of the tasks not yet taken
  bool read_to_end = false;
  std::vector<std::thread> helpers;
};

std::string joined(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

// The folder name in parent below TARGET, made unless the run is dry.
SharedFolder folder_in(const MigrateSettings& settings,
                       const SharedFolder& parent, const std::string& name,
                       std::string& failure) {
  if (parent == nullptr) return nullptr;
  const std::string path = parent->path + "/" + name;
  if (!settings.dry_run &&
      !platform::make_folder_in(parent->handle, name.c_str()) &&
      errno != EEXIST) {
    failure = program::unable("make the folder", path, errno);
    return nullptr;
  }
  auto folder = std::make_shared<HeldFolder>();
  folder->handle = platform::open_folder_in(parent->handle, name.c_str());
  folder->path = path;
  if (folder->handle == platform::kNoFolder) {
    if (!settings.dry_run) {
      failure = program::unable("make the folder", path,
                                errno == ELOOP ? ENOTDIR : errno);
    }
    return nullptr;
  }
  if (!settings.dry_run && settings.sync &&
      !platform::sync_folder(parent->handle)) {
    failure = program::unable("flush the folder", parent->path, errno);
    return nullptr;
  }
  return folder;
}

// The folder below the archive's that holds the member at inner.
SharedFolder member_folder(const MigrateSettings& settings, Place& place,
                           const std::string& inner, std::string& failure) {
  const std::size_t slash = inner.rfind('/');
  if (slash == std::string::npos) return place.folder;
  const std::string parent = inner.substr(0, slash);
  const auto found = place.folders.find(parent);
  if (found != place.folders.end()) return found->second;
  SharedFolder above = member_folder(settings, place, parent, failure);
  if (!failure.empty()) return nullptr;
  const std::size_t start = parent.rfind('/');
  SharedFolder folder = folder_in(
      settings, above,
      start == std::string::npos ? parent : parent.substr(start + 1), failure);
  if (failure.empty()) place.folders[parent] = folder;
  return folder;
}

// Of a path below SOURCE, or of SOURCE as given.
std::string last_part(const std::string& relative) {
  const std::size_t slash = relative.find_last_of(platform::kPathSeparators);
  return slash == std::string::npos ? relative : relative.substr(slash + 1);
}

bool reserved_anywhere(const std::string& inner) {
  std::size_t at = 0;
  for (;;) {
    const std::size_t slash = inner.find('/', at);
    if (reserved_name(inner.substr(at, slash - at))) return true;
    if (slash == std::string::npos) return false;
    at = slash + 1;
  }
}

// The member's bytes, from memory or read back from its spool.
struct Bytes {
  const unsigned char* held = nullptr;
  std::size_t held_size = 0;
  const Spool* spool = nullptr;
};

bool put_output(Worker& worker, Spool& output, const unsigned char* bytes,
                std::size_t size, FileOutcome& outcome) {
  if (!platform::write_all(output.file, bytes, size)) {
    fail(outcome, "write", output.path);
    return false;
  }
  if (!platform::sha256_update(worker.digest, bytes, size)) {
    fail(outcome, "digest", output.path);
    return false;
  }
  outcome.output_size += size;
  return true;
}

bool put_piece(Worker& worker, BlockConversion* conversion,
               const unsigned char* bytes, std::size_t size, Spool& output,
               FileOutcome& outcome) {
  if (conversion == nullptr) {
    return put_output(worker, output, bytes, size, outcome);
  }
  for (std::size_t used = 0; used < size;) {
    used += convert_block(*conversion, bytes + used, size - used);
    if (!put_output(worker, output, worker.out.data(), conversion->out_whole,
                    outcome)) {
      return false;
    }
    drop_whole_records(*conversion);
  }
  return true;
}

bool digest_file(Worker& worker, const Spool& spool, FileOutcome& outcome) {
  const platform::FileHandle file =
      platform::open_regular_in(spool.folder->handle, spool.name.c_str());
  if (file == platform::kNoFile) {
    fail(outcome, "read", spool.path);
    return false;
  }
  if (worker.in.size() < kPiece) worker.in.resize(kPiece);
  bool read = true;
  for (;;) {
    const long count = platform::safe_read(file, worker.in.data(), kPiece);
    if (count < 0) {
      fail(outcome, "read", spool.path);
      read = false;
      break;
    }
    if (count == 0) break;
    if (!platform::sha256_update(worker.digest, worker.in.data(),
                                 static_cast<std::size_t>(count))) {
      fail(outcome, "digest", spool.path);
      read = false;
      break;
    }
  }
  platform::close_file(file);
  return read;
}

// Converts or copies the member's bytes into output.
bool write_output(Worker& worker, const Bytes& bytes, Spool& output,
                  FileOutcome& outcome) {
  if (worker.out.size() < 2 * kPiece + kLeastConversionRoom) {
    worker.out.resize(2 * kPiece + kLeastConversionRoom);
  }
  BlockConversion conversion =
      start_block_conversion(outcome.verdict == Verdict::kVersion1 ? 1 : 2,
                             worker.out.data(), worker.out.size());
  BlockConversion* converting =
      outcome.action == Action::kConverted ? &conversion : nullptr;
  const std::uint64_t expected = outcome.output_size;
  outcome.output_size = 0;
  if (bytes.spool == nullptr) {
    for (std::size_t at = 0; at < bytes.held_size; at += kPiece) {
      const std::size_t size =
          bytes.held_size - at < kPiece ? bytes.held_size - at : kPiece;
      if (!put_piece(worker, converting, bytes.held + at, size, output,
                     outcome)) {
        return false;
      }
    }
  } else {
    const Spool& spool = *bytes.spool;
    const platform::FileHandle file =
        platform::open_regular_in(spool.folder->handle, spool.name.c_str());
    if (file == platform::kNoFile) {
      fail(outcome, "read", spool.path);
      return false;
    }
    if (worker.in.size() < kPiece) worker.in.resize(kPiece);
    bool written = true;
    for (;;) {
      const long count = platform::safe_read(file, worker.in.data(), kPiece);
      if (count < 0) fail(outcome, "read", spool.path);
      if (count <= 0) {
        written = count == 0;
        break;
      }
      if (!put_piece(worker, converting, worker.in.data(),
                     static_cast<std::size_t>(count), output, outcome)) {
        written = false;
        break;
      }
    }
    platform::close_file(file);
    if (!written) return false;
  }
  if ((converting != nullptr && !ends_whole(conversion)) ||
      outcome.output_size != expected) {
    fail_with(outcome, "Unable to convert " + output.path +
                           ": the member changed while it was read");
    return false;
  }
  return true;
}

// Gives the finished output its member's time, flushes it and puts it in
// place under name.
void place_output(const MigrateSettings& settings, Worker& worker,
                  Spool& output, const platform::FileStatus& status,
                  const std::string& name, const std::string& target_path,
                  FileOutcome& outcome) {
  unsigned char sum[platform::kSha256Size];
  if (!platform::sha256_finish(worker.digest, sum)) {
    return fail(outcome, "digest", output.path);
  }
  outcome.sha256 = platform::sha256_hex(sum);
  if (!platform::copy_permissions_and_time(output.file, status) ||
      !platform::time_kept(output.file, status)) {
    if (errno != EOVERFLOW)
      return fail(outcome, "set the time of", target_path);
    return fail_with(outcome, "Unable to set the time of " +
                                  program::shown(target_path) +
                                  ": the file system of TARGET cannot hold "
                                  "its member's");
  }
  if (settings.sync && !platform::sync_file(output.file)) {
    return fail(outcome, "flush", output.path);
  }
  if (!output.close()) return fail(outcome, "write", output.path);
  if (!platform::rename_in(output.folder->handle, output.name.c_str(),
                           name.c_str())) {
    return fail(outcome, "put in place", target_path);
  }
  output.placed = true;
  outcome.has_output = true;
  if (settings.sync) flush_left_folder(worker, output.folder);
}

std::uint64_t growth_per_record(int version) {
  return NewRecord::header_size - old_layout(version).header_size;
}

// Finishes a member read whole: its verdict, then its output under a
// temporary name, renamed into place.
void finish_member(const MigrateSettings& settings, Worker& worker, Done& entry,
                   const Scan& scan, const Bytes& bytes, Spool* spool,
                   const SharedFolder& folder, bool output_exists,
                   const platform::FileStatus& existing) {
  FileOutcome& outcome = entry.outcome;
  const std::string source_path =
      path_below(settings.source, entry.job.relative);
  const std::string target_path =
      path_below(settings.target, entry.job.relative);
  const std::string& name = entry.job.name;
  const bool spooled = spool != nullptr;
  outcome.facts = finish_scan(scan);
  outcome.verdict = verdict_of(outcome.facts);
  outcome.scanned = true;
  switch (outcome.verdict) {
    case Verdict::kAmbiguous:
    case Verdict::kNone:
      outcome.action = Action::kSkipped;
      outcome.detail =
          verdict_line(source_path.c_str(), outcome.facts, outcome.verdict);
      if (!settings.dry_run && output_exists &&
          existing.kind == platform::FileKind::kRegular &&
          !platform::remove_in(folder->handle, name.c_str())) {
        fail(outcome, "remove", target_path);
      }
      return;
    case Verdict::kVersion1:
    case Verdict::kVersion2: {
      const int version = outcome.verdict == Verdict::kVersion1 ? 1 : 2;
      outcome.action = Action::kConverted;
      outcome.records =
          outcome.facts.layouts[version == 1 ? kScanV1 : kScanV2].records;
      outcome.output_size =
          scan.size + growth_per_record(version) * outcome.records;
      break;
    }
    case Verdict::kCurrent:
    case Verdict::kEmpty:
      outcome.action = Action::kCopied;
      outcome.records = outcome.facts.layouts[kScanCurrent].records;
      outcome.output_size = scan.size;
      break;
  }
  if (settings.dry_run) return;
  if (folder == nullptr) {
    errno = ENOENT;
    return fail(outcome, "open the folder of", target_path);
  }
  if (!platform::sha256_start(worker.digest)) {
    return fail(outcome, "digest", source_path);
  }
  entry.output_folder = folder;
  if (spooled && outcome.action == Action::kCopied) {
    // The spool holds the member's bytes: it is the output.
    if (spool->file == platform::kNoFile) {
      return fail(outcome, "write", spool->path);
    }
    if (!digest_file(worker, *spool, outcome)) return;
    outcome.output_size = scan.size;
    return place_output(settings, worker, *spool, entry.job.status, name,
                        target_path, outcome);
  }
  if (spooled && spool->file != platform::kNoFile && !spool->close()) {
    return fail(outcome, "write", spool->path);
  }
  Spool output;
  if (!make_temporary(worker, folder, output, outcome)) return;
  if (!write_output(worker, bytes, output, outcome)) return;
  place_output(settings, worker, output, entry.job.status, name, target_path,
               outcome);
}

void read_archive(Reading& reading, Place& place, ArchiveReader* reader);

// Opens the member's bytes as an archive of the next depth, and migrates
// its members into a folder of the member's name; false when they are no
// archive.
bool nested_archive(Reading& reading, Place& place, const std::string& inner,
                    const SharedFolder& folder, const Bytes& bytes) {
  const MigrateSettings& settings = reading.run->settings;
  ArchiveReader* reader = nullptr;
  std::string failure;
  const std::string shown = place.shown + "/" + inner;
  ArchiveOpen opened = ArchiveOpen::kPlain;
  platform::FileHandle file = platform::kNoFile;
  if (bytes.spool == nullptr) {
    opened =
        open_archive_bytes(reader, bytes.held, bytes.held_size, shown, failure);
  } else {
    file = platform::open_regular_in(bytes.spool->folder->handle,
                                     bytes.spool->name.c_str());
    if (file != platform::kNoFile) {
      opened = open_archive(reader, file, shown, failure);
    }
  }
  if (opened == ArchiveOpen::kPlain) {
    close_archive(reader);
    if (file != platform::kNoFile) platform::close_file(file);
    return false;
  }
  Place inside;
  inside.relative = joined(place.relative, inner);
  inside.shown = shown;
  inside.depth = place.depth + 1;
  inside.bound = place.bound;
  inside.modified = place.modified;
  std::string made;
  inside.folder = folder_in(settings, folder, last_part(inner), made);
  if (opened == ArchiveOpen::kFailed || !made.empty()) {
    Done entry;
    entry.job.relative = inside.relative;
    entry.outcome.action = Action::kFailed;
    entry.outcome.detail = made.empty() ? failure : made;
    reading.by_path[entry.job.relative] = reading.done.size();
    reading.done.push_back(std::move(entry));
  } else {
    read_archive(reading, inside, reader);
  }
  close_archive(reader);
  if (file != platform::kNoFile) platform::close_file(file);
  return true;
}

// Reads the member the reader is at and migrates it: its verdict from all
// of its bytes, then its output whole under a temporary name, renamed.
void migrate_member(Reading& reading, Place& place, ArchiveReader* reader,
                    const Member& member, const std::string& inner,
                    Done& entry) {
  Run& run = *reading.run;
  Worker& worker = *reading.worker;
  const MigrateSettings& settings = run.settings;
  FileOutcome& outcome = entry.outcome;
  const std::string source_path =
      path_below(settings.source, entry.job.relative);
  const std::string target_path =
      path_below(settings.target, entry.job.relative);
  const std::string& name = entry.job.name;
  std::string failure;
  const SharedFolder folder = member_folder(settings, place, inner, failure);
  if (!failure.empty()) return fail_with(outcome, failure);

  // An output with its member's time is what an earlier run made of it.
  platform::FileStatus existing;
  const bool output_exists =
      folder != nullptr &&
      platform::status_in(folder->handle, name.c_str(), existing);
  if (output_exists && existing.kind == platform::FileKind::kRegular &&
      existing.modified == entry.job.status.modified) {
    outcome.source_size = member.size;
    if (settings.dry_run) {
      outcome.action = Action::kUpToDate;
      return;
    }
    return read_back_output(worker, *folder, name, outcome);
  }

  // A sparse member of a terabyte says so before it is read.
  if (member.has_size && member.size > place.bound) {
    return fail_with(outcome, program::shown(source_path) +
                                  " expands more than a thousandfold its "
                                  "archive; not written");
  }
  // Read it all: into memory, or past kHeldMember into a spool below
  // TARGET (in a dry run, only scanned).
  Spool spool;
  std::vector<unsigned char>& held = reading.held;
  held.clear();
  Scan scan;
  if (worker.in.size() < kPiece) worker.in.resize(kPiece);
  bool spooled = false, whole = true;
  for (;;) {
    if (platform::stop_requested() != 0) {
      outcome.action = Action::kStopped;
      return;
    }
    const long count = read_member(reader, worker.in.data(), kPiece, failure);
    if (count < 0) {
      return fail_with(
          outcome,
          "Unable to read " + program::shown(source_path) + ": " + failure);
    }
    if (count == 0) break;
    const std::size_t got = static_cast<std::size_t>(count);
    scan_bytes(scan, worker.in.data(), got);
    if (scan.size > place.bound) {
      return fail_with(outcome, program::shown(source_path) +
                                    " expands more than a thousandfold its "
                                    "archive; not written");
    }
    if (!spooled && held.size() + got <= kHeldMember) {
      held.insert(held.end(), worker.in.data(), worker.in.data() + got);
      continue;
    }
    if (settings.dry_run || folder == nullptr) {
      whole = false;
      continue;
    }
    if (!spooled) {
      if (!make_temporary(worker, folder, spool, outcome)) return;
      if (!platform::write_all(spool.file, held.data(), held.size())) {
        return fail(outcome, "write", spool.path);
      }
      held.clear();
      spooled = true;
    }
    if (!platform::write_all(spool.file, worker.in.data(), got)) {
      return fail(outcome, "write", spool.path);
    }
  }
  if (member.has_size && !member.single && scan.size != member.size) {
    return fail_with(outcome, "Unable to read " + program::shown(source_path) +
                                  ": the archive holds " +
                                  std::to_string(scan.size) + " of its " +
                                  std::to_string(member.size) + " bytes");
  }
  outcome.source_size = scan.size;
  Bytes bytes;
  bytes.held = held.data();
  bytes.held_size = held.size();
  if (spooled) bytes.spool = &spool;

  if (run.options.archives && place.depth < kArchiveDepth && whole) {
    if (!spooled || spool.close()) {
      if (nested_archive(reading, place, inner, folder, bytes)) {
        entry.opened = true;  // no line of its own
        return;
      }
    }
    if (spooled) {
      // Reopened to go on writing it, as the output of a copy.
      spool.file =
          platform::open_regular_in(folder->handle, spool.name.c_str());
    }
  }

  if (!spooled && !reading.helpers.empty()) {
    Task task;
    task.entry = &entry;
    task.bytes = std::move(held);
    task.scan = scan;
    task.folder = folder;
    task.output_exists = output_exists;
    task.existing = existing;
    std::unique_lock<std::mutex> hold(reading.lock);
    reading.changed.wait(hold, [&] {
      return reading.tasks.empty() ||
             (reading.tasks.size() < reading.task_limit &&
              reading.queued_bytes + task.bytes.size() <= kMostQueued);
    });
    reading.queued_bytes += task.bytes.size();
    reading.tasks.push_back(std::move(task));
    reading.changed.notify_all();
    return;
  }
  finish_member(settings, worker, entry, scan, bytes,
                spooled ? &spool : nullptr, folder, output_exists, existing);
}

// The detail of a member that is not a regular file, as for such files in
// a folder.
const char* not_migrated(MemberKind kind) {
  switch (kind) {
    case MemberKind::kSymbolicLink:
      return "symbolic link, not followed";
    case MemberKind::kHardLink:
      return "hard link, not created";
    default:
      break;
  }
  return "not a regular file, not opened";
}

void read_archive(Reading& reading, Place& place, ArchiveReader* reader) {
  Run& run = *reading.run;
  Member member;
  std::string failure;
  MemberStep step = current_member(reader, member, failure);
  const std::string archive_name =
      last_part(place.relative.empty() ? place.shown : place.relative);
  for (; step == MemberStep::kMember;
       step = next_member(reader, member, failure)) {
    if (reading.ended || stopping(run)) {
      reading.ended = true;
      return;
    }
    if (member.kind == MemberKind::kFolder) continue;  // made as needed
    Done entry;
    std::string inner, reason;
    const std::string stored =
        member.single ? single_member_name(archive_name) : member.name;
    const bool named = member_path(stored, inner, reason);
    entry.job.relative = joined(place.relative, named ? inner : stored);
    entry.job.name = last_part(inner);
    entry.job.status.kind = platform::FileKind::kRegular;
    entry.job.status.size = member.size;
    entry.job.status.permissions =
        member.permissions != 0 ? member.permissions : 0644;
    // A member of no time of its own takes its archive's.
    entry.job.status.modified =
        member.has_time ? member.modified : place.modified;
    entry.extra["archive"] = nullptr;
    {
      nlohmann::ordered_json named_archive = nlohmann::ordered_json::object();
      put_path(named_archive, place.relative);
      entry.extra["archive"] = named_archive["path"];
      if (named_archive.contains("path_hex")) {
        entry.extra["archive_hex"] = named_archive["path_hex"];
      }
      nlohmann::ordered_json named_member = nlohmann::ordered_json::object();
      put_path(named_member, member.single ? std::string() : member.stored);
      entry.extra["member"] =
          member.single ? nlohmann::ordered_json() : named_member["path"];
      if (named_member.contains("path_hex")) {
        entry.extra["member_hex"] = named_member["path_hex"];
      }
    }
    // A name libarchive could not convert reads as none.
    if (!named && stored.empty()) entry.unnamed = true;
    const auto seen = reading.by_path.find(entry.job.relative);
    if (seen != reading.by_path.end()) {
      ++reading.done[seen->second].members;
      continue;
    }
    if (!named) {
      fail_with(entry.outcome, program::shown(path_below(run.settings.source,
                                                         entry.job.relative)) +
                                   ": " + reason);
    } else if (reserved_anywhere(inner)) {
      entry.outcome.action = Action::kSkipped;
      entry.outcome.detail =
          "the name is kept for INCMIGRATE's own files, not migrated";
    } else if (member.kind != MemberKind::kFile) {
      entry.outcome.action = Action::kSkipped;
      entry.outcome.detail = not_migrated(member.kind);
    } else if (member.encrypted) {
      fail_with(entry.outcome,
                "Unable to read " +
                    program::shown(
                        path_below(run.settings.source, entry.job.relative)) +
                    ": the member is encrypted");
    } else {
      // In its place before it is done, as a helper may finish it.
      reading.by_path[entry.job.relative] = reading.done.size();
      reading.done.push_back(std::move(entry));
      Done& slot = reading.done.back();
      migrate_member(reading, place, reader, member, inner, slot);
      if (slot.outcome.action == Action::kStopped) {
        reading.ended = true;
        return;
      }
      if (slot.outcome.disk_full) reading.ended = true;
      if (reading.ended) return;
      continue;
    }
    if (entry.outcome.action == Action::kStopped) {
      reading.ended = true;
      return;
    }
    if (entry.outcome.disk_full) reading.ended = true;
    reading.by_path[entry.job.relative] = reading.done.size();
    reading.done.push_back(std::move(entry));
    if (reading.ended) return;
  }
  if (step == MemberStep::kFailed) {
    // The members before the damage are done; what follows it is lost.
    Done entry;
    entry.job.relative = place.relative;
    entry.outcome.action = Action::kFailed;
    entry.outcome.detail = failure;
    reading.done.push_back(std::move(entry));
  }
}

// Two members of one name: neither output is kept, and the name is one
// failed line.
void refuse_duplicates(Reading& reading) {
  const MigrateSettings& settings = reading.run->settings;
  for (Done& entry : reading.done) {
    if (entry.members < 2) continue;
    if (entry.output_folder != nullptr && entry.outcome.has_output &&
        !settings.dry_run) {
      platform::remove_in(entry.output_folder->handle, entry.job.name.c_str());
    }
    FileOutcome outcome;
    outcome.action = Action::kFailed;
    outcome.detail =
        program::shown(path_below(settings.source, entry.job.relative)) + ": " +
        std::to_string(entry.members) +
        (entry.unnamed ? " members of the archive have no name that can be "
                         "read; none written"
                       : " members of the archive have this name; none "
                         "written");
    entry.outcome = outcome;
  }
}

// Helpers past this many add nothing: the reader is the bound.
constexpr unsigned kMostHelpers = 7;

// A helper: finishes what the reader hands over until it is done.
void help(Reading& reading, Worker& worker) {
  const MigrateSettings& settings = reading.run->settings;
  for (;;) {
    Task task;
    {
      std::unique_lock<std::mutex> hold(reading.lock);
      reading.changed.wait(
          hold, [&] { return !reading.tasks.empty() || reading.read_to_end; });
      if (reading.tasks.empty()) return;
      task = std::move(reading.tasks.front());
      reading.tasks.pop_front();
      reading.queued_bytes -= task.bytes.size();
      reading.changed.notify_all();
    }
    Bytes bytes;
    bytes.held = task.bytes.data();
    bytes.held_size = task.bytes.size();
    Done& entry = *task.entry;
    try {
      finish_member(settings, worker, entry, task.scan, bytes, nullptr,
                    task.folder, task.output_exists, task.existing);
    } catch (const std::bad_alloc&) {
      fail_with(entry.outcome,
                "Unable to convert " +
                    path_below(settings.source, entry.job.relative) +
                    ": out of memory");
      reading.ended = true;
    }
    if (entry.outcome.disk_full) reading.ended = true;
  }
}

// A member about to be recorded joins the status line's totals, which
// never fall below what is done. Called with run.lock held.
void count_in_totals(Run& run, const FileOutcome& outcome) {
  if (!run.totals_known || outcome.action == Action::kStopped) return;
  run.total_files += 1;
  run.total_bytes += outcome.source_size;
  if (run.total_files < run.tally.files + 1)
    run.total_files = run.tally.files + 1;
  if (run.total_bytes < run.tally.bytes + outcome.source_size) {
    run.total_bytes = run.tally.bytes + outcome.source_size;
  }
}

// The members of an archive are recorded at once, when it is read to its
// end: the status line says so then, not at the next file. Called with
// run.lock held.
void show_totals(Run& run) {
  if (!run.status_line.enabled) return;
  run.status_line.last_shown = std::chrono::steady_clock::now();
  draw_progress(run);
}

// What a run that read an archive whole keeps of it in the state folder:
// the archive's size and time and each member's line, so that the next
// run of an unchanged archive, whose outputs all keep their members' times,
// need not read it again. Written under a temporary name and renamed once
// every output is in place; it holds only while the archive keeps its size
// and time.
constexpr std::size_t kMostRecord = 64u << 20;

std::string record_name(platform::Sha256& digest, const std::string& relative) {
  unsigned char sum[platform::kSha256Size];
  if (!platform::sha256_start(digest) ||
      !platform::sha256_update(digest, relative.data(), relative.size()) ||
      !platform::sha256_finish(digest, sum)) {
    return "";
  }
  return "archive-" + platform::sha256_hex(sum) + ".json";
}

// The record in file, read whole; discarded when it cannot be.
nlohmann::json read_record(platform::FileHandle file) {
  std::string text;
  char piece[65536];
  bool read = true;
  for (;;) {
    const long count = platform::safe_read(file, piece, sizeof piece);
    if (count <= 0 || text.size() > kMostRecord) {
      read = count == 0;
      break;
    }
    text.append(piece, static_cast<std::size_t>(count));
  }
  platform::close_file(file);
  if (!read) return nlohmann::json(nlohmann::json::value_t::discarded);
  return nlohmann::json::parse(text, nullptr, false);
}

nlohmann::ordered_json time_json(platform::FileTime time) {
  return nlohmann::ordered_json::array({time.seconds, time.nanoseconds});
}

bool time_from(const nlohmann::json& value, platform::FileTime& time) {
  if (!value.is_array() || value.size() != 2 || !value[0].is_number_integer() ||
      !value[1].is_number_integer()) {
    return false;
  }
  time.seconds = value[0].get<std::int64_t>();
  time.nanoseconds = value[1].get<std::int32_t>();
  return true;
}

// Whether the record is of the archive of this size and time.
bool record_holds(const nlohmann::json& record,
                  const platform::FileStatus& archive) {
  platform::FileTime modified;
  return record.is_object() && record.contains("size") &&
         record["size"].is_number_unsigned() &&
         record["size"].get<std::uint64_t>() == archive.size &&
         record.contains("modified") &&
         time_from(record["modified"], modified) &&
         modified == archive.modified;
}

// The path of the member's output below the folder of TARGET that holds
// the archive's: what follows the archive's own folder in relative.
bool below_archive_parent(const FileJob& job, const std::string& relative,
                          std::string& below) {
  if (job.relative.empty()) {
    below = relative;
    return !below.empty();
  }
  const std::string start = job.relative + "/";
  if (relative.compare(0, start.size(), start) != 0) return false;
  below = relative.substr(job.relative.size() - job.name.size());
  return true;
}

// The folder below TARGET at below's parent, each folder opened never
// through a link; null when one is missing.
SharedFolder output_folder(const FileJob& job, const std::string& below,
                           std::map<std::string, SharedFolder>& opened) {
  const std::size_t slash = below.rfind('/');
  if (slash == std::string::npos) return job.target_folder;
  const std::string parent = below.substr(0, slash);
  const auto found = opened.find(parent);
  if (found != opened.end()) return found->second;
  const SharedFolder above = output_folder(job, parent, opened);
  if (above == nullptr) return nullptr;
  const std::string name = last_part(parent);
  auto folder = std::make_shared<HeldFolder>();
  folder->handle = platform::open_folder_in(above->handle, name.c_str());
  folder->path = above->path + "/" + name;
  if (folder->handle == platform::kNoFolder) return nullptr;
  opened[parent] = folder;
  return folder;
}

// Reads the archive's record; false when there is none that holds for the
// archive as it is now, with every output it names there with its
// member's time. Else each member's line is in done, its output read back.
bool up_to_date_by_record(Run& run, Worker& worker, const FileJob& job,
                          const std::string& name, std::deque<Done>& done) {
  if (name.empty() || job.target_folder == nullptr) return false;
  // A dry run holds no state folder, but reads what is in it.
  const SharedFolder state = run.state.folder;
  const platform::FileHandle file =
      state != nullptr
          ? platform::open_regular_in(state->handle, name.c_str())
          : platform::open_regular_for_reading(
                path_below(path_below(run.settings.target, kStateFolder), name)
                    .c_str());
  if (file == platform::kNoFile) return false;
  const nlohmann::json record = read_record(file);
  if (!record_holds(record, job.status) || !record.contains("archives") ||
      record["archives"] != run.options.archives ||
      !record.contains("members") || !record["members"].is_array()) {
    return false;
  }
  std::map<std::string, SharedFolder> opened;
  std::deque<Done> found;
  for (const nlohmann::json& member : record["members"]) {
    Done entry;
    std::string below;
    if (!member.is_object() || !path_from(member, entry.job.relative) ||
        !below_archive_parent(job, entry.job.relative, below) ||
        !member.contains("modified") ||
        !time_from(member["modified"], entry.job.status.modified) ||
        !member.contains("source_size") ||
        !member["source_size"].is_number_unsigned() ||
        !member.contains("output") || !member["output"].is_boolean() ||
        !member.contains("extra") || !member["extra"].is_object()) {
      return false;
    }
    entry.job.name = last_part(entry.job.relative);
    entry.job.status.kind = platform::FileKind::kRegular;
    entry.outcome.source_size = member["source_size"].get<std::uint64_t>();
    for (const auto& [key, value] : member["extra"].items()) {
      entry.extra[key] = value;
    }
    if (member["output"].get<bool>()) {
      entry.output_folder = output_folder(job, below, opened);
      platform::FileStatus output;
      if (entry.output_folder == nullptr ||
          !platform::status_in(entry.output_folder->handle,
                               entry.job.name.c_str(), output) ||
          output.kind != platform::FileKind::kRegular ||
          output.modified != entry.job.status.modified) {
        return false;
      }
      entry.outcome.action = Action::kUpToDate;
    } else {
      if (!member.contains("detail") || !member["detail"].is_string()) {
        return false;
      }
      entry.outcome.action = Action::kSkipped;
      entry.outcome.detail = member["detail"].get<std::string>();
      if (member.contains("verdict") && member["verdict"].is_number_integer()) {
        entry.outcome.scanned = true;
        entry.outcome.verdict =
            static_cast<Verdict>(member["verdict"].get<int>());
      }
    }
    found.push_back(std::move(entry));
  }
  // Every output is there with its member's time: each is read back for
  // its digest, as an output up to date always is.
  for (Done& entry : found) {
    if (entry.outcome.action != Action::kUpToDate || run.settings.dry_run) {
      continue;
    }
    const std::uint64_t size = entry.outcome.source_size;
    read_back_output(worker, *entry.output_folder, entry.job.name,
                     entry.outcome);
    entry.outcome.source_size = size;
  }
  done = std::move(found);
  return true;
}

// Writes the archive's record, once all its members are whole and every
// output is in place; an archive that failed in any way gets none.
void write_record(Run& run, Worker& worker, const FileJob& job,
                  const std::string& name, const Reading& reading) {
  const SharedFolder state = run.state.folder;
  if (state == nullptr || name.empty() || run.settings.dry_run || run.ending ||
      reading.ended || stopping(run)) {
    return;
  }
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  record["size"] = job.status.size;
  record["modified"] = time_json(job.status.modified);
  record["archives"] = run.options.archives;
  record["members"] = nlohmann::ordered_json::array();
  for (const Done& entry : reading.done) {
    if (entry.opened) continue;
    const FileOutcome& outcome = entry.outcome;
    const bool output =
        outcome.has_output && (outcome.action == Action::kConverted ||
                               outcome.action == Action::kCopied ||
                               outcome.action == Action::kUpToDate);
    if (entry.job.relative.empty() ||
        (!output && outcome.action != Action::kSkipped)) {
      return;
    }
    nlohmann::ordered_json member = nlohmann::ordered_json::object();
    put_path(member, entry.job.relative);
    member["modified"] = time_json(entry.job.status.modified);
    member["source_size"] = outcome.source_size;
    member["output"] = output;
    if (!output) {
      member["detail"] = outcome.detail;
      if (outcome.scanned)
        member["verdict"] = static_cast<int>(outcome.verdict);
    }
    member["extra"] =
        entry.extra.is_null() ? nlohmann::ordered_json::object() : entry.extra;
    record["members"].push_back(std::move(member));
  }
  if (run.settings.sync) {
    flush_left_folder(worker, nullptr);
    if (!worker.folder_failure.empty()) return;
  }
  const std::string text =
      record.dump(-1, ' ', false,
                  nlohmann::ordered_json::error_handler_t::replace) +
      "\n";
  const std::string temporary = worker.temporary_name_start + "." +
                                std::to_string(++worker.temporaries) + ".tmp";
  const platform::FileHandle file =
      platform::create_new_file_in(state->handle, temporary.c_str());
  if (file == platform::kNoFile) return;
  const bool written = platform::write_all(file, text.data(), text.size()) &&
                       (!run.settings.sync || platform::sync_file(file));
  const bool closed = platform::close_file(file);
  if (!written || !closed ||
      !platform::rename_in(state->handle, temporary.c_str(), name.c_str())) {
    platform::remove_in(state->handle, temporary.c_str());
    return;
  }
  if (run.settings.sync) platform::sync_folder(state->handle);
}

bool opens_archives(const Run& run, const FileJob& job) {
  return job.relative.empty() || run.options.archives;
}

}  // namespace

std::string followed_source(const std::string& source) {
#ifndef _WIN32
  platform::FileStatus status;
  if (platform::status_of_path(source.c_str(), status) &&
      status.kind == platform::FileKind::kSymbolicLink) {
    char* real = realpath(source.c_str(), nullptr);
    if (real != nullptr) {
      const std::string resolved = real;
      free(real);
      return resolved;
    }
  }
#endif
  return source;
}

bool archive_source_recorded(const std::string& source,
                             const std::string& target) {
  platform::FileStatus status;
  platform::Sha256 digest;
  const std::string name = record_name(digest, "");
  if (name.empty() ||
      !platform::status_of_path(followed_source(source).c_str(), status) ||
      status.kind != platform::FileKind::kRegular) {
    return false;
  }
  const platform::FileHandle file = platform::open_regular_for_reading(
      path_below(path_below(target, kStateFolder), name).c_str());
  return file != platform::kNoFile && record_holds(read_record(file), status);
}

bool source_is_file(const std::string& source) {
  platform::FileStatus status;
  return platform::status_of_path(followed_source(source).c_str(), status) &&
         status.kind == platform::FileKind::kRegular;
}

bool archive_source_job(const std::string& given, FileJob& job) {
  const std::string source = followed_source(given);
  if (!source_is_file(source)) return false;
  const std::size_t slash = source.find_last_of(platform::kPathSeparators);
  std::string folder = slash == std::string::npos ? "."
                       : slash == 0               ? "/"
                                                  : source.substr(0, slash);
#ifdef _WIN32
  if (slash == 2 && source[1] == ':') folder = source.substr(0, 3);  // "C:\\"
#endif
  job = FileJob();
  job.name = slash == std::string::npos ? source : source.substr(slash + 1);
  job.source_folder = open_top_folder(folder);
  if (job.source_folder == nullptr) return false;
  return platform::status_in(job.source_folder->handle, job.name.c_str(),
                             job.status) &&
         job.status.kind == platform::FileKind::kRegular;
}

bool migrate_archive(Run& run, Worker& worker, const FileJob& job) {
  if (!opens_archives(run, job) ||
      job.status.kind != platform::FileKind::kRegular ||
      job.source_folder == nullptr) {
    return false;
  }
  const std::string shown_path = path_below(run.settings.source, job.relative);
  const std::string record = record_name(worker.digest, job.relative);
  std::deque<Done> kept;
  if (up_to_date_by_record(run, worker, job, record, kept)) {
    const std::lock_guard<std::mutex> held(run.lock);
    if (run.totals_known) {
      run.total_files -= run.total_files > 0 ? 1 : 0;
      run.total_bytes -=
          run.total_bytes > job.status.size ? job.status.size : run.total_bytes;
    }
    for (const Done& entry : kept) {
      count_in_totals(run, entry.outcome);
      record_outcome(run, entry.job, entry.outcome, &entry.extra);
    }
    show_totals(run);
    return true;
  }
  const platform::FileHandle file =
      platform::open_regular_in(job.source_folder->handle, job.name.c_str());
  // An archive that cannot be opened is not to be taken for a plain file
  // the next time it can.
  if (file == platform::kNoFile) {
    FileOutcome outcome;
    outcome.action = Action::kFailed;
    outcome.detail = program::unable("open", shown_path, errno);
    outcome.source_size = job.status.size;
    const std::lock_guard<std::mutex> held(run.lock);
    record_outcome(run, job, outcome);
    return true;
  }
  ArchiveReader* reader = nullptr;
  std::string failure;
  const ArchiveOpen opened = open_archive(reader, file, shown_path, failure);
  if (opened == ArchiveOpen::kPlain) {
    close_archive(reader);
    platform::close_file(file);
    return false;
  }
  // The status line counts the members, not the archive: it leaves the
  // totals, and each member joins them as it is recorded.
  if (run.totals_known) {
    const std::lock_guard<std::mutex> held(run.lock);
    run.total_files -= run.total_files > 0 ? 1 : 0;
    run.total_bytes -=
        run.total_bytes > job.status.size ? job.status.size : run.total_bytes;
  }
  // Read again, the archive has no record until it is read whole.
  if (!record.empty() && run.state.folder != nullptr && !run.settings.dry_run) {
    platform::remove_in(run.state.folder->handle, record.c_str());
  }
  Reading reading;
  reading.run = &run;
  reading.worker = &worker;
  Place place;
  place.relative = job.relative;
  place.shown = shown_path;
  place.bound = kMostExpansion * job.status.size + (1u << 20);
  place.modified = job.status.modified;
  std::string made;
  if (job.relative.empty()) {
    place.folder = job.target_folder;
  } else {
    place.folder = folder_in(run.settings, job.target_folder, job.name, made);
  }
  const unsigned jobs = jobs_to_run(run.options);
  const unsigned helpers = run.settings.dry_run      ? 0
                           : jobs - 1 < kMostHelpers ? jobs - 1
                                                     : kMostHelpers;
  std::vector<Worker> helper_workers(helpers);
  reading.task_limit = 2 * static_cast<std::size_t>(helpers);
  for (unsigned i = 0; i < helpers; ++i) {
    helper_workers[i].temporary_name_start =
        worker.temporary_name_start + "h" + std::to_string(i);
    try {
      reading.helpers.emplace_back(help, std::ref(reading),
                                   std::ref(helper_workers[i]));
    } catch (const std::system_error&) {
      break;  // the reader does what no helper can
    }
  }
  if (opened == ArchiveOpen::kFailed || !made.empty()) {
    Done entry;
    entry.job = job;
    entry.outcome.action = Action::kFailed;
    entry.outcome.detail = made.empty() ? failure : made;
    entry.outcome.source_size = job.status.size;
    reading.done.push_back(std::move(entry));
  } else {
    read_archive(reading, place, reader);
  }
  {
    const std::lock_guard<std::mutex> hold(reading.lock);
    reading.read_to_end = true;
    reading.changed.notify_all();
  }
  for (std::thread& helper : reading.helpers)
    helper.join();
  close_archive(reader);
  platform::close_file(file);
  refuse_duplicates(reading);
  const std::lock_guard<std::mutex> held(run.lock);
  for (Worker& helper : helper_workers) {
    if (!finish_worker(helper)) {
      say_failure(run, helper.folder_failure);
      run.ending = true;  // an output may not keep its name: no manifest
    }
  }
  for (const Done& entry : reading.done) {
    if (entry.opened) continue;
    if (entry.job.relative.empty()) {
      say_failure(run, entry.outcome.detail);
      continue;
    }
    count_in_totals(run, entry.outcome);
    record_outcome(run, entry.job, entry.outcome,
                   entry.extra.is_null() ? nullptr : &entry.extra);
  }
  show_totals(run);
  if (opened == ArchiveOpen::kArchive && made.empty()) {
    write_record(run, worker, job, record, reading);
  }
  return true;
}

bool list_archive(const FileJob& job, const std::string& shown_path,
                  std::vector<std::pair<std::string, bool>>& paths,
                  std::string& failure) {
  failure.clear();
  const platform::FileHandle file =
      platform::open_regular_in(job.source_folder->handle, job.name.c_str());
  if (file == platform::kNoFile) {
    failure = program::unable("open", shown_path, errno);
    return false;
  }
  ArchiveReader* reader = nullptr;
  const ArchiveOpen opened = open_archive(reader, file, shown_path, failure);
  bool listed = opened == ArchiveOpen::kArchive;
  if (listed) {
    Member member;
    const std::string archive_name =
        last_part(job.relative.empty() ? shown_path : job.relative);
    MemberStep step = current_member(reader, member, failure);
    for (; step == MemberStep::kMember;
         step = next_member(reader, member, failure)) {
      if (member.kind == MemberKind::kFolder) continue;
      std::string inner, reason;
      const std::string stored =
          member.single ? single_member_name(archive_name) : member.name;
      const bool named = member_path(stored, inner, reason);
      paths.emplace_back(joined(job.relative, named ? inner : stored),
                         member.kind == MemberKind::kFile);
    }
    listed = step == MemberStep::kEnd;
  }
  close_archive(reader);
  platform::close_file(file);
  return listed;
}
