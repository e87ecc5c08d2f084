#include "migrate/open_files.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The share of open files, from a limit too small for anything to the
// usual ones, at one job and at many.
TEST(OpenFiles, AreSharedOutSoThatTheRunFitsItsLimit) {
  const struct {
    std::size_t allowed;
    unsigned jobs;
    OpenFilesPlan plan;  // jobs, walk lanes, queue, batch, walk depth
  } cases[] = {
      {0, 4, {1, 1, 2, 0, 1}},        {20, 1, {1, 1, 2, 0, 1}},
      {64, 64, {1, 1, 4, 0}},         {64, 1, {1, 1, 4, 0}},
      {256, 4, {4, 6, 10, 0}},        {256, 64, {19, 1, 40, 0}},
      {1024, 15, {15, 16, 46, 0}},    {4096, 15, {15, 16, 46, 34}},
      {65536, 64, {64, 16, 144, 64}}, {1048576, 15, {15, 16, 46, 256}},
  };
  for (const auto& c : cases) {
    const OpenFilesPlan plan = plan_open_files(c.allowed, c.jobs);
    const std::string context = std::to_string(c.allowed) + " open files, " +
                                std::to_string(c.jobs) + " jobs";
    EXPECT_EQ(plan.jobs, c.plan.jobs) << context;
    EXPECT_EQ(plan.walk_lanes, c.plan.walk_lanes) << context;
    EXPECT_EQ(plan.queue_limit, c.plan.queue_limit) << context;
    EXPECT_EQ(plan.batch_limit, c.plan.batch_limit) << context;
    EXPECT_EQ(plan.walk_depth, c.plan.walk_depth) << context;
  }
}

// However large the jobs and the limit, what the plan holds open stays
// within the limit where it can be kept at all.
TEST(OpenFiles, NeverPlanMoreThanAllowed) {
  for (std::size_t allowed = 64; allowed < (1u << 20);
       allowed = allowed * 3 / 2)
    for (const unsigned jobs : {1u, 2u, 15u, 64u, 1000u, 4000000000u}) {
      const OpenFilesPlan plan = plan_open_files(allowed, jobs);
      const std::size_t held = 16 + 8 * std::size_t{plan.jobs} +
                               24 * plan.walk_lanes +
                               2 * plan.batch_limit * plan.jobs +
                               plan.helpers * (4 + 2 * plan.batch_limit);
      EXPECT_LE(held, allowed) << allowed << " " << jobs;
      EXPECT_GE(plan.jobs, 1u);
      EXPECT_LE(plan.jobs, jobs);
      // Room to spare is room for the helpers of archives.
      if (allowed >= 1024 && jobs <= 15) {
        EXPECT_GE(plan.helpers, std::min(7u, jobs - 1))
            << allowed << " " << jobs;
      }
    }
}

}  // namespace
