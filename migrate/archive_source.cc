#include "migrate/archive_source.h"

#include <errno.h>
#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "archive/disk_image.h"
#include "archive/members.h"
#include "archive/reader.h"
#include "migrate/archive_folders.h"
#include "migrate/archive_memo.h"
#include "migrate/flush.h"
#include "migrate/folders.h"
#include "migrate/migrate_entry.h"
#include "migrate/names.h"
#include "migrate/output.h"
#include "migrate/state_folder.h"
#include "platform/host.h"
#include "platform/transfer.h"
#include "platform/tree.h"
#include "program/names.h"
#include "program/program.h"

namespace {

// A member's verdict needs all of its bytes before its output is begun:
// past kHeldMember they are spooled as they come into a temporary in the
// folder of its archive's, which the output is then copied from.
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
  MemberLine line;
  unsigned members = 1;  // of this name
  bool unnamed = false;  // of no name that could be read
  bool opened = false;   // an archive, whose members have the lines
  // Handed to a helper, which writes its outcome from then on: the reader
  // reads it no more until the helpers are done.
  bool handed = false;
  // The archive it is of and its name as stored, for line.extra, which is
  // made with its lines rather than by the reader.
  const std::string* archive = nullptr;
  std::string stored;
  bool single = false;
  // The rule of --open-as-archive that opened its archive, which fits a
  // layout.
  const LayoutRule* archive_rule = nullptr;
  // Its lines, made by the thread that settled its outcome, many at once:
  // in the manifest and the rest, and in the archive's memo.
  bool lined = false;
  OutcomeText text;
  std::string memo_line;
};

// An archive being read, one for each level of the walk: the folder below
// TARGET its members go to, the folders below that made so far (whose
// parents the reader's own worker flushes), and the spool an archive among
// the members is read from. Its folder is made only once a member's output
// is to be written there: an archive damaged at its first member, or of no
// member to write, leaves no folder where its output belongs.
struct Place {
  SharedFolder folder;  // as found, or null; once ready, made
  bool ready = false;   // made, or found and flushed in its parent
  // Where it goes: named name in the folder at parent below the place
  // above, or for the archive itself in the archive's parent folder; its
  // path below SOURCE is relative.
  std::string parent, name, relative;
  std::string failure;  // why it could not be made, said once
  FolderCache folders;
  std::unique_ptr<Spool> spool;
};

// A member held in memory, read whole, for a helper to finish.
struct Held {
  Done* entry = nullptr;
  std::size_t at = 0, size = 0;  // its bytes in its task's
  SharedFolder folder;
  bool output_exists = false;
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
  std::unordered_map<std::string, std::size_t> by_path;
  std::atomic<bool> ended{false};  // a stop, or a full disk
  MemberWalk walk;
  std::vector<Place> places;  // of walk.levels
  // The archive's job: its folder below TARGET holds the archive's own, and
  // the spools.
  const FileJob* job = nullptr;
  // The folders this run made for the archive's outputs, by their paths
  // below SOURCE, kept as the walk leaves each level.
  std::set<std::string> made_folders;
  platform::FileTime modified;  // the archive's, for members of none
  const LayoutRule* archive_rule = nullptr;  // see Done
  // One job reads the archive, in order; with more jobs to the run, helpers
  // convert and write the members it has read while it reads on.
  std::mutex lock;
  // A task was handed over, or the archive is read (changed); a task was
  // taken (room): each wakes only those who wait for it.
  std::condition_variable changed, room;
  std::deque<Task> tasks;
  Task gathering;                    // by the reader, not yet handed over
  std::vector<Task> spare;           // done, emptied
  std::deque<std::string> archives;  // read, as the walk names them
  std::size_t task_limit = 0;
  std::size_t queued_bytes = 0;  // of the tasks not yet taken
  bool read_to_end = false;
  std::vector<std::thread> helpers;
};

// The member's bytes, from memory or read back from its spool.
struct Bytes {
  const unsigned char* held = nullptr;
  std::size_t held_size = 0;
  const Spool* spool = nullptr;
};

