/*
 * Answers by trial whether a file is an archive or a disk image left shut, and picks the words its
 * line gets.
 */
#include "archive/left_shut.h"

#include "archive/disk_image.h"
#include "platform/tree.h"

std::string image_unread(platform::FileHandle file) {
  return !disk_image::images_supported() && disk_image::marked_as_disk(file)
             ? kImageUnread
             : "";
}

bool reads_as_archive(platform::FileHandle file, const std::string& path,
                      ArchiveFormats formats) {
  if (!archives_supported() || !platform::rewind_file(file)) return false;
  ArchiveReader* reader = nullptr;
  std::string failure;
  const ArchiveOpen opened = open_archive(reader, file, path, failure, formats);
  close_archive(reader);
  return opened == ArchiveOpen::kArchive;
}

std::string left_shut(platform::FileHandle file, const std::string& path) {
  // Asked before the trial open, whose failure would end in an empty answer.
  const std::string unread = image_unread(file);
  if (!unread.empty()) return unread;
  if (!reads_as_archive(file, path, ArchiveFormats::kAll)) return "";
  return disk_image::bears_disk_marks(file) ? kImageLeftShut : kLeftShut;
}
