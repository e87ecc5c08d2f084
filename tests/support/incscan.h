// What a user sees of INCSCAN, as its tests expect it.
#ifndef TOVARK_TESTS_SUPPORT_INCSCAN_H_
#define TOVARK_TESTS_SUPPORT_INCSCAN_H_

#include <string>
#include <vector>

#include "model/inc_model.h"
#include "tests/support/files.h"
#include "tests/support/run.h"

inline RunResult run_incscan(const std::vector<std::string>& arguments,
                             RunOptions options = {}) {
  options.executable = INCSCAN_EXECUTABLE;
  return run_tovark(arguments, options);
}

// Each text as a line, ended as the platform ends lines.
inline std::string lines(const std::vector<std::string>& texts) {
  std::string all;
  for (const std::string& text : texts)
    all += text + TOVARK_EOL;
  return all;
}

constexpr const char* kIncscanUsage =
    "Usage: INCSCAN [--verbose | --json] FILE..." TOVARK_EOL;

#endif  // TOVARK_TESTS_SUPPORT_INCSCAN_H_
