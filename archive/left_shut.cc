#include "archive/left_shut.h"

#include "platform/tree.h"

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
  return reads_as_archive(file, path, ArchiveFormats::kAll) ? kLeftShut : "";
}
