// What a run that read an archive whole keeps of it in the state folder:
// the archive's size and time and each member's line, so that the next
// run of an unchanged archive, whose outputs all keep their members' times,
// need not read it again. Written under a temporary name and renamed once
// every output is in place; it holds only while the archive keeps its size
// and time.
#ifndef TOVARK_MIGRATE_ARCHIVE_MEMO_H_
#define TOVARK_MIGRATE_ARCHIVE_MEMO_H_

#include <deque>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "migrate/migrate_entry.h"
#include "migrate/run.h"

// A member's line as the run records it: the memo keeps these.
struct MemberLine {
  FileJob job;
  FileOutcome outcome;
  nlohmann::ordered_json extra;
};

// The name in the state folder of the memo of the archive at relative
// below SOURCE ("" for SOURCE itself); empty when it cannot be made.
std::string memo_name(platform::Sha256& digest, const std::string& relative);

// Whether a memo of the state folder, as the run began, may be of a file
// of this status: only then is its path's memo_name worth making. The
// memos' sizes and times are read once, from their first bytes.
bool may_have_memo(Run& run, const platform::FileStatus& status);

// Whether the memo of an archive given as SOURCE, in TARGET's state
// folder, holds for the archive's status as it is now.
bool memo_holds(const std::string& target, const platform::FileStatus& archive);

// Reads the archive's memo; false when there is none that holds for the
// archive as it is now, with every output it names there with its
// member's time. Else each member's line is in lines, its output read back
// and, with flushes, flushed with its folder as if written now.
bool read_memo(Run& run, Worker& worker, const FileJob& job,
               const std::string& name, std::deque<MemberLine>& lines);

// The member's line in the archive's memo, made as its outcome is settled;
// empty for a member that keeps the archive from a memo: only an output or
// a skipped member has one.
std::string memo_line(const MemberLine& line);

// Writes the archive's memo of its members' lines (memo_line), once every
// output is in place; an archive that failed in any way, or whose reading
// ended early, gets none. An archive that fits a layout, opened by the
// rule archive_rule of --open-as-archive, has its memo hold only for a run
// that a rule opens it in.
void write_memo(Run& run, Worker& worker, const FileJob& job,
                const std::string& name, bool ended,
                const std::vector<const std::string*>& lines,
                const LayoutRule* archive_rule);

// Whether TARGET's state folder holds the record of the archive SOURCE at
// its size and time, which a run read whole: it needs no reading to be
// known for an archive.
bool archive_source_recorded(const std::string& source,
                             const std::string& target);

#endif  // TOVARK_MIGRATE_ARCHIVE_MEMO_H_
