#include "migrate/names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const Shard kShards[] = {{0, 1}, {0, 10}, {1, 10}, {9, 10}, {1, 2}};

// Every temporary a run of the shard makes: its workers', their helpers'
// and the state folder's parts.
std::vector<std::string> temporaries_of(const Shard& shard) {
  const std::string run = run_temporary_start(shard, "host.4242");
  std::vector<std::string> names;
  for (unsigned worker : {0u, 7u}) {
    const std::string start = worker_temporary_start(run, worker);
    names.push_back(numbered_temporary(start, 1));
    names.push_back(numbered_temporary(helper_temporary_start(start, 3), 12));
  }
  for (const char* part : {"manifest", "sums", "rules"})
    names.push_back(part_temporary(run, part));
  return names;
}

}  // namespace

// The sweep of a shard removes what an interrupted run of it left, and no
// other shard's: each may run at once on the same TARGET.
TEST(TargetNames, EachTemporaryIsSweptByItsShardAloneAndIsNeverMigrated) {
  for (const Shard& shard : kShards) {
    for (const std::string& name : temporaries_of(shard)) {
      SCOPED_TRACE(name);
      EXPECT_TRUE(temporary_name(name, shard_temporary_start(shard)));
      EXPECT_TRUE(temporary_name(name, ""));
      EXPECT_TRUE(reserved_name(name));
      for (const Shard& other : kShards) {
        if (other.index == shard.index && other.count == shard.count) continue;
        EXPECT_FALSE(temporary_name(name, shard_temporary_start(other)))
            << shard_tag(other);
      }
    }
  }
  EXPECT_EQ(
      numbered_temporary(
          worker_temporary_start(run_temporary_start({1, 10}, "h.7"), 2), 3),
      ".incmigrate-1-of-10.h.7.2.3.tmp");
}

// --verify reports every temporary below TARGET as left by a run, and the
// running markers of the state folder: none of the files a run keeps there.
TEST(TargetNames, TheFilesOfTheStateFolderAreNoLeftovers) {
  for (const Shard& shard : kShards) {
    const std::string kept[] = {manifest_name(shard),
                                sums_name(shard),
                                rules_record_name(shard),
                                lock_name(shard),
                                archive_record_name(std::string(64, 'a')),
                                probe_start(shard) + "fold-Aa"};
    for (const std::string& name : kept) {
      SCOPED_TRACE(name);
      EXPECT_FALSE(temporary_name(name, ""));
      EXPECT_FALSE(running_marker(name));
    }
    EXPECT_TRUE(running_marker(running_name(shard)));
    EXPECT_TRUE(rules_record(rules_record_name(shard)));
    EXPECT_FALSE(rules_record(manifest_name(shard)));
    EXPECT_TRUE(archive_record(archive_record_name(std::string(64, '0'))));
    EXPECT_FALSE(archive_record(rules_record_name(shard)));
  }
}

// An output's name is never taken for one of INCMIGRATE's own.
TEST(TargetNames, OutputsNamedLikeTemporariesAreNeither) {
  for (const char* name : {"a.tmp", "incmigrate-0-of-1.x.tmp", ".incmigrat.tmp",
                           "x.incmigrate-0-of-1.1.tmp", ".tmp", ""}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(temporary_name(name, ""));
    EXPECT_FALSE(reserved_name(name));
  }
  EXPECT_TRUE(reserved_name(kStateFolder));
  EXPECT_FALSE(temporary_name(kStateFolder, ""));
}
