// What a user sees of INCMIGRATE, as its tests expect it: the tree it
// writes, its manifest, its output and exit status.
#ifndef TOVARK_TESTS_SUPPORT_INCMIGRATE_H_
#define TOVARK_TESTS_SUPPORT_INCMIGRATE_H_

#include <map>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/run.h"
#include "tools/mixed_archive.h"

// Runs INCMIGRATE, or the program options name when they name another than
// TOVARK, such as a test build.
inline RunResult run_incmigrate(const std::vector<std::string>& arguments,
                                RunOptions options = {}) {
  if (options.executable == TOVARK_EXECUTABLE) {
    options.executable = INCMIGRATE_EXECUTABLE;
  }
  return run_tovark(arguments, options);
}

// Every regular file below folder by its path below it (UTF-8, '/'
// between folders), with its bytes; the state folder of INCMIGRATE is left
// out unless asked for.
using Tree = std::map<std::string, std::string>;
Tree read_tree(const fs::path& folder, bool with_state = false);

// The names of everything below folder that is not a folder, such as
// temporary files left behind.
std::vector<std::string> files_below(const fs::path& folder);

// Writes the first `count` files of the mixed archive below folder and
// returns the tree a migration of them must give.
Tree write_mixed_archive(const fs::path& folder, std::size_t count,
                         std::size_t mean_size);

// The manifest's lines by the exact path each names.
std::map<std::string, std::string> manifest_by_path(const std::string& jsonl);

// A test of a migration from the folder source_ into target_, both in a
// fresh folder and named as users' folders are, with a blank and a dot.
class MigrationTest : public testing::Test {
 protected:
  TempDir dir_;
  const std::string source_ = dir_ / "old archive";
  const std::string target_ = dir_ / "new.archive";
};

// Every file under a final name below target is whole: exactly what the
// migration must give for it. Temporaries, which a later run removes, are
// left out.
void expect_only_whole_outputs(const fs::path& target, const Tree& expected,
                               const std::string& context);

// Runs the fault seam's INCMIGRATE (faulty) on the archive or image
// source, killed with SIGKILL in place of each rename in turn, of every
// output and at last of the source's record, with one job or several.
// Each killed run leaves under final names only whole outputs and no
// manifest; the same command run again gives the tree and sums of a run
// never interrupted, and a record that keeps the next run from reading the
// source: its bytes zeroed, size and time kept, all stays as it was. Works
// in folder (reference, out, fired).
void expect_killed_runs_resume(const std::string& faulty,
                               const std::string& source,
                               const fs::path& folder);

// The SHA-256 of bytes, in hexadecimal.
std::string sha256_of(const std::string& bytes);

// Whether any name below folder ends in ".tmp".
bool holds_temporaries(const fs::path& folder);

#endif  // TOVARK_TESTS_SUPPORT_INCMIGRATE_H_
