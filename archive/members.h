// The one walk over the members of an archive, which INCMIGRATE, its
// --verify and INCSCAN all take, and what becomes of each member in the
// one set of words they all use: refused by its name or kind, bounded
// with all the others by its archive's size, read short, an archive among
// the members opened to the depth kArchiveDepth, damage said once for each
// archive.
#ifndef TOVARK_ARCHIVE_MEMBERS_H_
#define TOVARK_ARCHIVE_MEMBERS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "archive/reader.h"

// The most bytes the members of an archive of this size may give, all of
// them together and with those of the archives among them: expansion
// times its size and a mebibyte; for an archive of no known size (a
// pipe), no bound.
std::uint64_t member_bound(bool sized, std::uint64_t archive_size,
                           std::uint64_t expansion);

// Reads the value of --expansion: digits alone, from 1 to
// kHighestExpansion; else false, with problem the usage error's words.
bool parse_expansion(const std::string& text, std::uint64_t& expansion,
                     std::string& problem);

enum class MemberFate {
  kRead,     // a regular file, to be read
  kFolder,   // made as its members need it
  kSkipped,  // detail says why, as for such a file in a folder
  kFailed,   // detail is the failure's message
};

// The fate of the member before its bytes are read; shown is its path as
// messages name it (quoted), named and reason what member_relative said,
// bound and expansion member_bound's.
MemberFate member_fate(const Member& member, bool named,
                       const std::string& reason, const std::string& shown,
                       std::uint64_t bound, std::uint64_t expansion,
                       std::string& detail);

// The messages of a member whose reading failed (with libarchive's
// words), gave more than the bound alone, passed it with the members of
// archive before it, or gave fewer bytes than its header says.
std::string member_unreadable(const std::string& shown,
                              const std::string& failure);
std::string member_unbounded(const std::string& shown, std::uint64_t expansion);
std::string members_unbounded(const std::string& shown,
                              const std::string& archive,
                              std::uint64_t expansion);
std::string member_short(const std::string& shown, std::uint64_t got,
                         std::uint64_t size);
// The message of count members of one path (or of no name that can be
// read, when unnamed), of which none is written.
std::string members_of_one_name(const std::string& shown, unsigned count,
                                bool unnamed);

// A member's bytes cannot be read twice from its archive: up to this many
// are held in memory, to be opened as an archive when they are one; past
// it they go to a spool of the caller's, or are only passed on.
constexpr std::size_t kHeldMember = 16u << 20;

// An archive open in the walk: the one given, or one among its members.
struct WalkLevel {
  ArchiveReader* reader = nullptr;
  std::string relative;  // what its members' paths begin with
  std::string shown;     // its path as messages give it, unquoted
  std::string name;      // its last part, which a single member takes
  bool started = false;  // its first member was given
  bool finished = false;
  bool damaged = false;  // its damage was said
  // Of an archive among the members: the bytes it is read from, or the
  // file, which stay the walk's until its end.
  std::vector<unsigned char> bytes;
  platform::FileHandle file = platform::kNoFile;
};

// What becomes of a member's bytes as they are read: only passed on; held
// up to kHeldMember, the rest passed on; or held, then spooled.
enum class Keep { kPassOn, kHold, kHoldOrSpool };

// A member's bytes as they are read: in held up to kHeldMember, then in
// spool when the caller gave one, else only passed on.
struct MemberBytes {
  std::vector<unsigned char> held;
  std::uint64_t size = 0;  // read so far
  platform::FileHandle spool = platform::kNoFile;
  bool spooled = false;     // held went to spool, and what followed it
  bool whole = true;        // held or spooled, every byte
  std::size_t waiting = 0;  // of walk.piece, read but not yet held
  std::string detail;       // on kFailed, the member's message
};

