#include "tests/support/exfat_write.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <vector>

#include "model/inc_model.h"
#include "tests/support/fat_edit.h"

namespace {

// Where the parts of the file system lie, in bytes.
struct Volume {
  std::size_t cluster = 0;  // a cluster's bytes
  std::size_t fat = 0;      // the FAT
  std::size_t heap = 0;     // cluster 2
  std::size_t bitmap = 0;   // the allocation bitmap, a bit a cluster from 2
  std::uint32_t clusters = 0, root = 0;
};

std::size_t cluster_at(const Volume& volume, std::uint32_t cluster) {
  return volume.heap + std::size_t(cluster - 2) * volume.cluster;
}

bool read_volume(const std::string& image, Volume& volume) {
  if (image.size() < 512 || image.compare(3, 8, "EXFAT   ") != 0) return false;
  const std::size_t sector = std::size_t(1) << image[108];
  volume.cluster = sector << image[109];
  volume.fat = little_endian(image, 80, 4) * sector;
  volume.heap = little_endian(image, 88, 4) * sector;
  volume.clusters = little_endian(image, 92, 4);
  volume.root = little_endian(image, 96, 4);
  // The allocation bitmap's entry (0x81) in the root folder.
  const std::size_t root = cluster_at(volume, volume.root);
  for (std::size_t at = root; at < root + volume.cluster; at += 32) {
    if (static_cast<unsigned char>(image[at]) == 0x81) {
      volume.bitmap = cluster_at(volume, little_endian(image, at + 20, 4));
      return true;
    }
  }
  return false;
}

void mark(std::string& image, const Volume& volume, std::uint32_t cluster,
          bool used) {
  const std::size_t bit = cluster - 2;
  char& byte = image[volume.bitmap + bit / 8];
  const char mask = static_cast<char>(1 << (bit % 8));
  byte = static_cast<char>(used ? byte | mask : byte & ~mask);
}

// The first of a run of count free clusters, marked used and chained in
// the FAT; 0 when there is no such run.
std::uint32_t allocate(std::string& image, const Volume& volume,
                       std::uint32_t count) {
  std::uint32_t run = 0;
  for (std::uint32_t cluster = 2; cluster < volume.clusters + 2; ++cluster) {
    const std::size_t bit = cluster - 2;
    const bool used = (image[volume.bitmap + bit / 8] >> (bit % 8) & 1) != 0;
    run = used ? 0 : run + 1;
    if (run < count) continue;
    const std::uint32_t first = cluster + 1 - count;
    for (std::uint32_t in = first; in <= cluster; ++in) {
      mark(image, volume, in, true);
      set_little_endian(image, volume.fat + in * 4, 4,
                        in == cluster ? 0xffffffff : in + 1);
    }
    return first;
  }
  return 0;
}

// UTF-8 as UTF-16, surrogate pairs for what lies past the first plane.
std::u16string utf16_of(const std::string& utf8) {
  std::u16string wide;
  for (std::size_t at = 0; at < utf8.size();) {
    const unsigned char lead = static_cast<unsigned char>(utf8[at]);
    const std::size_t length = lead < 0x80   ? 1
                               : lead < 0xe0 ? 2
                               : lead < 0xf0 ? 3
                                             : 4;
    std::uint32_t point = length == 1   ? lead
                          : length == 2 ? lead & 0x1f
                          : length == 3 ? lead & 0x0f
                                        : lead & 0x07;
    for (std::size_t i = 1; i < length && at + i < utf8.size(); ++i)
      point = point << 6 | (static_cast<unsigned char>(utf8[at + i]) & 0x3f);
    at += length;
    if (point >= 0x10000) {
      point -= 0x10000;
      wide += static_cast<char16_t>(0xd800 + (point >> 10));
      wide += static_cast<char16_t>(0xdc00 + (point & 0x3ff));
    } else {
      wide += static_cast<char16_t>(point);
    }
  }
  return wide;
}

// Upper case as the up-case table of mkfs.exfat has it, for the letters of
// the tests' names: ASCII, Latin-1 and Greek.
char16_t upper_case(char16_t c) {
  if ((c >= u'a' && c <= u'z') || (c >= 0xe0 && c <= 0xfe && c != 0xf7) ||
      (c >= 0x3b1 && c <= 0x3c9 && c != 0x3c2)) {
    return static_cast<char16_t>(c - 0x20);
  }
  return c;
}

std::uint16_t rotated_sum(std::uint16_t sum, unsigned char byte) {
  return static_cast<std::uint16_t>(((sum & 1) != 0 ? 0x8000 : 0) + (sum >> 1) +
                                    byte);
}

std::uint16_t name_hash(const std::u16string& name) {
  std::uint16_t hash = 0;
  for (const char16_t c : name) {
    const char16_t upper = upper_case(c);
    hash = rotated_sum(hash, static_cast<unsigned char>(upper & 0xff));
    hash = rotated_sum(hash, static_cast<unsigned char>(upper >> 8));
  }
  return hash;
}

// A time as exFAT keeps it: of DOS's form, in UTC.
std::uint32_t timestamp(long long seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&time, &utc);
  return static_cast<std::uint32_t>(
      (utc.tm_year - 80) << 25 | (utc.tm_mon + 1) << 21 | utc.tm_mday << 16 |
      utc.tm_hour << 11 | utc.tm_min << 5 | utc.tm_sec / 2);
}

