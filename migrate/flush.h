// The batch of a worker's outputs, written whole and waiting for one flush
// of their file system (or each its own) before they get their names, and
// the flushes of the folders they were named in: no output gets its name
// before its data is on stable storage, and no run ends before the names
// it gave are.
#ifndef TOVARK_MIGRATE_FLUSH_H_
#define TOVARK_MIGRATE_FLUSH_H_

#include <cstddef>
#include <cstdint>
#include <functional>

#include "migrate/entry.h"
#include "migrate/folders.h"
#include "migrate/output.h"
#include "migrate/worker.h"

// The most bytes of outputs that wait in one batch, and the fewest outputs
// flushed with one flush of their file system.
constexpr std::uint64_t kBatchBytes = 64u << 20;
constexpr std::size_t kFewestForOneFlush = 32;

// Takes the worker's own handle that flushes the file system of folder,
// before its first output there; where there is none, every output from
// now on is flushed on its own.
void know_file_system_flush(Worker& worker, const SharedFolder& folder);

// Puts a whole output, still open, in the worker's batch, to be flushed
// with the others and named by place_batch (outcome.waiting).
void wait_in_batch(Worker& worker, const FileJob& job, Temporary& temporary,
                   FileOutcome& outcome);

// Whether the worker's batch is full: to be placed before the next file.
bool batch_full(const Worker& worker);

// Flushes the outputs waiting in the worker's batch with one flush of each
// file system they are on (or each on its own where there is no such
// flush), then each folder the batch before named outputs in, then gives
// each output its name, and reports its outcome to done. No output gets
// its name before its data is on stable storage. False, with the failure
// in worker.folder_failure, when a folder of the batch before could not be
// flushed.
bool place_batch(
    Worker& worker,
    const std::function<void(const FileJob&, const FileOutcome&)>& done);

// Drops the outputs waiting in the batch, as the run stops: none gets a
// name, none leaves a temporary.
void drop_batch(Worker& worker);

// With flushes, the folder of the worker's last output put in place is
// flushed when its next output goes to another folder (next; nullptr when
// it stops): once for a run of outputs into one folder, and always before
// the run ends. A failure is kept in worker.folder_failure.
void flush_left_folder(Worker& worker, const SharedFolder& next);

// Flushes what the worker left unflushed: after it, every output it put in
// place is on stable storage under its name. False, with the failure in
// worker.folder_failure, when that or an earlier folder's flush failed.
// Called once the batch is placed or dropped.
bool finish_worker(Worker& worker);

#endif  // TOVARK_MIGRATE_FLUSH_H_