// The fields of the member's line that name its archive and its name as
// stored.
void name_in_extra(Done& entry) {
  if (entry.archive == nullptr) return;
  nlohmann::ordered_json& extra = entry.line.extra;
  extra["archive"] = nullptr;
  nlohmann::ordered_json named_archive = nlohmann::ordered_json::object();
  put_path(named_archive, *entry.archive);
  extra["archive"] = named_archive["path"];
  if (named_archive.contains("path_hex")) {
    extra["archive_hex"] = named_archive["path_hex"];
  }
  nlohmann::ordered_json named_member = nlohmann::ordered_json::object();
  put_path(named_member, entry.stored);
  extra["member"] =
      entry.single ? nlohmann::ordered_json() : named_member["path"];
  if (named_member.contains("path_hex")) {
    extra["member_hex"] = named_member["path_hex"];
  }
  if (entry.archive_rule != nullptr) {
    extra["archive_rule"] = entry.archive_rule->glob;
  }
  entry.archive = nullptr;
}

// Makes the lines of a member whose outcome is settled.
void make_lines(const Run& run, Done& entry) {
  name_in_extra(entry);
  const nlohmann::ordered_json& extra = entry.line.extra;
  entry.text = outcome_text(run, entry.line.job, entry.line.outcome,
                            extra.is_null() ? nullptr : &extra);
  if (run.state.folder != nullptr && !run.settings.dry_run)
    entry.memo_line = memo_line(entry.line);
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
      entry->line.outcome.action = Action::kStopped;
  } else if (!worker.batch.empty()) {
    std::size_t next = 0;
    place_batch(worker, [&](const FileJob&, const FileOutcome& outcome) {
      Done& entry = *member_worker.waiting[next++];
      entry.line.outcome = outcome;
      make_lines(run, entry);
    });
  }
  member_worker.waiting.clear();
}

// Writes the output of a member read whole and of a verdict that has one,
// the way of a file's, from the bytes held or spooled.
void finish_member(const Run& run, MemberWorker& member_worker, Done& entry,
                   std::uint64_t size, const Bytes& bytes, Spool* spool,
                   const SharedFolder& folder, bool output_exists) {
  const MigrateSettings& settings = run.settings;
  FileOutcome& outcome = entry.line.outcome;
  const std::string source_path =
      path_below(settings.source, entry.line.job.relative);
  FileJob job = entry.line.job;
  job.target_folder = folder;
  EntryBytes from;
  from.size = size;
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
  write_entry(settings, worker, job, from, entry.line.job.status, output_exists,
              source_path, outcome);
  if (from.file != platform::kNoFile) platform::close_file(from.file);
  if (outcome.waiting) {
    member_worker.waiting.push_back(&entry);
    if (batch_full(worker)) place_members(run, member_worker, false);
  }
}

// The folder of the archive read at level, made, or found and flushed in
// its parent, as the first output in it needs it; null with failure set
// when it cannot be, said once as the failure of that archive.
SharedFolder place_folder(Reading& reading, std::size_t level,
                          std::string& failure) {
  const MigrateSettings& settings = reading.run->settings;
  Place& place = reading.places[level];
  if (place.ready) return place.folder;
  if (!place.failure.empty()) {
    failure = place.failure;
    return nullptr;
  }
  SharedFolder parent = reading.job->target_folder;
  Worker* parent_flushes = nullptr;
  if (level > 0) {
    parent = place_folder(reading, level - 1, failure);
    if (parent != nullptr) {
      parent = folder_at(&settings, parent, reading.places[level - 1].folders,
                         place.parent, failure);
    }
    if (!failure.empty()) return nullptr;
    parent_flushes = &reading.own->worker;
  }
  place.folder =
      folder_in(settings, parent, place.name, true, failure, parent_flushes);
  place.ready = failure.empty();
  if (place.folder != nullptr && place.folder->made)
    reading.made_folders.insert(place.relative);
  if (place.ready) return place.folder;
  place.failure = failure;
  Done entry;
  entry.line.job.relative = place.relative;
  entry.line.outcome.action = Action::kFailed;
  entry.line.outcome.detail = failure;
  if (level == 0) {
    entry.line.job = *reading.job;
    entry.line.outcome.source_size = reading.job->status.size;
  } else {
    reading.by_path[entry.line.job.relative] = reading.done.size();
  }
  reading.done.push_back(std::move(entry));
  return nullptr;
}

