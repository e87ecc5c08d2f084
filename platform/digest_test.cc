#include "platform/digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>

namespace {

std::string digest_of(platform::Sha256& digest, const std::string& message) {
  unsigned char sum[platform::kSha256Size];
  EXPECT_TRUE(platform::sha256_start(digest));
  EXPECT_TRUE(platform::sha256_update(digest, message.data(), message.size()));
  EXPECT_TRUE(platform::sha256_finish(digest, sum));
  return platform::sha256_hex(sum);
}

// The published answers for SHA-256, as sha256sum prints them.
const struct {
  std::string message;
  const char* hex;
} kKnownAnswers[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    // 448 bits: the padding no longer fits, so a second block follows.
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnop"
     "jklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {std::string(1000000, 'a'),
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

// One holder for every message, started again for each, as a program
// digesting file after file would use it.
TEST(Sha256, GivesTheKnownAnswers) {
  platform::Sha256 digest;
  for (const auto& known : kKnownAnswers) {
    SCOPED_TRACE(known.message.substr(0, 20));
    EXPECT_EQ(digest_of(digest, known.message), known.hex);
  }
}

// Pieces of every size around the 64-byte block, empty ones among them, so
// that pieces end before, on and after block boundaries and span several.
TEST(Sha256, GivesTheSameAnswerForAMessageFedInOddPieces) {
  const std::size_t piece_sizes[] = {1, 0, 63, 64, 65, 3, 127, 128, 129, 4099};
  for (const auto& known : kKnownAnswers) {
    SCOPED_TRACE(known.message.substr(0, 20));
    for (std::size_t first = 0; first < std::size(piece_sizes); ++first) {
      platform::Sha256 digest;
      ASSERT_TRUE(platform::sha256_start(digest));
      std::size_t fed = 0;
      for (std::size_t i = first; fed < known.message.size(); ++i) {
        std::size_t size = std::min(piece_sizes[i % std::size(piece_sizes)],
                                    known.message.size() - fed);
        ASSERT_TRUE(
            platform::sha256_update(digest, known.message.data() + fed, size));
        fed += size;
      }
      unsigned char sum[platform::kSha256Size];
      ASSERT_TRUE(platform::sha256_finish(digest, sum));
      EXPECT_EQ(platform::sha256_hex(sum), known.hex);
    }
  }
}

// Every split of the two-block message into two pieces.
TEST(Sha256, GivesTheSameAnswerWhereverTheMessageIsSplit) {
  const auto& known = kKnownAnswers[3];
  for (std::size_t split = 0; split <= known.message.size(); ++split) {
    SCOPED_TRACE(split);
    platform::Sha256 digest;
    ASSERT_TRUE(platform::sha256_start(digest));
    ASSERT_TRUE(platform::sha256_update(digest, known.message.data(), split));
    ASSERT_TRUE(platform::sha256_update(digest, known.message.data() + split,
                                        known.message.size() - split));
    unsigned char sum[platform::kSha256Size];
    ASSERT_TRUE(platform::sha256_finish(digest, sum));
    EXPECT_EQ(platform::sha256_hex(sum), known.hex);
  }
}

// Starting again drops what was fed before, finished or not.
TEST(Sha256, StartingAgainBeginsAFreshDigest) {
  platform::Sha256 digest;
  ASSERT_TRUE(platform::sha256_start(digest));
  ASSERT_TRUE(platform::sha256_update(digest, "left over", 9));
  EXPECT_EQ(digest_of(digest, "abc"), kKnownAnswers[1].hex);
  EXPECT_EQ(digest_of(digest, ""), kKnownAnswers[0].hex);
}

// Digests under way at once, as in parallel conversions, keep apart.
TEST(Sha256, DigestsUnderWayAtOnceKeepTheirOwnState) {
  platform::Sha256 first;
  platform::Sha256 second;
  ASSERT_TRUE(platform::sha256_start(first));
  ASSERT_TRUE(platform::sha256_start(second));
  const std::string& message = kKnownAnswers[2].message;
  for (char byte : message) {
    ASSERT_TRUE(platform::sha256_update(first, &byte, 1));
    ASSERT_TRUE(platform::sha256_update(second, "a", 1));
  }
  unsigned char sum[platform::kSha256Size];
  ASSERT_TRUE(platform::sha256_finish(first, sum));
  EXPECT_EQ(platform::sha256_hex(sum), kKnownAnswers[2].hex);
  ASSERT_TRUE(platform::sha256_finish(second, sum));
  // sha256sum of 56 times 'a'.
  EXPECT_EQ(platform::sha256_hex(sum),
            "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a");
}

}  // namespace
