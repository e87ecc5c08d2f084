// The folders of SOURCE and TARGET that INCMIGRATE holds open while any
// file in them is at work, each opened by its one name in its parent, so
// that every request on a file resolves its one name there; and where a
// folder of TARGET was, to tell whether it moved away meanwhile.
#ifndef TOVARK_MIGRATE_FOLDERS_H_
#define TOVARK_MIGRATE_FOLDERS_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "migrate/folded_names.h"
#include "platform/tree.h"

struct HeldFolder {
  platform::FolderHandle handle = platform::kNoFolder;
  std::string path;  // as messages name it
  // Made by this run: no output of its shard is in it yet.
  bool made = false;
  // Jobs give names in a folder one at a time: the system would make them
  // wait on the folder's own lock anyway, spinning, and many spinning jobs
  // name fewer files than jobs waiting their turn here.
  mutable std::mutex naming;
  // On a TARGET that folds names, the folder's names as listed once and
  // given since.
  mutable ListedNames listed;
  HeldFolder() = default;
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;
  ~HeldFolder() {
    if (handle != platform::kNoFolder) platform::close_folder(handle);
  }
};
using SharedFolder = std::shared_ptr<const HeldFolder>;

// Opens the folder at path, the top of a tree, following a link there.
SharedFolder open_top_folder(const std::string& path);

// Where a folder below TARGET was when the run opened it: its path, and
// the file it was there.
struct FolderPlace {
  std::string path;
  std::uint64_t device = 0, file_number = 0;
};
bool place_of_folder(const HeldFolder& folder, FolderPlace& place);

// Whether the folder is still what its path names: one moved out of TARGET
// during the run is given no more names, and no manifest lists it.
bool still_in_place(const FolderPlace& place);
bool still_in_place(const HeldFolder& folder);

// What a folder moved out of TARGET is told with.
std::string moved_out_of_target(const std::string& path);

#endif  // TOVARK_MIGRATE_FOLDERS_H_
