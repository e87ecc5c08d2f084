// Disk images read through The Sleuth Kit: a floppy's or a hard disk's
// file systems (FAT, exFAT, NTFS, ext, HFS+), raw or held in an E01, VHD
// or VMDK image, whose allocated files are read in place as the members of
// an archive are. The functions are those of reader.h, on a reader of the
// process that calls them.
#ifndef TOVARK_ARCHIVE_DISK_IMAGE_H_
#define TOVARK_ARCHIVE_DISK_IMAGE_H_

#include <cstddef>
#include <string>

#include "archive/reader.h"
#include "platform/io.h"

namespace disk_image {

struct ImageReader;

// Whether this build reads disk images: not one made without The Sleuth
// Kit.
bool images_supported();

// How many first bytes of a file say whether it bears a disk's marks.
constexpr std::size_t kMarkedBytes = 2048;

// Whether a file's first bytes bear a disk's marks: a boot sector's or a
// partition table's, an ext or HFS+ superblock's, a container image's.
// Such a file is opened as a disk image even where its bytes also split
// into INC records, as a floppy's of few files often do; one that holds
// no file system read here is then an INC file after all. Never in a
// build that reads no images.
bool bears_disk_marks(const unsigned char* head, std::size_t size);
// The same of an open file, whose place is kept (on Windows, left at its
// start).
bool bears_disk_marks(platform::FileHandle file);
// Whether it does, whether or not this build reads images.
bool marked_as_disk(platform::FileHandle file);

// The zone a FAT file system's times, which name none, are read in: "UTC",
// or a name of the system's zone database. False, with problem saying why,
// for a name that is no zone.
bool read_image_zone(const std::string& text, std::string& zone,
                     std::string& problem);

// Loads The Sleuth Kit where the file bears a disk's marks, in a process
// whose readers, forked from it, then share it: a reader's starter, or the
// program given an image as SOURCE before it forks them.
void load_when_marked(int file);

// What a reader does before it may open no file: reads the zone its file's
// times are read in, when the file may be an image, and opens an image
// held in a container format, whose library opens it by name: the path it
// was found at.
void prepare_image(int file, const std::string& path, const std::string& zone);

// Opens the file, or the bytes in memory, as a disk image: kArchive at its
// first file, kPlain where it holds no file system The Sleuth Kit reads.
ArchiveOpen open_image(ImageReader*& reader, int file,
                       const unsigned char* bytes, std::size_t size,
                       const std::string& path, std::string& failure);
void close_image(ImageReader* reader);
MemberStep current_member(ImageReader* reader, Member& member,
                          std::string& failure);
MemberStep next_member(ImageReader* reader, Member& member,
                       std::string& failure);
long read_member(ImageReader* reader, unsigned char* buffer, std::size_t size,
                 std::string& failure);

}  // namespace disk_image

#endif  // TOVARK_ARCHIVE_DISK_IMAGE_H_
