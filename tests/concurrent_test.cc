// While one run is converting into a new file, other runs cannot open that
// file, as new file or as old, and the first run's output stays exact.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "model/inc_model.h"
#include "tests/support/files.h"
#include "tests/support/run.h"

namespace {

void write_all(int fd, const std::string& bytes) {
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()),
            static_cast<ssize_t>(bytes.size()));
}

// Waits until the file has grown to `size` bytes; false when the run ended
// first.
bool grows_to(const Running& running, const std::string& path,
              std::uintmax_t size) {
  for (;;) {
    std::error_code error;
    if (fs::file_size(path, error) == size && !error) return true;
    if (has_ended(running)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST(Concurrent, FileBeingWrittenCannotBeOpenedByAnotherRun) {
  signal(SIGPIPE, SIG_IGN);
  TempDir dir;
  const std::string fifo = dir / "old.fifo";
  const std::string new_path = dir / "new.INC";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string first =
      model::old_record(2, model::patterned_record(1, "first")) +
      model::old_record(2, model::patterned_record(30, ""));
  const std::string rest =
      model::old_record(2, model::patterned_record(60, std::string(700, 'r')));

  // The first run converts from the pipe and waits there for more input.
  const Running converting = start_tovark({fifo, new_path, "2"});
  const int feed = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(feed, 0);
  write_all(feed, first);
  const std::string converted_so_far = model::expected_conversion(first, 2);
  ASSERT_TRUE(grows_to(converting, new_path, converted_so_far.size()));

  write_bytes(dir / "other.INC", rest);
  const Stamp before = stamp_of(new_path);
  const RunResult as_new = run_tovark({dir / "other.INC", new_path});
  EXPECT_EQ(as_new.exit_status, 1);
  EXPECT_EQ(as_new.err, "TOVARK: Unable to open " + new_path + "\n");
  const RunResult as_old = run_tovark({new_path, dir / "third.INC"});
  EXPECT_EQ(as_old.exit_status, 1);
  EXPECT_EQ(as_old.err, "TOVARK: Unable to open " + new_path + "\n");
  EXPECT_FALSE(fs::exists(dir / "third.INC"));
  expect_unchanged(new_path, before);

  write_all(feed, rest);
  close(feed);
  const RunResult done = wait_for(converting);
  EXPECT_EQ(done.exit_status, 0);
  EXPECT_EQ(done.out, kBanner);
  EXPECT_EQ(done.err, "");
  EXPECT_TRUE(same_bytes(read_bytes(new_path),
                         model::expected_conversion(first + rest, 2)));
}

}  // namespace