// The folder the member's output goes to, made as place_folder's; null
// with failure set when it cannot be, and place_failed when that is the
// failure of the folder of an archive, whose line says it.
SharedFolder output_folder(Reading& reading, const WalkedMember& walked,
                           std::string& failure, bool& place_failed) {
  const SharedFolder top = place_folder(reading, walked.level, failure);
  place_failed = top == nullptr && !failure.empty();
  if (top == nullptr) return nullptr;
  return folder_at(&reading.run->settings, top,
                   reading.places[walked.level].folders,
                   parent_part(walked.inner), failure);
}

// Opens the member's bytes, read whole, as an archive of the next level
// of the walk, whose members go into a folder of the member's name, found
// in folder, the member's, when it is there; false when they are no
// archive.
bool nested_archive(Reading& reading, const WalkedMember& walked,
                    const SharedFolder& folder, std::unique_ptr<Spool>& spool) {
  platform::FileHandle file = platform::kNoFile;
  if (spool != nullptr) {
    file =
        platform::open_regular_in(spool->folder->handle, spool->name.c_str());
    if (file == platform::kNoFile) return false;
  }
  std::string failure;
  const ArchiveOpen opened = open_walked(reading.walk, walked, file, failure);
  if (opened == ArchiveOpen::kPlain) return false;
  if (opened == ArchiveOpen::kFailed) {
    Done entry;
    entry.line.job.relative = walked.path;
    entry.line.outcome.action = Action::kFailed;
    entry.line.outcome.detail = failure;
    reading.by_path[entry.line.job.relative] = reading.done.size();
    reading.done.push_back(std::move(entry));
    return true;
  }
  Place inside;
  inside.folders.parent_flushes = &reading.own->worker;
  inside.parent = parent_part(walked.inner);
  inside.name = last_part(walked.inner);
  inside.relative = walked.path;
  inside.folder = folder_there(folder, inside.name);
  inside.spool = std::move(spool);
  reading.places.push_back(std::move(inside));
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

// Reads the member the walk is at and migrates it: its verdict from all
// of its bytes, then its output whole under a temporary name, renamed.
// Its folder is made only then, for an output.
void migrate_member(Reading& reading, const WalkedMember& walked, Done& entry) {
  Run& run = *reading.run;
  Worker& worker = *reading.worker;
  const MigrateSettings& settings = run.settings;
  const Member& member = walked.member;
  FileOutcome& outcome = entry.line.outcome;
  const std::string& name = entry.line.job.name;
  Place& place = reading.places[walked.level];
  SharedFolder folder =
      folder_found(place.folder, place.folders, parent_part(walked.inner));
  // The folder the output goes to, made; false when it cannot be, and the
  // member then fails, or has no line of its own where the folder of its
  // archive could not be made, whose line says it.
  const auto made = [&] {
    std::string failure;
    bool place_failed = false;
    folder = output_folder(reading, walked, failure, place_failed);
    if (failure.empty()) return true;
    if (place_failed) {
      entry.opened = true;
    } else {
      fail_with(outcome, failure);
    }
    return false;
  };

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
                    existing.modified == entry.line.job.status.modified &&
                    !redone_by_rules(settings, entry.line.job.relative);
  const auto keep = [&](std::uint64_t size) {
    outcome.source_size = size;
    if (settings.dry_run) {
      outcome.action = Action::kUpToDate;
      return;
    }
    if (made())
      keep_output(settings, reading.own->worker, folder, name, outcome);
  };
  if (kept && member.has_size) {
    // Counted as read, so that the bound ends the run where it ended one
    // before.
    pass_walked(reading.walk, walked);
    return keep(member.size);
  }

  // Read it all: into memory, or past kHeldMember into a spool below
  // TARGET (in a dry run, only scanned).
  Scan scan;
  const auto take = [&](const unsigned char* piece, std::size_t size) {
    scan_bytes(scan, piece, size);
    return platform::stop_requested() == 0;
  };
  const SharedFolder& spools = reading.job->target_folder;
  const Keep keep_bytes =
      settings.dry_run || spools == nullptr ? Keep::kHold : Keep::kHoldOrSpool;
  std::unique_ptr<Spool> spool;
  BytesStep step = read_walked(reading.walk, walked, keep_bytes, take);
  if (step == BytesStep::kSpool) {
    spool.reset(new Spool);
    if (!make_temporary(worker, spools, *spool, outcome)) {
      return;
    }
    reading.walk.bytes.spool = spool->file;
    step = read_walked(reading.walk, walked, keep_bytes, take);
  }
  MemberBytes& read = reading.walk.bytes;
  switch (step) {
    case BytesStep::kStopped:
      outcome.action = Action::kStopped;
      return;
    case BytesStep::kFailed:
      return fail_with(outcome, read.detail);
    case BytesStep::kWritten:
      return fail(outcome, "write", spool->path);
    case BytesStep::kRead:
    case BytesStep::kSpool:
      break;
  }
  if (kept) return keep(scan.size);
  outcome.source_size = scan.size;
  if (spool != nullptr && !spool->close()) {
    return fail(outcome, "write", spool->path);
  }
  // A member that fits a layout is an INC file, whatever else it reads as,
  // unless it bears a disk's marks.
  if (run.options.archives && opens_below(walked) && read.whole &&
      (verdict_of(finish_scan(scan)) == Verdict::kNone ||
       disk_image::bears_disk_marks(read.held.data(), read.held.size())) &&
      nested_archive(reading, walked, folder, spool)) {
    entry.opened = true;  // no line of its own
    return;
  }
  const std::string source_path =
      path_below(settings.source, entry.line.job.relative);
  if (!take_verdict(settings, folder.get(), entry.line.job, output_exists,
                    existing, source_path, scan, scan.size, outcome) ||
      !made()) {
    return;
  }
  Bytes bytes;
  bytes.held = read.held.data();
  bytes.held_size = read.held.size();
  bytes.spool = spool.get();

  if (spool == nullptr && !reading.helpers.empty()) {
    Task& task = reading.gathering;
    task.members.emplace_back();
    Held& member_held = task.members.back();
    entry.handed = true;
    member_held.entry = &entry;
    member_held.at = task.held.size();
    member_held.size = read.held.size();
    task.held.insert(task.held.end(), read.held.begin(), read.held.end());
    member_held.folder = folder;
    member_held.output_exists = output_exists;
    task.bytes += member_held.size;
    if (task.members.size() >= kTaskMembers || task.bytes >= kPiece) {
      hand_over(reading);
    }
    return;
  }
  finish_member(run, *reading.own, entry, scan.size, bytes, spool.get(), folder,
                output_exists);
}

// Leaves the place of the archive the walk read last, keeping which folders
// below it this run made.
void leave_place(Reading& reading) {
  const Place& place = reading.places.back();
  for (const auto& [below, made] : place.folders.made) {
    if (!made) continue;
    reading.made_folders.insert(
        place.relative.empty() ? below : place.relative + "/" + below);
  }
  reading.places.pop_back();
}

// The damage of an archive, said once as its failure line: the members
// before it and those libarchive finds after it are done.
void damaged(Reading& reading, const WalkedMember& walked) {
  Done entry;
  entry.line.job.relative = walked.path;
  entry.line.outcome.action = Action::kFailed;
  entry.line.outcome.detail = walked.detail;
  reading.done.push_back(std::move(entry));
}

void read_archive(Reading& reading) {
  Run& run = *reading.run;
  WalkedMember walked;
  for (;;) {
    const WalkStep step = next_walked(reading.walk, walked);
    while (reading.places.size() > reading.walk.levels.size())
      leave_place(reading);
    if (step == WalkStep::kEnd) return;
    if (step == WalkStep::kDamage) {
      damaged(reading, walked);
      continue;
    }
    if (reading.ended || stopping(run)) {
      reading.ended = true;
      return;
    }
    const Member& member = walked.member;
    Done entry;
    entry.line.job.relative = walked.path;
    entry.line.job.name =
        walked.named ? last_part(walked.inner) : std::string();
    entry.line.job.status.kind = platform::FileKind::kRegular;
    entry.line.job.status.size = member.size;
    entry.line.job.status.permissions =
        member.permissions != 0 ? member.permissions : 0644;
    // A member of no time of its own takes its archive's.
    entry.line.job.status.modified =
        member.has_time ? member.modified : reading.modified;
    if (reading.archives.empty() || reading.archives.back() != walked.archive)
      reading.archives.push_back(walked.archive);
    entry.archive = &reading.archives.back();
    entry.archive_rule = reading.archive_rule;
    entry.single = member.single;
    if (!member.single) entry.stored = member.stored;
    // A name libarchive could not convert reads as none.
    if (!walked.named && walked.inner.empty()) entry.unnamed = true;
    if (walked.repeated) {
      const auto seen = reading.by_path.find(walked.path);
      if (seen != reading.by_path.end()) ++reading.done[seen->second].members;
      continue;
    }
    if (walked.fate == MemberFate::kFolder) continue;  // made as needed
    if (walked.fate == MemberFate::kFailed) {
      fail_with(entry.line.outcome, walked.detail);
    } else if (reserved_in_path(walked.inner)) {
      entry.line.outcome.action = Action::kSkipped;
      entry.line.outcome.detail = kReservedSkip;
    } else if (walked.fate == MemberFate::kSkipped) {
      entry.line.outcome.action = Action::kSkipped;
      entry.line.outcome.detail = walked.detail;
    } else {
      // In its place before it is done, as a helper may finish it.
      reading.by_path[entry.line.job.relative] = reading.done.size();
      reading.done.push_back(std::move(entry));
      Done& slot = reading.done.back();
      migrate_member(reading, walked, slot);
      if (!slot.handed && slot.line.outcome.action == Action::kStopped) {
        reading.ended = true;
        return;
      }
      if (!slot.handed && slot.line.outcome.disk_full) reading.ended = true;
      if (reading.ended) return;
      continue;
    }
    if (entry.line.outcome.action == Action::kStopped) {
      reading.ended = true;
      return;
    }
    if (entry.line.outcome.disk_full) reading.ended = true;
    reading.by_path[entry.line.job.relative] = reading.done.size();
    reading.done.push_back(std::move(entry));
    if (reading.ended) return;
  }
}

// The folders this run made for the archive that are left empty by the
// outputs removed from them (by their paths below SOURCE), from the deepest
// up: a refused name leaves no folder where an output belongs. A folder
// that holds anything, or was there before, stays; failures of the flushes
// that make the removals last are said in failures.
void remove_emptied(Reading& reading, const FileJob& job,
                    const std::set<std::string>& emptied,
                    std::vector<std::string>& failures) {
  const MigrateSettings& settings = reading.run->settings;
  std::set<std::string> folders;
  for (std::string folder : emptied) {
    for (; reading.made_folders.count(folder) != 0;
         folder = parent_part(folder)) {
      folders.insert(folder);
    }
  }
  FolderCache cache;
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    std::string below, failure;
    if (*it == job.relative) {
      below = job.name;
    } else if (!below_archive_parent(job, *it, below)) {
      continue;
    }
    const SharedFolder parent = folder_at(nullptr, job.target_folder, cache,
                                          parent_part(below), failure);
    if (parent == nullptr || !platform::remove_empty_folder_in(
                                 parent->handle, last_part(below).c_str())) {
      continue;
    }
    if (settings.sync && !platform::sync_folder(parent->handle)) {
      failures.push_back(
          program::unable("flush the folder", parent->path, errno));
    }
  }
}

