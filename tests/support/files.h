#ifndef TOVARK_TESTS_SUPPORT_FILES_H_
#define TOVARK_TESTS_SUPPORT_FILES_H_

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

// A fresh directory for one test, removed with everything in it afterwards.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const {
    return path_;
  }
  std::string operator/(const std::string& name) const {
    return (path_ / name).string();
  }

 private:
  fs::path path_;
};

std::string read_bytes(const fs::path& path);
void write_bytes(const fs::path& path, const std::string& bytes);

// Compares two byte strings and, when they differ, says where, rather than
// printing both whole.
testing::AssertionResult same_bytes(const std::string& actual,
                                    const std::string& expected);

// A file's bytes and status, to show later that nothing changed it.
struct Stamp {
  std::string bytes;
  struct stat status;
};

Stamp stamp_of(const std::string& path);

// Checks that the file still has the bytes, size, modification and change
// times that the stamp recorded.
void expect_unchanged(const std::string& path, const Stamp& before);

#endif  // TOVARK_TESTS_SUPPORT_FILES_H_
