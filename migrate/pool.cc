#include "migrate/pool.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "migrate/archive_source.h"
#include "migrate/flush.h"
#include "migrate/migrate_entry.h"
#include "migrate/shut_archives.h"
#include "platform/host.h"

namespace {

// Flushes and names what waits in the worker's batch and records each
// file; drops it instead when the run is stopping, but for a full disk:
// what was written whole then is kept.
void place_waiting(Run& run, Worker& worker) {
  if (drops_waiting(run)) return drop_batch(worker);
  place_batch(worker, [&run](const FileJob& job, const FileOutcome& outcome) {
    const OutcomeText text = outcome_text(run, job, outcome);
    std::lock_guard<std::mutex> held(run.lock);
    record_outcome(run, outcome, text);
  });
}

// A folder that could not be flushed after names were given in it ends
// the run: those names may not last, so there is no manifest.
void end_on_folder_failure(Run& run, Worker& worker) {
  if (worker.folder_failure.empty()) return;
  std::lock_guard<std::mutex> held(run.lock);
  // Each job flushes the folders it named in; the first to fail tells it.
  if (!run.folder_failure_said) say_failure(run, worker.folder_failure);
  run.folder_failure_said = true;
  run.ending = true;
  worker.folder_failure.clear();
}

void work(Pool& pool, unsigned number, std::size_t batch_limit) {
  Run& run = *pool.run;
  Worker worker;
  start_worker(worker, run.settings, number);
  worker.batch_limit = batch_limit;
  FileOutcome outcome;
  for (;;) {
    FileJob job;
    {
      std::unique_lock<std::mutex> held(pool.lock);
      ++pool.idle;
      if (pool.walk_waiting) pool.changed.notify_all();
      pool.work_ready.wait(
          held, [&] { return !pool.queue.empty() || pool.walk_done; });
      --pool.idle;
      if (pool.queue.empty()) break;
      job = std::move(pool.queue.front());
      pool.queue.pop_front();
      // Each worker woken wakes the next while files wait, so that the walk
      // wakes one at most for each file it queues.
      if (!pool.queue.empty() && pool.idle > 0) pool.work_ready.notify_one();
      // The walk fills the queue again once half of it is taken, not after
      // each file.
      if (pool.walk_waiting && pool.queue.size() <= pool.queue_limit / 2) {
        pool.changed.notify_all();
      }
    }
    if (stopping(run)) continue;  // what is queued is dropped
    platform::FileHandle plain = platform::kNoFile;
    if (!migrate_archive(run, worker, job, plain)) {
      platform::FileHandle unfit = platform::kNoFile;
      bool disk_marked = false;
      const bool opens = run.options.archives && !job.relative.empty();
      migrate_file(run.settings, worker, job, outcome, plain,
                   opens ? &unfit : nullptr, &disk_marked);
      // One that fits a layout, opened by a rule, is tried as the strong
      // formats alone, as it was found to read.
      if (unfit != platform::kNoFile &&
          migrate_archive(run, worker, job, unfit,
                          outcome.opened_by_rule ? ArchiveFormats::kStrong
                                                 : ArchiveFormats::kAll)) {
        end_on_folder_failure(run, worker);
        continue;
      }
      if (outcome.opened_by_rule) {
        changed_while_read(outcome,
                           path_below(run.settings.source, job.relative));
      }
      // Marked as a disk but holding none read here: an INC file or none.
      if (disk_marked) migrate_file(run.settings, worker, job, outcome);
      if (!outcome.waiting) {
        const OutcomeText text = outcome_text(run, job, outcome);
        const std::uint64_t shut =
            files_of_shut_archive(run.settings, job, outcome);
        std::lock_guard<std::mutex> held(run.lock);
        record_outcome(run, outcome, text);
        add_shut_archive(run.shut_archives, job.relative, shut);
      }
      if (batch_full(worker)) place_waiting(run, worker);
    }
    end_on_folder_failure(run, worker);
  }
  if (!worker.batch.empty()) place_waiting(run, worker);
  finish_worker(worker);
  end_on_folder_failure(run, worker);
  std::lock_guard<std::mutex> held(pool.lock);
  --pool.running;
  pool.changed.notify_all();
}

}  // namespace

void start_pool(Pool& pool, Run& run, const OpenFilesPlan& plan) {
  pool.run = &run;
  pool.queue_limit = plan.queue_limit;
  const unsigned jobs = plan.jobs;
  const std::size_t batch_limit = plan.batch_limit;
  pool.threads.reserve(jobs);
  for (unsigned i = 0; i < jobs; ++i) {
    {
      std::lock_guard<std::mutex> held(pool.lock);
      ++pool.running;
    }
    try {
      pool.threads.emplace_back(work, std::ref(pool), i, batch_limit);
    } catch (const std::system_error& error) {
      {
        std::lock_guard<std::mutex> held(pool.lock);
        --pool.running;
      }
      std::lock_guard<std::mutex> held(run.lock);
      say_failure(run, "Unable to start job " + std::to_string(i + 1) + " of " +
                           std::to_string(jobs) + ": " +
                           error.code().message());
      run.ending = true;
      return;
    }
  }
}

// Shows the status line when one is due, for the walk or the driver that
// waits.
static void show_progress_while(Pool& pool,
                                std::unique_lock<std::mutex>& held) {
  held.unlock();
  {
    std::lock_guard<std::mutex> run_held(pool.run->lock);
    show_progress(*pool.run);
  }
  held.lock();
}

void hand_over(Pool& pool, FileJob&& job) {
  Run& run = *pool.run;
  std::unique_lock<std::mutex> held(pool.lock);
  while (pool.queue.size() >= pool.queue_limit && !stopping(run)) {
    pool.walk_waiting = true;
    if (pool.changed.wait_for(held, std::chrono::milliseconds(250)) ==
        std::cv_status::timeout) {
      show_progress_while(pool, held);
    }
  }
  pool.walk_waiting = false;
  if (stopping(run)) return;
  pool.queue.push_back(std::move(job));
  if (pool.queue.size() == 1 && pool.idle > 0) pool.work_ready.notify_one();
}

void wait_until_idle(Pool& pool) {
  Run& run = *pool.run;
  std::unique_lock<std::mutex> held(pool.lock);
  while ((!pool.queue.empty() || pool.idle < pool.running) && !stopping(run)) {
    pool.walk_waiting = true;
    if (pool.changed.wait_for(held, std::chrono::milliseconds(250)) ==
        std::cv_status::timeout) {
      show_progress_while(pool, held);
    }
  }
  pool.walk_waiting = false;
}

void finish_pool(Pool& pool) {
  Run& run = *pool.run;
  {
    std::unique_lock<std::mutex> held(pool.lock);
    pool.walk_done = true;
    pool.work_ready.notify_all();
    while (pool.running > 0) {
      pool.changed.wait_for(held, std::chrono::milliseconds(250));
      show_progress_while(pool, held);
    }
  }
  {
    std::lock_guard<std::mutex> held(run.lock);
    status_clear(run.status_line);
  }
  for (std::thread& thread : pool.threads)
    thread.join();
}
