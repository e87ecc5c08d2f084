#include "archive/signatures.h"

#include <unistd.h>

#include <cstring>

#include "archive/disk_image.h"
#include "platform/transfer.h"
#include "platform/tree.h"

namespace {

bool at(const SignatureBytes& bytes, std::size_t offset, const char* text,
        std::size_t size) {
  return bytes.head_size >= offset + size &&
         std::memcmp(bytes.head + offset, text, size) == 0;
}

// A literal's bytes, its final NUL left out.
template <std::size_t N>
bool at(const SignatureBytes& bytes, std::size_t offset,
        const char (&text)[N]) {
  return at(bytes, offset, text, N - 1);
}

// A tar header's checksum, in octal at 148 to 156, is the sum of its 512
// bytes with those eight taken as spaces: as unsigned bytes, or as signed
// ones by some old writers. A tar of no magic ("ustar" at 257), as the
// first ones, is known by it alone.
bool tar_header(const SignatureBytes& bytes) {
  if (bytes.head_size < 512) return false;
  const unsigned char* header = bytes.head;
  std::size_t digit = 148;
  while (digit < 156 && header[digit] == ' ')
    ++digit;
  long stated = 0;
  const std::size_t first = digit;
  for (; digit < 156 && header[digit] >= '0' && header[digit] <= '7'; ++digit)
    stated = stated * 8 + (header[digit] - '0');
  if (digit == first) return false;
  long unsigned_sum = 8 * ' ', signed_sum = 8 * ' ';
  for (std::size_t i = 0; i < 512; ++i) {
    if (i >= 148 && i < 156) continue;
    unsigned_sum += header[i];
    signed_sum += static_cast<signed char>(header[i]);
  }
  return stated == unsigned_sum || stated == signed_sum;
}

// A zip is read from the end of its central directory, which may follow
// anything, as in a self-extracting one.
bool zip_end(const SignatureBytes& bytes) {
  for (std::size_t i = 0; i + 4 <= bytes.tail_size; ++i) {
    const unsigned char* end = bytes.tail + i;
    if (end[0] == 'P' && end[1] == 'K' && end[2] == 5 && end[3] == 6) {
      return true;
    }
  }
  return false;
}

// Raw LZMA's header: a byte of its coder's settings, of which there are
// 9 * 5 * 5, and the size of its dictionary, as its encoders write it: a
// power of two, or one and a half times one.
bool lzma_header(const SignatureBytes& bytes) {
  if (bytes.head_size < 5 || bytes.head[0] >= 9 * 5 * 5) return false;
  const unsigned char* size = bytes.head + 1;
  std::uint32_t dictionary = static_cast<std::uint32_t>(size[0]) |
                             static_cast<std::uint32_t>(size[1]) << 8 |
                             static_cast<std::uint32_t>(size[2]) << 16 |
                             static_cast<std::uint32_t>(size[3]) << 24;
  if (dictionary == 0) return false;
  while ((dictionary & 1) == 0)
    dictionary >>= 1;
  return dictionary == 1 || dictionary == 3;
}

// The signatures of the disk images the reader reads, where it reads
// them: the marks disk_image.h opens a file as an image by (a boot
// sector's or a partition table's 0x55 0xaa at 510, ext's and HFS+'s
// superblocks, E01, VMDK and VHD headers), and those of images it may
// find among the files no archive format takes: NTFS, exFAT, GPT, a VMDK
// descriptor, a VHD known by its footer alone.
bool image_signature(const SignatureBytes& bytes) {
  if (!disk_image::images_supported()) return false;
  const bool vhd_footer =
      bytes.tail_size >= 512 &&
      std::memcmp(bytes.tail + bytes.tail_size - 512, "conectix", 8) == 0;
  return disk_image::bears_disk_marks(bytes.head, bytes.head_size) ||
         vhd_footer || at(bytes, 0, "# Disk DescriptorFile") ||
         at(bytes, 3, "NTFS    ") || at(bytes, 3, "EXFAT   ") ||
         at(bytes, 512, "EFI PART");
}

}  // namespace

