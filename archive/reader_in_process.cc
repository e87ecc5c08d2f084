// libarchive in the process that calls it (archive/reader_in_process.h),
// and whether this build has it.
#include "archive/reader_in_process.h"

#include <errno.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "archive/disk_image.h"
#include "archive/member_name.h"
#include "archive/reader.h"
#include "platform/transfer.h"
#ifdef _WIN32
#include "platform/text-win32.h"
#endif
#include "program/program.h"

#ifdef TOVARK_ARCHIVES

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>
#ifndef _WIN32
#include <locale.h>
#endif

namespace {

// The formats of the archives old data comes in. Not "empty" nor "mtree",
// which would take an empty file or a text for an archive; "raw" takes the
// content of a compressed file that holds no archive. Filters that would
// start an outside program are not asked for.
enum class Formats {
  kAll,
  kRaw,
  kJoinedTars,
  kStrong,  // all but the compressions of no signature worth the name
};

}  // namespace

bool archives_supported() {
  return true;
}

namespace in_process {

struct ArchiveReader {
  struct archive* handle = nullptr;
  platform::FileHandle file = platform::kNoFile;
  std::string path;
  // Not cleared: only the pages a read fills are touched.
  std::unique_ptr<unsigned char[]> buffer;
  struct archive_entry* entry = nullptr;
  const unsigned char* bytes = nullptr;  // of an archive in memory
  std::size_t size = 0;
  bool started = false;
  bool strong = false;            // raw LZMA and compress are not tried
  bool read_failed = false;       // a read of the file, not of the archive
  std::string damage;             // passed over before the next member
  bool compressed_empty = false;  // compressed, an archive of no members
  // A read of a member that failed for good, as at the archive's cut:
  // what libarchive says of the next header then is no failure of its own.
  std::string data_failure;
  std::uint64_t members = 0;  // whose headers were read
  // A file no archive format takes may be a disk image, read instead.
  disk_image::ImageReader* image = nullptr;
#ifndef _WIN32
  // Member names are converted to UTF-8 under a locale of this thread's
  // own, whatever the process's is. On Windows libarchive converts them
  // with the code pages of Windows instead.
  locale_t utf8 = static_cast<locale_t>(0);
  locale_t before = static_cast<locale_t>(0);
#endif
};

namespace {

// Each read of the archive: large enough to cost few requests, small
// enough that a reader started for one file that is no archive touches
// little memory.
constexpr std::size_t kReadSize = 1 << 17;

la_ssize_t read_block(struct archive* archive, void* data, const void** block) {
  ArchiveReader* reader = static_cast<ArchiveReader*>(data);
  const long count = platform::safe_read(reader->file, reader->buffer.get(),
                                         static_cast<unsigned>(kReadSize));
  if (count < 0) {
    reader->read_failed = true;
    archive_set_error(archive, errno, "%s", std::strerror(errno));
    return -1;
  }
  *block = reader->buffer.get();
  return count;
}

la_int64_t seek_to(struct archive* archive, void* data, la_int64_t offset,
                   int whence) {
  ArchiveReader* reader = static_cast<ArchiveReader*>(data);
  const off_t at = lseek(reader->file, static_cast<off_t>(offset), whence);
  if (at < 0) {
    archive_set_error(archive, errno, "%s", std::strerror(errno));
    return ARCHIVE_FATAL;
  }
  return static_cast<la_int64_t>(at);
}

std::string error_of(struct archive* archive) {
  const char* text = archive_error_string(archive);
  return text != nullptr ? text : "the archive is damaged";
}

// The failure of the archive: its path and why.
std::string unable_to_read(const ArchiveReader* reader,
                           const std::string& why) {
  return "Unable to read " + program::shown(reader->path) + ": " + why;
}

// Raw LZMA and compress are left out of a reader of the strong formats,
// and of every reader of a file opened as of them alone.
struct archive* new_reader(Formats formats, bool strong) {
  struct archive* archive = archive_read_new();
  if (archive == nullptr) return nullptr;
  archive_read_support_filter_gzip(archive);
  archive_read_support_filter_bzip2(archive);
  archive_read_support_filter_xz(archive);
  if (formats != Formats::kStrong && !strong) {
    archive_read_support_filter_lzma(archive);
    archive_read_support_filter_compress(archive);
  }
  archive_read_support_filter_zstd(archive);
  archive_read_support_filter_lzip(archive);
  archive_read_support_format_raw(archive);
  if (formats == Formats::kRaw) return archive;
  archive_read_support_format_zip(archive);
  archive_read_support_format_tar(archive);
  archive_read_support_format_7zip(archive);
  archive_read_support_format_iso9660(archive);
  archive_read_support_format_lha(archive);
  archive_read_support_format_cab(archive);
  archive_read_support_format_rar(archive);
  archive_read_support_format_rar5(archive);
  archive_read_support_format_cpio(archive);
  archive_read_support_format_ar(archive);
  // LHA marks no code page: libarchive, left alone, takes names for
  // Shift_JIS and stops at the first that is not. As ISO 8859-1 each byte
  // is one character, from which the stored bytes are had back.
  archive_read_set_format_option(archive, "lha", "hdrcharset", "ISO-8859-1");
  // Tars written one after the other into one stream, as `cat a.tar.gz
  // b.tar.gz` makes them, are one archive: its end marker is not its end.
  // Only once the content is known for a tar: zeros are no tar at all.
  if (formats == Formats::kJoinedTars) {
    archive_read_set_format_option(archive, "tar", "read_concatenated_archives",
                                   "1");
  }
#ifdef _WIN32
  // On Windows libarchive converts a zip name marked UTF-8 to its wide
  // form, and names it in the programs' C locale only as far as ISO 8859-1
  // goes; an unmarked one it keeps as bytes, which in its wide form read
  // as ISO 8859-1. Read as code page 437, an unmarked name's wide form is
  // whole too, and describe() has its bytes back from it.
  archive_read_set_format_option(archive, "zip", "hdrcharset", "CP437");
#endif
  return archive;
}

// The next header, past damage libarchive can find a member after (it
// says ARCHIVE_RETRY, as for a tar's header of a wrong checksum), which is
// kept in reader->damage; damage it makes no progress past is fatal.
int next_header(ArchiveReader* reader) {
  struct archive* archive = reader->handle;
  la_int64_t passed = -1;
  for (;;) {
    const int got = archive_read_next_header(archive, &reader->entry);
    if (got == ARCHIVE_OK || got == ARCHIVE_WARN) {
      ++reader->members;
      reader->data_failure.clear();
    }
    if (got != ARCHIVE_RETRY) return got;
    if (reader->damage.empty()) reader->damage = error_of(archive);
    const la_int64_t at = archive_filter_bytes(archive, 0);
    if (at == passed) return ARCHIVE_FATAL;
    passed = at;
  }
}

#ifndef _WIN32
// One locale for the process, made once and kept to its end: made and
// freed for each archive it costs a load, and threads that free locales
// at once meet in the C library's own bookkeeping.
locale_t utf8_locale() {
  static const locale_t utf8 =
      newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return utf8;
}
#endif

void use_utf8(ArchiveReader* reader) {
#ifndef _WIN32
  reader->utf8 = utf8_locale();
  if (reader->utf8 != static_cast<locale_t>(0)) {
    reader->before = uselocale(reader->utf8);
  }
#else
  (void)reader;
#endif
}

// Raw LZMA and compress have no signature worth the name: almost any first
// bytes pass for theirs. A file that only they take and whose first bytes
// do not decompress is a file of neither, not a damaged one.
bool weakly_taken(struct archive* archive) {
  const int filter = archive_filter_code(archive, 0);
  return filter == ARCHIVE_FILTER_LZMA || filter == ARCHIVE_FILTER_COMPRESS;
}

// Reads the first header: an archive, a compressed single file, or a file
// of neither.
ArchiveOpen first_header(ArchiveReader* reader, std::string& failure) {
  struct archive* archive = reader->handle;
  const int got = next_header(reader);
  reader->started = true;
  // A block of zeros reads as a tar of no members, and an INC file may
  // begin with one: an archive of no members is a plain file.
  // Compressed, such zeros are the content of a compressed file.
  if (got == ARCHIVE_EOF) {
    reader->compressed_empty =
        archive_filter_code(archive, 0) != ARCHIVE_FILTER_NONE;
    return ArchiveOpen::kPlain;
  }
  if (got < ARCHIVE_WARN) {
    // No format took it, "raw" included: too short to be any.
    if (archive_format(archive) == 0 && !reader->read_failed) {
      return ArchiveOpen::kPlain;
    }
    failure = unable_to_read(reader, error_of(archive));
    return ArchiveOpen::kFailed;
  }
  if (archive_format(archive) == ARCHIVE_FORMAT_RAW &&
      archive_filter_code(archive, 0) == ARCHIVE_FILTER_NONE) {
    return ArchiveOpen::kPlain;
  }
  return ArchiveOpen::kArchive;
}

// A new handle on the archive from its start, read as formats say, at its
// first header.
ArchiveOpen open_reader(ArchiveReader* made, Formats formats,
                        std::string& failure) {
  if (made->handle != nullptr) archive_read_free(made->handle);
  made->handle = new_reader(formats, made->strong);
  made->entry = nullptr;
  made->damage.clear();
  made->members = 0;
  if (made->handle == nullptr) {
    failure = unable_to_read(made, "out of memory");
    return ArchiveOpen::kFailed;
  }
  int opened;
  if (made->bytes != nullptr) {
    opened = archive_read_open_memory(made->handle, made->bytes, made->size);
  } else {
    archive_read_set_read_callback(made->handle, read_block);
    archive_read_set_seek_callback(made->handle, seek_to);
    archive_read_set_callback_data(made->handle, made);
    opened = archive_read_open1(made->handle);
  }
  if (opened != ARCHIVE_OK) {
    failure = unable_to_read(made, error_of(made->handle));
    return ArchiveOpen::kFailed;
  }
  return first_header(made, failure);
}

// How a reader that read the first header is read again from the start:
// a compressed file of zeros as the content of a single file, a tar as
// tars joined; kAll when it is not.
Formats read_again(ArchiveReader* made, ArchiveOpen opened) {
  if (opened == ArchiveOpen::kPlain && made->compressed_empty) {
    return Formats::kRaw;
  }
  if (opened == ArchiveOpen::kArchive &&
      (archive_format(made->handle) & ARCHIVE_FORMAT_BASE_MASK) ==
          ARCHIVE_FORMAT_TAR) {
    return Formats::kJoinedTars;
  }
  return Formats::kAll;
}

// Opens the reader at the archive's first header, read again as
// read_again() says.
ArchiveOpen open_at_start(ArchiveReader* made, std::string& failure) {
  const ArchiveOpen opened = open_reader(made, Formats::kAll, failure);
  if (opened == ArchiveOpen::kFailed && !made->read_failed && !made->strong &&
      (made->bytes != nullptr || lseek(made->file, 0, SEEK_SET) == 0)) {
    // What fails to read as raw LZMA or compress, and no other format
    // takes, is a file of neither.
    std::string strong_failure;
    if (open_reader(made, Formats::kStrong, strong_failure) ==
        ArchiveOpen::kPlain) {
      return ArchiveOpen::kPlain;
    }
    return ArchiveOpen::kFailed;
  }
  const Formats again = read_again(made, opened);
  if (opened == ArchiveOpen::kArchive && weakly_taken(made->handle)) {
    // Such a file's first bytes decompressed say whether it is one; read
    // again from its start when it is.
    unsigned char first[1 << 14];
    la_ssize_t got = 0;
    for (std::size_t total = 0; total < sizeof first;
         total += static_cast<std::size_t>(got)) {
      got = archive_read_data(made->handle, first, sizeof first - total);
      if (got <= 0) break;
    }
    if (got < 0) {
      if (!made->read_failed) return ArchiveOpen::kPlain;
      failure = unable_to_read(made, error_of(made->handle));
      return ArchiveOpen::kFailed;
    }
  } else if (again == Formats::kAll) {
    return opened;
  }
  if (made->bytes == nullptr && lseek(made->file, 0, SEEK_SET) != 0) {
    failure = program::unable("read", made->path, errno);
    return ArchiveOpen::kFailed;
  }
  return open_reader(made, again, failure);
}

// A file that holds no archive is read as a disk image where it is one.
ArchiveOpen open_as_image_when_plain(ArchiveReader* made, ArchiveOpen opened,
                                     std::string& failure) {
  if (opened != ArchiveOpen::kPlain || !disk_image::images_supported()) {
    return opened;
  }
  const int file = made->bytes != nullptr ? -1 : made->file;
  return disk_image::open_image(made->image, file, made->bytes, made->size,
                                made->path, failure);
}

}  // namespace

ArchiveOpen open_archive(ArchiveReader*& reader, platform::FileHandle file,
                         const std::string& path, std::string& failure,
                         ArchiveFormats formats) {
  // "raw" takes any file of a byte or more: an empty one is plain.
  platform::FileStatus status;
  if (!platform::status_of_file(file, status)) {
    reader = nullptr;
    failure = program::unable("read", path, errno);
    return ArchiveOpen::kFailed;
  }
  if (status.kind == platform::FileKind::kRegular && status.size == 0) {
    reader = nullptr;
    return ArchiveOpen::kPlain;
  }
  ArchiveReader* made = new ArchiveReader;
  made->file = file;
  made->path = path;
  made->strong = formats == ArchiveFormats::kStrong;
  made->buffer.reset(new unsigned char[kReadSize]);
  use_utf8(made);
  reader = made;
  return open_as_image_when_plain(made, open_at_start(made, failure), failure);
}

ArchiveOpen open_archive_bytes(ArchiveReader*& reader,
                               const unsigned char* bytes, std::size_t size,
                               const std::string& path, std::string& failure) {
  if (size == 0) {
    reader = nullptr;
    return ArchiveOpen::kPlain;
  }
  ArchiveReader* made = new ArchiveReader;
  made->path = path;
  made->bytes = bytes;
  made->size = size;
  use_utf8(made);
  reader = made;
  return open_as_image_when_plain(made, open_at_start(made, failure), failure);
}

void close_archive(ArchiveReader* reader) {
  if (reader == nullptr) return;
  disk_image::close_image(reader->image);
  if (reader->handle != nullptr) archive_read_free(reader->handle);
#ifndef _WIN32
  if (reader->utf8 != static_cast<locale_t>(0)) uselocale(reader->before);
#endif
  delete reader;
}

namespace {

// The bytes of a name read as ISO 8859-1 into UTF-8.
std::string latin1_bytes(const std::string& utf8) {
  std::string bytes;
  for (std::size_t at = 0; at < utf8.size(); ++at) {
    const unsigned char lead = static_cast<unsigned char>(utf8[at]);
    if ((lead == 0xc2 || lead == 0xc3) && at + 1 < utf8.size()) {
      bytes +=
          static_cast<char>(((lead & 0x03) << 6) |
                            (static_cast<unsigned char>(utf8[++at]) & 0x3f));
    } else {
      bytes += static_cast<char>(lead);
    }
  }
  return bytes;
}

// The archive's bytes, at most most of them, that end at offset end, or
// at the archive's end for an end below 0; the reader's place in the file
// is kept.
bool read_before(ArchiveReader* reader, std::int64_t end, std::size_t most,
                 std::vector<unsigned char>& bytes) {
  if (reader->bytes != nullptr) {
    const std::size_t stop =
        end < 0 ? reader->size
                : std::min(reader->size, static_cast<std::size_t>(end));
    const std::size_t start = stop > most ? stop - most : 0;
    bytes.assign(reader->bytes + start, reader->bytes + stop);
    return true;
  }
  const off_t at = lseek(reader->file, 0, SEEK_CUR);
  const off_t stop =
      end < 0 ? lseek(reader->file, 0, SEEK_END) : static_cast<off_t>(end);
  if (at < 0 || stop < 0) return false;
  const off_t start =
      stop > static_cast<off_t>(most) ? stop - static_cast<off_t>(most) : 0;
  bytes.resize(static_cast<std::size_t>(stop - start));
  const bool read =
      lseek(reader->file, start, SEEK_SET) == start &&
      platform::read_exactly(reader->file, bytes.data(), bytes.size()) ==
          platform::ReadOutcome::kComplete;
  lseek(reader->file, at, SEEK_SET);
  return read;
}

// What is wrong with an archive read to its end as a zip, by the record
// that ends its central directory, among its last 64 KiB and 22 bytes:
// none there, and the members were read from their own headers, as of a
// file cut off; or a count of members there that libarchive did not find,
// as where the headers of some are gone and it read up to the directory.
// Empty when nothing is.
// A zip's two-byte number, least significant byte first.
std::size_t zip_short(const unsigned char* at) {
  return static_cast<std::size_t>(at[0]) | static_cast<std::size_t>(at[1]) << 8;
}

std::string zip_damage(ArchiveReader* reader) {
  if ((archive_format(reader->handle) & ARCHIVE_FORMAT_BASE_MASK) !=
      ARCHIVE_FORMAT_ZIP) {
    return "";
  }
  std::vector<unsigned char> tail;
  if (!read_before(reader, -1, 65535 + 22, tail)) return "";
  for (std::size_t at = tail.size() >= 22 ? tail.size() - 22 + 1 : 0;
       at-- > 0;) {
    const unsigned char* end = tail.data() + at;
    if (end[0] != 'P' || end[1] != 'K' || end[2] != 5 || end[3] != 6) {
      continue;
    }
    // Only the record of a zip of one disk that ends the file says a
    // count; 0xffff says a zip64 one keeps it elsewhere.
    const std::size_t comment = zip_short(end + 20);
    const std::uint64_t listed = zip_short(end + 10);
    if (at + 22 + comment != tail.size() || listed == 0xffff ||
        (end[4] | end[5] | end[6] | end[7]) != 0 || listed <= reader->members) {
      return "";
    }
    return "the zip's central directory lists " + std::to_string(listed) +
           " members, " + std::to_string(reader->members) + " of them found";
  }
  return "the zip's central directory is cut off";
}

// The bytes of a zip member's name that libarchive gave none for, as for
// one marked UTF-8 that is not: from the member's local header, which ends
// where libarchive's reading stopped. False where no header ends there.
bool zip_local_name(ArchiveReader* reader, std::string& name) {
  const la_int64_t end = archive_filter_bytes(reader->handle, 0);
  std::vector<unsigned char> bytes;
  if (end < 30 || !read_before(reader, end, 30 + 2 * 65535, bytes) ||
      bytes.size() < 30) {
    return false;
  }
  for (std::size_t at = bytes.size() - 30 + 1; at-- > 0;) {
    const unsigned char* header = bytes.data() + at;
    if (header[0] != 'P' || header[1] != 'K' || header[2] != 3 ||
        header[3] != 4) {
      continue;
    }
    const std::size_t size = zip_short(header + 26);
    const std::size_t extra = zip_short(header + 28);
    if (at + 30 + size + extra != bytes.size()) continue;
    name.assign(reinterpret_cast<const char*>(header) + 30, size);
    return true;
  }
  return false;
}

#ifdef _WIN32
// The name as stored, as far as libarchive on Windows tells it. It keeps a
// name in its wide form when it converted it from the code page the format
// or new_reader() says, and only that form is whole; it keeps a name of no
// marked code page as its bytes, and names those in the C locale, the
// programs', as they are.
std::string stored_name(struct archive_entry* entry, int format) {
  const wchar_t* wide = archive_entry_pathname_w(entry);
  const std::string converted =
      wide != nullptr ? platform::wtf8_from_wide(wide) : std::string();
  if (format == ARCHIVE_FORMAT_ZIP) {
    std::string bytes;
    return code_page_437_bytes(converted, bytes) ? bytes : converted;
  }
  if (format == ARCHIVE_FORMAT_LHA) return converted;
  const char* bytes = archive_entry_pathname(entry);
  return bytes != nullptr && is_utf8_name(bytes) ? bytes : converted;
}
#endif

MemberStep describe(ArchiveReader* reader, Member& member) {
  struct archive_entry* entry = reader->entry;
  member = Member();
  if (!reader->damage.empty()) {
    member.damage_before = unable_to_read(reader, reader->damage);
    reader->damage.clear();
  }
  const int format = archive_format(reader->handle) & ARCHIVE_FORMAT_BASE_MASK;
#ifdef _WIN32
  member.stored = stored_name(entry, format);
#else
  const char* name = archive_entry_pathname(entry);
  if (name != nullptr) member.stored = name;
#endif
  if (member.stored.empty() && format == ARCHIVE_FORMAT_ZIP) {
    zip_local_name(reader, member.stored);
  }
  member.name = member.stored;
  if (format == ARCHIVE_FORMAT_LHA) member.stored = latin1_bytes(member.stored);
  if (format == ARCHIVE_FORMAT_ZIP || format == ARCHIVE_FORMAT_LHA) {
    member.name = name_from_dos(member.stored);
  }
  if (archive_format(reader->handle) == ARCHIVE_FORMAT_RAW) {
    member.single = true;
  }
  if (archive_entry_hardlink(entry) != nullptr) {
    member.kind = MemberKind::kHardLink;
  } else {
    // ar holds files alone, and GNU ar's mode of them, as it writes them
    // by default, is "644": no kind.
    const unsigned kind =
        format == ARCHIVE_FORMAT_AR && archive_entry_filetype(entry) == 0
            ? static_cast<unsigned>(AE_IFREG)
            : archive_entry_filetype(entry);
    switch (kind) {
      case AE_IFREG:
        member.kind = MemberKind::kFile;
        break;
      case AE_IFDIR:
        member.kind = MemberKind::kFolder;
        // A zip names a folder by a final '/', and its entry holds no
        // data; other formats give a folder the size of its own listing.
        member.folder_with_data = format == ARCHIVE_FORMAT_ZIP &&
                                  archive_entry_size_is_set(entry) != 0 &&
                                  archive_entry_size(entry) > 0;
        break;
      case AE_IFLNK:
        member.kind = MemberKind::kSymbolicLink;
        break;
      default:
        member.kind = MemberKind::kOther;
        break;
    }
  }
  member.has_size = archive_entry_size_is_set(entry) != 0;
  if (member.has_size && archive_entry_size(entry) >= 0) {
    member.size = static_cast<std::uint64_t>(archive_entry_size(entry));
  }
  member.has_time = archive_entry_mtime_is_set(entry) != 0;
  if (member.has_time) {
    member.modified.seconds = archive_entry_mtime(entry);
    const long nanoseconds = archive_entry_mtime_nsec(entry);
    member.modified.nanoseconds = nanoseconds >= 0 && nanoseconds < 1000000000
                                      ? static_cast<std::int32_t>(nanoseconds)
                                      : 0;
  }
  member.permissions = static_cast<unsigned>(archive_entry_perm(entry)) & 0777u;
  member.encrypted = archive_entry_is_data_encrypted(entry) != 0;
  return MemberStep::kMember;
}

}  // namespace

MemberStep current_member(ArchiveReader* reader, Member& member,
                          std::string& failure) {
  if (reader->image != nullptr) {
    return disk_image::current_member(reader->image, member, failure);
  }
  if (reader->entry == nullptr) {
    failure.clear();
    return MemberStep::kEnd;
  }
  return describe(reader, member);
}

MemberStep next_member(ArchiveReader* reader, Member& member,
                       std::string& failure) {
  if (reader->image != nullptr) {
    return disk_image::next_member(reader->image, member, failure);
  }
  const int got = next_header(reader);
  if (got == ARCHIVE_EOF || got < ARCHIVE_WARN) {
    reader->entry = nullptr;
    // Past a member cut short libarchive says only what the rest of it
    // lacks: the member's failure has said the archive's, in one line.
    if (got != ARCHIVE_EOF && !reader->data_failure.empty()) {
      return MemberStep::kEnd;
    }
    std::string damage =
        got == ARCHIVE_EOF ? reader->damage : error_of(reader->handle);
    if (damage.empty()) damage = zip_damage(reader);
    if (damage.empty()) return MemberStep::kEnd;
    failure = unable_to_read(reader, damage);
    return MemberStep::kFailed;
  }
  return describe(reader, member);
}

long read_member(ArchiveReader* reader, unsigned char* buffer, std::size_t size,
                 std::string& failure) {
  if (reader->image != nullptr) {
    return disk_image::read_member(reader->image, buffer, size, failure);
  }
  const la_ssize_t count = archive_read_data(reader->handle, buffer, size);
  if (count < 0) {
    failure = error_of(reader->handle);
    if (count == ARCHIVE_FATAL) reader->data_failure = failure;
    return -1;
  }
  return static_cast<long>(count);
}

void prepare_reading() {
#ifndef _WIN32
  utf8_locale();
#endif
}

}  // namespace in_process

#else  // no libarchive

bool archives_supported() {
  return false;
}

namespace in_process {

struct ArchiveReader {};

ArchiveOpen open_archive(ArchiveReader*& reader, platform::FileHandle,
                         const std::string&, std::string&, ArchiveFormats) {
  reader = nullptr;
  return ArchiveOpen::kPlain;
}

ArchiveOpen open_archive_bytes(ArchiveReader*& reader, const unsigned char*,
                               std::size_t, const std::string&, std::string&) {
  reader = nullptr;
  return ArchiveOpen::kPlain;
}

void close_archive(ArchiveReader*) {}

MemberStep current_member(ArchiveReader*, Member&, std::string&) {
  return MemberStep::kEnd;
}

MemberStep next_member(ArchiveReader*, Member&, std::string&) {
  return MemberStep::kEnd;
}

long read_member(ArchiveReader*, unsigned char*, std::size_t, std::string&) {
  return 0;
}

void prepare_reading() {}

}  // namespace in_process

#endif
