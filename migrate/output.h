// The output of an entry below TARGET: made without a name where the
// system allows, else under a temporary name beside it; written, by
// conversion or copy, with its digest and its source's time; given its
// name in its folder's turn; and an output an earlier run made read back.
#ifndef TOVARK_MIGRATE_OUTPUT_H_
#define TOVARK_MIGRATE_OUTPUT_H_

#include <cstdint>
#include <string>

#include "migrate/entry.h"
#include "migrate/folders.h"
#include "migrate/worker.h"
#include "platform/tree.h"

// Large blocks spread each request's cost over many records: an entry of
// at most a block is read once and held whole.
constexpr unsigned kBlockSize = 1 << 20;

// A file opened here and closed on every way out.
struct OpenFile {
  platform::FileHandle handle = platform::kNoFile;
  OpenFile() = default;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (handle != platform::kNoFile) platform::close_file(handle);
  }
  // The close of a written file can be where a lost write first shows.
  bool close() {
    const bool closed = platform::close_file(handle);
    handle = platform::kNoFile;
    return closed;
  }
};

// A temporary output in its output's folder, removed unless it was renamed
// into place; or a file made without a name (name empty), which vanishes
// as it is closed unless it was named.
struct Temporary {
  OpenFile file;
  const HeldFolder* folder = nullptr;
  std::string name;
  std::string path;  // as messages name it
  bool placed = false;
  ~Temporary() {
    if (file.handle != platform::kNoFile) file.close();
    if (!name.empty() && !placed)
      platform::remove_in(folder->handle, name.c_str());
  }
};

// Room in the worker's input buffer for reading an entry of size bytes:
// the buffers grow to what the entries a worker meets need, up to a block.
unsigned reading_room(Worker& worker, std::uint64_t size);

// The worker's next temporary name, which the sweep of a later run of its
// shard knows.
std::string next_temporary_name(Worker& worker);

// On a TARGET that folds names (migrate/folded_names.h), whether the
// output's name reaches another source's output; then outcome has failed.
bool refused_as_folded(bool names_fold, const HeldFolder* folder,
                       const std::string& name, bool output_exists,
                       FileOutcome& outcome);

// Makes the output's file in its folder: one without a name where the
// system makes such files and no file has the output's name, to be named
// once whole; else a temporary beside it. False, with outcome set, when
// that failed.
bool make_output(Worker& worker, const HeldFolder& folder, bool output_exists,
                 const std::string& target_path, Temporary& temporary,
                 FileOutcome& outcome);

// Converts or copies the entry's bytes into the output made, as
// outcome's action says, with their digest into outcome, and gives it the
// permissions and time of times. False with outcome set when something
// failed, a stop was asked for, or the entry changed meanwhile.
bool write_output(Worker& worker, const EntryBytes& bytes,
                  const platform::FileStatus& times,
                  const std::string& source_path,
                  const std::string& target_path, Temporary& temporary,
                  FileOutcome& outcome);

// Gives a whole output its name. One made without a name is named in one
// step; as naming replaces nothing, where a file has the name it is named
// under a temporary name first. A temporary is closed and renamed over
// what has the name. False, with outcome set, when that failed.
bool place_output(Worker& worker, Temporary& temporary, const std::string& name,
                  const std::string& target_path, FileOutcome& outcome);

// Reads the output of the name in folder back: its size, records and
// digest into outcome, as for one up to date; a failure to read it as for
// a file that failed. With sync set it is flushed too, as the earlier run
// that made it may not have.
void read_back(Worker& worker, const HeldFolder& folder,
               const std::string& name, bool sync, FileOutcome& outcome);
// The same without the flush.
void read_back_output(Worker& worker, const HeldFolder& folder,
                      const std::string& name, FileOutcome& outcome);

#endif  // TOVARK_MIGRATE_OUTPUT_H_
