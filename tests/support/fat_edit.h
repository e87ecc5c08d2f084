// Reading and damaging a FAT file system in an image's bytes, for the
// tests of damaged images: its layout from the boot sector, its FAT's
// entries, the directory entries of 8.3 names and the clusters of a file.
#ifndef TOVARK_TESTS_SUPPORT_FAT_EDIT_H_
#define TOVARK_TESTS_SUPPORT_FAT_EDIT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct FatLayout {
  std::size_t start = 0;  // of the file system in the image, in bytes
  int bits = 0;           // 12, 16 or 32, by its count of clusters
  std::size_t sector = 0, cluster = 0;  // in bytes
  std::size_t fat = 0;                  // the first FAT, in bytes
  std::size_t fat_size = 0, fats = 0;   // one FAT's bytes, and how many
  std::size_t data = 0;                 // cluster 2, in bytes
  std::uint32_t clusters = 0;           // the count of data clusters
};

// The layout of the FAT file system at start in image, or one of bits 0
// where its boot sector says nothing sound.
FatLayout fat_layout(const std::string& image, std::size_t start = 0);

std::uint32_t fat_entry(const std::string& image, const FatLayout& layout,
                        std::uint32_t cluster);
// Sets the entry in every copy of the FAT.
void set_fat_entry(std::string& image, const FatLayout& layout,
                   std::uint32_t cluster, std::uint32_t value);

// The offset in image of the directory entry of the 8.3 name as stored
// (11 bytes, blank-padded: "CHAIN   INC"), found in the file system's
// root folder or any cluster; std::string::npos when none has it.
std::size_t short_entry(const std::string& image, const FatLayout& layout,
                        const std::string& stored_name);

std::uint32_t first_cluster(const std::string& image, std::size_t entry);
void set_first_cluster(std::string& image, std::size_t entry,
                       std::uint32_t cluster);
void set_file_size(std::string& image, std::size_t entry, std::uint32_t size);

// The clusters of the chain from first, in its order, up to the end mark
// or a free or bad entry, and at most as many as the file system has.
std::vector<std::uint32_t> cluster_chain(const std::string& image,
                                         const FatLayout& layout,
                                         std::uint32_t first);

// Where cluster begins in image.
std::size_t cluster_offset(const FatLayout& layout, std::uint32_t cluster);

// Writes replacement over the long name of the file whose long name is
// original (VFAT entries in UTF-16, before its 8.3 entry), in the same
// count of entries: both take as many, of 13 characters each. Returns
// false when no long name is original.
bool set_long_name(std::string& image, const FatLayout& layout,
                   const std::u16string& original,
                   const std::u16string& replacement);

// Little-endian numbers in bytes at offset.
std::uint32_t little_endian(const std::string& bytes, std::size_t at, int size);
void set_little_endian(std::string& bytes, std::size_t at, int size,
                       std::uint32_t value);

#endif  // TOVARK_TESTS_SUPPORT_FAT_EDIT_H_
