// Disk images made from a folder tree by the real tools of each file
// system, as the fixtures of the image tests: nothing is mounted and no
// root is needed. FAT by dosfstools' mkfs.fat and mtools, a DOS partition
// table by sfdisk, NTFS by ntfs-3g's mkntfs and ntfscp, exFAT by
// mkfs.exfat and the test's own writing (exfat_write.h), E01 by
// ewf-tools' ewfacquire, VHD and VMDK by qemu-img. POSIX only: the tools are
// run by the build machine's shell.
#ifndef TOVARK_TESTS_SUPPORT_DISK_IMAGES_H_
#define TOVARK_TESTS_SUPPORT_DISK_IMAGES_H_

#include <string>
#include <vector>

#include "tests/support/files.h"

// The first of tools that is not on the PATH, or "" when all are.
std::string missing_tool(const std::vector<std::string>& tools);

// Paths below a tree ('/' between folders) that get a DOS attribute.
struct DosAttributes {
  std::vector<std::string> read_only, hidden, system;
};

// Each maker returns "" once the image is made, or the command that failed
// with what the tool said, for the test's message.

// A FAT file system filling image: of 12 bits a 1.44 MB floppy of floppy
// geometry, of 16 bits 16 MiB, of 32 bits 40 MiB (sparse files), holding
// tree's folders and files under their names (UTF-8: long names where
// they need one, 8.3 names in code page 437), with their modification
// times as read in UTC. Besides the tree each image holds DELETED.INC, a
// version 1 file deleted with its data intact, and the first file of more
// than a cluster is split around a freed cluster.
std::string make_fat_image(const fs::path& image, int bits,
                           const fs::path& tree,
                           const DosAttributes& attributes = {});

// One partition of a hard disk image, FAT of fat_bits holding tree.
struct Partition {
  int number;  // as fdisk numbers it: 1 to 4 primary, from 5 logical
  int fat_bits;
  unsigned mebibytes;
  fs::path tree;
  DosAttributes attributes;
};

// A hard disk of a DOS partition table whose partitions are these, the
// primary ones numbered from 1, the logical ones from 5 in an extended
// partition numbered after the primary ones. Each FAT file system is as
// make_fat_image makes it.
std::string make_partitioned_disk(const fs::path& image,
                                  const std::vector<Partition>& partitions);

// Where a partition of a disk image lies, in bytes, as sfdisk reads its
// table; number 0 when the image holds no such partition.
struct PartitionPlace {
  int number = 0;
  unsigned long long start = 0, size = 0;
};
PartitionPlace partition_place(const fs::path& image, int number);

// An 8 MiB NTFS file system holding tree's files, with their modification
// times. ntfscp writes files into folders that exist and makes none, and
// no tool of ntfs-3g makes a folder without mounting, so tree holds no
// folder.
std::string make_ntfs_image(const fs::path& image, const fs::path& tree);

// An 8 MiB exFAT file system made by mkfs.exfat, holding tree's folders
// and files as exfat_write.h writes them, with their modification times.
std::string make_exfat_image(const fs::path& image, const fs::path& tree,
                             const DosAttributes& attributes = {});

// The raw image as one segment of EnCase 6 (e01 ends in ".E01").
std::string make_e01(const fs::path& raw, const fs::path& e01);

// The raw image as a virtual disk of qemu-img's format "vpc" (a dynamic
// VHD of the very size) or "vmdk".
std::string make_virtual_disk(const fs::path& raw, const fs::path& disk,
                              const std::string& format);

#endif  // TOVARK_TESTS_SUPPORT_DISK_IMAGES_H_
