#include "archive/left_shut.h"

#include "archive/reader.h"
#include "platform/tree.h"

std::string left_shut(platform::FileHandle file, const std::string& path) {
  if (!archives_supported() || !platform::rewind_file(file)) return "";
  ArchiveReader* reader = nullptr;
  std::string failure;
  const ArchiveOpen opened = open_archive(reader, file, path, failure);
  close_archive(reader);
  return opened == ArchiveOpen::kArchive ? kLeftShut : "";
}
