/*
 * Remembers in a JSON memo, kept in the state folder below TARGET, what became of an archive's
 * members, so that a later run can rebuild their lines from the memo and the outputs.
 * may_have_memo is a cheap first test by size and time, memo_name gives the file's name, and
 * read_memo checks the whole record before it hands over any line. On the way out, memo_line
 * renders each member and write_memo joins those texts into one record. A memo that cannot be
 * read, or does not match, counts as none and is not reported as a failure.
 */
#include "migrate/archive_memo.h"

#include <errno.h>

#include <cstdlib>
#include <cstring>
#include <tuple>

#include "migrate/archive_folders.h"
#include "migrate/flush.h"
#include "migrate/names.h"
#include "migrate/output.h"
#include "migrate/source_file.h"
#include "migrate/state_folder.h"
#include "platform/transfer.h"
#include "platform/tree.h"
#include "program/names.h"

namespace {

// 64 MiB, or 67108864 bytes. The size is tested before each append, so the text can pass this by
// up to one 65536-byte piece.
constexpr std::size_t kMostRecord = 64u << 20;

// The record in file, read whole; discarded when it cannot be.
nlohmann::json read_record(platform::FileHandle file) {
  std::string text;
  char piece[65536];
  bool read = true;
  for (;;) {
    const long count = platform::safe_read(file, piece, sizeof piece);
    if (count <= 0 || text.size() > kMostRecord) {
      // Only a count of 0, the end of the file, makes the text whole. A read error or a text
      // already too long leaves read false.
      read = count == 0;
      break;
    }
    text.append(piece, static_cast<std::size_t>(count));
  }
  platform::close_file(file);
  if (!read) return nlohmann::json(nlohmann::json::value_t::discarded);
  // Parsing without exceptions turns malformed text into a discarded value, which is not an object
  // and so fails record_holds.
  return nlohmann::json::parse(text, nullptr, false);
}

nlohmann::ordered_json time_json(platform::FileTime time) {
  return nlohmann::ordered_json::array({time.seconds, time.nanoseconds});
}

bool time_from(const nlohmann::json& value, platform::FileTime& time) {
  // The shape is checked before any get, because get on a value of the wrong type throws.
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
  // The order of the tests matters: a const json may not be indexed by a key it lacks, and
  // modified has a value only once time_from succeeds.
  platform::FileTime modified;
  return record.is_object() && record.contains("size") &&
         record["size"].is_number_unsigned() &&
         record["size"].get<std::uint64_t>() == archive.size &&
         record.contains("modified") &&
         time_from(record["modified"], modified) &&
         modified == archive.modified;
}

// Reads the digits of a number at *at, which must end with end; a
// seconds count may have a sign.
bool number_at(const char*& at, char end, bool sign, long long& value) {
  char* after = nullptr;
  // strtoll reports overflow only through errno, so errno is cleared first. On failure at stays
  // where it was; on success it moves past the end character.
  errno = 0;
  if (!sign && *at == '-') return false;
  value = std::strtoll(at, &after, 10);
  if (errno != 0 || after == at || *after != end) return false;
  at = after + 1;
  return true;
}

// The size and time a memo begins with, as write_memo writes them first.
bool key_of(platform::FileHandle file,
            std::tuple<std::uint64_t, std::int64_t, std::int32_t>& key) {
  // The two leading fields take at most 73 bytes, even with the longest numbers, so this buffer
  // holds them without the members being read. The last byte is kept for the terminator.
  char head[128];
  const long count = platform::safe_read(file, head, sizeof head - 1);
  platform::close_file(file);
  if (count <= 0) return false;
  head[count] = '\0';
  // The match is byte for byte: it relies on write_memo's compact dump, without spaces, and on
  // size and modified staying the first two fields in that order.
  static const char kSize[] = "{\"size\":", kModified[] = "\"modified\":[";
  const char* at = head;
  long long size = 0, seconds = 0, nanoseconds = 0;
  if (std::strncmp(at, kSize, sizeof kSize - 1) != 0) return false;
  at += sizeof kSize - 1;
  if (!number_at(at, ',', false, size)) return false;
  if (std::strncmp(at, kModified, sizeof kModified - 1) != 0) return false;
  at += sizeof kModified - 1;
  if (!number_at(at, ',', true, seconds) ||
      !number_at(at, ']', false, nanoseconds)) {
    return false;
  }
  key = std::make_tuple(static_cast<std::uint64_t>(size),
                        static_cast<std::int64_t>(seconds),
                        static_cast<std::int32_t>(nanoseconds));
  return true;
}

// Reads the key of each memo the state folder held as the run began; a
// dry run, which holds no state folder, lists it.
void read_keys(Run& run) {
  // Names come from the state folder's own list when the run holds one, and otherwise from a
  // listing made here. Either way archive_keys gets one key for each memo whose head can be read.
  StateFolder& state = run.state;
  platform::FolderHandle folder = platform::kNoFolder;
  std::set<std::string> listed;
  const std::set<std::string>* names = &state.archive_records;
  if (state.folder != nullptr) {
    folder = state.folder->handle;
  } else {
    folder = platform::open_folder(
        path_below(run.settings.target, kStateFolder).c_str());
    if (folder == platform::kNoFolder) return;
    if (platform::Listing* listing = platform::open_listing_of(folder)) {
      std::string name;
      while (platform::next_name(listing, name) == platform::ListStep::kName) {
        if (archive_record(name)) listed.insert(name);
      }
      platform::close_listing(listing);
    } else {
      // Without a listing, memos may exist that have no key here. Clearing archive_keys_whole
      // makes may_have_memo answer true for every archive, which costs time but misses no memo.
      state.archive_keys_whole = false;
    }
    names = &listed;
  }
  for (const std::string& name : *names) {
    const platform::FileHandle file =
        platform::open_regular_in(folder, name.c_str());
    std::tuple<std::uint64_t, std::int64_t, std::int32_t> key;
    if (file == platform::kNoFile) continue;  // no memo at all
    if (key_of(file, key)) {
      state.archive_keys.insert(key);
    } else {
      state.archive_keys_whole = false;
    }
  }
  // Only a folder opened here is closed; the one in run.state is still in use by the run.
  if (state.folder == nullptr) platform::close_folder(folder);
}

}  // namespace

