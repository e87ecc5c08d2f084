// Names that the file system of TARGET takes for another: FAT, exFAT, NTFS
// and APFS fold case, some file systems normalise Unicode, so that two
// sources of SOURCE, "A.INC" and "a.INC", reach one output there. On such
// a TARGET an output keeps the name it was first given, and a second
// source whose name reaches it fails, both named, and is never taken for
// up to date.
#ifndef TOVARK_MIGRATE_FOLDED_NAMES_H_
#define TOVARK_MIGRATE_FOLDED_NAMES_H_

#include <string>

#include "migrate/migrate_file.h"
#include "platform/tree.h"

// Asks the file system of the folder, by making a file and looking it up
// by other names: case swapped, and Unicode in its other normal form. The
// file's name begins with probe_start, one name for each shard, so that a
// file a run could not remove is removed by the next. False where the file
// cannot be made (nothing is known then).
bool file_system_folds_names(platform::FolderHandle folder,
                             const std::string& probe_start);

// Whether the folder holds a file the system takes for name but that is
// named otherwise; then other is that name. The folder's names are listed
// once, and kept as names are given there (note_name).
bool folded_onto_another(const HeldFolder& folder, const std::string& name,
                         std::string& other);
void note_name(const HeldFolder& folder, const std::string& name);

// The failure of a source whose output's name reaches another's.
std::string folded_onto(const HeldFolder& folder, const std::string& name,
                        const std::string& other);

#endif  // TOVARK_MIGRATE_FOLDED_NAMES_H_