struct MemberWalk {
  std::vector<WalkLevel> levels;  // the archive given first
  std::uint64_t bound = 0;        // the most bytes its members may give
  std::uint64_t expansion = 0;    // of bound, for the messages
  std::uint64_t given = 0;        // by its members so far, at every level
  // A member passed the bound: the walk ends, no later member is read.
  bool bounded = false;
  std::set<std::string> seen;  // the paths of the members given
  std::vector<unsigned char> piece;
  MemberBytes bytes;     // of the member it is at
  bool pending = false;  // a member waits behind the damage said before it
};

// A member as the walk gives it.
struct WalkedMember {
  Member member;
  std::size_t level = 0;  // 0 for a member of the archive given
  std::string archive;    // its archive's path, which its own begins with
  std::string inner;      // below its archive's folder; as given if unnamed
  std::string path;       // its archive's and inner
  std::string given;      // path as messages give it, unquoted
  std::string shown;      // and quoted
  bool named = false;
  std::string reason;  // why it has no path, when not named
  // Another member of this path was given before: no bytes are read.
  bool repeated = false;
  MemberFate fate = MemberFate::kRead;
  std::string detail;  // member_fate's
  // For the damage of an archive: whether no member follows it.
  bool ends = false;
};

// Starts a walk of the archive the reader is at, which stays the
// caller's: relative is what its members' paths begin with, shown its path
// in messages; bound as member_bound says of expansion.
void start_walk(MemberWalk& walk, ArchiveReader* reader,
                const std::string& relative, const std::string& shown,
                std::uint64_t bound, std::uint64_t expansion);

enum class WalkStep {
  kMember,  // walked names it; a member whose bytes are not read is passed
  kDamage,  // of the archive at walked.path (walked.level), detail its
            // message; said once for each archive
  kEnd,     // also after a member that passed the bound
};
WalkStep next_walked(MemberWalk& walk, WalkedMember& walked);

// Ends the walk, or leaves the archive opened last before its end.
void end_walk(MemberWalk& walk);
void leave_level(MemberWalk& walk);

// Counts the member's size, as its header says, as given without reading
// its bytes: an output kept from an earlier run, so that the run again
// ends at the bound where that run did.
void pass_walked(MemberWalk& walk, const WalkedMember& walked);

enum class BytesStep {
  kRead,     // all of them, as many as the header says
  kSpool,    // past kHeldMember, of Keep::kHoldOrSpool: the caller sets
             // spool, or leaves it kNoFile to have the rest only passed
             // on, and calls again
  kWritten,  // spool could not be written: errno says why
  kFailed,   // detail says why
  kStopped,  // take said to stop
};
// Reads the bytes of the member the walk is at into walk.bytes, each piece also
// given to take (a scan) as it comes, which says false to stop.
BytesStep read_walked(
    MemberWalk& walk, const WalkedMember& walked, Keep keep,
    const std::function<bool(const unsigned char*, std::size_t)>& take);

// Opens the member read whole as an archive, from walk.bytes.held (which
// the walk then keeps) or from file, its spool read from the start (which the
// walk keeps, or closes when it is no archive). On kArchive the next
// members walked are its own; on kFailed, failure is its message.
ArchiveOpen open_walked(MemberWalk& walk, const WalkedMember& walked,
                        platform::FileHandle file, std::string& failure);

// Whether a member of this level may be opened as an archive.
inline bool opens_below(const WalkedMember& walked) {
  return walked.level + 1 < static_cast<std::size_t>(kArchiveDepth);
}

// For --verify: the paths that the members of the archive name in folder
// give below relative (shown in messages), each with whether it is a
// regular file; a member known(path) says nothing of, read whole within
// kHeldMember, is listed by its own members when it is an archive. False,
// with failure set, when the archive could not be read to its end; when
// it is no archive, false with failure empty.
bool list_members(platform::FolderHandle folder, const std::string& name,
                  const std::string& relative, const std::string& shown,
                  const std::function<bool(const std::string&)>& known,
                  std::vector<std::pair<std::string, bool>>& paths,
                  std::string& failure);

#endif  // TOVARK_ARCHIVE_MEMBERS_H_