bool may_have_memo(Run& run, const platform::FileStatus& status) {
  StateFolder& state = run.state;
  // The keys are read once for the run, and callers that arrive meanwhile wait until they are
  // complete.
  std::call_once(state.archive_keys_read, [&] { read_keys(run); });
  // False means that no memo can match. True is only a maybe, since a key holds no path and two
  // archives can share a size and time; read_memo decides.
  return !state.archive_keys_whole || state.archive_keys.count(std::make_tuple(
                                          status.size, status.modified.seconds,
                                          status.modified.nanoseconds)) != 0;
}

// The digest of the relative path makes the name, so an archive at the same path replaces its own
// memo. An empty result means that the digest failed, and the callers here take it as having no
// memo.
std::string memo_name(platform::Sha256& digest, const std::string& relative) {
  unsigned char sum[platform::kSha256Size];
  if (!platform::sha256_start(digest) ||
      !platform::sha256_update(digest, relative.data(), relative.size()) ||
      !platform::sha256_finish(digest, sum)) {
    return "";
  }
  return archive_record_name(platform::sha256_hex(sum));
}

bool memo_holds(const std::string& target,
                const platform::FileStatus& archive) {
  platform::Sha256 digest;
  // An empty relative path names the memo of a source that is itself the archive.
  const std::string name = memo_name(digest, "");
  if (name.empty()) return false;
  const platform::FileHandle file = platform::open_regular_for_reading(
      path_below(path_below(target, kStateFolder), name).c_str());
  return file != platform::kNoFile && record_holds(read_record(file), archive);
}

bool read_memo(Run& run, Worker& worker, const FileJob& job,
               const std::string& name, std::deque<MemberLine>& lines) {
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
  // The memo holds only under the settings that shaped it: the same archives option and the same
  // layout rules, where a memo without rules equals an empty list. If an archive rule was
  // recorded, some rule must still match this path, though its glob is not compared.
  if (!record_holds(record, job.status) || !record.contains("archives") ||
      record["archives"] != run.options.archives ||
      record.value("layout_rules", nlohmann::json::array()) !=
          nlohmann::json(rule_texts(run.settings.layout_rules)) ||
      (record.contains("archive_rule") &&
       rule_for(run.settings.archive_rules, job.relative) == nullptr) ||
      !record.contains("members") || !record["members"].is_array()) {
    return false;
  }
  // The two passes need separate caches: a folder held from the looking pass would be returned at
  // once in the second, without passing through folder_in and its flush.
  FolderCache found, cache;
  std::string failure;
  std::deque<MemberLine> kept;
  std::vector<std::string> parents;  // of each output, below its archive's
  for (const nlohmann::json& member : record["members"]) {
    MemberLine entry;
    std::string below;
    // One malformed member rejects the whole memo, as a partial list would lose members without a
    // word.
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
      // Looked for, not made: a memo that no longer holds leaves nothing.
      const SharedFolder folder =
          folder_at(nullptr, job.target_folder, found, parents.back(), failure);
      platform::FileStatus output;
      // The output must be a regular file with exactly the member's time; a missing, replaced or
      // touched one voids the memo.
      if (folder == nullptr ||
          !platform::status_in(folder->handle, entry.job.name.c_str(),
                               output) ||
          output.kind != platform::FileKind::kRegular ||
          output.modified != entry.job.status.modified) {
        return false;
      }
      entry.outcome.action = Action::kUpToDate;
    } else {
      // A member without an output was skipped, and its reason must be there to be reported again.
      // A verdict is present only if the member was scanned.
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
    kept.push_back(std::move(entry));
  }
  // Every output is there with its member's time: each is read back for
  // its digest, as an output up to date always is, and with flushes kept
  // as a file is, flushed with its folder, each folder flushed in its own
  // once: a run that did not flush may have made them.
  for (std::size_t n = 0; n < kept.size(); ++n) {
    MemberLine& entry = kept[n];
    if (entry.outcome.action != Action::kUpToDate || run.settings.dry_run) {
      continue;
    }
    // The source size recorded in the memo is put back after keep_output, which is handed the
    // whole outcome.
    const std::uint64_t size = entry.outcome.source_size;
    const SharedFolder folder =
        folder_at(&run.settings, job.target_folder, cache, parents[n], failure);
    if (folder == nullptr) return false;
    keep_output(run.settings, worker, folder, entry.job.name, entry.outcome);
    entry.outcome.source_size = size;
  }
  // lines is filled only here, so a false return leaves the caller's list untouched.
  lines = std::move(kept);
  return true;
}

