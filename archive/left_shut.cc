#include "archive/left_shut.h"

#include "archive/disk_image.h"
#include "archive/reader.h"
#include "platform/tree.h"

std::string image_unread(platform::FileHandle file) {
  return !disk_image::images_supported() && disk_image::marked_as_disk(file)
             ? kImageUnread
             : "";
}

std::string left_shut(platform::FileHandle file, const std::string& path) {
  const std::string unread = image_unread(file);
  if (!unread.empty()) return unread;
  if (!archives_supported() || !platform::rewind_file(file)) return "";
  ArchiveReader* reader = nullptr;
  std::string failure;
  const ArchiveOpen opened = open_archive(reader, file, path, failure);
  close_archive(reader);
  if (opened != ArchiveOpen::kArchive) return "";
  return disk_image::bears_disk_marks(file) ? kImageLeftShut : kLeftShut;
}
