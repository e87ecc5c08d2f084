/*
 * Reads and patches a FAT file system in place inside a string that holds a whole image.
 * fat_layout turns the boot sector into byte offsets, and the functions that take a FatLayout
 * compute their positions from it, so it comes first and its bits must not be 0. A typical path
 * finds a directory entry with short_entry, takes its start from first_cluster, follows
 * cluster_chain through the FAT and turns a cluster into an offset with cluster_offset. Reads and
 * writes of numbers go through little_endian and set_little_endian, whose bounds-checked at()
 * throws std::out_of_range past the image's end.
 */
#include "tests/support/fat_edit.h"

// Goes from the highest byte down, so each shift makes room for the next lower one: bytes 34 12
// (hex) give 0x12, then 0x1234. A size above 4 would shift the upper bytes out of the result.
std::uint32_t little_endian(const std::string& bytes, std::size_t at,
                            int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) {
    value = value << 8 |
            static_cast<unsigned char>(bytes.at(at + static_cast<unsigned>(i)));
  }
  return value;
}

// Stores the lowest byte first and drops what does not fit in size bytes, which callers use to
// write the low half of a wider value.
void set_little_endian(std::string& bytes, std::size_t at, int size,
                       std::uint32_t value) {
  for (int i = 0; i < size; ++i) {
    bytes.at(at + static_cast<unsigned>(i)) = static_cast<char>(value & 0xff);
    value >>= 8;
  }
}

// The layout is filled only after every check has passed, so each early return hands back the
// untouched default, with bits 0.
FatLayout fat_layout(const std::string& image, std::size_t start) {
  FatLayout layout;
  if (image.size() < start + 512) return layout;
  const std::size_t sector = little_endian(image, start + 11, 2);
  const std::size_t per_cluster = little_endian(image, start + 13, 1);
  const std::size_t reserved = little_endian(image, start + 14, 2);
  const std::size_t fats = little_endian(image, start + 16, 1);
  const std::size_t root_entries = little_endian(image, start + 17, 2);
  std::size_t sectors = little_endian(image, start + 19, 2);
  // The 16-bit sector count is 0 when the volume is too large for it, and the 32-bit field then
  // holds the count. The FAT's size below follows the same pattern.
  if (sectors == 0) sectors = little_endian(image, start + 32, 4);
  std::size_t fat_sectors = little_endian(image, start + 22, 2);
  if (fat_sectors == 0) fat_sectors = little_endian(image, start + 36, 4);
  if (sector == 0 || per_cluster == 0 || fats == 0 || fat_sectors == 0)
    return layout;
  // Rounds up to whole sectors: 224 entries of 32 bytes take 14 sectors of 512. FAT32 has 0
  // entries here, as its root folder lies in clusters, so this adds nothing.
  const std::size_t root_sectors = (root_entries * 32 + sector - 1) / sector;
  const std::size_t first_data = reserved + fats * fat_sectors + root_sectors;
  // Keeps the unsigned subtraction below from wrapping.
  if (sectors <= first_data) return layout;
  layout.start = start;
  layout.sector = sector;
  layout.cluster = sector * per_cluster;
  layout.fat = start + reserved * sector;
  layout.fat_size = fat_sectors * sector;
  layout.fats = fats;
  layout.data = start + first_data * sector;
  layout.clusters =
      static_cast<std::uint32_t>((sectors - first_data) / per_cluster);
  // The count of clusters alone decides the width. A floppy of 2880 sectors with 33 before its
  // data and one sector a cluster has 2847, hence 12 bits.
  layout.bits = layout.clusters < 4085 ? 12 : layout.clusters < 65525 ? 16 : 32;
  return layout;
}

std::uint32_t fat_entry(const std::string& image, const FatLayout& layout,
                        std::uint32_t cluster) {
  if (layout.bits == 12) {
    // Two 12-bit entries share three bytes. Cluster 2 starts at byte 3 and takes the low 12 bits
    // of the pair read there; cluster 3 starts at byte 4 and takes the high 12.
    const std::uint32_t pair =
        little_endian(image, layout.fat + cluster * 3 / 2, 2);
    return cluster % 2 == 0 ? pair & 0xfff : pair >> 4;
  }
  if (layout.bits == 16)
    return little_endian(image, layout.fat + cluster * 2, 2);
  return little_endian(image, layout.fat + cluster * 4, 4) & 0x0fffffff;
}

void set_fat_entry(std::string& image, const FatLayout& layout,
                   std::uint32_t cluster, std::uint32_t value) {
  for (std::size_t copy = 0; copy < layout.fats; ++copy) {
    const std::size_t fat = layout.fat + copy * layout.fat_size;
    if (layout.bits == 12) {
      const std::size_t at = fat + cluster * 3 / 2;
      const std::uint32_t pair = little_endian(image, at, 2);
      // The pair also holds four bits of the neighbouring entry, which are masked out and put back
      // so that only this cluster's entry changes.
      set_little_endian(image, at, 2,
                        cluster % 2 == 0 ? (pair & 0xf000) | (value & 0xfff)
                                         : (pair & 0x000f) | (value << 4));
    } else if (layout.bits == 16) {
      set_little_endian(image, fat + cluster * 2, 2, value);
    } else {
      // The top four bits of a FAT32 entry are reserved and kept.
      const std::size_t at = fat + cluster * 4;
      set_little_endian(
          image, at, 4,
          (little_endian(image, at, 4) & 0xf0000000) | (value & 0x0fffffff));
    }
  }
}

