/*
 * Divides a limit on open files in a fixed order: the run's own files and the waiting outputs come
 * off first, then the jobs, then the walk, and the queue and the helpers share what the walk
 * leaves.
 */
#include "migrate/open_files.h"

#include <algorithm>

#include "migrate/flush.h"

namespace {

constexpr std::size_t kReserved = 16;
constexpr std::size_t kPerJob = 8;
constexpr std::size_t kPerLane = 24;
constexpr std::size_t kMostLanes = 16;
constexpr std::size_t kWaitingOutputs = 4096;
constexpr std::size_t kLargestBatch = 256;
constexpr std::size_t kPerHelper = 4;

}  // namespace

OpenFilesPlan plan_open_files(std::size_t allowed, unsigned jobs) {
  OpenFilesPlan plan;
  const std::size_t usable = allowed > kReserved ? allowed - kReserved : 0;
  // An eighth, as a waiting output holds two files: 4096 allowed gives 4080 usable, 510 waiting
  // and a rest of 3060.
  const std::size_t waiting = std::min(kWaitingOutputs, usable / 8);
  const std::size_t rest = usable - 2 * waiting;
  // One job and one lane whatever the limit: a run always goes on.
  const std::size_t most_jobs =
      rest > kPerLane + kPerJob ? (rest - kPerLane) / kPerJob : 1;
  // At least one even when jobs is 0, as waiting is divided by it below.
  plan.jobs = static_cast<unsigned>(
      std::max<std::size_t>(1, std::min<std::size_t>(jobs, most_jobs)));
  const std::size_t for_walk =
      rest > kPerJob * plan.jobs ? rest - kPerJob * plan.jobs : 0;
  plan.walk_lanes = std::clamp<std::size_t>(for_walk / kPerLane, 1, kMostLanes);
  plan.walk_depth =
      std::clamp<std::size_t>(for_walk / plan.walk_lanes / 3, 1, kPerLane / 3);
  // The queue's slack beyond two files a job, as the walk's share allows.
  const std::size_t slack = for_walk > kPerLane * plan.walk_lanes
                                ? (for_walk - kPerLane * plan.walk_lanes) / 2
                                : 0;
  const std::size_t queued = std::min<std::size_t>(16, slack);
  plan.queue_limit = 2 * static_cast<std::size_t>(plan.jobs) + queued;
  const std::size_t per_job = waiting / plan.jobs;
  plan.batch_limit =
      per_job < kFewestForOneFlush ? 0 : std::min(per_job, kLargestBatch);
  // The slack counts pairs of files, so it is doubled back: 4096 allowed and 15 jobs leave (1278 -
  // 16) * 2 = 2524 files, enough for 35 helpers of 72.
  plan.helpers = (slack - queued) * 2 / (kPerHelper + 2 * plan.batch_limit);
  return plan;
}