// The entries of a file or folder: the file entry, its stream extension
// and its name's entries, with their checksum.
std::string entry_set(const std::u16string& name, std::uint32_t attributes,
                      std::uint32_t first, std::uint64_t length,
                      bool contiguous, long long seconds) {
  const std::size_t names = (name.size() + 14) / 15;
  std::string set((2 + names) * 32, '\0');
  set[0] = static_cast<char>(0x85);
  set[1] = static_cast<char>(1 + names);
  set_little_endian(set, 4, 2, attributes);
  const std::uint32_t stamp = timestamp(seconds);
  for (const std::size_t at :
       {std::size_t(8), std::size_t(12), std::size_t(16)})
    set_little_endian(set, at, 4, stamp);
  // Offsets from UTC, each marked valid and 0.
  set[22] = set[23] = set[24] = static_cast<char>(0x80);
  set[32] = static_cast<char>(0xc0);
  // Allocation possible, and no FAT chain where the clusters are one run
  // (an empty file has none, and is marked as of a FAT chain).
  set[33] = static_cast<char>(contiguous && length > 0 ? 0x03 : 0x01);
  set[35] = static_cast<char>(name.size());
  set_little_endian(set, 36, 2, name_hash(name));
  for (const std::size_t at : {std::size_t(40), std::size_t(56)}) {
    set_little_endian(set, at, 4, static_cast<std::uint32_t>(length));
    set_little_endian(set, at + 4, 4, static_cast<std::uint32_t>(length >> 32));
  }
  set_little_endian(set, 52, 4, first);
  for (std::size_t n = 0; n < names; ++n) {
    const std::size_t entry = 64 + 32 * n;
    set[entry] = static_cast<char>(0xc1);
    for (std::size_t i = 0; i < 15 && 15 * n + i < name.size(); ++i)
      set_little_endian(set, entry + 2 + 2 * i, 2, name[15 * n + i]);
  }
  std::uint16_t sum = 0;
  for (std::size_t i = 0; i < set.size(); ++i) {
    if (i != 2 && i != 3)
      sum = rotated_sum(sum, static_cast<unsigned char>(set[i]));
  }
  set_little_endian(set, 2, 2, sum);
  return set;
}

struct Folder {
  std::size_t next, end;  // its first unused entry, and its end
};

// Writes set into folder at its first unused entry.
bool place(std::string& image, Folder& folder, const std::string& set) {
  while (folder.next < folder.end && image[folder.next] != '\0')
    folder.next += 32;
  if (folder.next + set.size() > folder.end) return false;
  image.replace(folder.next, set.size(), set);
  folder.next += set.size();
  return true;
}

