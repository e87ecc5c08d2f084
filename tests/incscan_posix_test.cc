// INCSCAN on POSIX systems: slow pipes, devices that fail reads or writes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "tests/support/incscan.h"

namespace {

// A pipe hands over what has been written so far, so a header may arrive in
// pieces and a block be short; none of that may change the answer.
TEST(Scan, StandardInputAsAPipeThatDeliversAFewBytesAtATime) {
  TempDir dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string bytes = model::old_file_of(2, {5, 0, 30, 600, 2});
  RunOptions from_fifo;
  from_fifo.standard_input = fifo;
  from_fifo.executable = INCSCAN_EXECUTABLE;
  const Running running = start_tovark({"-"}, from_fifo);
  const int writer = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    const std::size_t size = std::min<std::size_t>(3, bytes.size() - at);
    ASSERT_EQ(write(writer, bytes.data() + at, size),
              static_cast<ssize_t>(size));
    if (at < 300) std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  close(writer);
  const RunResult result = wait_for(running);
  EXPECT_EQ(result.out, lines({"-: version 2, 5 records; convert with: TOVARK "
                               "OLD.INC NEW.INC 2"}));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_status, 0);
}

// Reading /proc/self/mem from its start fails, since nothing is mapped there.
TEST(Scan, AFileThatFailsAReadIsReportedAndTheNextIsScanned) {
  TempDir dir;
  write_bytes(dir / "v1.INC", model::old_file_of(1, {4}));
  const RunResult result = run_incscan({"/proc/self/mem", dir / "v1.INC"});
  EXPECT_EQ(result.out, lines({dir / "v1.INC" +
                               ": version 1, 1 record; convert with: TOVARK " +
                               dir / "v1.INC" + " NEW.INC 1"}));
  EXPECT_EQ(result.err, lines({"INCSCAN: Unable to read /proc/self/mem"}));
  EXPECT_EQ(result.exit_status, 2);
}

// An answer that could not be written is no answer.
TEST(Scan, StandardOutputThatCannotBeWrittenIsReported) {
  TempDir dir;
  write_bytes(dir / "v1.INC", model::old_file_of(1, {4}));
  RunOptions full;
  full.output = Output::kFullDevice;
  const RunResult result = run_incscan({dir / "v1.INC"}, full);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "INCSCAN: Unable to write the standard output\n");
  EXPECT_EQ(result.exit_status, 2);
}

// It only reads: the file keeps its bytes and times, and nothing is created.
TEST(Scan, LeavesTheFilesItReadsAsTheyWere) {
  TempDir dir;
  write_bytes(dir / "v2.INC", model::old_file_of(2, {4, 700}));
  chmod((dir / "v2.INC").c_str(), 0400);
  const Stamp before = stamp_of(dir / "v2.INC");
  const RunResult result = run_incscan({dir / "v2.INC"});
  EXPECT_EQ(result.exit_status, 0);
  expect_unchanged(dir / "v2.INC", before);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()),
                          fs::directory_iterator()),
            1);
}

// File names on POSIX are bytes; JSON text is UTF-8, so bytes that are not
// UTF-8 are replaced there, and only there.
TEST(Json, PathThatIsNotUtf8IsWrittenWithReplacementCharacters) {
  TempDir dir;
  const std::string path = dir / "old\xff\xfe.INC";
  write_bytes(path, "");
  const RunResult json = run_incscan({"--json", path});
  EXPECT_EQ(json.exit_status, 0);
  EXPECT_EQ(json.err, "");
  EXPECT_EQ(nlohmann::json::parse(json.out).at("path"),
            dir / "old\ufffd\ufffd.INC");
  const RunResult text = run_incscan({path});
  EXPECT_EQ(text.out, path + ": empty\n");
}

}  // namespace
