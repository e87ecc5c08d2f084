#include "migrate/archive_source.h"

#include <errno.h>
#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "archive/member_name.h"
#include "archive/members.h"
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
  const std::string name = next_temporary_name(worker);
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
  // The archive it is of and its name as stored, for extra, which is made
  // with its lines rather than by the reader.
  const std::string* archive = nullptr;
  std::string stored;
  bool single = false;
  unsigned members = 1;  // of this name
  bool unnamed = false;  // of no name that could be read
  bool opened = false;   // an archive, whose members have the lines
  // Handed to a helper, which writes its outcome from then on: the reader
  // reads it no more until the helpers are done.
  bool handed = false;
  // Its lines, made by the thread that settled its outcome, many at once:
  // in the manifest and the rest, and in the archive's record.
  bool lined = false;
  OutcomeText text;
  std::string record_line;
};

// The folder of the last member, and the paths of those made or found,
// below the archive's folder.
struct FolderCache {
  std::string parent;
  SharedFolder folder;
  std::set<std::string> made;
};

// An archive being read: the folder below TARGET its members go to, and
// the folders below that made so far.
struct Place {
  std::string relative;  // below SOURCE, as the manifest names it
  std::string shown;     // the archive as messages name it
  SharedFolder folder;   // null in a dry run, before it is made
  FolderCache folders;
  int depth = 1;
  std::uint64_t bound = 0;      // the most bytes one member may give
  platform::FileTime modified;  // the archive's
  bool damaged = false;         // its failure line is said
};

// A member held in memory, read whole, for a helper to finish.
struct Held {
  Done* entry = nullptr;
  std::size_t at = 0, size = 0;  // its bytes in its task's
  Scan scan;
  SharedFolder folder;
  bool output_exists = false;
  platform::FileStatus existing;
};

// Members handed over at once, up to kTaskMembers of them or a piece of
// bytes: a helper is woken once for many small members, not for each.
constexpr std::size_t kTaskMembers = 16;
struct Task {
  std::vector<Held> members;
  std::vector<unsigned char> held;  // the members' bytes, one after another
  std::size_t bytes = 0;
};
// A task done keeps its room for the reader's next one, unless a large
// member made it large.
constexpr std::size_t kSpareTask = 2 * kPiece;

struct MemberWorker;

struct Reading {
  Run* run = nullptr;
  Worker* worker = nullptr;     // the job's, whose buffers read the archive
  MemberWorker* own = nullptr;  // the reader's outputs' worker
  std::deque<Done> done;        // its elements stay where they are
  std::deque<std::string> archives;  // read, as the manifest names them
  std::unordered_map<std::string, std::size_t> by_path;
  std::atomic<bool> ended{false};  // a stop, or a full disk
  std::vector<unsigned char> held;
  // One job reads the archive, in order; with more jobs to the run, helpers
  // convert and write the members it has read while it reads on.
  std::mutex lock;
  // A task was handed over, or the archive is read (changed); a task was
  // taken (room): each wakes only those who wait for it.
  std::condition_variable changed, room;
  std::deque<Task> tasks;
  Task gathering;           // by the reader, not yet handed over
  std::vector<Task> spare;  // done, emptied
  std::size_t task_limit = 0;
  std::size_t queued_bytes = 0;  // of the tasks not yet taken
  bool read_to_end = false;
  std::vector<std::thread> helpers;
};

std::string joined(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

// The folder name in parent below TARGET, made unless the run is dry or
// made it already (not first), and then flushed in parent.
SharedFolder folder_in(const MigrateSettings& settings,
                       const SharedFolder& parent, const std::string& name,
                       bool first, std::string& failure) {
  if (parent == nullptr) return nullptr;
  const std::string path = parent->path + "/" + name;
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
    if (!settings.dry_run) {
      failure = program::unable("make the folder", path,
                                errno == ELOOP ? ENOTDIR : errno);
    }
    return nullptr;
  }
  if (!settings.dry_run && first && settings.sync &&
      !platform::sync_folder(parent->handle)) {
    failure = program::unable("flush the folder", parent->path, errno);
    return nullptr;
  }
  return folder;
}

