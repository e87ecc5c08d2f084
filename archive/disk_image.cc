// Disk images through The Sleuth Kit (archive/disk_image.h).
#include "archive/disk_image.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "archive/member_name.h"
#include "platform/transfer.h"
#include "platform/tree.h"
#include "program/program.h"

#ifdef TOVARK_IMAGES
#include "archive/sleuth_kit.h"
#endif

namespace disk_image {

namespace {

// Where the zones of the system's database are.
std::string zone_folder() {
  const char* folder = std::getenv("TZDIR");
  return folder != nullptr && folder[0] != '\0' ? folder
                                                : "/usr/share/zoneinfo";
}

}  // namespace

bool read_image_zone(const std::string& text, std::string& zone,
                     std::string& problem) {
  if (text == "UTC") {
    zone = "UTC";
    return true;
  }
  // A name below the database, never a path out of it.
  bool named =
      !text.empty() && text[0] != '/' && text.find("..") == std::string::npos;
  struct stat status;
  const std::string file = zone_folder() + "/" + text;
  named = named && stat(file.c_str(), &status) == 0 && S_ISREG(status.st_mode);
  if (!named) {
    problem = "--image-zone: no zone named " + program::shown(text) + " in " +
              program::shown(zone_folder()) +
              " (give UTC, or a name as Europe/Berlin)";
    return false;
  }
  zone = text;
  return true;
}

namespace {

bool at(const unsigned char* bytes, std::size_t size, std::size_t offset,
        const char* text, std::size_t length) {
  return offset + length <= size &&
         std::memcmp(bytes + offset, text, length) == 0;
}

// The formats of container images, which their own libraries open by name.
enum class Container { kNone, kEwf, kVmdk, kVhd };

Container container_of(const unsigned char* head, std::size_t size) {
  if (at(head, size, 0, "EVF\x09\x0d\x0a\xff\x00", 8)) return Container::kEwf;
  if (at(head, size, 0, "KDMV", 4)) return Container::kVmdk;
  if (at(head, size, 0, "conectix", 8) || at(head, size, 0, "vhdxfile", 8)) {
    return Container::kVhd;
  }
  return Container::kNone;
}

bool marked(const unsigned char* head, std::size_t size) {
  return (size >= 512 && head[510] == 0x55 && head[511] == 0xaa) ||
         at(head, size, 1080, "\x53\xef", 2) || at(head, size, 1024, "H+", 2) ||
         at(head, size, 1024, "HX", 2) ||
         container_of(head, size) != Container::kNone;
}

#ifndef _WIN32
// A file's first bytes, read where it is, its place kept.
bool read_head(int file, const unsigned char* bytes, std::size_t size,
               unsigned char (&head)[kMarkedBytes], std::size_t& got) {
  if (bytes != nullptr) {
    got = size < sizeof head ? size : sizeof head;
    std::memcpy(head, bytes, got);
    return true;
  }
  got = 0;
  while (got < sizeof head) {
    const ssize_t count =
        pread(file, head + got, sizeof head - got, static_cast<off_t>(got));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return false;
    if (count == 0) break;
    got += static_cast<std::size_t>(count);
  }
  return true;
}
#endif

}  // namespace

bool bears_disk_marks(const unsigned char* head, std::size_t size) {
  return images_supported() && marked(head, size);
}

bool marked_as_disk(platform::FileHandle file) {
  unsigned char head[kMarkedBytes];
  std::size_t size = 0;
#ifndef _WIN32
  // One request, which leaves the file where it was.
  return read_head(file, nullptr, 0, head, size) && marked(head, size);
#else
  if (!platform::rewind_file(file)) return false;
  while (size < sizeof head) {
    const long got = platform::safe_read(
        file, head + size, static_cast<unsigned>(sizeof head - size));
    if (got < 0) return false;
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
  }
  return platform::rewind_file(file) && marked(head, size);
#endif
}

bool bears_disk_marks(platform::FileHandle file) {
  return images_supported() && marked_as_disk(file);
}

#ifdef TOVARK_IMAGES

namespace {

// The library, once this process has loaded it.
const SleuthKit* kit = nullptr;

// An image of this process's own handle or bytes, read as The Sleuth Kit
// asks; its description must come first.
struct ImageFile {
  TSK_IMG_INFO info;
  int file = -1;
  const unsigned char* bytes = nullptr;
  std::size_t size = 0;
};

ssize_t read_image_file(TSK_IMG_INFO* info, TSK_OFF_T offset, char* buffer,
                        size_t length) {
  const ImageFile* image = reinterpret_cast<const ImageFile*>(info);
  if (offset < 0) return -1;
  if (image->bytes != nullptr) {
    const std::size_t from = static_cast<std::size_t>(offset);
    if (from >= image->size) return 0;
    const std::size_t count =
        length < image->size - from ? length : image->size - from;
    std::memcpy(buffer, image->bytes + from, count);
    return static_cast<ssize_t>(count);
  }
  std::size_t done = 0;
  while (done < length) {
    const ssize_t got =
        pread(image->file, buffer + done, length - done,
              static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

void close_image_file(TSK_IMG_INFO* info) {
  delete reinterpret_cast<ImageFile*>(info);
}

void describe_nothing(TSK_IMG_INFO*, FILE*) {}

// A container image opened before the reader could open no file, and the
// handle it was opened by.
TSK_IMG_INFO* prepared = nullptr;
int prepared_file = -1;
// Whether the zone of FAT times is set yet.
bool zone_set = false;

void use_zone(const std::string& zone) {
  const std::string value = zone.empty() || zone == "UTC" ? "UTC0" : ":" + zone;
  setenv("TZ", value.c_str(), 1);
  tzset();
  zone_set = true;
}

// A container image through its own library, which opens it by name and
// finds the parts it names (an E01's next segments, a VMDK's extents)
// beside it: by the path it was found at where that path still names the
// same file, else by the handle's own name.
TSK_IMG_INFO* open_container(int file, Container container,
                             const std::string& path) {
  TSK_IMG_TYPE_ENUM type = TSK_IMG_TYPE_DETECT;
  switch (container) {
    case Container::kEwf:
      type = TSK_IMG_TYPE_EWF_EWF;
      break;
    case Container::kVmdk:
      type = TSK_IMG_TYPE_VMDK_VMDK;
      break;
    case Container::kVhd:
      type = TSK_IMG_TYPE_VHD_VHD;
      break;
    case Container::kNone:
      return nullptr;
  }
  struct stat found;
  struct stat opened;
  const bool same = !path.empty() && stat(path.c_str(), &found) == 0 &&
                    fstat(file, &opened) == 0 &&
                    found.st_dev == opened.st_dev &&
                    found.st_ino == opened.st_ino;
  TSK_IMG_INFO* image = nullptr;
  if (same) image = kit->img_open_utf8_sing(path.c_str(), type, 0);
  if (image == nullptr) {
    kit->error_reset();
    const std::string name = "/proc/self/fd/" + std::to_string(file);
    image = kit->img_open_utf8_sing(name.c_str(), type, 0);
  }
  kit->error_reset();
  return image;
}

std::string error_of_library() {
  const char* text = kit->error_get();
  std::string said =
      text != nullptr && text[0] != '\0' ? text : "the file system is damaged";
  kit->error_reset();
  // Its words end in a line's end of their own.
  while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) {
    said.pop_back();
  }
  return said;
}

// Where a FAT file system's directory entries are, from its boot sector:
// The Sleuth Kit numbers each entry after the sector it is in, counted from
// the first past the tables.
struct FatLayout {
  std::uint64_t first_sector = 0;  // past the tables
  unsigned sector_size = 0;        // none where it is no FAT
  bool exfat = false;              // whose entries are of another form
};

// One file system of the image, and the folder its files go in.
struct Volume {
  TSK_FS_INFO* system = nullptr;
  std::string folder;  // "partition 2/", or none for an image of one
  FatLayout fat;
  // On a FAT or exFAT volume, where no two files share a block, the
  // blocks some file or folder takes, and those more than one takes: the
  // files that share one are damaged, and none of them is read.
  std::vector<bool> claimed;
  std::vector<bool> shared;
};

// A bitmap past this many blocks is not kept: no FAT volume has as many.
constexpr TSK_DADDR_T kMostClaimed = TSK_DADDR_T{1} << 30;

// A folder being listed: the next of its entries, and its path.
struct Level {
  TSK_FS_DIR* folder = nullptr;
  std::size_t next = 0;
  std::string path;  // ending in '/', or empty at the top
  // On FAT, the entries of files and folders its own bytes hold, and
  // those The Sleuth Kit listed: it passes over one it finds wrong, as of
  // a size past the volume.
  std::size_t stored = 0;
  std::size_t listed = 0;
};

// Folders nested deeper than this are taken for a loop of damage.
constexpr std::size_t kDeepest = 128;

}  // namespace

struct ImageReader {
  std::string path;
  TSK_IMG_INFO* image = nullptr;
  TSK_VS_INFO* table = nullptr;
  std::vector<Volume> volumes;
  std::size_t volume = 0;
  std::vector<Level> levels;
  std::set<std::uint64_t> folders_walked;  // of the current volume
  TSK_FS_FILE* file = nullptr;             // the member, open while it is read
  TSK_OFF_T read_to = 0;
  std::string unreadable;  // why the member's bytes are not read
  Member member;
  bool at_end = false;
  std::string damage;  // said before the next member, or at the end
};

namespace {

void note_damage(ImageReader* reader, const std::string& why) {
  if (!reader->damage.empty()) reader->damage += "; ";
  reader->damage += why;
}

std::string unable_to_read(const ImageReader* reader, const std::string& why) {
  return "Unable to read " + program::shown(reader->path) + ": " + why;
}

bool is_fat(const TSK_FS_INFO* system) {
  return system->ftype == TSK_FS_TYPE_FAT12 ||
         system->ftype == TSK_FS_TYPE_FAT16 ||
         system->ftype == TSK_FS_TYPE_FAT32;
}

// A number of count bytes as FAT stores it, the least significant first.
unsigned little_endian(const unsigned char* bytes, unsigned count) {
  unsigned value = 0;
  for (unsigned at = count; at-- > 0;)
    value = value << 8 | bytes[at];
  return value;
}

FatLayout fat_layout(TSK_FS_INFO* system) {
  FatLayout layout;
  unsigned char boot[512];
  const bool exfat = system->ftype == TSK_FS_TYPE_EXFAT;
  if ((!is_fat(system) && !exfat) ||
      kit->fs_read(system, 0, reinterpret_cast<char*>(boot), sizeof boot) !=
          static_cast<ssize_t>(sizeof boot)) {
    kit->error_reset();
    return layout;
  }
  if (exfat) {
    // Its entries are numbered from the first sector of its clusters.
    if (boot[108] < 9 || boot[108] > 12) return layout;
    layout.sector_size = 1u << boot[108];
    layout.first_sector = little_endian(boot + 88, 4);
    layout.exfat = true;
    return layout;
  }
  const unsigned sector_size = little_endian(boot + 11, 2);
  const unsigned reserved = little_endian(boot + 14, 2);
  const unsigned tables = boot[16];
  std::uint64_t table_size = little_endian(boot + 22, 2);
  if (table_size == 0) table_size = little_endian(boot + 36, 4);
  if (sector_size < 32) return layout;
  layout.sector_size = sector_size;
  layout.first_sector = reserved + tables * table_size;
  return layout;
}

// The number a partition has where DOS, fdisk and Linux number them:
// 1 to 4 for the primary table's, from 5 on for the logical ones.
unsigned partition_number(const TSK_VS_PART_INFO* part) {
  if (part->vs->vstype == TSK_VS_TYPE_DOS && part->table_num > 0) {
    return 4u + static_cast<unsigned>(part->table_num);
  }
  return static_cast<unsigned>(part->slot_num) + 1u;
}

// The file systems of the image: those of its partitions, or its own.
// A partition of a DOS table: its number as DOS, fdisk and Linux give it
// (1 to 4 in the table itself, 5 on along its extended partition's chain
// of tables), where it starts and how long it is, in sectors of 512 bytes.
struct DosPartition {
  unsigned number = 0;
  std::uint64_t start = 0;
  std::uint64_t sectors = 0;
  unsigned type = 0;
};

bool extended(unsigned type) {
  return type == 0x05 || type == 0x0f || type == 0x85;
}

// Logical partitions past this many are taken for a chain of damage.
constexpr unsigned kMostLogical = 128;

// The sector of that number; false past the image or where it cannot be
// read.
bool read_sector(TSK_IMG_INFO* image, std::uint64_t number,
                 unsigned char (&sector)[512]) {
  if (number >= static_cast<std::uint64_t>(image->size) / 512) return false;
  const ssize_t got =
      kit->img_read(image, static_cast<TSK_OFF_T>(number * 512),
                    reinterpret_cast<char*>(sector), sizeof sector);
  kit->error_reset();
  return got == static_cast<ssize_t>(sizeof sector);
}

// The four entries of a sector that holds a DOS table: its mark, and each
// entry's boot flag 0 or 0x80.
bool dos_entries(const unsigned char (&sector)[512],
                 DosPartition (&entries)[4]) {
  if (sector[510] != 0x55 || sector[511] != 0xaa) return false;
  for (unsigned index = 0; index < 4; ++index) {
    const unsigned char* entry = sector + 446 + 16 * index;
    if (entry[0] != 0 && entry[0] != 0x80) return false;
    entries[index].start = little_endian(entry + 8, 4);
    entries[index].sectors = little_endian(entry + 12, 4);
    entries[index].type = entry[4];
  }
  return true;
}

// The partitions of a DOS table at the image's start and along its
// extended partition's chain of tables, with what is wrong with that
// chain; false where the first sector holds no such table, or a GPT's
// shield, which The Sleuth Kit reads. Read here, not by The Sleuth Kit,
// which takes no table at all where one partition lies past the image's
// end, and ends a chain that loops without a word.
bool dos_partitions(TSK_IMG_INFO* image, std::vector<DosPartition>& found,
                    std::vector<std::string>& damage) {
  unsigned char sector[512];
  DosPartition entries[4];
  if (!read_sector(image, 0, sector) || !dos_entries(sector, entries)) {
    return false;
  }
  bool any = false;
  for (const DosPartition& entry : entries) {
    if (entry.type == 0xee) return false;
    any = any || (entry.type != 0 && entry.sectors != 0);
  }
  if (!any) return false;
  std::uint64_t chain = 0;
  for (unsigned index = 0; index < 4; ++index) {
    DosPartition entry = entries[index];
    if (entry.type == 0 || entry.sectors == 0) continue;
    entry.number = index + 1;
    if (!extended(entry.type)) {
      found.push_back(entry);
    } else if (chain == 0) {
      chain = entry.start;
    }
  }
  std::set<std::uint64_t> visited;
  unsigned number = 5;
  for (std::uint64_t table = chain; table != 0;) {
    const std::string at =
        "the extended partition's table at sector " + std::to_string(table);
    if (!visited.insert(table).second || number - 5 >= kMostLogical) {
      damage.push_back(
          "the extended partition's tables link back in a loop "
          "after partition " +
          std::to_string(number - 1) + "; none after it is read");
      break;
    }
    if (!read_sector(image, table, sector)) {
      damage.push_back(at + " lies past the image's end");
      break;
    }
    if (!dos_entries(sector, entries)) {
      damage.push_back(at + " is damaged; no partition after it is read");
      break;
    }
    if (entries[0].type != 0 && entries[0].sectors != 0 &&
        !extended(entries[0].type)) {
      found.push_back({number++, table + entries[0].start, entries[0].sectors,
                       entries[0].type});
    }
    table = extended(entries[1].type) && entries[1].sectors != 0
                ? chain + entries[1].start
                : 0;
  }
  return true;
}

// The file systems of the image: its own, as a floppy's, or those of its
// partitions.
void open_volumes(ImageReader* reader) {
  TSK_IMG_INFO* image = reader->image;
  TSK_FS_INFO* whole = kit->fs_open_img(image, 0, TSK_FS_TYPE_DETECT);
  kit->error_reset();
  if (whole != nullptr) {
    reader->volumes.push_back({whole, "", fat_layout(whole), {}, {}});
    return;
  }
  std::vector<std::string> unread;
  unsigned partitions = 0;
  std::vector<DosPartition> dos;
  if (dos_partitions(image, dos, unread)) {
    for (const DosPartition& partition : dos) {
      ++partitions;
      const std::string folder =
          "partition " + std::to_string(partition.number);
      if ((partition.start + partition.sectors) * 512 >
          static_cast<std::uint64_t>(image->size)) {
        unread.push_back(folder + " lies past the image's end");
        continue;
      }
      TSK_FS_INFO* system =
          kit->fs_open_img(image, static_cast<TSK_OFF_T>(partition.start * 512),
                           TSK_FS_TYPE_DETECT);
      kit->error_reset();
      if (system == nullptr) {
        char type[8];
        std::snprintf(type, sizeof type, "0x%02x", partition.type);
        unread.push_back(folder + " (type " + type +
                         ") holds no file system read here");
        continue;
      }
      reader->volumes.push_back({system, folder + "/", {}, {}, {}});
    }
  } else if ((reader->table = kit->vs_open(image, 0, TSK_VS_TYPE_DETECT)) !=
             nullptr) {
    for (TSK_PNUM_T index = 0; index < reader->table->part_count; ++index) {
      const TSK_VS_PART_INFO* part = kit->vs_part_get(reader->table, index);
      if (part == nullptr || (part->flags & TSK_VS_PART_FLAG_ALLOC) == 0) {
        continue;
      }
      ++partitions;
      const std::string folder =
          "partition " + std::to_string(partition_number(part));
      const TSK_OFF_T end = static_cast<TSK_OFF_T>(part->start + part->len) *
                            static_cast<TSK_OFF_T>(reader->table->block_size);
      if (end > image->size) {
        unread.push_back(folder + " lies past the image's end");
        continue;
      }
      TSK_FS_INFO* system = kit->fs_open_vol(part, TSK_FS_TYPE_DETECT);
      kit->error_reset();
      if (system == nullptr) {
        const bool described = part->desc != nullptr && part->desc[0] != '\0';
        unread.push_back(
            folder +
            (described ? std::string(" (") + part->desc + ")" : std::string()) +
            " holds no file system read here");
        continue;
      }
      reader->volumes.push_back({system, folder + "/", {}, {}, {}});
    }
  }
  kit->error_reset();
  // A folder for each partition of a disk of several, whatever each
  // holds, so that where a file lands does not hang on the others.
  if (partitions == 1 && reader->volumes.size() == 1) {
    reader->volumes[0].folder.clear();
  }
  for (Volume& volume : reader->volumes)
    volume.fat = fat_layout(volume.system);
  for (const std::string& why : unread)
    note_damage(reader, why);
}

// The first number of an entry that is no root: 2 is the root's.
constexpr TSK_INUM_T kFirstEntryNumber = 3;

// A FAT file's own directory entry; false where it cannot be read.
bool fat_entry(TSK_FS_INFO* system, const FatLayout& fat, TSK_INUM_T address,
               unsigned char (&entry)[32]) {
  const unsigned per_sector = fat.sector_size / 32;
  if (address < kFirstEntryNumber || per_sector == 0) return false;
  const TSK_INUM_T number = address - kFirstEntryNumber;
  const TSK_OFF_T offset =
      static_cast<TSK_OFF_T>(fat.first_sector + number / per_sector) *
          fat.sector_size +
      static_cast<TSK_OFF_T>(number % per_sector * 32);
  if (kit->fs_read(system, offset, reinterpret_cast<char*>(entry),
                   sizeof entry) != static_cast<ssize_t>(sizeof entry)) {
    kit->error_reset();
    return false;
  }
  return true;
}

// A letter of code page 437 in lower case: ASCII's, and those of its
// accented capitals that have a small letter there too.
unsigned char lower_437(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
  static const unsigned char kCapitals[][2] = {
      {0x80, 0x87}, {0x8e, 0x84}, {0x8f, 0x86}, {0x90, 0x82},
      {0x92, 0x91}, {0x99, 0x94}, {0x9a, 0x81}, {0xa5, 0xa4}};
  for (const auto& pair : kCapitals) {
    if (c == pair[0]) return pair[1];
  }
  return c;
}

// A short name from its entry, in code page 437, lower case where Windows
// marks it so.
std::string short_name(const unsigned char (&entry)[32]) {
  const bool lower_base = (entry[12] & 0x08) != 0;
  const bool lower_extension = (entry[12] & 0x10) != 0;
  std::size_t base = 8;
  while (base > 0 && entry[base - 1] == ' ')
    --base;
  std::size_t extension = 3;
  while (extension > 0 && entry[8 + extension - 1] == ' ')
    --extension;
  std::string stored;
  for (std::size_t index = 0; index < base; ++index) {
    unsigned char c = entry[index];
    // A first byte 0x05 stands for 0xe5, which marks a deleted entry.
    if (index == 0 && c == 0x05) c = 0xe5;
    stored += static_cast<char>(lower_base ? lower_437(c) : c);
  }
  if (extension > 0) stored += '.';
  for (std::size_t index = 0; index < extension; ++index) {
    const unsigned char c = entry[8 + index];
    stored += static_cast<char>(lower_extension ? lower_437(c) : c);
  }
  return stored;
}

// What of an entry the walk needs beyond what The Sleuth Kit says.
struct EntryFacts {
  std::string stored;  // its name as stored
  std::string name;    // as written
  bool read_only = false;
  // Which folder it is, where it is one: on FAT by its first cluster, as
  // two entries that name one folder share it.
  std::uint64_t folder = 0;
  // What exFAT keeps in entries of its own, which The Sleuth Kit lists as
  // files: the allocation bitmap, the up-case table.
  bool of_the_system = false;
};

constexpr std::uint64_t kClusterKeys = std::uint64_t{1} << 40;

void facts_of(const Volume& volume, const TSK_FS_FILE* file,
              EntryFacts& facts) {
  const TSK_FS_NAME* entry = file->name;
  facts.stored = entry->name != nullptr ? entry->name : "";
  facts.name = facts.stored;
  facts.folder = file->meta->addr;
  unsigned char own[32];
  if (volume.fat.sector_size == 0 ||
      !fat_entry(volume.system, volume.fat, file->meta->addr, own)) {
    return;
  }
  if (volume.fat.exfat) {
    // The entries of the allocation bitmap, the up-case table, the
    // volume's label and GUID, TexFAT's padding and the access table;
    // a file's own (0x85) holds its attributes at 4.
    for (const unsigned kind : {0x81u, 0x82u, 0x83u, 0xa0u, 0xa1u, 0xa2u})
      facts.of_the_system = facts.of_the_system || own[0] == kind;
    facts.read_only = own[0] == 0x85 && (own[4] & 0x01) != 0;
    return;
  }
  facts.read_only = (own[11] & 0x01) != 0;
  facts.folder =
      kClusterKeys + (std::uint64_t{little_endian(own + 20, 2)} << 16 |
                      little_endian(own + 26, 2));
  // Where a long name was stored The Sleuth Kit keeps the short one
  // beside it; where none was, the short name is the name.
  const bool long_name =
      entry->shrt_name != nullptr && entry->shrt_name[0] != '\0';
  const std::string short_stored = short_name(own);
  if (!long_name && !short_stored.empty()) {
    facts.stored = short_stored;
    facts.name = name_from_code_page_437(short_stored);
  }
}

// What of a file system is no file of its user's: what The Sleuth Kit
// makes up (the FAT's tables, the orphans), NTFS's own files.
bool of_the_system(const TSK_FS_INFO* system, const TSK_FS_FILE* file,
                   bool at_top) {
  const TSK_FS_META* meta = file->meta;
  if (meta->type == TSK_FS_META_TYPE_VIRT ||
      meta->type == TSK_FS_META_TYPE_VIRT_DIR) {
    return true;
  }
  if (TSK_FS_TYPE_ISNTFS(system->ftype) && at_top) {
    return meta->addr < 16 ||
           (file->name->name != nullptr && file->name->name[0] == '$');
  }
  return false;
}

// FAT keeps one right, read-only; the others keep them as POSIX does.
unsigned permissions_of(const TSK_FS_INFO* system, const TSK_FS_META* meta,
                        bool read_only) {
  if (TSK_FS_TYPE_ISFAT(system->ftype) || TSK_FS_TYPE_ISNTFS(system->ftype)) {
    return read_only ? 0444u : 0644u;
  }
  return static_cast<unsigned>(meta->mode) & 0777u;
}

// The blocks a file's data is in, each given to take; false where take
// says to stop.
template <typename Take>
bool each_block(TSK_FS_INFO* system, TSK_FS_FILE* file, Take take) {
  const TSK_FS_ATTR* data = kit->fs_file_attr_get(file);
  if (data == nullptr) {
    kit->error_reset();
    return true;  // its reading will say why
  }
  if ((data->flags & TSK_FS_ATTR_NONRES) == 0) return true;
  for (const TSK_FS_ATTR_RUN* run = data->nrd.run; run != nullptr;
       run = run->next) {
    if ((run->flags &
         (TSK_FS_ATTR_RUN_FLAG_FILLER | TSK_FS_ATTR_RUN_FLAG_SPARSE)) != 0) {
      continue;
    }
    for (TSK_DADDR_T block = run->addr;
         block < run->addr + run->len && block < system->block_count; ++block) {
      if (!take(static_cast<std::size_t>(block))) return false;
    }
  }
  return true;
}

// Whether an entry of a folder is a file or folder of the user's, to take.
bool taken(const TSK_FS_INFO* system, const TSK_FS_FILE* file, bool at_top) {
  const TSK_FS_NAME* entry = file->name;
  const bool listed =
      entry != nullptr && (entry->flags & TSK_FS_NAME_FLAG_ALLOC) != 0 &&
      entry->name != nullptr && std::strcmp(entry->name, ".") != 0 &&
      std::strcmp(entry->name, "..") != 0;
  return listed && file->meta != nullptr &&
         (file->meta->flags & TSK_FS_META_FLAG_ALLOC) != 0 &&
         !of_the_system(system, file, at_top);
}

void claim(Volume& volume, TSK_FS_FILE* file) {
  each_block(volume.system, file, [&volume](std::size_t block) {
    if (volume.claimed[block]) volume.shared[block] = true;
    volume.claimed[block] = true;
    return true;
  });
}

// Finds which blocks of a FAT volume more than one of its files and
// folders take, before any is read: neither of two cross-linked files
// can be told to hold its own bytes.
void count_claims(Volume& volume) {
  TSK_FS_INFO* system = volume.system;
  if (!TSK_FS_TYPE_ISFAT(system->ftype) || system->block_count > kMostClaimed) {
    return;
  }
  const std::size_t blocks = static_cast<std::size_t>(system->block_count);
  volume.claimed.assign(blocks, false);
  volume.shared.assign(blocks, false);
  TSK_FS_FILE* root =
      kit->fs_file_open_meta(system, nullptr, system->root_inum);
  if (root != nullptr) {
    claim(volume, root);
    kit->fs_file_close(root);
  }
  std::vector<std::pair<TSK_INUM_T, std::size_t>> folders = {
      {system->root_inum, 0}};
  std::set<std::uint64_t> seen = {system->root_inum};
  while (!folders.empty()) {
    const auto [address, depth] = folders.back();
    folders.pop_back();
    TSK_FS_DIR* folder = kit->fs_dir_open_meta(system, address);
    if (folder == nullptr) {
      kit->error_reset();
      continue;
    }
    for (std::size_t at = 0; at < kit->fs_dir_getsize(folder); ++at) {
      TSK_FS_FILE* file = kit->fs_dir_get(folder, at);
      if (file == nullptr) {
        kit->error_reset();
        continue;
      }
      EntryFacts facts;
      if (taken(system, file, depth == 0)) facts_of(volume, file, facts);
      if (taken(system, file, depth == 0) && !facts.of_the_system) {
        claim(volume, file);
        if (file->meta->type == TSK_FS_META_TYPE_DIR && depth + 1 < kDeepest &&
            seen.insert(facts.folder).second) {
          folders.push_back({file->meta->addr, depth + 1});
        }
      }
      kit->fs_file_close(file);
    }
    kit->fs_dir_close(folder);
  }
  kit->error_reset();
}

// Whether some of a file's data lies past the end of the image.
bool past_the_image(const TSK_IMG_INFO* image, TSK_FS_FILE* file) {
  TSK_FS_INFO* system = file->fs_info;
  bool past = false;
  each_block(system, file, [&](std::size_t block) {
    past = system->offset +
               static_cast<TSK_OFF_T>(block + 1) * system->block_size >
           image->size;
    return !past;
  });
  return past;
}

// Whether a file of a FAT volume takes a block another takes too.
bool shares_blocks(const Volume& volume, TSK_FS_FILE* file) {
  if (volume.shared.empty()) return false;
  return !each_block(volume.system, file, [&volume](std::size_t block) {
    return !volume.shared[block];
  });
}

void close_member_file(ImageReader* reader) {
  if (reader->file != nullptr) kit->fs_file_close(reader->file);
  reader->file = nullptr;
}

void leave_volume(ImageReader* reader) {
  for (Level& level : reader->levels)
    kit->fs_dir_close(level.folder);
  reader->levels.clear();
  reader->folders_walked.clear();
  ++reader->volume;
}

// How a folder is named in the image's failures.
std::string folder_named(const std::string& path) {
  return path.empty() ? std::string("the root folder")
                      : "folder " + program::shown(path);
}

// How many entries of files and folders a FAT folder's own bytes hold:
// each of 32 bytes up to the first unused, less the deleted ones, those
// of long names and of the volume's label, and "." and "..".
std::size_t stored_entries(TSK_FS_INFO* system, TSK_INUM_T address) {
  TSK_FS_FILE* folder = kit->fs_file_open_meta(system, nullptr, address);
  if (folder == nullptr) {
    kit->error_reset();
    return 0;
  }
  unsigned char block[32 * 128];
  std::size_t count = 0;
  bool ended = false;
  for (TSK_OFF_T at = 0; !ended;) {
    const ssize_t got =
        kit->fs_file_read(folder, at, reinterpret_cast<char*>(block),
                          sizeof block, TSK_FS_FILE_READ_FLAG_NONE);
    if (got <= 0) break;
    for (ssize_t offset = 0; offset + 32 <= got; offset += 32) {
      const unsigned char* entry = block + offset;
      if (entry[0] == 0) {
        ended = true;
        break;
      }
      const unsigned kind = entry[11];
      if (entry[0] == 0xe5 || (kind & 0x3f) == 0x0f || (kind & 0x08) != 0 ||
          entry[0] == '.') {
        continue;
      }
      ++count;
    }
    at += got;
  }
  kit->fs_file_close(folder);
  kit->error_reset();
  return count;
}

// Opens a folder of the current volume to be listed; false, with the
// damage noted, where it cannot be.
bool enter_folder(ImageReader* reader, TSK_INUM_T address, std::uint64_t key,
                  const std::string& path) {
  TSK_FS_INFO* system = reader->volumes[reader->volume].system;
  if (!reader->folders_walked.insert(key).second) {
    note_damage(reader, folder_named(path) +
                            " is one read already (the file system is "
                            "damaged); not read again");
    return false;
  }
  if (reader->levels.size() >= kDeepest) {
    note_damage(reader, folder_named(path) + " lies past " +
                            std::to_string(kDeepest) +
                            " folders deep; not read");
    return false;
  }
  TSK_FS_DIR* folder = kit->fs_dir_open_meta(system, address);
  if (folder == nullptr) {
    std::string why = error_of_library();
    TSK_FS_FILE* own = kit->fs_file_open_meta(system, nullptr, address);
    if (own != nullptr && past_the_image(reader->image, own)) {
      why = "it lies past the image's end (the image is cut short)";
    }
    if (own != nullptr) kit->fs_file_close(own);
    kit->error_reset();
    note_damage(reader, folder_named(path) + ": " + why);
    return false;
  }
  const FatLayout& fat = reader->volumes[reader->volume].fat;
  const std::size_t stored =
      fat.sector_size != 0 && !fat.exfat ? stored_entries(system, address) : 0;
  reader->levels.push_back({folder, 0, path, stored, 0});
  return true;
}

// Walks on to the next member: kMember with it described, kEnd, or
// kFailed with the damage found and no member after it.
MemberStep walk(ImageReader* reader, Member& member, std::string& failure) {
  close_member_file(reader);
  for (;;) {
    if (reader->levels.empty()) {
      if (reader->volume >= reader->volumes.size()) {
        reader->at_end = true;
        if (reader->damage.empty()) return MemberStep::kEnd;
        failure = unable_to_read(reader, reader->damage);
        reader->damage.clear();
        return MemberStep::kFailed;
      }
      Volume& volume = reader->volumes[reader->volume];
      count_claims(volume);
      if (!enter_folder(reader, volume.system->root_inum,
                        volume.system->root_inum, volume.folder)) {
        leave_volume(reader);
      }
      continue;
    }
    Level& level = reader->levels.back();
    if (level.next >= kit->fs_dir_getsize(level.folder)) {
      if (level.listed < level.stored) {
        note_damage(reader, folder_named(level.path) + ": " +
                                std::to_string(level.stored - level.listed) +
                                " of its entries cannot be read (the file "
                                "system is damaged)");
      }
      kit->fs_dir_close(level.folder);
      reader->levels.pop_back();
      if (reader->levels.empty()) leave_volume(reader);
      continue;
    }
    TSK_FS_INFO* system = reader->volumes[reader->volume].system;
    TSK_FS_FILE* file = kit->fs_dir_get(level.folder, level.next++);
    if (file == nullptr) {
      kit->error_reset();
      continue;
    }
    const TSK_FS_NAME* entry = file->name;
    const TSK_FS_META* meta = file->meta;
    if (entry != nullptr && (entry->flags & TSK_FS_NAME_FLAG_ALLOC) != 0 &&
        entry->name != nullptr && std::strcmp(entry->name, ".") != 0 &&
        std::strcmp(entry->name, "..") != 0 && meta != nullptr &&
        meta->type != TSK_FS_META_TYPE_VIRT &&
        meta->type != TSK_FS_META_TYPE_VIRT_DIR) {
      ++level.listed;
    }
    if (!taken(system, file, reader->levels.size() == 1)) {
      kit->fs_file_close(file);
      continue;
    }
    EntryFacts facts;
    facts_of(reader->volumes[reader->volume], file, facts);
    if (facts.of_the_system) {
      kit->fs_file_close(file);
      continue;
    }
    member = Member();
    const std::string& prefix = level.path;
    member.stored = prefix + facts.stored;
    member.name = prefix + facts.name;
    member.has_size = true;
    member.size = meta->size > 0 ? static_cast<std::uint64_t>(meta->size) : 0;
    member.has_time = meta->mtime != 0;
    member.modified.seconds = meta->mtime;
    member.modified.nanoseconds =
        meta->mtime_nano < 1000000000u
            ? static_cast<std::int32_t>(meta->mtime_nano)
            : 0;
    member.permissions = permissions_of(system, meta, facts.read_only);
    if (!reader->damage.empty()) {
      member.damage_before = unable_to_read(reader, reader->damage);
      reader->damage.clear();
    }
    switch (meta->type) {
      case TSK_FS_META_TYPE_REG:
        member.kind = MemberKind::kFile;
        reader->file = file;
        reader->read_to = 0;
        reader->unreadable.clear();
        if (shares_blocks(reader->volumes[reader->volume], file)) {
          reader->unreadable =
              "its clusters are also another file's (the file system is "
              "damaged); not read";
        }
        break;
      case TSK_FS_META_TYPE_DIR: {
        member.kind = MemberKind::kFolder;
        member.has_size = false;
        member.size = 0;
        const TSK_INUM_T address = meta->addr;
        kit->fs_file_close(file);
        enter_folder(reader, address, facts.folder, member.name + "/");
        break;
      }
      case TSK_FS_META_TYPE_LNK:
        member.kind = MemberKind::kSymbolicLink;
        kit->fs_file_close(file);
        break;
      default:
        member.kind = MemberKind::kOther;
        kit->fs_file_close(file);
        break;
    }
    reader->member = member;
    return MemberStep::kMember;
  }
}

}  // namespace

bool images_supported() {
  return true;
}

void load_when_marked(int file) {
  unsigned char head[kMarkedBytes];
  std::size_t size = 0;
  std::string unloaded;
  if (read_head(file, nullptr, 0, head, size) && marked(head, size)) {
    kit = sleuth_kit(unloaded);
  }
}

void prepare_image(int file, const std::string& path, const std::string& zone) {
  unsigned char head[kMarkedBytes];
  std::size_t size = 0;
  if (!read_head(file, nullptr, 0, head, size) || !marked(head, size)) return;
  // The library and the zone's rules are read from their files, which can
  // be opened now.
  std::string unloaded;
  kit = sleuth_kit(unloaded);
  if (kit == nullptr) return;  // said when the image is opened
  if (!zone.empty()) use_zone(zone);
  const Container container = container_of(head, size);
  if (container == Container::kNone) return;
  prepared = open_container(file, container, path);
  if (prepared != nullptr) prepared_file = file;
}

ArchiveOpen open_image(ImageReader*& reader, int file,
                       const unsigned char* bytes, std::size_t size,
                       const std::string& path, std::string& failure) {
  reader = nullptr;
  unsigned char head[kMarkedBytes];
  std::size_t head_size = 0;
  if (!read_head(file, bytes, size, head, head_size) ||
      !marked(head, head_size)) {
    return ArchiveOpen::kPlain;
  }
  std::string unloaded;
  kit = sleuth_kit(unloaded);
  if (kit == nullptr) {
    failure = "Unable to read " + program::shown(path) + ": " + unloaded;
    return ArchiveOpen::kFailed;
  }
  const Container container = container_of(head, head_size);
  TSK_IMG_INFO* image = nullptr;
  if (bytes == nullptr && file == prepared_file && prepared != nullptr) {
    image = prepared;
    prepared = nullptr;
  } else if (container != Container::kNone) {
    // Not prepared: in a process that may open files, or one that could
    // not open it.
    if (bytes == nullptr) image = open_container(file, container, path);
    if (image == nullptr) return ArchiveOpen::kPlain;
  } else {
    ImageFile* own = new ImageFile();
    own->file = file;
    own->bytes = bytes;
    own->size = size;
    TSK_OFF_T total = static_cast<TSK_OFF_T>(size);
    if (bytes == nullptr) {
      struct stat status;
      total = fstat(file, &status) == 0 ? status.st_size : 0;
    }
    image = kit->img_open_external(own, total, 512, read_image_file,
                                   close_image_file, describe_nothing);
    if (image == nullptr) {
      delete own;
      kit->error_reset();
      return ArchiveOpen::kPlain;
    }
  }
  ImageReader* made = new ImageReader;
  made->path = path;
  made->image = image;
  if (!zone_set) use_zone("");
  open_volumes(made);
  if (made->volumes.empty() && made->damage.empty()) {
    close_image(made);
    return ArchiveOpen::kPlain;
  }
  reader = made;
  Member first;
  std::string unused;
  const MemberStep step = walk(made, first, unused);
  if (step == MemberStep::kFailed) {
    // Nothing of it can be read: the image's one failure.
    failure = unused;
    return ArchiveOpen::kFailed;
  }
  return ArchiveOpen::kArchive;
}

void close_image(ImageReader* reader) {
  if (reader == nullptr) return;
  close_member_file(reader);
  for (Level& level : reader->levels)
    kit->fs_dir_close(level.folder);
  for (Volume& volume : reader->volumes)
    kit->fs_close(volume.system);
  if (reader->table != nullptr) kit->vs_close(reader->table);
  if (reader->image != nullptr) kit->img_close(reader->image);
  delete reader;
}

MemberStep current_member(ImageReader* reader, Member& member,
                          std::string& failure) {
  failure.clear();
  if (reader->at_end) return MemberStep::kEnd;
  member = reader->member;
  return MemberStep::kMember;
}

MemberStep next_member(ImageReader* reader, Member& member,
                       std::string& failure) {
  if (reader->at_end) {
    failure.clear();
    return MemberStep::kEnd;
  }
  return walk(reader, member, failure);
}

long read_member(ImageReader* reader, unsigned char* buffer, std::size_t size,
                 std::string& failure) {
  TSK_FS_FILE* file = reader->file;
  if (!reader->unreadable.empty()) {
    failure = reader->unreadable;
    return -1;
  }
  if (file == nullptr || reader->read_to >= file->meta->size) return 0;
  const ssize_t got =
      kit->fs_file_read(file, reader->read_to, reinterpret_cast<char*>(buffer),
                        size, TSK_FS_FILE_READ_FLAG_NONE);
  if (got < 0 && past_the_image(reader->image, file)) {
    kit->error_reset();
    failure = "its clusters lie past the image's end (the image is cut short)";
    return -1;
  }
  if (got <= 0) {
    failure =
        got < 0 ? error_of_library()
                : "its clusters end before its size of " +
                      std::to_string(file->meta->size) +
                      " bytes (its chain is cut short or loops back: the file "
                      "system is damaged)";
    return -1;
  }
  reader->read_to += got;
  return static_cast<long>(got);
}

#else  // no Sleuth Kit

struct ImageReader {};

bool images_supported() {
  return false;
}

void load_when_marked(int) {}

void prepare_image(int, const std::string&, const std::string&) {}

ArchiveOpen open_image(ImageReader*& reader, int, const unsigned char*,
                       std::size_t, const std::string&, std::string&) {
  reader = nullptr;
  return ArchiveOpen::kPlain;
}

void close_image(ImageReader*) {}

MemberStep current_member(ImageReader*, Member&, std::string&) {
  return MemberStep::kEnd;
}

MemberStep next_member(ImageReader*, Member&, std::string&) {
  return MemberStep::kEnd;
}

long read_member(ImageReader*, unsigned char*, std::size_t, std::string&) {
  return 0;
}

#endif

}  // namespace disk_image
