// What becomes of a member of an archive, in the one set of words that
// INCMIGRATE, its --verify and INCSCAN all use: refused by its name or
// kind, bounded by its archive's size, read short.
#ifndef TOVARK_ARCHIVE_MEMBERS_H_
#define TOVARK_ARCHIVE_MEMBERS_H_

#include <cstdint>
#include <string>

#include "archive/reader.h"

// The most bytes a member of an archive of this size may give: a thousand
// times its size and a mebibyte; for an archive of no known size (a pipe),
// no bound.
std::uint64_t member_bound(bool sized, std::uint64_t archive_size);

enum class MemberFate {
  kRead,     // a regular file, to be read
  kFolder,   // made as its members need it
  kSkipped,  // detail says why, as for such a file in a folder
  kFailed,   // detail is the failure's message
};

// The fate of the member before its bytes are read; shown is its path as
// messages name it (quoted), named and reason what member_relative said.
MemberFate member_fate(const Member& member, bool named,
                       const std::string& reason, const std::string& shown,
                       std::uint64_t bound, std::string& detail);

// The messages of a member whose reading failed (with libarchive's
// words), gave more than its bound, or gave fewer bytes than its header
// says.
std::string member_unreadable(const std::string& shown,
                              const std::string& failure);
std::string member_unbounded(const std::string& shown);
std::string member_short(const std::string& shown, std::uint64_t got,
                         std::uint64_t size);

#endif  // TOVARK_ARCHIVE_MEMBERS_H_
