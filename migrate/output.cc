/*
 * Makes an entry's output and gives it its name, or reads back one that is already there.
 * make_output, write_output and place_output are called in that order on one Temporary; a false
 * return means the FileOutcome holds the reason, and until place_output nothing of the new file
 * stands under the output's name. The digest is taken from the bytes as they are written, while
 * read_back takes it, the size and the record count from the finished file. The steps share the
 * worker's buffers and its one digest, so a worker can write or read back only one file at a time.
 */
#include "migrate/output.h"

#include <errno.h>

#include <algorithm>
#include <mutex>

#include "conversion/convert_blocks.h"
#include "migrate/names.h"
#include "platform/digest.h"
#include "platform/host.h"
#include "platform/transfer.h"
#include "program/program.h"

namespace {

// The output has room for what a block of the smallest records grows into.
constexpr std::size_t kOutRoom = 2 * kBlockSize + kLeastConversionRoom;

// A file system may hold another time than the one set, such as one that
// stops in 2038 or one that drops the change; resuming relies on the
// output's time being its source's.
void fail_to_keep_time(FileOutcome& outcome, const std::string& path) {
  // EOVERFLOW marks a time that was set but not kept as given; any other error gets the usual
  // message. errno is read first, before another call can change it.
  if (errno != EOVERFLOW) return fail(outcome, "set the time of", path);
  outcome.action = Action::kFailed;
  outcome.detail = "Unable to set the time of " + program::shown(path) +
                   ": the file system of TARGET kept another time than its "
                   "source's";
}

std::size_t conversion_room(Worker& worker, std::uint64_t size) {
  const std::size_t wanted =
      size < kBlockSize
          ? static_cast<std::size_t>(2 * size) + kLeastConversionRoom
          : kOutRoom;
  // Only grows, so small files after a large one need no new memory. Growing may move the buffer,
  // so this has to run before a conversion is given worker.out.data(). The room returned is the
  // whole buffer, which may be more than wanted.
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

// The byte beyond the size keeps the buffer from being empty: for an empty file a read into no
// room would return 0 whatever the file held by then. A file of 100 bytes gets 101, so a single
// read can already show that it has grown. The whole buffer's size is returned, which may be
// larger.
unsigned reading_room(Worker& worker, std::uint64_t size) {
  const std::size_t wanted =
      size < kBlockSize ? static_cast<std::size_t>(size) + 1 : kBlockSize;
  if (worker.in.size() < wanted) worker.in.resize(wanted);
  return static_cast<unsigned>(worker.in.size());
}

std::string next_temporary_name(Worker& worker) {
  // The number goes up before it is used and is not taken back when creating the file fails, so a
  // worker does not try the same name twice.
  return numbered_temporary(worker.temporary_name_start, ++worker.temporaries);
}

// True means refused, with the outcome already failed. Where the file system takes README and
// Readme as one name, the second output would replace the first; other receives the name found in
// the way. With no such folding, no output there or no folder held, there is nothing to ask.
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

// Fills the outcome from an output that is kept. It is set to kUpToDate only at the end, so an
// error on the way leaves the failure standing.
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
  // The split lives across the reads, so a record cut by the end of the buffer is counted once,
  // when its last piece comes.
  RecordSplit split{&kLayoutCurrent};
  std::uint64_t size = 0, records = 0;
  platform::FileStatus status;
  // A status that cannot be had is no failure here: it only chooses the buffer's size, and a full
  // block serves any file.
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

// Reads and digests the same way but flushes nothing.
void read_back_output(Worker& worker, const HeldFolder& folder,
                      const std::string& name, FileOutcome& outcome) {
  read_back(worker, folder, name, false, outcome);
}

namespace {

// Writes bytes to the temporary and adds them to the digest.
bool put_output(Worker& worker, Temporary& temporary,
                const unsigned char* bytes, std::size_t size,
                FileOutcome& outcome) {
  if (!platform::write_all(temporary.file.handle, bytes, size)) {
    fail(outcome, "write", temporary.path);
    return false;
  }
  // Same bytes, same order as the file, so the sum is the output's without reading it again. They
  // are counted in output_size only when both steps succeed.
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
  // A call may use only part of the piece when the output buffer fills, so the loop goes on from
  // where it stopped. The whole records are dropped after they are written, which makes room for
  // the next round.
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
bool put_entry(Worker& worker, const EntryBytes& bytes,
               const std::string& source_path, Temporary& temporary,
               FileOutcome& outcome) {
  // The room is made before worker.out.data() is taken below. For a copy the conversion is set up
  // but not used, as converting stays null.
  const std::size_t out_room = outcome.action == Action::kConverted
                                   ? conversion_room(worker, bytes.size)
                                   : kLeastConversionRoom;
  BlockConversion conversion =
      start_block_conversion(outcome.verdict == Verdict::kVersion1 ? 1 : 2,
                             worker.out.data(), out_room);
  BlockConversion* converting =
      outcome.action == Action::kConverted ? &conversion : nullptr;
  // On entry output_size holds the size worked out beforehand. It is put aside for the check at
  // the end and set to zero, because put_output adds up what is really written.
  const std::uint64_t expected_size = outcome.output_size;
  outcome.output_size = 0;
  std::uint64_t read_size = 0;
  if (bytes.held_whole) {
    for (; read_size < bytes.size;) {
      // Asked before each piece, so that a signal ends even a very large file within a block. The
      // outcome is then kStopped, not a failure.
      if (platform::stop_requested() != 0) {
        outcome.action = Action::kStopped;
        return false;
      }
      // Bytes already in memory are still cut into blocks, as the output buffer is sized for one
      // block at a time: two and a half blocks make three pieces.
      const std::size_t piece = static_cast<std::size_t>(
          std::min<std::uint64_t>(bytes.size - read_size, kBlockSize));
      if (!put_piece(worker, converting, bytes.held + read_size, piece,
                     temporary, outcome)) {
        return false;
      }
      read_size += piece;
    }
  } else {
    // Without this the read would start wherever the earlier reading of the file left off.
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
  // The status after is filled in only when asked, so the comparison below must keep testing asked
  // first. Without a status from before, only the sizes and the whole last record can show a
  // change.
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

}  // namespace

// An unnamed file leaves nothing behind if the process dies, so it is tried first. It is not used
// where the output exists, as it cannot take a name already in use. An empty temporary.name marks
// such a file for place_output, and its path is the target's, for messages.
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
    // The file system has no unnamed files: the worker stops trying, and this output goes on with
    // a named temporary.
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
  // Set only once the file exists, so that a name here stands for a file that this call created.
  temporary.name = temporary_name;
  return true;
}

// Expects the action, the verdict and the foreseen output_size in the outcome, and a file opened
// by make_output.
bool write_output(Worker& worker, const EntryBytes& bytes,
                  const platform::FileStatus& times,
                  const std::string& source_path,
                  const std::string& target_path, Temporary& temporary,
                  FileOutcome& outcome) {
  if (!platform::sha256_start(worker.digest)) {
    fail(outcome, "digest", source_path);
    return false;
  }
  if (!put_entry(worker, bytes, source_path, temporary, outcome)) return false;
  if (!finish_digest(worker, outcome)) {
    fail(outcome, "digest", source_path);
    return false;
  }
  // Comes after the last write, which would set the time anew. The time is then read back, as a
  // call that succeeds does not prove that the file system kept it.
  if (!platform::copy_permissions_and_time(temporary.file.handle, times) ||
      !platform::time_kept(temporary.file.handle, times)) {
    fail_to_keep_time(outcome, target_path);
    return false;
  }
  return true;
}

bool place_output(Worker& worker, Temporary& temporary, const std::string& name,
                  const std::string& target_path, FileOutcome& outcome) {
  const HeldFolder& folder = *temporary.folder;
  // Held from the check for folded names until the new name is noted: otherwise two jobs placing
  // README and Readme could both find the way free, and one output would replace the other.
  const std::lock_guard<std::mutex> naming(folder.naming);
  if (temporary.name.empty()) {
    if (platform::name_unnamed_file_in(folder.handle, temporary.file.handle,
                                       name.c_str())) {
      temporary.placed = true;
      if (worker.names_fold) note_name(folder.listed, name);
      if (temporary.file.close()) return true;
      // Closing may be the first to report a failed write, when the name is already visible, so
      // the name is removed again. The error is saved because the removal may set errno itself.
      const int error = errno;
      platform::remove_in(folder.handle, name.c_str());
      errno = error;
      fail(outcome, "write", target_path);
      return false;
    }
    // EEXIST means that the output has appeared since make_output, or that its name folds onto
    // another's. Only the first may be replaced, so the check follows; the file then gets a
    // temporary name, as a rename can replace a file where naming an unnamed one cannot.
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
  // Closed before the rename, so that a write error told only now leaves the output already there
  // untouched.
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
  // Keeps the folder's list in step with what is on disk, so that the next output placed here is
  // checked against this name too.
  if (worker.names_fold) note_name(folder.listed, name);
  return true;
}
