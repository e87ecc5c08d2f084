#include "tests/support/files.h"

#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#endif

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

fs::path unused_temp_path(const std::string& prefix) {
  static std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate =
        fs::temp_directory_path() / (prefix + std::to_string(random()));
    std::error_code error;
    if (!fs::exists(candidate, error) && !error) return candidate;
  }
  throw std::runtime_error("no unused name in the temporary directory");
}

TempDir::TempDir() : path_(unused_temp_path("tovark-test-")) {
  if (!fs::create_directory(path_)) {
    throw std::runtime_error("cannot create " + path_.string());
  }
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  // In large blocks: a character at a time costs minutes on the tests'
  // large trees in a build without the optimiser.
  std::string bytes;
  char block[1 << 16];
  while (in.read(block, sizeof block) || in.gcount() > 0) {
    bytes.append(block, static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) throw std::runtime_error("cannot read " + path.string());
  return bytes;
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

testing::AssertionResult same_bytes(const std::string& actual,
                                    const std::string& expected) {
  if (actual == expected) return testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() &&
         actual[at] == expected[at]) {
    ++at;
  }
  std::ostringstream why;
  why << "got " << actual.size() << " bytes, expected " << expected.size()
      << "; first difference at offset " << at;
  if (at < actual.size() && at < expected.size()) {
    why << " (got " << int(static_cast<unsigned char>(actual[at]))
        << ", expected " << int(static_cast<unsigned char>(expected[at]))
        << ")";
  }
  return testing::AssertionFailure() << why.str();
}

int open_for_reading(const std::string& path) {
  return open(path.c_str(), O_RDONLY | O_BINARY);
}

int open_for_writing(const std::string& path) {
  return open(path.c_str(), O_WRONLY | O_CREAT | O_BINARY, 0600);
}

void make_pipe(int fds[2]) {
#ifdef _WIN32
  ASSERT_EQ(_pipe(fds, 4096, O_BINARY), 0);
#else
  ASSERT_EQ(pipe(fds), 0);
#endif
}

Stamp stamp_of(const std::string& path) {
  Stamp stamp;
  stamp.bytes = read_bytes(path);
  stamp.modified = fs::last_write_time(path);
#ifndef _WIN32
  struct stat status;
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  stamp.changed_seconds = status.st_ctim.tv_sec;
  stamp.changed_nanoseconds = status.st_ctim.tv_nsec;
#endif
  return stamp;
}

void expect_unchanged(const std::string& path, const Stamp& before) {
  const Stamp after = stamp_of(path);
  EXPECT_TRUE(same_bytes(after.bytes, before.bytes)) << path;
  EXPECT_TRUE(after.modified == before.modified) << path;
  EXPECT_EQ(after.changed_seconds, before.changed_seconds) << path;
  EXPECT_EQ(after.changed_nanoseconds, before.changed_nanoseconds) << path;
}
