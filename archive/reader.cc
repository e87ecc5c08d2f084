#include "archive/reader.h"

#include <errno.h>

#include <cstring>

#include "archive/windows_names.h"
#include "platform/transfer.h"
#ifdef _WIN32
#include "platform/text-win32.h"
#endif
#include "program/program.h"

namespace {

bool drive_letter(const std::string& part) {
  return part.size() >= 2 && part[1] == ':' &&
         ((part[0] >= 'A' && part[0] <= 'Z') ||
          (part[0] >= 'a' && part[0] <= 'z'));
}

bool ends_with(const std::string& text, const char* end) {
  const std::size_t size = std::strlen(end);
  return text.size() > size && text.compare(text.size() - size, size, end) == 0;
}

// Code page 437, the DOS one, from 0x80 on.
const unsigned short kCodePage437[128] = {
    0x00c7, 0x00fc, 0x00e9, 0x00e2, 0x00e4, 0x00e0, 0x00e5, 0x00e7, 0x00ea,
    0x00eb, 0x00e8, 0x00ef, 0x00ee, 0x00ec, 0x00c4, 0x00c5, 0x00c9, 0x00e6,
    0x00c6, 0x00f4, 0x00f6, 0x00f2, 0x00fb, 0x00f9, 0x00ff, 0x00d6, 0x00dc,
    0x00a2, 0x00a3, 0x00a5, 0x20a7, 0x0192, 0x00e1, 0x00ed, 0x00f3, 0x00fa,
    0x00f1, 0x00d1, 0x00aa, 0x00ba, 0x00bf, 0x2310, 0x00ac, 0x00bd, 0x00bc,
    0x00a1, 0x00ab, 0x00bb, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561,
    0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255d, 0x255c, 0x255b,
    0x2510, 0x2514, 0x2534, 0x252c, 0x251c, 0x2500, 0x253c, 0x255e, 0x255f,
    0x255a, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256c, 0x2567, 0x2568,
    0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256b, 0x256a, 0x2518,
    0x250c, 0x2588, 0x2584, 0x258c, 0x2590, 0x2580, 0x03b1, 0x00df, 0x0393,
    0x03c0, 0x03a3, 0x03c3, 0x00b5, 0x03c4, 0x03a6, 0x0398, 0x03a9, 0x03b4,
    0x221e, 0x03c6, 0x03b5, 0x2229, 0x2261, 0x00b1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00f7, 0x2248, 0x00b0, 0x2219, 0x00b7, 0x221a, 0x207f, 0x00b2,
    0x25a0, 0x00a0,
};

bool valid_utf8(const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    std::size_t length = lead < 0x80   ? 1
                         : lead < 0xc2 ? 0
                         : lead < 0xe0 ? 2
                         : lead < 0xf0 ? 3
                         : lead < 0xf5 ? 4
                                       : 0;
    if (length == 0 || at + length > text.size()) return false;
    for (std::size_t i = 1; i < length; ++i) {
      if ((static_cast<unsigned char>(text[at + i]) & 0xc0) != 0x80) {
        return false;
      }
    }
    const unsigned char second = static_cast<unsigned char>(text[at + 1]);
    if ((lead == 0xe0 && second < 0xa0) || (lead == 0xed && second > 0x9f) ||
        (lead == 0xf0 && second < 0x90) || (lead == 0xf4 && second > 0x8f)) {
      return false;
    }
    at += length;
  }
  return true;
}

}  // namespace

std::string name_from_dos(const std::string& stored) {
  if (valid_utf8(stored)) return stored;
  std::string name;
  for (const char c : stored) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      name += c;
      continue;
    }
    const unsigned point = kCodePage437[byte - 0x80];
    if (point < 0x800) {
      name += static_cast<char>(0xc0 | (point >> 6));
    } else {
      name += static_cast<char>(0xe0 | (point >> 12));
      name += static_cast<char>(0x80 | ((point >> 6) & 0x3f));
    }
    name += static_cast<char>(0x80 | (point & 0x3f));
  }
  return name;
}

bool member_path(const std::string& stored, std::string& relative,
                 std::string& reason) {
  relative.clear();
  if (stored.empty()) {
    reason = "the member has no name";
    return false;
  }
  // Folders part at '/'. A '\\' is a character of a name here, but DOS and
  // Windows part at it: a name that would climb out there is refused too.
  if (stored[0] == '/' || stored[0] == '\\') {
    reason = "the member's name is absolute; not written";
    return false;
  }
  for (std::size_t at = 0, end; at <= stored.size(); at = end + 1) {
    end = stored.find_first_of("/\\", at);
    if (end == std::string::npos) end = stored.size();
    const std::string part = stored.substr(at, end - at);
    if (at == 0 && drive_letter(part)) {
      reason = "the member's name begins with a drive letter; not written";
      return false;
    }
    if (part == "..") {
      reason = "the member's name climbs out with '..'; not written";
      return false;
    }
  }
  for (std::size_t at = 0, end; at <= stored.size(); at = end + 1) {
    end = stored.find('/', at);
    if (end == std::string::npos) end = stored.size();
    const std::string part = stored.substr(at, end - at);
    if (part.empty() || part == ".") continue;
#ifdef _WIN32
    if (!windows_holds(part, reason)) {
      relative.clear();
      return false;
    }
#endif
    if (!relative.empty()) relative += '/';
    relative += part;
  }
  if (relative.empty()) {
    reason = "the member's name names no file";
    return false;
  }
  return true;
}

