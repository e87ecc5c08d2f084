#include "migrate/shard.h"

#include <gtest/gtest.h>

#include "tools/mixed_archive.h"

namespace {

TEST(Shard, ReadsKOfNAndNothingElse) {
  const struct {
    const char* text;
    bool read;
    std::uint32_t index, count;
  } cases[] = {
      {"0/1", true, 0, 1},
      {"3/7", true, 3, 7},
      {"6/7", true, 6, 7},
      {"7/7", false, 0, 0},
      {"0/0", false, 0, 0},
      {"1", false, 0, 0},
      {"-1/3", false, 0, 0},
      {"1/ 3", false, 0, 0},
      {"1/3x", false, 0, 0},
      {"/3", false, 0, 0},
      {"1/", false, 0, 0},
      {"9999999999/99999999999", false, 0, 0},
      {"12/999999999", true, 12, 999999999},
  };
  for (const auto& c : cases) {
    Shard shard{99, 99};
    EXPECT_EQ(parse_shard(c.text, shard), c.read) << c.text;
    if (c.read) {
      EXPECT_EQ(shard.index, c.index) << c.text;
      EXPECT_EQ(shard.count, c.count) << c.text;
      EXPECT_EQ(shard_tag(shard),
                std::to_string(c.index) + "-of-" + std::to_string(c.count));
    } else {
      EXPECT_EQ(shard.index, 99u) << c.text;  // left as it was
    }
  }
}

// FNV-1a's published values, and bytes above 127, which a machine whose
// char is signed must not take as negative.
TEST(Shard, HashesThePathsBytesAsFnv1a) {
  EXPECT_EQ(path_hash(""), 0x811c9dc5u);
  EXPECT_EQ(path_hash("a"), 0xe40c292cu);
  EXPECT_EQ(path_hash("foobar"), 0xbf9cf968u);
  EXPECT_EQ(path_hash("\xff"), (0x811c9dc5u ^ 0xffu) * 16777619u);
}

// The shares of the mixed archive's paths, names of any bytes included, as
// x86-64 Linux gives them: every other machine must give the same, so that
// shards on different hosts split one tree between them without a gap or
// an overlap.
TEST(Shard, GivesEveryPathTheSameShareOnEveryMachine) {
  std::uint32_t combined = 0;
  std::uint32_t per_share[7] = {};
  for (std::uint64_t n = 0; n < 1000; ++n) {
    const std::string path = mixed_file(n, 10, true).relative;
    const std::uint32_t share = share_of(path, 7);
    ++per_share[share];
    combined = combined * 31 + share;
  }
  EXPECT_EQ(combined, 3986544104u);  // as x86-64 gave it first
  for (std::uint32_t count : per_share)
    EXPECT_GT(count, 100u);  // an even spread
}

}  // namespace
