#ifndef TOVARK_TESTS_SUPPORT_FILES_H_
#define TOVARK_TESTS_SUPPORT_FILES_H_

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

// How each platform ends a line on its text streams.
#ifdef _WIN32
#define TOVARK_EOL "\r\n"
#else
#define TOVARK_EOL "\n"
#ifndef O_BINARY
#define O_BINARY 0
#endif
#endif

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

// A path in the temporary directory that nothing has yet, with the prefix.
fs::path unused_temp_path(const std::string& prefix);

std::string read_bytes(const fs::path& path);
void write_bytes(const fs::path& path, const std::string& bytes);

// Compares two byte strings and, when they differ, says where, rather than
// printing both whole.
testing::AssertionResult same_bytes(const std::string& actual,
                                    const std::string& expected);

// Raw descriptors in binary mode, as the program uses them.
int open_for_reading(const std::string& path);
int open_for_writing(const std::string& path);  // created when absent
void make_pipe(int fds[2]);

// A file's modification time to the nanosecond, or to the 100 ns of
// Windows: std::filesystem of MinGW reads and sets it to the second only.
struct ModifiedTime {
  long long seconds = 0;
  long nanoseconds = 0;
};
ModifiedTime modified_time(const fs::path& path);
void set_modified_time(const fs::path& path, const ModifiedTime& time);

// A file's bytes and times, to show later that nothing changed it.
struct Stamp {
  std::string bytes;
  fs::file_time_type modified;
  long long changed_seconds = 0, changed_nanoseconds = 0;  // POSIX only
};

Stamp stamp_of(const std::string& path);

// Checks that the file still has the bytes, modification time and, where
// there is one, status change time that the stamp recorded.
void expect_unchanged(const std::string& path, const Stamp& before);

#endif  // TOVARK_TESTS_SUPPORT_FILES_H_
