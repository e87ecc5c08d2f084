// Archive files read through libarchive, shared by INCSCAN and INCMIGRATE:
// which files are archives (by their content, never by their name) and
// their members in the order stored. Their names follow member_name.h.
#ifndef TOVARK_ARCHIVE_READER_H_
#define TOVARK_ARCHIVE_READER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/io.h"
#include "platform/tree.h"

// Whether this build reads archive files at all: not one made without
// libarchive, such as a Windows one given no TOVARK_LIBARCHIVE_PREFIX.
bool archives_supported();
// What a run that was asked to read archives says where none can be.
constexpr const char* kNoArchives =
    "this build reads no archive files (libarchive is not available on "
    "Windows)";

// Whether a file's name ends as an archive's does: only for a build that
// cannot read its content to say that it refuses it.
bool archive_name(const std::string& path);

// Archives inside archives are opened to this depth: an archive given or
// found below SOURCE is depth 1, one among its members depth 2, and an
// archive among those members is a plain file.
constexpr int kArchiveDepth = 2;

// The members of an archive, together, are refused once they have given
// this many times its size, and a mebibyte more: a bomb is bounded, an INC
// file of zeros still fits. --expansion raises it up to kHighestExpansion.
constexpr std::uint64_t kDefaultExpansion = 1000;
constexpr std::uint64_t kHighestExpansion = 1000000000;

struct ArchiveReader;

// Each archive is read by a process of its own that only reads, within
// these bounds: of address space, and of processor time (also the least
// time it may go without sending anything before it is taken for hung).
// On Windows it is read in the program's own process, unbounded.
struct ReaderBounds {
  std::uint64_t memory_mib = 2048;
  unsigned seconds = 600;
  // And the zone a disk image's FAT times are read in (--image-zone):
  // empty for UTC.
  std::string image_zone;
};

// Reads the value of --reader-memory (MiB, 64 to 1048576) or
// --reader-seconds (1 to 604800) into bounds; false, with problem saying
// what the option takes, when it is none.
bool read_reader_bound(const std::string& option, const std::string& text,
                       ReaderBounds& bounds, std::string& problem);

// Readers started at once past this many gain nothing: one starts in a
// fraction of a millisecond.
constexpr unsigned kMostReaderStarters = 16;

// Starts what starts a reader for each archive opened, ready to start
// at_once of them at a time: to be called before the program starts any
// thread, else it is at the first archive, for one at a time. A source
// given, a file that may be a disk image, has what reads it loaded first.
void start_archive_readers(const ReaderBounds& bounds, unsigned at_once,
                           const std::string& source);

enum class ArchiveOpen {
  kArchive,  // the first member's header is read
  kPlain,    // no archive libarchive reads, and nothing compressed
  kFailed,   // the bytes could not be read
};

// The formats an open tries: all, or for a file that fits an INC layout
// all but raw LZMA and compress, whose headers nearly any bytes pass for.
enum class ArchiveFormats { kAll, kStrong };

// Opens the archive in file, read from its start; on kArchive the reader
// holds its first member. On kFailed, failure says what failed on path. A
// file that shows no signature of the formats (archive/signatures.h) is
// plain, and no reader is started for it.
ArchiveOpen open_archive(ArchiveReader*& reader, platform::FileHandle file,
                         const std::string& path, std::string& failure,
                         ArchiveFormats formats = ArchiveFormats::kAll);
// The same on bytes in memory, which must outlive the reader.
ArchiveOpen open_archive_bytes(ArchiveReader*& reader,
                               const unsigned char* bytes, std::size_t size,
                               const std::string& path, std::string& failure);
void close_archive(ArchiveReader* reader);

enum class MemberKind { kFile, kFolder, kSymbolicLink, kHardLink, kOther };

struct Member {
  MemberKind kind = MemberKind::kFile;
  std::string stored;  // the name's bytes as stored, or UTF-8 when marked so
  std::string name;    // the name to write: UTF-8 where the format says
  bool has_size = false;
  std::uint64_t size = 0;
  platform::FileTime modified;
  bool has_time = false;
  unsigned permissions = 0;
  bool encrypted = false;
  // The single file of a compressed file that holds no archive: named after
  // the archive, less its compression's suffix.
  bool single = false;
  // A folder's name (a zip's ending in '/') on a member that holds data.
  bool folder_with_data = false;
  // Damage the reader passed over to find this member, as a tar's damaged
  // header: the failure of the archive, said before the member.
  std::string damage_before;
};

enum class MemberStep { kMember, kEnd, kFailed };

// The member the reader is at: the first after open_archive, the next after
// each call to next_member. On kFailed, failure says why the archive cannot
// be read on: damage with no member after it, a read that failed, or a zip
// whose central directory is cut off although its members were read.
MemberStep current_member(ArchiveReader* reader, Member& member,
                          std::string& failure);
MemberStep next_member(ArchiveReader* reader, Member& member,
                       std::string& failure);

// Reads the member's next bytes into buffer: their count, 0 at its end, or
// -1 with failure set.
long read_member(ArchiveReader* reader, unsigned char* buffer, std::size_t size,
                 std::string& failure);

#endif  // TOVARK_ARCHIVE_READER_H_