// Two members of one name: neither output is kept, and the name is one
// failed line.
void refuse_duplicates(Reading& reading, const FileJob& job,
                       std::vector<std::string>& failures) {
  const MigrateSettings& settings = reading.run->settings;
  FolderCache cache;
  std::set<std::string> emptied;
  const auto remove_output = [&](const Done& entry) {
    std::string below, failure;
    if (!entry.line.outcome.has_output || settings.dry_run ||
        !below_archive_parent(job, entry.line.job.relative, below)) {
      return;
    }
    const SharedFolder folder = folder_at(nullptr, job.target_folder, cache,
                                          parent_part(below), failure);
    if (folder != nullptr &&
        platform::remove_in(folder->handle, entry.line.job.name.c_str())) {
      emptied.insert(parent_part(entry.line.job.relative));
    }
  };
  for (Done& entry : reading.done) {
    if (entry.members < 2) continue;
    if (entry.opened) {
      // The first of the name was an archive, opened: its members' outputs
      // go, and their lines with them, as the name is refused.
      const std::string below = entry.line.job.relative + "/";
      for (Done& member : reading.done) {
        if (member.line.job.relative.compare(0, below.size(), below) != 0)
          continue;
        remove_output(member);
        member.opened = true;  // no line
      }
      entry.opened = false;
    }
    remove_output(entry);
    FileOutcome outcome;
    outcome.action = Action::kFailed;
    outcome.detail = members_of_one_name(
        program::shown(path_below(settings.source, entry.line.job.relative)),
        entry.members, entry.unnamed);
    entry.line.outcome = outcome;
    entry.lined = false;
  }
  if (!emptied.empty()) remove_emptied(reading, job, emptied, failures);
}

