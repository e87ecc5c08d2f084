// The one rule of which member names of an archive may be written below
// TARGET, and where: INCMIGRATE's members, --verify's list of them and
// INCSCAN's lines all name a member by it.
#ifndef TOVARK_ARCHIVE_MEMBER_NAME_H_
#define TOVARK_ARCHIVE_MEMBER_NAME_H_

#include <string>

// The path below the archive's folder that a member's stored name gives:
// folders part at '/', empty parts and "." dropped. False, with reason, for
// a name that would climb out or name no place: absolute, holding "..",
// beginning with a drive letter, any of that were its '\\' taken as a
// folder separator as DOS and Windows take it or once its empty parts and
// "." are dropped, holding a NUL byte, or empty. Otherwise a '\\' is a
// character of the name.
bool member_path(const std::string& stored, std::string& relative,
                 std::string& reason);

// The name of a zip or LHA member as written: zip marks UTF-8 names, but
// zip programs on POSIX systems write them unmarked, and DOS ones in their
// code page 437; LHA marks none. A name that is valid UTF-8 is taken as it
// is, any other as code page 437.
std::string name_from_dos(const std::string& stored);
// The same for a name known to be in code page 437, as a FAT short name.
std::string name_from_code_page_437(const std::string& stored);

// The bytes in code page 437 of a name in UTF-8; false for a name that has
// a character beyond it. And whether a name is valid UTF-8.
bool code_page_437_bytes(const std::string& utf8, std::string& bytes);
bool is_utf8_name(const std::string& text);

// The name a compressed single file's content gets: the archive's name
// less a suffix of gzip, bzip2, xz, zstd, compress or lzip, else the
// archive's name with ".out".
std::string single_member_name(const std::string& archive_name);

// Where below the folder of its archive (named archive_name) a member of
// the name goes, the content of a compressed single file named after the
// archive: true with inner that path; false with reason, and inner the
// name as given, which messages and the manifest show.
bool member_relative(const std::string& name, bool single,
                     const std::string& archive_name, std::string& inner,
                     std::string& reason);

#endif  // TOVARK_ARCHIVE_MEMBER_NAME_H_