bool shows_signature(const SignatureBytes& bytes, ArchiveFormats formats) {
  if (formats == ArchiveFormats::kAll &&
      (at(bytes, 0, "\x1f\x9d") || lzma_header(bytes))) {
    return true;
  }
  return at(bytes, 0, "PK") || zip_end(bytes) ||  // zip
         at(bytes, 0, "7z\xbc\xaf\x27\x1c") ||    // 7z
         at(bytes, 0, "\x1f\x8b") ||              // gzip
         at(bytes, 0, "BZh") ||                   // bzip2
         at(bytes, 0,
            "\xfd"
            "7zXZ\x00",
            6) ||                             // xz
         at(bytes, 0, "\x28\xb5\x2f\xfd") ||  // zstd
         (at(bytes, 1, "\x2a\x4d\x18") &&     // zstd's skipped
          (bytes.head[0] & 0xf0) == 0x50) ||  //   frame
         at(bytes, 0, "LZIP") ||              // lzip
         at(bytes, 0, "MSCF") ||              // cab
         at(bytes, 0, "Rar!\x1a\x07") ||      // rar, rar5
         at(bytes, 0, "!<arch>\n") ||
         at(bytes, 0, "!<thin>\n") ||                             // ar
         at(bytes, 0, "\x71\xc7") || at(bytes, 0, "\xc7\x71") ||  // cpio
         at(bytes, 0, "0707") ||                                  //
         (at(bytes, 2, "-l") && at(bytes, 6, "-")) ||             // lha
         // A program that carries an archive after itself: lha, cab, rar,
         // 7z.
         at(bytes, 0, "MZ") ||
         at(bytes, 0,
            "\x7f"
            "ELF") ||
         at(bytes, 257, "ustar") || tar_header(bytes) ||
         (bytes.volume != nullptr &&
          std::memcmp(bytes.volume, "CD001", kVolumeBytes) == 0) ||  // ISO
         // Disk images are read through The Sleuth Kit: their signatures
         // are all in image_signature(), and only there.
         image_signature(bytes);
}

bool bytes_show_signature(const unsigned char* bytes, std::size_t size,
                          ArchiveFormats formats) {
  SignatureBytes shown;
  shown.size = size;
  shown.head = bytes;
  shown.head_size = size < kSignatureHead ? size : kSignatureHead;
  if (size >= kVolumeAt + kVolumeBytes) shown.volume = bytes + kVolumeAt;
  shown.tail_size = size < kSignatureTail ? size : kSignatureTail;
  shown.tail = bytes + size - shown.tail_size;
  return shows_signature(shown, formats);
}

namespace {

bool read_at(platform::FileHandle file, std::uint64_t offset,
             unsigned char* into, std::size_t size) {
  return lseek(file, static_cast<off_t>(offset), SEEK_SET) ==
             static_cast<off_t>(offset) &&
         platform::read_exactly(file, into, size) ==
             platform::ReadOutcome::kComplete;
}

}  // namespace

bool file_shows_signature(platform::FileHandle file, ArchiveFormats formats) {
  platform::FileStatus status;
  if (!platform::status_of_file(file, status) ||
      status.kind != platform::FileKind::kRegular) {
    return true;
  }
  // A small file is read whole, at once; of a larger one, its start, its
  // end and the place of an ISO 9660 volume.
  unsigned char tail[kSignatureTail];
  unsigned char head[kSignatureHead];
  unsigned char volume[kVolumeBytes];
  SignatureBytes bytes;
  bytes.size = status.size;
  bytes.tail_size = status.size < kSignatureTail
                        ? static_cast<std::size_t>(status.size)
                        : kSignatureTail;
  bytes.tail = tail;
  bool read =
      read_at(file, status.size - bytes.tail_size, tail, bytes.tail_size);
  if (status.size <= kSignatureTail) {
    bytes.head = tail;
    bytes.head_size =
        bytes.tail_size < kSignatureHead ? bytes.tail_size : kSignatureHead;
  } else {
    bytes.head = head;
    bytes.head_size = kSignatureHead;
    read = read && read_at(file, 0, head, kSignatureHead);
  }
  if (read && status.size >= kVolumeAt + kVolumeBytes) {
    read = read_at(file, kVolumeAt, volume, kVolumeBytes);
    bytes.volume = volume;
  }
  // What cannot be read here the reader reads, and says why it cannot.
  if (!platform::rewind_file(file) || !read) return true;
  return shows_signature(bytes, formats);
}
