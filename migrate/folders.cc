#include "migrate/folders.h"

#include "program/program.h"

SharedFolder open_top_folder(const std::string& path) {
  auto folder = std::make_shared<HeldFolder>();
  folder->handle = platform::open_folder(path.c_str());
  folder->path = path;
  if (folder->handle == platform::kNoFolder) return nullptr;
  return folder;
}

bool place_of_folder(const HeldFolder& folder, FolderPlace& place) {
  platform::FileStatus status;
  if (!platform::status_of_folder(folder.handle, status)) return false;
  place.path = folder.path;
  place.device = status.device;
  place.file_number = status.file_number;
  return true;
}

bool still_in_place(const FolderPlace& place) {
  // Through "/.", so that a TARGET given as a link is the folder it names.
  platform::FileStatus named;
  return platform::status_of_path((place.path + "/.").c_str(), named) &&
         named.device == place.device && named.file_number == place.file_number;
}

bool still_in_place(const HeldFolder& folder) {
  FolderPlace place;
  return place_of_folder(folder, place) && still_in_place(place);
}

std::string moved_out_of_target(const std::string& path) {
  return "the folder " + program::shown(path) +
         " moved out of TARGET during the run";
}
