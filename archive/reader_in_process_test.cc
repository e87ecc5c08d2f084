// libarchive's reading on a file that only the formats of no signature
// worth the name take: tried with all formats it opens, with the strong
// ones it is plain.
#include "archive/reader_in_process.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace {

TEST(ReaderInProcess, CompressIsTriedOnlyWithAllFormats) {
  // "INC file of compress" as compress writes it: its 9-bit codes, each a
  // byte as it is.
  const std::string compressed(
      "\x1f\x9d\x90\x49\x9c\x0c\x01\x61\x26\x0d\x9b\x32\x20\xde\x98\x01\x31"
      "\xe6\x4d\x1b\x38\x72\xca\xcc\x99\x03",
      26);
  char name[] = "/tmp/reader_in_process_test.XXXXXX";
  const int file = mkstemp(name);
  ASSERT_GE(file, 0);
  unlink(name);
  ASSERT_EQ(write(file, compressed.data(), compressed.size()),
            static_cast<ssize_t>(compressed.size()));
  for (const ArchiveFormats formats :
       {ArchiveFormats::kStrong, ArchiveFormats::kAll}) {
    ASSERT_EQ(lseek(file, 0, SEEK_SET), 0);
    in_process::ArchiveReader* reader = nullptr;
    std::string failure;
    const ArchiveOpen opened =
        in_process::open_archive(reader, file, "weak.Z", failure, formats);
    if (formats == ArchiveFormats::kStrong) {
      EXPECT_EQ(opened, ArchiveOpen::kPlain) << failure;
    } else {
      ASSERT_EQ(opened, ArchiveOpen::kArchive) << failure;
      Member member;
      EXPECT_EQ(in_process::current_member(reader, member, failure),
                MemberStep::kMember);
      EXPECT_TRUE(member.single);
      unsigned char bytes[64];
      const long got =
          in_process::read_member(reader, bytes, sizeof bytes, failure);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes),
                            got > 0 ? static_cast<std::size_t>(got) : 0),
                "INC file of compress");
    }
    in_process::close_archive(reader);
  }
  close(file);
}

}  // namespace
