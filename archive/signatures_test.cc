// The signature test on each format's signature at its place, on bytes
// that resemble one, and on files read where it looks.
#include "archive/signatures.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive/disk_image.h"

namespace {

using Bytes = std::vector<unsigned char>;

// size bytes of text, with what put at offset at (from the end, for one
// below 0).
Bytes with(std::size_t size, long at, const std::string& put) {
  // No byte of the filler makes a signature by itself, not even raw LZMA's: 'p' is 112, below 225,
  // but "lain" as a dictionary size halves down to an odd number far above 3.
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<unsigned char>("plain text, "[i % 12]);
  // An offset below 0 counts back from the end: size 4096 and at -512 give 3584, where a VHD
  // footer starts.
  const std::size_t from = at >= 0 ? static_cast<std::size_t>(at)
                                   : size - static_cast<std::size_t>(-at);
  // What does not fit is left out whole, and the bytes stay plain text. Testing from first keeps
  // size - from from wrapping round. A fit to the last byte is taken, as 4 bytes at 2 of 6.
  if (from <= size && put.size() <= size - from) {
    std::copy(put.begin(), put.end(), bytes.begin() + static_cast<long>(from));
  }
  return bytes;
}

// A tar header of no magic, as the first tars wrote: known by its checksum.
Bytes old_tar(bool signed_sum, bool right) {
  Bytes header = with(1024, 0, "member.INC");
  // Only the header's 512 bytes are summed, so the text after them may stay.
  for (std::size_t i = 10; i < 512; ++i)
    header[i] = 0;
  // 0xff counts as 255 unsigned but -1 signed, so the two sums differ by 256 and only the signed
  // one can match. With '6' both sums are the same.
  header[100] = signed_sum ? 0xff : '6';
  long sum = 0;
  for (std::size_t i = 0; i < 512; ++i) {
    // The checksum's own eight bytes count as spaces, 256 in all, whatever they hold now, as
    // tar_header() counts them.
    const bool field = i >= 148 && i < 156;
    sum += field ? ' '
                 : (signed_sum ? static_cast<signed char>(header[i])
                               : static_cast<long>(header[i]));
  }
  char digits[24];
  // With '6' the sum is 896 for the name, 54 and 256: 1206, written "002266". A wrong one is 1207,
  // "002267", which neither way of summing gives.
  std::snprintf(digits, sizeof digits, "%06lo", sum + (right ? 0 : 1));
  for (std::size_t i = 0; i < 6; ++i)
    header[148 + i] = static_cast<unsigned char>(digits[i]);
  // The NUL ends the octal digits for tar_header(), which stops at the first byte that is not one.
  header[154] = 0;
  header[155] = ' ';
  return header;
}

struct SignatureCase {
  const char* what;
  Bytes bytes;
  // The two expectations differ only for compress and raw LZMA, which kStrong leaves out.
  bool strong;  // shown with ArchiveFormats::kStrong
  bool all;     // shown with ArchiveFormats::kAll
};

// A disk image's signature counts where images are read.
const bool kImages = disk_image::images_supported();

std::vector<SignatureCase> cases() {
  // The length is given because a string built from the literal alone would end at its first NUL.
  // The four bytes after the settings are little-endian: 0x00800000, which halves down to 1. In
  // the rows below, 24 MiB comes down to 3 and is taken, 5000 to 625 and is not.
  const std::string lzma_head("\x5d\x00\x00\x80\x00", 5);  // 8 MiB
  // Several rows sit one byte from a limit. The zip end too far back starts at 34442 of 100000,
  // while the tail starts at 34443 and so misses its 'P'. The short lha has 6 bytes, and its
  // second '-' would be the seventh. Settings of 0xe1 are 225, the first value refused.
  return {
      {"text", with(100, 0, ""), false, false},
      {"large text", with(40000, 0, ""), false, false},
      {"zip", with(100, 0, "PK\x03\x04"), true, true},
      {"zip after a prefix", with(100000, -22, std::string("PK\x05\x06", 4)),
       true, true},
      {"zip's end farther than a comment reaches",
       with(100000, -(22 + 65535) - 1, std::string("PK\x05\x06", 4)), false,
       false},
      {"7z", with(100, 0, "7z\xbc\xaf\x27\x1c"), true, true},
      {"gzip", with(100, 0, "\x1f\x8b"), true, true},
      {"bzip2", with(100, 0, "BZh9"), true, true},
      {"xz",
       with(100, 0,
            std::string("\xfd"
                        "7zXZ\x00",
                        6)),
       true, true},
      {"zstd", with(100, 0, "\x28\xb5\x2f\xfd"), true, true},
      {"zstd skipped frame", with(100, 0, "\x5a\x2a\x4d\x18"), true, true},
      {"lzip", with(100, 0, "LZIP"), true, true},
      {"cab", with(100, 0, "MSCF"), true, true},
      {"rar", with(100, 0, "Rar!\x1a\x07"), true, true},
      {"ar", with(100, 0, "!<arch>\n"), true, true},
      {"binary cpio", with(100, 0, "\xc7\x71"), true, true},
      {"binary cpio swapped", with(100, 0, "\x71\xc7"), true, true},
      {"odc cpio", with(100, 0, "070707"), true, true},
      {"newc cpio", with(100, 0, "070701"), true, true},
      {"lha", with(100, 2, "-lh5-"), true, true},
      {"lha cut short", with(6, 2, "-lh5"), false, false},
      {"self-extracting", with(100, 0, "MZ"), true, true},
      {"ustar", with(1024, 257, "ustar"), true, true},
      {"tar of no magic", old_tar(false, true), true, true},
      {"tar of no magic, signed sum", old_tar(true, true), true, true},
      {"tar header of a wrong sum", old_tar(false, false), false, false},
      {"ISO 9660", with(40000, 32769, "CD001"), true, true},
      {"ISO 9660 one byte early", with(40000, 32768, "CD001"), false, false},
      {"compress", with(100, 0, "\x1f\x9d\x90"), false, true},
      {"raw LZMA", with(100, 0, lzma_head), false, true},
      {"raw LZMA, dictionary of 24 MiB",
       with(100, 0, std::string("\x5d\x00\x00\x80\x01", 5)), false, true},
      {"raw LZMA, dictionary of 5000 bytes",
       with(100, 0, std::string("\x5d\x88\x13\x00\x00", 5)), false, false},
      {"raw LZMA, settings past 224",
       with(100, 0, std::string("\xe1\x00\x00\x80\x00", 5)), false, false},
      // Disk images.
      {"boot sector", with(512, 510, "\x55\xaa"), kImages, kImages},
      {"boot sector's mark in too short a file", with(100, 98, "\x55\xaa"),
       false, false},
      {"E01", with(100, 0, std::string("EVF\x09\x0d\x0a\xff\x00", 8)), kImages,
       kImages},
      {"VHD", with(1024, 0, "conectix"), kImages, kImages},
      {"VHD footer", with(4096, -512, "conectix"), kImages, kImages},
      {"VMDK", with(100, 0, "KDMV"), kImages, kImages},
      {"VMDK descriptor", with(100, 0, "# Disk DescriptorFile"), kImages,
       kImages},
      {"ext4", with(2048, 1080, "\x53\xef"), kImages, kImages},
      {"NTFS", with(512, 3, "NTFS    "), kImages, kImages},
      {"exFAT", with(512, 3, "EXFAT   "), kImages, kImages},
      {"HFS+", with(2048, 1024, "H+"), kImages, kImages},
      {"HFSX", with(2048, 1024, "HX"), kImages, kImages},
      {"GPT", with(1024, 512, "EFI PART"), kImages, kImages},
      {"VHDX", with(1024, 0, "vhdxfile"), kImages, kImages},
  };
}

TEST(Signatures, EachFormatAtItsPlace) {
  for (const SignatureCase& given : cases()) {
    SCOPED_TRACE(given.what);
    EXPECT_EQ(bytes_show_signature(given.bytes.data(), given.bytes.size(),
                                   ArchiveFormats::kStrong),
              given.strong);
    EXPECT_EQ(bytes_show_signature(given.bytes.data(), given.bytes.size(),
                                   ArchiveFormats::kAll),
              given.all);
  }
}

// Read from a file, at its start, end and volume place, as in memory; the
// file is back at its start after.
TEST(Signatures, FileIsReadWhereTheBytesAre) {
  // An array, not a pointer to a literal, since mkstemp writes the name it chose over the X's.
  char name[] = "/tmp/signatures_test.XXXXXX";
  const int file = mkstemp(name);
  ASSERT_GE(file, 0);
  // The open descriptor keeps the file alive without its name, so nothing stays in /tmp even when
  // an ASSERT leaves the test early.
  unlink(name);
  for (const SignatureCase& given : cases()) {
    SCOPED_TRACE(given.what);
    // Without this a short case after a longer one would keep the old end, and the tail would be
    // read from that.
    ASSERT_EQ(ftruncate(file, 0), 0);
    ASSERT_EQ(pwrite(file, given.bytes.data(), given.bytes.size(), 0),
              static_cast<ssize_t>(given.bytes.size()));
    ASSERT_EQ(lseek(file, 0, SEEK_SET), 0);
    // A failed read also gives true, so it is the rows expecting false that prove the bytes were
    // read. Only the rows of 100000 bytes are longer than the tail and have their head read
    // separately.
    EXPECT_EQ(file_shows_signature(file, ArchiveFormats::kStrong),
              given.strong);
    EXPECT_EQ(lseek(file, 0, SEEK_CUR), 0);
    EXPECT_EQ(file_shows_signature(file, ArchiveFormats::kAll), given.all);
  }
  close(file);
}

// A pipe cannot be read where the signatures are: its reader says what it
// holds.
TEST(Signatures, PipeIsLeftToTheReader) {
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  // Five bytes fit in the pipe's buffer, so the write does not wait for a reader.
  ASSERT_EQ(write(pipe_ends[1], "plain", 5), 5);
  // "plain" shows no signature: true comes from the file's kind, before any byte is read.
  EXPECT_TRUE(file_shows_signature(pipe_ends[0], ArchiveFormats::kStrong));
  close(pipe_ends[0]);
  close(pipe_ends[1]);
}

}  // namespace
