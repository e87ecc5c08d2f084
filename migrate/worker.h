// What one thread of INCMIGRATE keeps from entry to entry: its buffers,
// its digest, its temporary names, and the outputs that wait in its batch
// for their flush and their names (migrate/flush.h).
#ifndef TOVARK_MIGRATE_WORKER_H_
#define TOVARK_MIGRATE_WORKER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "migrate/entry.h"
#include "migrate/folders.h"
#include "platform/digest.h"
#include "platform/tree.h"

// An output written whole, with its source's time, that waits in its
// worker's batch: its data is flushed with the batch's, then it gets its
// name. Open until then; a temporary name, or none at all.
struct WaitingOutput {
  FileJob job;
  FileOutcome outcome;
  platform::FileHandle file = platform::kNoFile;
  std::string temporary;       // empty for a file made without a name
  std::string temporary_path;  // as messages name it
};

struct Worker {
  std::vector<unsigned char> in;
  std::vector<unsigned char> out;
  platform::Sha256 digest;
  std::string temporary_name_start;  // temporary_prefix and the thread
  std::uint64_t temporaries = 0;
  SharedFolder unflushed_folder;  // of the last output put in place
  // Whether outputs may be made without a name and named once whole; false
  // once the system or a file system of TARGET turned one down.
  bool unnamed_outputs = true;
  bool names_fold = false;  // as the settings say
  // With flushes, the outputs that wait for one flush of them all, up to
  // batch_limit of them (0: each output is flushed on its own) or
  // kBatchBytes, and the folders the last batch named outputs in.
  std::size_t batch_limit = 0;
  std::vector<WaitingOutput> batch;
  std::uint64_t batch_bytes = 0;
  std::vector<SharedFolder> batch_folders;
  // The worker's own handles that flush a whole file system, by device,
  // each taken before its first output there; and the folder of its last
  // output, whose file system has one.
  std::vector<std::pair<std::uint64_t, SharedFolder>> file_system_flushes;
  SharedFolder flush_known_for;
  // A folder that could not be flushed after names were given in it: they
  // may not last, so the run ends without a manifest.
  std::string folder_failure;
};

#endif  // TOVARK_MIGRATE_WORKER_H_
