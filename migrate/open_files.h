// How a run shares out the files the process may hold open at once: its
// jobs, the folders its walk lists at once, the files waiting in queue and
// the outputs waiting in batches for one flush. With few open files a run
// does less at once rather than fail files for want of a descriptor.
#ifndef TOVARK_MIGRATE_OPEN_FILES_H_
#define TOVARK_MIGRATE_OPEN_FILES_H_

#include <cstddef>

struct OpenFilesPlan {
  unsigned jobs = 1;
  std::size_t walk_lanes = 1;   // folders listed at once, each with its path
  std::size_t queue_limit = 2;  // files waiting for a job
  std::size_t batch_limit = 0;  // outputs waiting for one flush, a job; 0: none
  std::size_t walk_depth = 8;   // folders of a lane held open, its first aside
  std::size_t helpers = 0;      // that all jobs reading archives start at once
};

// The rule, for `allowed` open files and `jobs` asked for:
// - 16 are kept for the run's own files (standard streams, its state
//   folder, manifest parts and lock, a handle on each file system flushed);
// - a quarter of the rest for outputs waiting in batches, two files each,
//   up to 4096 outputs, 256 a job, and no batch of fewer than 32;
// - each job 8: its source, its output and their folders, and two files
//   waiting in queue with theirs;
// - the walk what is left, 24 a lane (a folder and its listing, and its
//   target folder, eight deep), from 1 to 16 lanes; with less than 24, a
//   lane holds as many folders as three files each allow, at least one,
//   and opens those above again by name;
// - the helpers of jobs reading archives what the queue leaves, each 4 (its
//   output, its folder, a member spooled and the folder above) and a batch
//   as a job's.
// Jobs beyond what that leaves room for are not run.
OpenFilesPlan plan_open_files(std::size_t allowed, unsigned jobs);

#endif  // TOVARK_MIGRATE_OPEN_FILES_H_