bool archive_name(const std::string& path) {
  std::string lower;
  for (const char c : path)
    lower += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  for (const char* suffix :
       {".zip", ".tar", ".tgz", ".7z", ".iso", ".lzh", ".lha", ".cab", ".rar",
        ".cpio", ".ar", ".gz", ".bz2", ".xz", ".zst", ".z", ".lz"}) {
    if (ends_with(lower, suffix)) return true;
  }
  return false;
}

std::string single_member_name(const std::string& archive_name) {
  for (const char* suffix : {".gz", ".bz2", ".xz", ".zst", ".Z", ".lz", ".lzma",
                             ".GZ", ".BZ2", ".XZ", ".ZST", ".z"}) {
    if (ends_with(archive_name, suffix)) {
      return archive_name.substr(0, archive_name.size() - std::strlen(suffix));
    }
  }
  return archive_name + ".out";
}

#ifdef TOVARK_ARCHIVES

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>
#ifndef _WIN32
#include <locale.h>
#endif

struct ArchiveReader {
  struct archive* handle = nullptr;
  platform::FileHandle file = platform::kNoFile;
  std::string path;
  std::vector<unsigned char> buffer;
  struct archive_entry* entry = nullptr;
  bool started = false;
  bool read_failed = false;       // a read of the file, not of the archive
  bool compressed_empty = false;  // compressed, an archive of no members
#ifndef _WIN32
  // Member names are converted to UTF-8 under a locale of this thread's
  // own, whatever the process's is. On Windows libarchive converts them
  // with the code pages of Windows instead.
  locale_t utf8 = static_cast<locale_t>(0);
  locale_t before = static_cast<locale_t>(0);
#endif
};

bool archives_supported() {
  return true;
}