// Helpers past this many add nothing: the reader is the bound.
constexpr unsigned kMostHelpers = 7;

// Up to wanted of the helpers the run has open files for, taken from it.
unsigned take_helpers(Run& run, unsigned wanted) {
  std::size_t free = run.helpers_free.load();
  unsigned taken;
  do {
    taken = free < wanted ? static_cast<unsigned>(free) : wanted;
  } while (!run.helpers_free.compare_exchange_weak(free, free - taken));
  return taken;
}

// A helper: finishes what the reader hands over until it is done.
void help(Reading& reading, MemberWorker& worker) {
  const Run& run = *reading.run;
  const MigrateSettings& settings = run.settings;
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
        finish_member(run, worker, entry, member.size, bytes, nullptr,
                      member.folder, member.output_exists);
      } catch (const std::bad_alloc&) {
        fail_with(entry.line.outcome,
                  "Unable to convert " +
                      path_below(settings.source, entry.line.job.relative) +
                      ": out of memory");
        reading.ended = true;
      }
      if (entry.line.outcome.disk_full) reading.ended = true;
      if (!entry.line.outcome.waiting) make_lines(run, entry);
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

bool opens_archives(const Run& run, const FileJob& job) {
  return job.relative.empty() || run.options.archives;
}

}  // namespace

