// What a user sees of a run, as the tests of the executable expect it.
#ifndef TOVARK_TESTS_SUPPORT_EXPECT_H_
#define TOVARK_TESTS_SUPPORT_EXPECT_H_

#include <string>
#include <vector>

#include "model/inc_model.h"
#include "tests/support/files.h"
#include "tests/support/run.h"

constexpr const char* kUsage =
    "Usage:  TOVARK old.INC new.INC [1 | 2]" TOVARK_EOL TOVARK_EOL;

// One line of standard error, ended as the platform ends lines.
inline std::string message(const std::string& text) {
  return text + TOVARK_EOL;
}

inline std::string unable_to(const char* what, const std::string& path) {
  return message(std::string("TOVARK: Unable to ") + what + " " + path);
}

// Two records that cut into different fields under each version, so that
// the output shows which version a run used.
inline std::string two_version_fixture() {
  return model::old_record(2, model::patterned_record(1, "version")) +
         model::old_record(2,
                           model::patterned_record(60, std::string(40, 'x')));
}

inline void expect_refused(const RunResult& result,
                           const std::string& error_text) {
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, kBanner);
  EXPECT_EQ(result.err, error_text);
}

inline void expect_converted(const RunResult& result) {
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, kBanner);
  EXPECT_EQ(result.err, "");
}

// Writes the two-version fixture as old.INC in dir and returns its path
// followed by other names of the same file that every platform has: through
// ./ and sub/.., and a hard link.
inline std::vector<std::string> old_file_and_its_spellings(const TempDir& dir) {
  fs::create_directory(dir / "sub");
  const std::string old_path = dir / "old.INC";
  write_bytes(old_path, two_version_fixture());
  fs::create_hard_link(old_path, dir / "hard.INC");
  return {old_path, dir / "sub/../old.INC", dir / "./old.INC",
          dir / "hard.INC"};
}

// However the new path names the old file, the run is refused before
// anything is written, and the old file stays as it was.
inline void expect_refused_as_new_file(
    const std::string& old_path, const std::vector<std::string>& new_paths,
    const RunOptions& options = {}) {
  for (const std::string& new_path : new_paths) {
    const Stamp before = stamp_of(old_path);
    const RunResult result = run_tovark({old_path, new_path, "2"}, options);
    expect_refused(result, unable_to("open", new_path));
    expect_unchanged(old_path, before);
  }
}

#endif  // TOVARK_TESTS_SUPPORT_EXPECT_H_
