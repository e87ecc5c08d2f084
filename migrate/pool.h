// The workers of a run and the queue the walk fills for them: a few files
// ahead of the workers, so that the walk never runs far ahead and memory
// stays in proportion to the files being converted, not to the tree.
#ifndef TOVARK_MIGRATE_POOL_H_
#define TOVARK_MIGRATE_POOL_H_

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "migrate/entry.h"
#include "migrate/open_files.h"
#include "migrate/run.h"

struct Pool {
  Run* run = nullptr;
  // Guards what follows, apart from run->lock, so that taking a file and
  // recording one do not wait for each other.
  std::mutex lock;
  // A file queued or the walk done, for the workers; room in the queue or a
  // worker ended, for the walk.
  std::condition_variable work_ready, changed;
  std::deque<FileJob> queue;
  std::size_t queue_limit = 0;
  bool walk_done = false;
  unsigned running = 0;
  unsigned idle = 0;          // workers waiting for a file
  bool walk_waiting = false;  // for room in the queue
  std::vector<std::thread> threads;
};

// Starts the workers. A thread that cannot be had is a failure of the run,
// which then ends with the workers already started.
void start_pool(Pool& pool, Run& run, const OpenFilesPlan& plan);

// Queues a file for the workers, waiting while the queue is full; drops it
// when the run is stopping.
void hand_over(Pool& pool, FileJob&& job);

// Waits until the workers have done all that is queued, and so hold no
// folder of it open, or the run is stopping.
void wait_until_idle(Pool& pool);

// Waits for the workers to take what is queued and end.
void finish_pool(Pool& pool);

#endif  // TOVARK_MIGRATE_POOL_H_
