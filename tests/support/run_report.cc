// The report of a failing test: what the programs it ran said on standard
// error, which its assertions seldom print, and which tells why a run did
// not give what the test expected.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <mutex>
#include <string>

#include "tests/support/run.h"

namespace {

// The last runs of a test that wrote to standard error or did not exit 0
// are shown; a test of many runs would bury the cause under the rest.
constexpr std::size_t kRunsShown = 6;
// Of each, the end of its standard error.
constexpr std::size_t kBytesShown = 4000;

struct Remembered {
  std::string command;
  int exit_status;
  std::string err_end;  // the last kBytesShown bytes
  std::size_t err_size;
};

std::mutex remembered_lock;
std::deque<Remembered> remembered;
std::size_t runs_left_out = 0;

class RunReport : public testing::EmptyTestEventListener {
 public:
  void OnTestStart(const testing::TestInfo&) override {
    const std::lock_guard<std::mutex> hold(remembered_lock);
    remembered.clear();
    runs_left_out = 0;
  }

  void OnTestEnd(const testing::TestInfo& test) override {
    const std::lock_guard<std::mutex> hold(remembered_lock);
    if (test.result() == nullptr || !test.result()->Failed()) return;
    if (remembered.empty()) return;
    std::printf("The programs this test ran said on standard error:\n");
    if (runs_left_out > 0) {
      std::printf("(%s earlier runs left out)\n",
                  std::to_string(runs_left_out).c_str());
    }
    for (const Remembered& run : remembered) {
      std::printf("$ %s\n", run.command.c_str());
      if (run.err_size > run.err_end.size()) {
        std::printf("(the first %s bytes left out)\n",
                    std::to_string(run.err_size - run.err_end.size()).c_str());
      }
      // A status line's carriage returns and a terminal's escapes, written
      // as they are, would draw over the log.
      for (const char byte : run.err_end) {
        const unsigned char c = static_cast<unsigned char>(byte);
        if (c == '\r') {
          std::printf("\\r");
        } else if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) {
          std::printf("\\x%02x", c);
        } else {
          std::putchar(c);
        }
      }
      if (!run.err_end.empty() && run.err_end.back() != '\n') {
        std::printf("\n");
      }
      if (run.exit_status == -1) {
        std::printf("(ended by a signal)\n");
      } else {
        std::printf("(exit status %d)\n", run.exit_status);
      }
    }
    std::fflush(stdout);
  }
};

// Listening from the start, before the first test, in every test program
// that runs a program.
const bool listening = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new RunReport);
  return true;
}();

bool needs_quotes(const std::string& word) {
  if (word.empty()) return true;
  for (const char c : word) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                       c == '.' || c == '/' || c == '=' || c == ',' ||
                       c == ':' || c == '+';
    if (!plain) return true;
  }
  return false;
}

}  // namespace

std::string shown_command(const std::string& executable,
                          const std::vector<std::string>& arguments) {
  std::string line = fs::path(executable).filename().string();
  for (const std::string& word : arguments) {
    line += ' ';
    if (!needs_quotes(word)) {
      line += word;
      continue;
    }
    line += '\'';
    for (const char c : word) {
      if (c == '\'') {
        line += "'\\''";
      } else {
        line += c;
      }
    }
    line += '\'';
  }
  return line;
}

void remember_run(const std::string& command, const RunResult& result) {
  (void)listening;
  if (result.err.empty() && result.exit_status == 0) return;
  const std::lock_guard<std::mutex> hold(remembered_lock);
  const std::size_t from =
      result.err.size() > kBytesShown ? result.err.size() - kBytesShown : 0;
  remembered.push_back({command, result.exit_status, result.err.substr(from),
                        result.err.size()});
  if (remembered.size() > kRunsShown) {
    remembered.pop_front();
    ++runs_left_out;
  }
}
