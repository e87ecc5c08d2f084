// Files written into an exFAT file system's bytes, for the image tests: no
// tool of Debian writes into exFAT without mounting it (exfatprogs makes,
// checks and labels it), so the tests write the entries themselves, as
// the exFAT format lays them out, into what mkfs.exfat made.
#ifndef TOVARK_TESTS_SUPPORT_EXFAT_WRITE_H_
#define TOVARK_TESTS_SUPPORT_EXFAT_WRITE_H_

#include <string>

#include "tests/support/disk_images.h"

// Writes tree's folders and files into the exFAT file system at the start
// of image, each file's clusters in one run (marked as needing no FAT
// chain), with its modification time in UTC (its offset from UTC marked
// as 0), the attributes given, and DELETED.INC, a version 1 file, deleted
// with its data intact. Returns "" or what could not be written.
std::string write_into_exfat(std::string& image, const fs::path& tree,
                             const DosAttributes& attributes);

#endif  // TOVARK_TESTS_SUPPORT_EXFAT_WRITE_H_
