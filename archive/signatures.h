// Whether a file may hold an archive, a compressed file or a disk image that
// the reader reads, told in this process from the bytes where each format
// puts its signature: a file that shows none is no archive, and no reader
// is started for it. The test is looser than the reader: whatever the
// reader takes shows a signature, and only the reader tells what is one.
#ifndef TOVARK_ARCHIVE_SIGNATURES_H_
#define TOVARK_ARCHIVE_SIGNATURES_H_

#include <cstddef>
#include <cstdint>

#include "archive/reader.h"
#include "platform/io.h"

// The bytes the test looks at: the first kSignatureHead of the file (fewer
// in a shorter one), the kVolumeBytes at kVolumeAt where a file holds them,
// and the last kSignatureTail (fewer in a shorter file).
constexpr std::size_t kSignatureHead = 4096;  // at least kMarkedBytes
constexpr std::uint64_t kVolumeAt = 32769;    // ISO 9660's first "CD001"
constexpr std::size_t kVolumeBytes = 5;
// A zip's end of central directory is 22 bytes and a comment of up to
// 65535 before the file's end.
constexpr std::size_t kSignatureTail = 22 + 65535;

struct SignatureBytes {
  std::uint64_t size = 0;  // of the whole file
  const unsigned char* head = nullptr;
  std::size_t head_size = 0;
  const unsigned char* volume = nullptr;  // kVolumeBytes, or none
  const unsigned char* tail = nullptr;
  std::size_t tail_size = 0;
};

// Whether the bytes show the signature of a format the reader reads, of
// those formats say: with ArchiveFormats::kStrong, not raw LZMA's nor
// compress's, whose headers nearly any bytes pass for.
bool shows_signature(const SignatureBytes& bytes, ArchiveFormats formats);

// The same for bytes in memory, size of them.
bool bytes_show_signature(const unsigned char* bytes, std::size_t size,
                          ArchiveFormats formats);

// The same for the file, read where the test looks and put back at its
// start; true also when it cannot be read so, as from a pipe, for the
// reader to say what it is.
bool file_shows_signature(platform::FileHandle file, ArchiveFormats formats);

#endif  // TOVARK_ARCHIVE_SIGNATURES_H_