std::string memo_line(const MemberLine& entry) {
  const FileOutcome& outcome = entry.outcome;
  const bool output =
      outcome.has_output && (outcome.action == Action::kConverted ||
                             outcome.action == Action::kCopied ||
                             outcome.action == Action::kUpToDate);
  // An empty string marks a member that cannot be remembered, such as one that failed, and makes
  // write_memo give up the whole memo.
  if (entry.job.relative.empty() ||
      (!output && outcome.action != Action::kSkipped)) {
    return std::string();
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
  // The replace handler puts a substitute character for bytes that are not valid UTF-8, where the
  // default handler would throw.
  return member.dump(-1, ' ', false,
                     nlohmann::ordered_json::error_handler_t::replace);
}

void write_memo(Run& run, Worker& worker, const FileJob& job,
                const std::string& name, bool ended,
                const std::vector<const std::string*>& lines,
                const LayoutRule* archive_rule) {
  const SharedFolder state = run.state.folder;
  // A run that is ending or stopping may not have seen every member, and a memo of some would
  // later pass for all.
  if (state == nullptr || name.empty() || run.settings.dry_run || run.ending ||
      ended || stopping(run)) {
    return;
  }
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  // size and modified must stay first, because key_of reads only the head of the file.
  record["size"] = job.status.size;
  record["modified"] = time_json(job.status.modified);
  record["archives"] = run.options.archives;
  record["layout_rules"] = rule_texts(run.settings.layout_rules);
  if (archive_rule != nullptr) record["archive_rule"] = archive_rule->glob;
  record["members"] = nlohmann::ordered_json::array();
  // The members' lines are spliced into the array, which comes last.
  std::string text = record.dump(
      -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  // The dump ends in "members":[]}, so dropping two characters leaves the array open. Lines A and
  // B then give [A,B]}, and no lines give []} again.
  text.resize(text.size() - 2);  // "]}"
  for (std::size_t n = 0; n < lines.size(); ++n) {
    if (lines[n]->empty()) return;
    if (n != 0) text += ',';
    text += *lines[n];
  }
  text += "]}\n";
  // The folder left to this worker is flushed before the memo is written, so that a memo does not
  // outlive a crash that lost the outputs it lists.
  if (run.settings.sync) {
    flush_left_folder(worker, nullptr);
    if (!worker.folder_failure.empty()) return;
  }
  const std::string temporary = next_temporary_name(worker);
  const platform::FileHandle file =
      platform::create_new_file_in(state->handle, temporary.c_str());
  if (file == platform::kNoFile) return;
  // The contents are flushed before the rename, so the final name does not come to stand for data
  // that never reached the disk.
  const bool written = platform::write_all(file, text.data(), text.size()) &&
                       (!run.settings.sync || platform::sync_file(file));
  const bool closed = platform::close_file(file);
  // Writing under a temporary name and renaming it means that a reader finds the old memo or the
  // whole new one. After a failure the temporary file is removed and any old memo stays.
  if (!written || !closed ||
      !platform::rename_in(state->handle, temporary.c_str(), name.c_str())) {
    platform::remove_in(state->handle, temporary.c_str());
    return;
  }
  // The rename itself is an entry in the state folder, so that folder is flushed too.
  if (run.settings.sync) platform::sync_folder(state->handle);
}

bool archive_source_recorded(const std::string& source,
                             const std::string& target) {
  platform::FileStatus status;
  // Only size and time are compared here; the options, rules and outputs that read_memo also
  // checks are not looked at.
  return platform::status_of_path(followed_source(source).c_str(), status) &&
         status.kind == platform::FileKind::kRegular &&
         memo_holds(target, status);
}
