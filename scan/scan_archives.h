// INCSCAN --archives: a line for each member of an archive, named
// ARCHIVE/MEMBER as INCMIGRATE's manifest names it, archives among the
// members opened to the same depth.
#ifndef TOVARK_SCAN_SCAN_ARCHIVES_H_
#define TOVARK_SCAN_SCAN_ARCHIVES_H_

#include <cstdint>
#include <functional>
#include <string>

#include "archive/reader.h"
#include "platform/io.h"
#include "scan/scan_layouts.h"

// What is told of one member: its path and facts, or for a member that is
// no regular file or could not be read, the detail alone.
struct MemberScan {
  std::string path;  // ARCHIVE/MEMBER
  bool scanned = false;
  FileFacts facts;
  bool failed = false;  // else, when not scanned, left out
  std::string detail;
};

// Scans the members of the archive in file (path as given) to
// tell(member), in the order stored, bounded by expansion as member_bound
// says. False when file holds no archive, with nothing told and file left
// where it was only when it can be read again from its start. The archive
// is read as formats say (archive/reader.h).
bool scan_archive(platform::FileHandle file, const std::string& path,
                  std::uint64_t expansion,
                  const std::function<void(const MemberScan&)>& tell,
                  ArchiveFormats formats = ArchiveFormats::kAll);

#endif  // TOVARK_SCAN_SCAN_ARCHIVES_H_
