// What a user sees of a run, as the tests of the executable expect it.
#ifndef TOVARK_TESTS_SUPPORT_EXPECT_H_
#define TOVARK_TESTS_SUPPORT_EXPECT_H_

#include <string>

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

#endif  // TOVARK_TESTS_SUPPORT_EXPECT_H_
