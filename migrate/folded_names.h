// Names that the file system of TARGET takes for another: FAT, exFAT, NTFS
// and APFS fold case, some file systems normalise Unicode, so that two
// sources of SOURCE, "A.INC" and "a.INC", reach one output there. On such
// a TARGET an output keeps the name it was first given, and a second
// source whose name reaches it fails, both named, and is never taken for
// up to date.
#ifndef TOVARK_MIGRATE_FOLDED_NAMES_H_
#define TOVARK_MIGRATE_FOLDED_NAMES_H_

#include <mutex>
#include <string>
#include <vector>

#include "platform/tree.h"

// Asks the file system of the folder, by making a file and looking it up
// by other names: case swapped, and Unicode in its other normal form. The
// file's name begins with probe_start, one name for each shard, so that a
// file a run could not remove is removed by the next. False where the file
// cannot be made (nothing is known then).
bool file_system_folds_names(platform::FolderHandle folder,
                             const std::string& probe_start);

// A folder's names as listed once and given since, sorted, under lock.
struct ListedNames {
  std::mutex lock;
  bool listed = false;
  std::vector<std::string> names;
};

// Whether the folder holds a file the system takes for name but that is
// named otherwise; then other is that name. The folder's names are listed
// once into listed, and kept there as names are given (note_name).
bool folded_onto_another(platform::FolderHandle folder, ListedNames& listed,
                         const std::string& name, std::string& other);
void note_name(ListedNames& listed, const std::string& name);

// The failure of a source whose output's name, in the folder at
// folder_path, reaches another's.
std::string folded_onto(const std::string& folder_path, const std::string& name,
                        const std::string& other);

#endif  // TOVARK_MIGRATE_FOLDED_NAMES_H_
