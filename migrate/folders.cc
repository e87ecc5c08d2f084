#include "migrate/folders.h"

#include <errno.h>

#include "program/program.h"

namespace {

// The start of a path taken by the system in one request, with room for
// what follows it; past it, a folder is reached one name at a time.
constexpr std::size_t kPathInOneRequest = 1024;

// The status of the folder at path, followed through a link there, as
// the system names it however long the path is.
bool status_of_named_folder(const std::string& path,
                            platform::FileStatus& status) {
  // Through "/.", so that a TARGET given as a link is the folder it names.
  if (platform::status_of_path((path + "/.").c_str(), status)) return true;
  if (errno != ENAMETOOLONG) return false;
  std::size_t at = path.rfind('/', kPathInOneRequest);
  if (at == std::string::npos || at == 0) return false;
  platform::FolderHandle folder =
      platform::open_folder(path.substr(0, at).c_str());
  while (folder != platform::kNoFolder && at < path.size()) {
    std::size_t end = path.find('/', at + 1);
    if (end == std::string::npos) end = path.size();
    const std::string name = path.substr(at + 1, end - at - 1);
    at = end;
    if (name.empty()) continue;
    const platform::FolderHandle inner =
        platform::open_folder_in(folder, name.c_str());
    platform::close_folder(folder);
    folder = inner;
  }
  if (folder == platform::kNoFolder) return false;
  const bool known = platform::status_of_folder(folder, status);
  platform::close_folder(folder);
  return known;
}

}  // namespace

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
  platform::FileStatus named;
  return status_of_named_folder(place.path, named) &&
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