bool listed(const std::vector<std::string>& paths, const std::string& path) {
  return std::find(paths.begin(), paths.end(), path) != paths.end();
}

// Writes a file's bytes in a run of clusters; its first cluster, or 0 for
// no byte. ok turns false where the volume has no room.
std::uint32_t write_data(std::string& image, const Volume& volume,
                         const std::string& bytes, bool& ok) {
  if (bytes.empty()) return 0;
  const std::uint32_t first =
      allocate(image, volume,
               static_cast<std::uint32_t>((bytes.size() + volume.cluster - 1) /
                                          volume.cluster));
  if (first == 0) {
    ok = false;
    return 0;
  }
  image.replace(cluster_at(volume, first), bytes.size(), bytes);
  return first;
}

std::string write_folder(std::string& image, const Volume& volume,
                         const fs::path& tree, const std::string& relative,
                         Folder folder, const DosAttributes& attributes) {
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(tree / fs::u8path(relative)))
    entries.push_back(entry.path());
  std::sort(entries.begin(), entries.end());
  for (const fs::path& entry : entries) {
    const std::string name = entry.filename().u8string();
    const std::string path = relative.empty() ? name : relative + "/" + name;
    std::uint32_t marks = (listed(attributes.read_only, path) ? 0x01 : 0) |
                          (listed(attributes.hidden, path) ? 0x02 : 0) |
                          (listed(attributes.system, path) ? 0x04 : 0);
    const long long seconds = modified_time(entry).seconds;
    bool ok = true;
    if (fs::is_directory(entry)) {
      const std::uint32_t first = allocate(image, volume, 1);
      if (first == 0) return "no room for the folder " + path;
      const std::size_t at = cluster_at(volume, first);
      std::fill(image.begin() + static_cast<long>(at),
                image.begin() + static_cast<long>(at + volume.cluster), '\0');
      if (!place(image, folder,
                 entry_set(utf16_of(name), marks | 0x10, first, volume.cluster,
                           false, seconds))) {
        return "no room in the folder of " + path;
      }
      const std::string inner = write_folder(
          image, volume, tree, path, {at, at + volume.cluster}, attributes);
      if (!inner.empty()) return inner;
      continue;
    }
    const std::string bytes = read_bytes(entry);
    const std::uint32_t first = write_data(image, volume, bytes, ok);
    if (!ok) return "no room for " + path;
    if (!place(image, folder,
               entry_set(utf16_of(name), marks | 0x20, first, bytes.size(),
                         true, seconds))) {
      return "no room in the folder of " + path;
    }
  }
  return "";
}

}  // namespace

std::string write_into_exfat(std::string& image, const fs::path& tree,
                             const DosAttributes& attributes) {
  Volume volume;
  if (!read_volume(image, volume)) return "no exFAT file system to write in";
  const std::size_t root = cluster_at(volume, volume.root);
  Folder folder = {root, root + volume.cluster};
  const std::string written =
      write_folder(image, volume, tree, "", folder, attributes);
  if (!written.empty()) return written;
  // A deleted file: its entries' in-use bits cleared, its clusters freed
  // and its data left.
  const std::string deleted = model::old_file_of(1, {30, 0, 12});
  bool ok = true;
  const std::uint32_t first = write_data(image, volume, deleted, ok);
  if (!ok) return "no room for DELETED.INC";
  for (std::uint32_t cluster = first;
       cluster < first + (deleted.size() + volume.cluster - 1) / volume.cluster;
       ++cluster) {
    mark(image, volume, cluster, false);
  }
  std::string set =
      entry_set(u"DELETED.INC", 0x20, first, deleted.size(), true, 978307200);
  for (std::size_t at = 0; at < set.size(); at += 32)
    set[at] = static_cast<char>(set[at] & 0x7f);
  if (!place(image, folder, set)) return "no room for DELETED.INC";
  return "";
}
