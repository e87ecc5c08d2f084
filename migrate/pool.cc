#include "migrate/pool.h"

#include <chrono>
#include <system_error>

#include "migrate/archive_source.h"

namespace {

void work(Pool& pool, unsigned number) {
  Run& run = *pool.run;
  Worker worker;
  start_worker(worker, run.settings, number);
  FileOutcome outcome;
  for (;;) {
    FileJob job;
    {
      std::unique_lock<std::mutex> held(run.lock);
      pool.changed.wait(held,
                        [&] { return !pool.queue.empty() || pool.walk_done; });
      if (pool.queue.empty()) break;
      job = std::move(pool.queue.front());
      pool.queue.pop_front();
      pool.changed.notify_all();
    }
    if (stopping(run)) continue;  // what is queued is dropped
    if (migrate_archive(run, worker, job)) continue;
    migrate_file(run.settings, worker, job, outcome);
    std::lock_guard<std::mutex> held(run.lock);
    record_outcome(run, job, outcome);
  }
  const bool flushed = finish_worker(worker, outcome);
  std::lock_guard<std::mutex> held(run.lock);
  if (!flushed) {
    say_failure(run, outcome.detail);
    run.ending = true;  // an output may not keep its name: no manifest
  }
  --pool.running;
  pool.changed.notify_all();
}

}  // namespace

void start_pool(Pool& pool, Run& run, unsigned jobs) {
  pool.run = &run;
  pool.queue_limit = 2 * static_cast<std::size_t>(jobs);
  pool.threads.reserve(jobs);
  for (unsigned i = 0; i < jobs; ++i) {
    {
      std::lock_guard<std::mutex> held(run.lock);
      ++pool.running;
    }
    try {
      pool.threads.emplace_back(work, std::ref(pool), i);
    } catch (const std::system_error& error) {
      std::lock_guard<std::mutex> held(run.lock);
      --pool.running;
      say_failure(run, "Unable to start job " + std::to_string(i + 1) + " of " +
                           std::to_string(jobs) + ": " +
                           error.code().message());
      run.ending = true;
      return;
    }
  }
}

void hand_over(Pool& pool, FileJob&& job) {
  Run& run = *pool.run;
  std::unique_lock<std::mutex> held(run.lock);
  while (pool.queue.size() >= pool.queue_limit && !stopping(run)) {
    pool.changed.wait_for(held, std::chrono::milliseconds(250));
    show_progress(run);
  }
  if (stopping(run)) return;
  pool.queue.push_back(std::move(job));
  pool.changed.notify_all();
}

void finish_pool(Pool& pool) {
  Run& run = *pool.run;
  {
    std::unique_lock<std::mutex> held(run.lock);
    pool.walk_done = true;
    pool.changed.notify_all();
    while (pool.running > 0) {
      pool.changed.wait_for(held, std::chrono::milliseconds(250));
      show_progress(run);
    }
    status_clear(run.status_line);
  }
  for (std::thread& thread : pool.threads)
    thread.join();
}
