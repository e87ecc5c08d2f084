// What a source hands the one way to TARGET for each of its entries, a
// file below a folder or a member of an archive: its name and status, the
// folders that hold it and its output, and its bytes; and what became of
// it, the outcome that the run counts, lists and records.
#ifndef TOVARK_MIGRATE_ENTRY_H_
#define TOVARK_MIGRATE_ENTRY_H_

#include <cstdint>
#include <string>

#include "migrate/folders.h"
#include "platform/tree.h"
#include "scan/layout_rules.h"
#include "scan/scan_layouts.h"

enum class Action {
  kConverted,
  kCopied,
  kUpToDate,
  kSkipped,
  kFailed,
  kStopped,  // a stop was requested before the file was done
};

// One entry: its path below SOURCE (or its archive) and TARGET, with '/'
// between folders, its name, the folders that hold it and its output (none
// in a dry run), and its status as its source found it.
struct FileJob {
  std::string relative;
  platform::FileStatus status;
  std::string name;
  SharedFolder source_folder, target_folder;
};

// The bytes of an entry whose verdict is known: size of them, held whole
// in memory, or read again from the start of file; before, for a source
// file, its status, which must not change meanwhile.
struct EntryBytes {
  const unsigned char* held = nullptr;
  std::uint64_t size = 0;
  bool held_whole = false;
  platform::FileHandle file = platform::kNoFile;
  const platform::FileStatus* before = nullptr;
};

struct FileOutcome {
  Action action = Action::kFailed;
  bool scanned = false;                    // verdict and facts are known
  Verdict verdict = Verdict::kNone;        // as the bytes and the rules decide
  const LayoutRule* decided_by = nullptr;  // when a rule settled the verdict
  FileFacts facts;
  std::uint64_t source_size = 0;
  bool has_output = false;
  std::uint64_t output_size = 0;
  std::uint64_t records = 0;  // of the output
  std::string sha256;         // of the output, in hexadecimal
  // For a skipped file, why (INCSCAN's words for a file it read); for a
  // failed one, what failed.
  std::string detail;
  bool disk_full = false;  // no later file can be written either
  // Written whole and waiting in the worker's batch for its flush and its
  // name: its outcome comes from place_batch.
  bool waiting = false;
  // Fits a layout and also reads as an archive (with --archives); opened
  // as the archive instead, by a rule of --open-as-archive.
  bool also_archive = false;
  bool opened_by_rule = false;
};

// Marks outcome failed with the message for what on path and errno, and
// whether the failure was a full disk (or quota), which ends the run.
void fail(FileOutcome& outcome, const char* what, const std::string& path);

// As fail, for an open of path: the platform refuses to open what is not a
// regular file, such as a FIFO put in a file's place since the walk saw
// it, with EINVAL, which is told as such.
void fail_to_open(FileOutcome& outcome, const std::string& path);

// Marks outcome failed as its entry at path changed while it was read.
void changed_while_read(FileOutcome& outcome, const std::string& path);

// Whether a file held still between two of its statuses.
bool same_file_state(const platform::FileStatus& a,
                     const platform::FileStatus& b);

#endif  // TOVARK_MIGRATE_ENTRY_H_