std::size_t short_entry(const std::string& image, const FatLayout& layout,
                        const std::string& stored_name) {
  const std::size_t end =
      layout.data + std::size_t(layout.clusters) * layout.cluster;
  // Starts right behind the last FAT, where FAT12 and FAT16 keep their fixed root folder, and runs
  // on through the clusters, where FAT32 keeps its root and where subfolders lie.
  for (std::size_t at = layout.fat + layout.fats * layout.fat_size;
       at + 32 <= image.size() && at < end; at += 32) {
    // Attribute value 0x0f marks a long name's entry, whose first 11 bytes are no 8.3 name.
    const char attributes = image[at + 11];
    if (image.compare(at, 11, stored_name) == 0 && attributes != 0x0f)
      return at;
  }
  return std::string::npos;
}

std::uint32_t first_cluster(const std::string& image, std::size_t entry) {
  return little_endian(image, entry + 20, 2) << 16 |
         little_endian(image, entry + 26, 2);
}

void set_first_cluster(std::string& image, std::size_t entry,
                       std::uint32_t cluster) {
  set_little_endian(image, entry + 20, 2, cluster >> 16);
  set_little_endian(image, entry + 26, 2, cluster & 0xffff);
}

// Changes the directory entry alone: the cluster chain keeps its length, so the two can be made to
// disagree.
void set_file_size(std::string& image, std::size_t entry, std::uint32_t size) {
  set_little_endian(image, entry + 28, 4, size);
}

std::vector<std::uint32_t> cluster_chain(const std::string& image,
                                         const FatLayout& layout,
                                         std::uint32_t first) {
  // Past these an entry marks a bad cluster or the chain's end.
  const std::uint32_t last = layout.bits == 12   ? 0xff6
                             : layout.bits == 16 ? 0xfff6
                                                 : 0x0ffffff6;
  std::vector<std::uint32_t> chain;
  // A first cluster of 0, as an empty file has, gives an empty chain. The test on the chain's size
  // ends one that loops back on itself.
  for (std::uint32_t cluster = first;
       cluster >= 2 && cluster <= last && chain.size() <= layout.clusters;
       cluster = fat_entry(image, layout, cluster)) {
    chain.push_back(cluster);
  }
  return chain;
}

// Data clusters are numbered from 2, so cluster must be at least 2 or the subtraction wraps.
std::size_t cluster_offset(const FatLayout& layout, std::uint32_t cluster) {
  return layout.data + std::size_t(cluster - 2) * layout.cluster;
}

namespace {

// Where each of the 13 characters of a long name's entry lies in it.
constexpr std::size_t kLongNameCharacters[] = {1,  3,  5,  7,  9,  14, 16,
                                               18, 20, 22, 24, 28, 30};

// The i-th character of a long name of text: the name, then one 0, then
// 0xFFFF to the end of its last entry.
std::uint32_t long_name_unit(const std::u16string& text, std::size_t i) {
  // A name that fills its last entry, such as one of 13 characters, gets neither the 0 nor the
  // padding, since i never reaches its size.
  if (i < text.size()) return text[i];
  return i == text.size() ? 0 : 0xffff;
}

}  // namespace

bool set_long_name(std::string& image, const FatLayout& layout,
                   const std::u16string& original,
                   const std::u16string& replacement) {
  // Rounds up: 13 characters take one entry, 14 take two. With equal counts the new name fits in
  // the old entries, and their order numbers and 8.3 checksum stay valid untouched.
  const std::size_t entries = (original.size() + 12) / 13;
  if ((replacement.size() + 12) / 13 != entries) return false;
  const std::size_t end =
      layout.data + std::size_t(layout.clusters) * layout.cluster;
  // Masking the first byte with 0x1f drops the 0x40 flag of a name's last entry, so a name of one
  // entry, stored as 0x41, is found as well as 0x01.
  for (std::size_t at = layout.fat + layout.fats * layout.fat_size;
       at + 32 <= image.size() && at < end; at += 32) {
    // The entry of the first 13 characters stands just before the 8.3
    // entry, the others before it in turn.
    if (image[at + 11] != 0x0f || (image[at] & 0x1f) != 1) continue;
    bool same = true;
    for (std::size_t i = 0; i < 13 && same; ++i) {
      same = little_endian(image, at + kLongNameCharacters[i], 2) ==
             long_name_unit(original, i);
    }
    // Makes sure the earlier entries lie within the image, as the loop below steps back from at.
    if (!same || at < entries * 32) continue;
    for (std::size_t i = 0; i < entries * 13; ++i) {
      // Characters 0 to 12 go into the entry at at, 13 to 25 into the one 32 bytes before it, and
      // so on backwards.
      const std::size_t entry = at - (i / 13) * 32;
      set_little_endian(image, entry + kLongNameCharacters[i % 13], 2,
                        long_name_unit(replacement, i));
    }
    return true;
  }
  return false;
}