namespace {

constexpr std::size_t kReadSize = 1 << 20;

la_ssize_t read_block(struct archive* archive, void* data, const void** block) {
  ArchiveReader* reader = static_cast<ArchiveReader*>(data);
  const long count =
      platform::safe_read(reader->file, reader->buffer.data(),
                          static_cast<unsigned>(reader->buffer.size()));
  if (count < 0) {
    reader->read_failed = true;
    archive_set_error(archive, errno, "%s", std::strerror(errno));
    return -1;
  }
  *block = reader->buffer.data();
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

// The formats of the archives old data comes in. Not "empty" nor "mtree",
// which would take an empty file or a text for an archive; "raw" takes the
// content of a compressed file that holds no archive. Filters that would
// start an outside program are not asked for.
struct archive* new_reader(bool raw_only) {
  struct archive* archive = archive_read_new();
  if (archive == nullptr) return nullptr;
  archive_read_support_filter_gzip(archive);
  archive_read_support_filter_bzip2(archive);
  archive_read_support_filter_xz(archive);
  archive_read_support_filter_lzma(archive);
  archive_read_support_filter_zstd(archive);
  archive_read_support_filter_compress(archive);
  archive_read_support_filter_lzip(archive);
  archive_read_support_format_raw(archive);
  if (raw_only) return archive;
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

std::string error_of(struct archive* archive) {
  const char* text = archive_error_string(archive);
  return text != nullptr ? text : "the archive is damaged";
}

void use_utf8(ArchiveReader* reader) {
#ifndef _WIN32
  reader->utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (reader->utf8 != static_cast<locale_t>(0)) {
    reader->before = uselocale(reader->utf8);
  }
#else
  (void)reader;
#endif
}

// Reads the first header: an archive, a compressed single file, or a file
// of neither.
ArchiveOpen first_header(ArchiveReader* reader, std::string& failure) {
  struct archive* archive = reader->handle;
  const int got = archive_read_next_header(archive, &reader->entry);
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
    failure = "Unable to read " + program::shown(reader->path) + ": " +
              error_of(archive);
    return ArchiveOpen::kFailed;
  }
  if (archive_format(archive) == ARCHIVE_FORMAT_RAW &&
      archive_filter_code(archive, 0) == ARCHIVE_FILTER_NONE) {
    return ArchiveOpen::kPlain;
  }
  return ArchiveOpen::kArchive;
}

ArchiveOpen open_file_reader(ArchiveReader* made, bool raw_only,
                             std::string& failure) {
  made->handle = new_reader(raw_only);
  if (made->handle == nullptr) {
    failure =
        "Unable to read " + program::shown(made->path) + ": out of memory";
    return ArchiveOpen::kFailed;
  }
  archive_read_set_read_callback(made->handle, read_block);
  archive_read_set_seek_callback(made->handle, seek_to);
  archive_read_set_callback_data(made->handle, made);
  if (archive_read_open1(made->handle) != ARCHIVE_OK) {
    failure = "Unable to read " + program::shown(made->path) + ": " +
              error_of(made->handle);
    return ArchiveOpen::kFailed;
  }
  return first_header(made, failure);
}

ArchiveOpen open_bytes_reader(ArchiveReader* made, const unsigned char* bytes,
                              std::size_t size, bool raw_only,
                              std::string& failure) {
  made->handle = new_reader(raw_only);
  if (made->handle == nullptr) {
    failure =
        "Unable to read " + program::shown(made->path) + ": out of memory";
    return ArchiveOpen::kFailed;
  }
  if (archive_read_open_memory(made->handle, bytes, size) != ARCHIVE_OK) {
    failure = "Unable to read " + program::shown(made->path) + ": " +
              error_of(made->handle);
    return ArchiveOpen::kFailed;
  }
  return first_header(made, failure);
}

}  // namespace

ArchiveOpen open_archive(ArchiveReader*& reader, platform::FileHandle file,
                         const std::string& path, std::string& failure) {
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
  made->buffer.resize(kReadSize);
  use_utf8(made);
  reader = made;
  ArchiveOpen opened = open_file_reader(made, false, failure);
  if (opened == ArchiveOpen::kPlain && made->compressed_empty) {
    archive_read_free(made->handle);
    made->handle = nullptr;
    made->entry = nullptr;
    if (lseek(file, 0, SEEK_SET) != 0) {
      failure = program::unable("read", path, errno);
      return ArchiveOpen::kFailed;
    }
    opened = open_file_reader(made, true, failure);
  }
  return opened;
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
  use_utf8(made);
  reader = made;
  ArchiveOpen opened = open_bytes_reader(made, bytes, size, false, failure);
  if (opened == ArchiveOpen::kPlain && made->compressed_empty) {
    archive_read_free(made->handle);
    made->handle = nullptr;
    made->entry = nullptr;
    opened = open_bytes_reader(made, bytes, size, true, failure);
  }
  return opened;
}

void close_archive(ArchiveReader* reader) {
  if (reader == nullptr) return;
  if (reader->handle != nullptr) archive_read_free(reader->handle);
#ifndef _WIN32
  if (reader->utf8 != static_cast<locale_t>(0)) {
    uselocale(reader->before);
    freelocale(reader->utf8);
  }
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

#ifdef _WIN32
// The bytes in code page 437 of a name in UTF-8; false for a name that has
// a character beyond it.
bool code_page_437_bytes(const std::string& utf8, std::string& bytes) {
  bytes.clear();
  for (std::size_t at = 0; at < utf8.size();) {
    const unsigned char lead = static_cast<unsigned char>(utf8[at]);
    if (lead < 0x80) {
      bytes += static_cast<char>(lead);
      ++at;
      continue;
    }
    const std::size_t length = lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    if (at + length > utf8.size()) return false;
    unsigned point = lead & (0x3f >> (length - 1));
    for (std::size_t i = 1; i < length; ++i)
      point = (point << 6) | (static_cast<unsigned char>(utf8[at + i]) & 0x3f);
    at += length;
    std::size_t index = 0;
    while (index < 128 && kCodePage437[index] != point)
      ++index;
    if (index == 128) return false;
    bytes += static_cast<char>(0x80 + index);
  }
  return true;
}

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
  return bytes != nullptr && valid_utf8(bytes) ? bytes : converted;
}
#endif

MemberStep describe(ArchiveReader* reader, Member& member) {
  struct archive_entry* entry = reader->entry;
  member = Member();
  const int format = archive_format(reader->handle) & ARCHIVE_FORMAT_BASE_MASK;
#ifdef _WIN32
  member.stored = stored_name(entry, format);
#else
  const char* name = archive_entry_pathname(entry);
  if (name != nullptr) member.stored = name;
#endif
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
    switch (archive_entry_filetype(entry)) {
      case AE_IFREG:
        member.kind = MemberKind::kFile;
        break;
      case AE_IFDIR:
        member.kind = MemberKind::kFolder;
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
  if (reader->entry == nullptr) {
    failure.clear();
    return MemberStep::kEnd;
  }
  return describe(reader, member);
}

MemberStep next_member(ArchiveReader* reader, Member& member,
                       std::string& failure) {
  const int got = archive_read_next_header(reader->handle, &reader->entry);
  if (got == ARCHIVE_EOF) {
    reader->entry = nullptr;
    return MemberStep::kEnd;
  }
  if (got < ARCHIVE_WARN) {
    reader->entry = nullptr;
    failure = "Unable to read " + program::shown(reader->path) + ": " +
              error_of(reader->handle);
    return MemberStep::kFailed;
  }
  return describe(reader, member);
}

long read_member(ArchiveReader* reader, unsigned char* buffer, std::size_t size,
                 std::string& failure) {
  const la_ssize_t count = archive_read_data(reader->handle, buffer, size);
  if (count < 0) {
    failure = error_of(reader->handle);
    return -1;
  }
  return static_cast<long>(count);
}

#else  // no libarchive

struct ArchiveReader {};

bool archives_supported() {
  return false;
}

ArchiveOpen open_archive(ArchiveReader*& reader, platform::FileHandle,
                         const std::string&, std::string&) {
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

#endif
