/*
 * Tells whether two names reach one file by comparing the device and file number behind each. A
 * trial file answers this for the folder's file system as a whole, and folded_onto_another answers
 * it for one real name against the names in ListedNames. That list is read on first need and stays
 * sorted, and both functions that use it hold its lock. A name given after the listing has to go
 * through note_name, or a later lookup would take that output for another's.
 */
#include "migrate/folded_names.h"

#include <errno.h>

#include <algorithm>

#include "program/program.h"

namespace {

// File numbers are unique only within one device, so both have to match.
bool same_file(const platform::FileStatus& a, const platform::FileStatus& b) {
  return a.device == b.device && a.file_number == b.file_number;
}

// Swaps ASCII letters only, so "fold-Aa" becomes "FOLD-aA"; the bytes of other UTF-8 characters
// are above 0x7F and pass unchanged.
std::string case_swapped(std::string name) {
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return name;
}

// Whether the system finds the file made as made under another name.
bool found_as(platform::FolderHandle folder, const std::string& made,
              const std::string& other) {
  // Left by a run before whose removal failed.
  platform::remove_in(folder, made.c_str());
  const platform::FileHandle file =
      platform::create_new_file_in(folder, made.c_str());
  if (file == platform::kNoFile) return false;
  platform::close_file(file);
  platform::FileStatus as_made, as_other;
  // Where names are not folded, the lookup by the other name fails, or finds a separate file that
  // the comparison tells apart.
  const bool found = platform::status_in(folder, made.c_str(), as_made) &&
                     platform::status_in(folder, other.c_str(), as_other) &&
                     same_file(as_made, as_other);
  platform::remove_in(folder, made.c_str());
  return found;
}

// The folder's names, sorted, read once. Called with listed.lock held.
void list_once(platform::FolderHandle folder, ListedNames& listed) {
  if (listed.listed) return;
  // Set before the folder is opened, so a listing that fails is not tried again by each later
  // call.
  listed.listed = true;
  platform::Listing* listing = platform::open_listing_of(folder);
  if (listing == nullptr) return;
  std::string name;
  while (platform::next_name(listing, name) == platform::ListStep::kName)
    listed.names.push_back(name);
  platform::close_listing(listing);
  // The binary searches in folded_onto_another and note_name rely on this order.
  std::sort(listed.names.begin(), listed.names.end());
}

}  // namespace

bool file_system_folds_names(platform::FolderHandle folder,
                             const std::string& probe_start) {
  // U+00E9 composed, and as e with U+0301.
  return found_as(folder, probe_start + "fold-Aa",
                  case_swapped(probe_start + "fold-Aa")) ||
         found_as(folder, probe_start + "fold-\xc3\xa9",
                  probe_start + "fold-e\xcc\x81");
}

bool folded_onto_another(platform::FolderHandle folder, ListedNames& listed,
                         const std::string& name, std::string& other) {
  platform::FileStatus found;
  // Nothing answers to the name, so it is free, and the folder need not be listed.
  if (!platform::status_in(folder, name.c_str(), found)) return false;
  const std::lock_guard<std::mutex> held(listed.lock);
  list_once(folder, listed);
  // Listed exactly as asked, the name is its own file. With only "A.INC" listed, "a.INC" goes on
  // to the loop, which finds the same file under "A.INC".
  if (std::binary_search(listed.names.begin(), listed.names.end(), name))
    return false;
  for (const std::string& given : listed.names) {
    platform::FileStatus status;
    if (platform::status_in(folder, given.c_str(), status) &&
        same_file(status, found)) {
      other = given;
      return true;
    }
  }
  // Not listed when the folder was read, nor named since: given by another
  // program meanwhile. Whatever it is, it is not this source's output.
  other = "another name";
  return true;
}

void note_name(ListedNames& listed, const std::string& name) {
  const std::lock_guard<std::mutex> held(listed.lock);
  // No list exists yet to keep up to date; the first listing reads the folder itself.
  if (!listed.listed) return;
  const auto at =
      std::lower_bound(listed.names.begin(), listed.names.end(), name);
  // Inserting at the lower bound keeps the order, and a name already there is not added twice.
  if (at == listed.names.end() || *at != name) listed.names.insert(at, name);
}

std::string folded_onto(const std::string& folder_path, const std::string& name,
                        const std::string& other) {
  return "Unable to write " + program::shown(folder_path + "/" + name) +
         ": the file system of TARGET takes it for " +
         program::shown(folder_path + "/" + other) +
         ", the output of another source (it folds case or normalises "
         "names)";
}
