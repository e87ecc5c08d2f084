// The executable run as a careless or hostile caller runs it on POSIX
// systems: standard descriptors closed, readers that go away, resource
// limits, and a file system without locks.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/closed_descriptors.h"
#include "tests/support/expect.h"

namespace {

// What the caller sees of a run started without `closed`: nothing of a
// stream that was closed, all of one that was open.
void expect_seen(const RunResult& result, const std::vector<int>& closed,
                 int status, const std::string& error_text) {
  EXPECT_EQ(result.exit_status, status);
  EXPECT_EQ(result.out, contains(closed, 1) ? "" : kBanner);
  EXPECT_EQ(result.err, contains(closed, 2) ? "" : error_text);
}

TEST(ClosedDescriptors, NoMessageGoesIntoTheNewFile) {
  // Writes: 40, 5, 40, 40, 7; the fourth fails after two whole records.
  const std::vector<std::size_t> lengths = {5, 0, 7};
  const std::string old_bytes = model::old_file_of(2, lengths);
  const std::string clean = model::expected_conversion(old_bytes, 2);
  for (const std::vector<int>& closed : kClosedSets) {
    SCOPED_TRACE(described(closed));
    TempDir dir;
    write_bytes(dir / "old.INC", old_bytes);
    RunOptions options;
    options.closed_descriptors = closed;

    expect_seen(run_tovark({"/proc/self/mem", dir / "read.INC"}, options),
                closed, 1, unable_to("read", "/proc/self/mem"));
    EXPECT_EQ(read_bytes(dir / "read.INC"), "");

    expect_seen(run_tovark({dir / "old.INC", dir / "clean.INC"}, options),
                closed, 0, "");
    EXPECT_TRUE(same_bytes(read_bytes(dir / "clean.INC"), clean));

    options.executable = TOVARK_FAULTY_EXECUTABLE;
    options.environment = {"TOVARK_FAULT=error:write:4"};
    expect_seen(run_tovark({dir / "old.INC", dir / "write.INC"}, options),
                closed, 1, unable_to("write", dir / "write.INC"));
    EXPECT_TRUE(same_bytes(read_bytes(dir / "write.INC"),
                           clean.substr(0, 40 + 5 + 40)));
  }
}

// Reads up to `size` bytes from a descriptor opened without blocking,
// waiting at most ten seconds for each piece.
std::string read_some(int fd, std::size_t size) {
  std::string bytes;
  char buffer[256];
  pollfd waiting{fd, POLLIN, 0};
  while (bytes.size() < size && poll(&waiting, 1, 10000) == 1) {
    const ssize_t count =
        read(fd, buffer, std::min(sizeof buffer, size - bytes.size()));
    if (count <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  return bytes;
}

// More than a pipe holds, so the run is still writing when its reader goes.
std::string large_old_file() {
  return model::old_file_of(2, std::vector<std::size_t>(20, 65535));
}

TEST(NewFile, PipeWhoseReaderQuitsIsAFailedWrite) {
  TempDir dir;
  const std::string fifo = dir / "new.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  write_bytes(dir / "old.INC", large_old_file());
  // Opened first, so that the run's own open does not wait for a reader;
  // not inherited, so that closing it leaves the pipe without one.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const Running running = start_tovark({dir / "old.INC", fifo});
  const std::string first = read_some(reader, 100);
  close(reader);
  const RunResult result = wait_for(running);
  expect_refused(result, unable_to("write", fifo));
  EXPECT_TRUE(same_bytes(
      first, model::expected_conversion(large_old_file(), 2).substr(0, 100)));
}

// A limit inside the third record: the run writes up to it, then fails.
// The limit leaves room for the files a coverage build writes at exit.
TEST(NewFile, FileSizeLimitIsAFailedWrite) {
  TempDir dir;
  const std::string old_bytes = model::old_file_of(2, {40000, 40000, 40000});
  write_bytes(dir / "old.INC", old_bytes);
  RunOptions limited;
  limited.file_size_limit = 100000;
  expect_refused(run_tovark({dir / "old.INC", dir / "new.INC"}, limited),
                 unable_to("write", dir / "new.INC"));
  EXPECT_TRUE(
      same_bytes(read_bytes(dir / "new.INC"),
                 model::expected_conversion(old_bytes, 2).substr(0, 100000)));
}

// The banner is not the job: a standard output that takes nothing changes
// neither the conversion nor its outcome.
TEST(Banner, OutputWhoseReaderIsGoneDoesNotStopTheRun) {
  TempDir dir;
  write_bytes(dir / "old.INC", two_version_fixture());
  RunOptions gone;
  gone.output = Output::kGoneReader;
  const RunResult converted =
      run_tovark({dir / "old.INC", dir / "new.INC"}, gone);
  EXPECT_EQ(converted.exit_status, 0);
  EXPECT_EQ(converted.err, "");
  EXPECT_TRUE(same_bytes(read_bytes(dir / "new.INC"),
                         model::expected_conversion(two_version_fixture(), 2)));

  const RunResult refused =
      run_tovark({dir / "absent.INC", dir / "other.INC"}, gone);
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(refused.err, unable_to("open", dir / "absent.INC"));
}

TEST(Conversion, LongestRecordsConvertUnderA64KiBStack) {
  for (int version : {1, 2}) {
    TempDir dir;
    const std::string old_bytes =
        model::old_file_of(version, {65535, 0, 65535});
    write_bytes(dir / "old.INC", old_bytes);
    RunOptions small_stack;
    small_stack.stack_limit = 64 * 1024;
    expect_converted(
        run_tovark({dir / "old.INC", dir / "new.INC", std::to_string(version)},
                   small_stack));
    EXPECT_TRUE(same_bytes(read_bytes(dir / "new.INC"),
                           model::expected_conversion(old_bytes, version)))
        << "version " << version;
  }
}

// As on NFS without a lock manager: every lock fails with ENOLCK. That is
// no reason to refuse a run, and the same-file check alone keeps the old
// file from being emptied.
RunOptions without_locks() {
  RunOptions options;
  options.executable = TOVARK_FAULTY_EXECUTABLE;
  options.environment = {"TOVARK_LOCKS=unsupported"};
  return options;
}

TEST(LocksUnsupported, PlainRunConverts) {
  TempDir dir;
  write_bytes(dir / "old.INC", two_version_fixture());
  expect_converted(
      run_tovark({dir / "old.INC", dir / "new.INC"}, without_locks()));
  EXPECT_TRUE(same_bytes(read_bytes(dir / "new.INC"),
                         model::expected_conversion(two_version_fixture(), 2)));
}

TEST(LocksUnsupported, SameFileAsTheOldOneIsRefusedByAnySpelling) {
  TempDir dir;
  std::vector<std::string> spellings = old_file_and_its_spellings(dir);
  fs::create_symlink(spellings[0], dir / "link.INC");
  spellings.push_back(dir / "link.INC");
  expect_refused_as_new_file(spellings[0], spellings, without_locks());
}

}  // namespace
