/*
 * Gives the tests temporary folders, whole-file reads and writes, descriptors and file times, with
 * one interface over Windows and POSIX. Most file helpers throw std::runtime_error on failure,
 * while the open functions return the descriptor or -1 and the checks report through GoogleTest.
 * To prove that a file was left alone, a test takes stamp_of before the action and passes it to
 * expect_unchanged afterwards, which takes a second stamp and compares them.
 */
#include "tests/support/files.h"

#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#endif

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

// Only picks a name and creates nothing, so the caller still has to handle the path being taken in
// the meantime.
fs::path unused_temp_path(const std::string& prefix) {
  static std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate =
        fs::temp_directory_path() / (prefix + std::to_string(random()));
    std::error_code error;
    // A lookup that fails counts as a name in use, and the next number is tried.
    if (!fs::exists(candidate, error) && !error) return candidate;
  }
  throw std::runtime_error("no unused name in the temporary directory");
}

TempDir::TempDir() : path_(unused_temp_path("tovark-test-")) {
  // create_directory returns false for a folder that already exists. Throwing then means the
  // destructor never runs, so it removes only a folder this object made.
  if (!fs::create_directory(path_)) {
    throw std::runtime_error("cannot create " + path_.string());
  }
}

TempDir::~TempDir() {
  // The overload with an error code does not throw for file system errors, which would end the
  // program if they escaped a destructor.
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
  // The last, short block makes read fail but still leaves its bytes counted in gcount. A file of
  // 70000 bytes gives 65536, then 4464, then 0, which ends the loop.
  while (in.read(block, sizeof block) || in.gcount() > 0) {
    bytes.append(block, static_cast<std::size_t>(in.gcount()));
  }
  // Reaching the end also sets the fail bit, so only bad() tells a real read error from a normal
  // finish.
  if (in.bad()) throw std::runtime_error("cannot read " + path.string());
  return bytes;
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushing brings out errors that the stream's destructor would swallow. A file that could not
  // be opened is caught here too, as the stream is already in a failed state.
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

testing::AssertionResult same_bytes(const std::string& actual,
                                    const std::string& expected) {
  if (actual == expected) return testing::AssertionSuccess();
  std::size_t at = 0;
  // Where one string is the start of the other, at stops at the shorter length: "ab" against "abc"
  // reports offset 2, without byte values.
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
  // Without O_TRUNC an existing file keeps its content when opened. The mode 0600 applies only to
  // a file created here.
  return open(path.c_str(), O_WRONLY | O_CREAT | O_BINARY, 0600);
}

// ASSERT_EQ needs a function returning void, and on failure it leaves only this one: the caller
// runs on with fds unset unless it checks for the failure.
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
  // The status change time moves on every write and cannot be set through utimensat, so it reveals
  // a file rewritten with the same bytes and given its old modification time back.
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

#ifdef _WIN32
namespace {

// FILETIME counts 100 ns from 1601, 11644473600 s before 1970.
constexpr long long kTicks = 10000000, kBefore1970 = 11644473600LL;

// FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder as well as a file. The caller
// must close the handle.
HANDLE open_for_times(const fs::path& path) {
  const HANDLE handle = CreateFileW(
      path.wstring().c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    throw std::runtime_error("cannot open " + path.string());
  }
  return handle;
}

}  // namespace

ModifiedTime modified_time(const fs::path& path) {
  const HANDLE handle = open_for_times(path);
  FILETIME written{};
  const BOOL got = GetFileTime(handle, nullptr, nullptr, &written);
  // Closed before the result is checked, so that the throw leaves no handle open.
  CloseHandle(handle);
  if (!got)
    throw std::runtime_error("cannot read the time of " + path.string());
  const long long ticks = static_cast<long long>(
      (static_cast<unsigned long long>(written.dwHighDateTime) << 32) |
      written.dwLowDateTime);
  // 116444736000000000 ticks are 11644473600 s, which gives second 0 of 1970. A remainder of 5
  // ticks becomes 500 ns.
  return {ticks / kTicks - kBefore1970,
          static_cast<long>(ticks % kTicks * 100)};
}

void set_modified_time(const fs::path& path, const ModifiedTime& time) {
  // Windows keeps steps of 100 ns, so finer parts are cut off: 150 ns is stored as one tick and
  // reads back as 100.
  const unsigned long long ticks = static_cast<unsigned long long>(
      (time.seconds + kBefore1970) * kTicks + time.nanoseconds / 100);
  FILETIME written{static_cast<DWORD>(ticks & 0xffffffffu),
                   static_cast<DWORD>(ticks >> 32)};
  const HANDLE handle = open_for_times(path);
  const BOOL set = SetFileTime(handle, nullptr, nullptr, &written);
  CloseHandle(handle);
  if (!set) throw std::runtime_error("cannot set the time of " + path.string());
}
#else
ModifiedTime modified_time(const fs::path& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) {
    throw std::runtime_error("cannot read the time of " + path.string());
  }
  return {static_cast<long long>(status.st_mtim.tv_sec),
          static_cast<long>(status.st_mtim.tv_nsec)};
}

void set_modified_time(const fs::path& path, const ModifiedTime& time) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  // Leaves the access time as it is; tv_sec is ignored beside UTIME_OMIT.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(time.seconds);
  times[1].tv_nsec = time.nanoseconds;
  // With flags 0 a symbolic link is followed, as stat does in modified_time, so both work on the
  // same file.
  if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
    throw std::runtime_error("cannot set the time of " + path.string());
  }
}
#endif
