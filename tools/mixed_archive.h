// A deterministic archive of INC files of every kind that a migration
// meets, for the tests and the benchmark: old files of both versions,
// converted and empty ones, files cut short, files of no layout and
// ambiguous ones, in nested folders under names with blanks, quotes and
// other characters a shell or a manifest must take care of.
#ifndef TOVARK_TOOLS_MIXED_ARCHIVE_H_
#define TOVARK_TOOLS_MIXED_ARCHIVE_H_

#include <cstddef>
#include <cstdint>
#include <string>

struct MixedFile {
  enum Kind {
    kVersion1,
    kVersion2,
    kCurrent,
    kEmpty,
    kCut,        // an old file that ends inside a record
    kNoLayout,   // random bytes
    kAmbiguous,  // splits under both old layouts
  };
  Kind kind;
  std::string relative;  // below the archive, folders split by '/', UTF-8
  std::string bytes;
};

// The n-th file of an archive whose files hold about mean_size bytes on
// average, the same on every machine. With names_of_any_bytes, names also
// hold a line feed, a backslash, a tab, bytes that are not UTF-8, double
// quotes and an asterisk, which
// POSIX file systems take and Windows ones do not.
MixedFile mixed_file(std::uint64_t n, std::size_t mean_size,
                     bool names_of_any_bytes);

// What a migration must write for the file, or false when it writes none.
bool migrated_bytes(const MixedFile& file, std::string& bytes);

#endif  // TOVARK_TOOLS_MIXED_ARCHIVE_H_