// The folder at parent below top ('/' between its folders), each opened
// by its one name in the one above, never through a link; with settings,
// made where this run has not made it (cache.made) and flushed in its
// own. Only the last folder is held, for the next member: an archive of
// a folder a member, or a path thousands of folders deep, holds two open
// at a time. Null, failure empty, where one is missing or the run is dry.
SharedFolder folder_at(const MigrateSettings* settings, const SharedFolder& top,
                       FolderCache& cache, const std::string& parent,
                       std::string& failure) {
  if (parent.empty()) return top;
  if (cache.folder != nullptr && cache.parent == parent) return cache.folder;
  SharedFolder folder = top;
  std::size_t at = 0;
  if (cache.folder != nullptr &&
      parent.compare(0, cache.parent.size() + 1, cache.parent + "/") == 0) {
    folder = cache.folder;
    at = cache.parent.size() + 1;
  }
  cache.folder = nullptr;
  while (folder != nullptr) {
    const std::size_t slash = parent.find('/', at);
    const std::string name = parent.substr(at, slash - at);
    if (settings != nullptr) {
      const bool first = cache.made.insert(parent.substr(0, slash)).second;
      folder = folder_in(*settings, folder, name, first, failure);
      if (!failure.empty()) return nullptr;
    } else {
      auto below = std::make_shared<HeldFolder>();
      below->handle = platform::open_folder_in(folder->handle, name.c_str());
      below->path = folder->path + "/" + name;
      folder = below->handle == platform::kNoFolder ? nullptr : below;
    }
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
  cache.parent = parent;
  cache.folder = folder;
  return folder;
}

std::string parent_part(const std::string& relative) {
  const std::size_t slash = relative.rfind('/');
  return slash == std::string::npos ? std::string() : relative.substr(0, slash);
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

// The folder below the archive's that holds the member at inner.
SharedFolder member_folder(const MigrateSettings& settings, Place& place,
                           const std::string& inner, std::string& failure) {
  return folder_at(&settings, place.folder, place.folders, parent_part(inner),
                   failure);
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

nlohmann::ordered_json time_json(platform::FileTime time) {
  return nlohmann::ordered_json::array({time.seconds, time.nanoseconds});
}

// The member's object in the archive's record, when the run keeps one: an
// output or a skipped member has one, any other keeps the archive from a
// record.
std::string record_line(const Done& entry) {
  const FileOutcome& outcome = entry.outcome;
  const bool output =
      outcome.has_output && (outcome.action == Action::kConverted ||
                             outcome.action == Action::kCopied ||
                             outcome.action == Action::kUpToDate);
  if (entry.job.relative.empty() ||
      (!output && outcome.action != Action::kSkipped)) {
    return "";
  }
  nlohmann::ordered_json member = nlohmann::ordered_json::object();
  put_path(member, entry.job.relative);
  member["modified"] = time_json(entry.job.status.modified);
  member["source_size"] = outcome.source_size;
  member["output"] = output;
  if (!output) {
    member["detail"] = outcome.detail;
    if (outcome.scanned) member["verdict"] = static_cast<int>(outcome.verdict);
  }
  member["extra"] =
      entry.extra.is_null() ? nlohmann::ordered_json::object() : entry.extra;
  return member.dump(-1, ' ', false,
                     nlohmann::ordered_json::error_handler_t::replace);
}

// The fields that name the member's archive and its name as stored.
void name_in_archive(Done& entry) {
  if (entry.archive == nullptr) return;
  entry.extra["archive"] = nullptr;
  nlohmann::ordered_json named_archive = nlohmann::ordered_json::object();
  put_path(named_archive, *entry.archive);
  entry.extra["archive"] = named_archive["path"];
  if (named_archive.contains("path_hex")) {
    entry.extra["archive_hex"] = named_archive["path_hex"];
  }
  nlohmann::ordered_json named_member = nlohmann::ordered_json::object();
  put_path(named_member, entry.stored);
  entry.extra["member"] =
      entry.single ? nlohmann::ordered_json() : named_member["path"];
  if (named_member.contains("path_hex")) {
    entry.extra["member_hex"] = named_member["path_hex"];
  }
  entry.archive = nullptr;
}

// Makes the lines of a member whose outcome is settled.
void make_lines(const Run& run, Done& entry) {
  name_in_archive(entry);
  entry.text = outcome_text(run, entry.job, entry.outcome,
                            entry.extra.is_null() ? nullptr : &entry.extra);
  if (run.state.folder != nullptr && !run.settings.dry_run)
    entry.record_line = record_line(entry);
  entry.lined = true;
}

// A worker of the archive's own, the reader's or a helper's: its outputs
// wait in its batch as a file's do, each for the member it is of.
struct MemberWorker {
  Worker worker;
  std::vector<Done*> waiting;  // in the order of worker.batch
};

// Flushes and names the outputs waiting in the batch, each outcome its
// member's; as the run stops, none gets a name.
void place_members(const Run& run, MemberWorker& member_worker, bool stop) {
  Worker& worker = member_worker.worker;
  if (stop) {
    drop_batch(worker);
    for (Done* entry : member_worker.waiting)
      entry->outcome.action = Action::kStopped;
  } else if (!worker.batch.empty()) {
    std::size_t next = 0;
    place_batch(worker, [&](const FileJob&, const FileOutcome& outcome) {
      Done& entry = *member_worker.waiting[next++];
      entry.outcome = outcome;
      make_lines(run, entry);
    });
  }
  member_worker.waiting.clear();
}

// Finishes a member read whole: its verdict, then its output the way of a
// file's, from the bytes held or spooled.
void finish_member(const Run& run, MemberWorker& member_worker, Done& entry,
                   const Scan& scan, const Bytes& bytes, Spool* spool,
                   const SharedFolder& folder, bool output_exists,
                   const platform::FileStatus& existing) {
  const MigrateSettings& settings = run.settings;
  FileOutcome& outcome = entry.outcome;
  const std::string source_path =
      path_below(settings.source, entry.job.relative);
  if (!take_verdict(settings, folder.get(), entry.job, output_exists, existing,
                    source_path, scan, scan.size, outcome)) {
    return;
  }
  FileJob job = entry.job;
  job.target_folder = folder;
  EntryBytes from;
  from.size = scan.size;
  if (spool != nullptr) {
    from.file =
        platform::open_regular_in(spool->folder->handle, spool->name.c_str());
    if (from.file == platform::kNoFile) {
      return fail(outcome, "read", spool->path);
    }
  } else {
    from.held = bytes.held;
    from.held_whole = true;
  }
  Worker& worker = member_worker.worker;
  write_entry(settings, worker, job, from, entry.job.status, output_exists,
              source_path, outcome);
  if (from.file != platform::kNoFile) platform::close_file(from.file);
  if (outcome.waiting) {
    member_worker.waiting.push_back(&entry);
    if (batch_full(worker)) place_members(run, member_worker, false);
  }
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
  // The nested archive's bytes are read by libarchive until its end: they
  // leave the buffer its members are read into, and go back to it when
  // they are no archive, for the member's own output.
  std::vector<unsigned char> nested;
  if (bytes.spool == nullptr) {
    nested.swap(reading.held);
    opened = open_archive_bytes(reader, nested.data(), nested.size(), shown,
                                failure);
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
    reading.held.swap(nested);
    return false;
  }
  Place inside;
  inside.relative = joined(place.relative, inner);
  inside.shown = shown;
  inside.depth = place.depth + 1;
  inside.bound = place.bound;
  inside.modified = place.modified;
  std::string made;
  inside.folder = folder_in(settings, folder, last_part(inner), true, made);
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

// Hands the members gathered to the helpers, once there is room.
void hand_over(Reading& reading) {
  Task& task = reading.gathering;
  if (task.members.empty()) return;
  std::unique_lock<std::mutex> hold(reading.lock);
  reading.room.wait(hold, [&] {
    return reading.tasks.empty() ||
           (reading.tasks.size() < reading.task_limit &&
            reading.queued_bytes + task.bytes <= kMostQueued);
  });
  reading.queued_bytes += task.bytes;
  reading.tasks.push_back(std::move(task));
  task = Task();
  if (!reading.spare.empty()) {
    task = std::move(reading.spare.back());
    reading.spare.pop_back();
  }
  reading.changed.notify_one();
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

  // An output with its member's time is what an earlier run made of it; in
  // a folder this run made there is none.
  platform::FileStatus existing;
  const bool output_exists =
      folder != nullptr && !folder->made &&
      platform::status_in(folder->handle, name.c_str(), existing);
  if (refused_as_folded(settings.names_fold, folder.get(), name, output_exists,
                        outcome)) {
    return;
  }
  // Its size is the member's, read first where the archive stores none.
  const bool kept = output_exists &&
                    existing.kind == platform::FileKind::kRegular &&
                    existing.modified == entry.job.status.modified &&
                    !redone_by_rules(settings, entry.job.relative);
  const auto keep = [&](std::uint64_t size) {
    outcome.source_size = size;
    if (settings.dry_run) {
      outcome.action = Action::kUpToDate;
      return;
    }
    keep_output(settings, reading.own->worker, folder, name, outcome);
  };
  if (kept && member.has_size) return keep(member.size);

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
      return fail_with(outcome,
                       member_unreadable(program::shown(source_path), failure));
    }
    if (count == 0) break;
    const std::size_t got = static_cast<std::size_t>(count);
    scan_bytes(scan, worker.in.data(), got);
    if (scan.size > place.bound) {
      return fail_with(outcome, member_unbounded(program::shown(source_path)));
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
    return fail_with(outcome, member_short(program::shown(source_path),
                                           scan.size, member.size));
  }
  if (kept) return keep(scan.size);
  outcome.source_size = scan.size;
  Bytes bytes;
  bytes.held = held.data();
  bytes.held_size = held.size();
  if (spooled) bytes.spool = &spool;

  if (spooled && !spool.close()) return fail(outcome, "write", spool.path);
  if (run.options.archives && place.depth < kArchiveDepth && whole &&
      nested_archive(reading, place, inner, folder, bytes)) {
    entry.opened = true;  // no line of its own
    return;
  }

  if (!spooled && !reading.helpers.empty()) {
    Task& task = reading.gathering;
    task.members.emplace_back();
    Held& member_held = task.members.back();
    entry.handed = true;
    member_held.entry = &entry;
    member_held.at = task.held.size();
    member_held.size = held.size();
    task.held.insert(task.held.end(), held.begin(), held.end());
    member_held.scan = scan;
    member_held.folder = folder;
    member_held.output_exists = output_exists;
    member_held.existing = existing;
    task.bytes += member_held.size;
    if (task.members.size() >= kTaskMembers || task.bytes >= kPiece) {
      hand_over(reading);
    }
    return;
  }
  finish_member(run, *reading.own, entry, scan, bytes,
                spooled ? &spool : nullptr, folder, output_exists, existing);
}

// The damage of the archive at place, said once as its failure line: the
// members before it and those libarchive finds after it are done.
void damaged(Reading& reading, Place& place, const std::string& failure) {
  if (place.damaged) return;
  place.damaged = true;
  Done entry;
  entry.job.relative = place.relative;
  entry.outcome.action = Action::kFailed;
  entry.outcome.detail = failure;
  reading.done.push_back(std::move(entry));
}

void read_archive(Reading& reading, Place& place, ArchiveReader* reader) {
  Run& run = *reading.run;
  Member member;
  std::string failure;
  MemberStep step = current_member(reader, member, failure);
  const std::string archive_name =
      last_part(place.relative.empty() ? place.shown : place.relative);
  reading.archives.push_back(place.relative);
  const std::string& archive = reading.archives.back();
  for (; step == MemberStep::kMember;
       step = next_member(reader, member, failure)) {
    if (reading.ended || stopping(run)) {
      reading.ended = true;
      return;
    }
    if (!member.damage_before.empty())
      damaged(reading, place, member.damage_before);
    Done entry;
    std::string inner, reason;
    const bool named = member_relative(member.name, member.single, archive_name,
                                       inner, reason);
    entry.job.relative = joined(place.relative, inner);
    entry.job.name = named ? last_part(inner) : std::string();
    entry.job.status.kind = platform::FileKind::kRegular;
    entry.job.status.size = member.size;
    entry.job.status.permissions =
        member.permissions != 0 ? member.permissions : 0644;
    // A member of no time of its own takes its archive's.
    entry.job.status.modified =
        member.has_time ? member.modified : place.modified;
    entry.archive = &archive;
    entry.single = member.single;
    if (!member.single) entry.stored = member.stored;
    // A name libarchive could not convert reads as none.
    if (!named && inner.empty()) entry.unnamed = true;
    const auto seen = reading.by_path.find(entry.job.relative);
    if (seen != reading.by_path.end()) {
      ++reading.done[seen->second].members;
      continue;
    }
    std::string detail;
    const MemberFate fate = member_fate(
        member, named, reason,
        program::shown(path_below(run.settings.source, entry.job.relative)),
        place.bound, detail);
    if (fate == MemberFate::kFolder) continue;  // made as needed
    if (fate == MemberFate::kFailed) {
      fail_with(entry.outcome, detail);
    } else if (reserved_anywhere(inner)) {
      entry.outcome.action = Action::kSkipped;
      entry.outcome.detail =
          "the name is kept for INCMIGRATE's own files, not migrated";
    } else if (fate == MemberFate::kSkipped) {
      entry.outcome.action = Action::kSkipped;
      entry.outcome.detail = detail;
    } else {
      // In its place before it is done, as a helper may finish it.
      reading.by_path[entry.job.relative] = reading.done.size();
      reading.done.push_back(std::move(entry));
      Done& slot = reading.done.back();
      migrate_member(reading, place, reader, member, inner, slot);
      if (!slot.handed && slot.outcome.action == Action::kStopped) {
        reading.ended = true;
        return;
      }
      if (!slot.handed && slot.outcome.disk_full) reading.ended = true;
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
  // The members before the damage are done; what follows it is lost.
  if (step == MemberStep::kFailed) damaged(reading, place, failure);
}

// Two members of one name: neither output is kept, and the name is one
// failed line.
void refuse_duplicates(Reading& reading, const FileJob& job) {
  const MigrateSettings& settings = reading.run->settings;
  FolderCache cache;
  const auto remove_output = [&](const Done& entry) {
    std::string below, failure;
    if (!entry.outcome.has_output || settings.dry_run ||
        !below_archive_parent(job, entry.job.relative, below)) {
      return;
    }
    const SharedFolder folder = folder_at(nullptr, job.target_folder, cache,
                                          parent_part(below), failure);
    if (folder != nullptr) {
      platform::remove_in(folder->handle, entry.job.name.c_str());
    }
  };
  for (Done& entry : reading.done) {
    if (entry.members < 2) continue;
    if (entry.opened) {
      // The first of the name was an archive, opened: its members' outputs
      // go, and their lines with them, as the name is refused.
      const std::string below = entry.job.relative + "/";
      for (Done& member : reading.done) {
        if (member.job.relative.compare(0, below.size(), below) != 0) continue;
        remove_output(member);
        member.opened = true;  // no line
      }
      entry.opened = false;
    }
    remove_output(entry);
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
    entry.lined = false;
  }
}

// Helpers past this many add nothing: the reader is the bound.
constexpr unsigned kMostHelpers = 7;

// A helper: finishes what the reader hands over until it is done.
void help(Reading& reading, MemberWorker& worker) {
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
      reading.queued_bytes -= task.bytes;
      reading.room.notify_one();
    }
    for (Held& member : task.members) {
      Bytes bytes;
      bytes.held = task.held.data() + member.at;
      bytes.held_size = member.size;
      Done& entry = *member.entry;
      try {
        finish_member(*reading.run, worker, entry, member.scan, bytes, nullptr,
                      member.folder, member.output_exists, member.existing);
      } catch (const std::bad_alloc&) {
        fail_with(entry.outcome,
                  "Unable to convert " +
                      path_below(settings.source, entry.job.relative) +
                      ": out of memory");
        reading.ended = true;
      }
      if (entry.outcome.disk_full) reading.ended = true;
      if (!entry.outcome.waiting) make_lines(*reading.run, entry);
      // Its folder goes as it is done.
      member = Held();
    }
    task.members.clear();
    task.held.clear();
    task.bytes = 0;
    if (task.held.capacity() <= kSpareTask) {
      const std::lock_guard<std::mutex> hold(reading.lock);
      reading.spare.push_back(std::move(task));
    }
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
      record.value("layout_rules", nlohmann::json::array()) !=
          nlohmann::json(rule_texts(run.settings.layout_rules)) ||
      !record.contains("members") || !record["members"].is_array()) {
    return false;
  }
  FolderCache cache;
  std::string failure;
  std::deque<Done> found;
  std::vector<std::string> parents;  // of each output, below its archive's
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
    parents.push_back(parent_part(below));
    if (member["output"].get<bool>()) {
      const SharedFolder folder = folder_at(&run.settings, job.target_folder,
                                            cache, parents.back(), failure);
      platform::FileStatus output;
      if (folder == nullptr ||
          !platform::status_in(folder->handle, entry.job.name.c_str(),
                               output) ||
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
  // its digest, as an output up to date always is, and with flushes kept
  // as a file is, flushed with its folder, each folder flushed in its own
  // once: a run that did not flush may have made them.
  for (std::size_t n = 0; n < found.size(); ++n) {
    Done& entry = found[n];
    if (entry.outcome.action != Action::kUpToDate || run.settings.dry_run) {
      continue;
    }
    const std::uint64_t size = entry.outcome.source_size;
    const SharedFolder folder =
        folder_at(&run.settings, job.target_folder, cache, parents[n], failure);
    if (folder == nullptr) return false;
    keep_output(run.settings, worker, folder, entry.job.name, entry.outcome);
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
  record["layout_rules"] = rule_texts(run.settings.layout_rules);
  record["members"] = nlohmann::ordered_json::array();
  // The members' objects are spliced into the array, which is last.
  std::string text = record.dump(
      -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  text.resize(text.size() - 2);  // "]}"
  bool first = true;
  for (const Done& entry : reading.done) {
    if (entry.opened) continue;
    if (entry.record_line.empty()) return;
    if (!first) text += ',';
    text += entry.record_line;
    first = false;
  }
  text += "]}\n";
  if (run.settings.sync) {
    flush_left_folder(worker, nullptr);
    if (!worker.folder_failure.empty()) return;
  }
  const std::string temporary = next_temporary_name(worker);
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
  // A plain file below SOURCE costs no look for a record where the state
  // folder held none as the run began.
  const SharedFolder& state = run.state.folder;
  std::string record;
  if (state == nullptr || !run.state.archive_records.empty()) {
    record = record_name(worker.digest, job.relative);
  }
  std::deque<Done> kept;
  if (!record.empty() &&
      (state == nullptr || run.state.archive_records.count(record) != 0) &&
      up_to_date_by_record(run, worker, job, record, kept)) {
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
  if (record.empty()) record = record_name(worker.digest, job.relative);
  // The status line counts the members, not the archive: it leaves the
  // totals, and each member joins them as it is recorded.
  {
    const std::lock_guard<std::mutex> held(run.lock);
    ++run.archives_reading;
  }
  if (run.totals_known) {
    const std::lock_guard<std::mutex> held(run.lock);
    run.total_files -= run.total_files > 0 ? 1 : 0;
    run.total_bytes -=
        run.total_bytes > job.status.size ? job.status.size : run.total_bytes;
  }
  // Read again, the archive has no record until it is read whole.
  // Gone for good before an output changes, as a manifest is.
  if (!record.empty() && run.state.folder != nullptr && !run.settings.dry_run &&
      platform::remove_in(run.state.folder->handle, record.c_str()) &&
      run.settings.sync && !platform::sync_folder(run.state.folder->handle)) {
    FileOutcome outcome;
    fail(outcome, "flush the folder", run.state.folder->path);
    const std::lock_guard<std::mutex> held(run.lock);
    say_failure(run, outcome.detail);
    run.ending = true;
  }
  Reading reading;
  reading.run = &run;
  reading.worker = &worker;
  Place place;
  place.relative = job.relative;
  place.shown = shown_path;
  place.bound = member_bound(true, job.status.size);
  place.modified = job.status.modified;
  std::string made;
  if (job.relative.empty()) {
    place.folder = job.target_folder;
  } else {
    place.folder =
        folder_in(run.settings, job.target_folder, job.name, true, made);
  }
  const unsigned jobs = jobs_to_run(run.options);
  const unsigned helpers = run.settings.dry_run      ? 0
                           : jobs - 1 < kMostHelpers ? jobs - 1
                                                     : kMostHelpers;
  // The reader's outputs and each helper's wait in batches of their own,
  // of the job's size, and are placed before the archive's lines are.
  std::vector<MemberWorker> member_workers(helpers + 1);
  for (std::size_t i = 0; i < member_workers.size(); ++i) {
    member_workers[i].worker.temporary_name_start =
        worker.temporary_name_start + "h" + std::to_string(i);
    member_workers[i].worker.batch_limit = worker.batch_limit;
  }
  reading.own = &member_workers[helpers];
  reading.task_limit = 2 * static_cast<std::size_t>(helpers);
  for (unsigned i = 0; i < helpers; ++i) {
    try {
      reading.helpers.emplace_back(help, std::ref(reading),
                                   std::ref(member_workers[i]));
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
  hand_over(reading);
  {
    const std::lock_guard<std::mutex> hold(reading.lock);
    reading.read_to_end = true;
    reading.changed.notify_all();
  }
  for (std::thread& helper : reading.helpers)
    helper.join();
  close_archive(reader);
  platform::close_file(file);
  // Every output named and its folder flushed before the names are
  // judged, recorded, and the archive's record written.
  std::vector<std::string> folder_failures;
  for (MemberWorker& member_worker : member_workers) {
    place_members(run, member_worker, drops_waiting(run));
    if (!finish_worker(member_worker.worker)) {
      folder_failures.push_back(member_worker.worker.folder_failure);
    }
  }
  refuse_duplicates(reading, job);
  {
    const std::lock_guard<std::mutex> held(run.lock);
    --run.archives_reading;
  }
  // The lines are made outside the run's lock, as a file's are. The damage
  // of an archive given as SOURCE is the line of SOURCE, as for a folder
  // SOURCE that cannot be listed: a failure the summary counts.
  for (Done& entry : reading.done) {
    if (!entry.opened && !entry.lined) make_lines(run, entry);
  }
  const std::lock_guard<std::mutex> held(run.lock);
  for (const std::string& folder_failure : folder_failures) {
    say_failure(run, folder_failure);
    run.ending = true;  // an output may not keep its name: no manifest
  }
  for (const Done& entry : reading.done) {
    if (entry.opened) continue;
    count_in_totals(run, entry.outcome);
    record_outcome(run, entry.outcome, entry.text);
  }
  show_totals(run);
  if (opened == ArchiveOpen::kArchive && made.empty()) {
    write_record(run, worker, job, record, reading);
  }
  return true;
}

namespace {

// Lists the members the reader is at into paths, below relative; a member
// the manifest knows nothing of (known), when it is an archive of depth
// within kArchiveDepth, by its own members.
bool list_members(ArchiveReader* reader, const std::string& relative,
                  const std::string& archive_name, int depth,
                  const std::function<bool(const std::string&)>& known,
                  std::vector<std::pair<std::string, bool>>& paths,
                  std::string& failure) {
  Member member;
  std::vector<unsigned char> held, piece;
  MemberStep step = current_member(reader, member, failure);
  for (; step == MemberStep::kMember;
       step = next_member(reader, member, failure)) {
    std::string inner, reason, detail;
    const bool named = member_relative(member.name, member.single, archive_name,
                                       inner, reason);
    const std::string path = joined(relative, inner);
    const MemberFate fate =
        member_fate(member, named, reason, path, ~std::uint64_t(0), detail);
    if (fate == MemberFate::kFolder) continue;
    if (fate == MemberFate::kRead && depth < kArchiveDepth && !known(path)) {
      // Opened by the run, an archive of no files has no line at all.
      held.clear();
      piece.resize(1u << 20);
      std::string unread;
      long count;
      while ((count = read_member(reader, piece.data(), piece.size(), unread)) >
                 0 &&
             held.size() + static_cast<std::size_t>(count) <= (16u << 20)) {
        held.insert(held.end(), piece.data(), piece.data() + count);
      }
      ArchiveReader* nested = nullptr;
      std::string nested_failure;
      if (count == 0 &&
          open_archive_bytes(nested, held.data(), held.size(), path,
                             nested_failure) == ArchiveOpen::kArchive) {
        std::string ignored;
        list_members(nested, path, last_part(inner), depth + 1, known, paths,
                     ignored);
        close_archive(nested);
        continue;
      }
      close_archive(nested);
    }
    paths.emplace_back(path, member.kind == MemberKind::kFile);
  }
  return step == MemberStep::kEnd;
}

}  // namespace

bool list_archive(const FileJob& job, const std::string& shown_path,
                  const std::function<bool(const std::string&)>& known,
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
  const bool listed =
      opened == ArchiveOpen::kArchive &&
      list_members(reader, job.relative,
                   last_part(job.relative.empty() ? shown_path : job.relative),
                   1, known, paths, failure);
  close_archive(reader);
  platform::close_file(file);
  return listed;
}