bool migrate_archive(Run& run, Worker& worker, const FileJob& job,
                     platform::FileHandle& source_file,
                     ArchiveFormats formats) {
  const platform::FileHandle unfit = source_file;
  source_file = platform::kNoFile;
  if (!opens_archives(run, job) ||
      job.status.kind != platform::FileKind::kRegular ||
      job.source_folder == nullptr) {
    if (unfit != platform::kNoFile) platform::close_file(unfit);
    return false;
  }
  const std::string shown_path = path_below(run.settings.source, job.relative);
  // A plain file below SOURCE costs no digest of its path nor a look for
  // a memo, unless a memo the run began with is of a file of its size and
  // time.
  const SharedFolder& state = run.state.folder;
  std::string record;
  std::deque<MemberLine> kept;
  // A file handed back as of no layout had its memo looked for already.
  if (unfit == platform::kNoFile && may_have_memo(run, job.status)) {
    record = memo_name(worker.digest, job.relative);
  }
  if (!record.empty() &&
      (state == nullptr || run.state.archive_records.count(record) != 0) &&
      read_memo(run, worker, job, record, kept)) {
    const std::lock_guard<std::mutex> held(run.lock);
    if (run.totals_known) {
      run.total_files -= run.total_files > 0 ? 1 : 0;
      run.total_bytes -=
          run.total_bytes > job.status.size ? job.status.size : run.total_bytes;
    }
    for (const MemberLine& entry : kept) {
      count_in_totals(run, entry.outcome);
      record_outcome(run, entry.job, entry.outcome, &entry.extra);
    }
    show_totals(run);
    if (unfit != platform::kNoFile) platform::close_file(unfit);
    return true;
  }
  // A file below SOURCE is opened as an archive only once no layout fits
  // it, as migrate_file finds.
  if (unfit == platform::kNoFile && !job.relative.empty()) return false;
  const platform::FileHandle file =
      unfit != platform::kNoFile
          ? unfit
          : platform::open_regular_in(job.source_folder->handle,
                                      job.name.c_str());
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
  const ArchiveOpen opened =
      open_archive(reader, file, shown_path, failure, formats);
  if (opened == ArchiveOpen::kPlain) {
    close_archive(reader);
    // SOURCE is read again from its start as a plain file, not opened
    // again; a file below it was read already.
    if (unfit == platform::kNoFile && platform::rewind_file(file)) {
      source_file = file;
    } else {
      platform::close_file(file);
    }
    return false;
  }
  if (record.empty()) record = memo_name(worker.digest, job.relative);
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
  reading.modified = job.status.modified;
  reading.job = &job;
  if (formats == ArchiveFormats::kStrong) {
    reading.archive_rule = rule_for(run.settings.archive_rules, job.relative);
  }
  const unsigned jobs = jobs_to_run(run.options);
  const unsigned helpers =
      take_helpers(run, run.settings.dry_run      ? 0
                        : jobs - 1 < kMostHelpers ? jobs - 1
                                                  : kMostHelpers);
  // The reader's outputs and each helper's wait in batches of their own,
  // of the job's size, and are placed before the archive's lines are.
  std::vector<MemberWorker> member_workers(helpers + 1);
  for (std::size_t i = 0; i < member_workers.size(); ++i) {
    member_workers[i].worker.temporary_name_start =
        helper_temporary_start(worker.temporary_name_start, i);
    member_workers[i].worker.batch_limit = worker.batch_limit;
    member_workers[i].worker.names_fold = worker.names_fold;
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
  if (opened == ArchiveOpen::kFailed) {
    Done entry;
    entry.line.job = job;
    entry.line.outcome.action = Action::kFailed;
    entry.line.outcome.detail = failure;
    entry.line.outcome.source_size = job.status.size;
    reading.done.push_back(std::move(entry));
  } else {
    // An archive given as SOURCE goes into TARGET itself; the folder of one
    // below SOURCE is made as its first output needs it.
    Place place;
    place.relative = job.relative;
    if (job.relative.empty()) {
      place.folder = job.target_folder;
      place.ready = true;
    } else {
      place.name = job.name;
      place.folder = folder_there(job.target_folder, job.name);
    }
    start_walk(reading.walk, reader, job.relative, shown_path,
               member_bound(true, job.status.size, run.options.expansion),
               run.options.expansion);
    place.folders.parent_flushes = &reading.own->worker;
    reading.places.push_back(std::move(place));
    read_archive(reading);
    end_walk(reading.walk);
    while (!reading.places.empty())
      leave_place(reading);
  }
  hand_over(reading);
  {
    const std::lock_guard<std::mutex> hold(reading.lock);
    reading.read_to_end = true;
    reading.changed.notify_all();
  }
  for (std::thread& helper : reading.helpers)
    helper.join();
  run.helpers_free += helpers;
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
  refuse_duplicates(reading, job, folder_failures);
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
    count_in_totals(run, entry.line.outcome);
    record_outcome(run, entry.line.outcome, entry.text);
  }
  show_totals(run);
  if (opened == ArchiveOpen::kArchive) {
    std::vector<const std::string*> lines;
    for (const Done& entry : reading.done) {
      if (!entry.opened) lines.push_back(&entry.memo_line);
    }
    write_memo(run, worker, job, record, reading.ended, lines,
               reading.archive_rule);
  }
  return true;
}
