/*
 * Runs the transfers on pipes and files: pieces joined into one field, an input that ends early,
 * handles opened for the other direction, and transfers of no bytes. A pipe fed by a second thread
 * supplies the pieces.
 */
#include "platform/transfer.h"

#include <string>
#include <thread>

#include "tests/support/files.h"

namespace {

using platform::ReadOutcome;

// A pipe whose writer hands over `bytes` a few at a time, then closes it.
struct TricklingPipe {
  explicit TricklingPipe(std::string bytes) {
    int fds[2];
    make_pipe(fds);
    read_end = fds[0];
    // The thread holds its own copies of fds and bytes, as both end with the constructor.
    writer = std::thread([fds, bytes] {
      for (std::size_t at = 0; at < bytes.size(); at += 3) {
        const std::string piece = bytes.substr(at, 3);
        EXPECT_EQ(platform::write_file(fds[1], piece.data(),
                                       static_cast<unsigned>(piece.size())),
                  static_cast<long>(piece.size()));
        // The pause lets the reader drain the pipe between pieces, so that its reads tend to come
        // back short.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      // The reader sees the end of input only once this end is closed; until then a read of the
      // drained pipe waits.
      platform::close_file(fds[1]);
    });
  }
  ~TricklingPipe() {
    // Joined first, because closing the read end earlier would fail the remaining writes, and
    // destroying a joinable thread terminates the program.
    writer.join();
    platform::close_file(read_end);
  }
  int read_end;
  std::thread writer;
};

TEST(ReadExactly, GathersPiecesUntilTheWholeCountHasCome) {
  TricklingPipe pipe("0123456789abcdefghij");
  char field[16];
  ASSERT_EQ(platform::read_exactly(pipe.read_end, field, sizeof field),
            ReadOutcome::kComplete);
  EXPECT_EQ(std::string(field, sizeof field), "0123456789abcdef");
  char rest[4];
  ASSERT_EQ(platform::read_exactly(pipe.read_end, rest, sizeof rest),
            ReadOutcome::kComplete);
  EXPECT_EQ(std::string(rest, sizeof rest), "ghij");
  // The 16 and 4 bytes read above use up all 20.
  EXPECT_EQ(platform::safe_read(pipe.read_end, rest, sizeof rest), 0);
}

TEST(ReadExactly, TellsAnInputThatEndsFirst) {
  TricklingPipe pipe("01234");
  char field[8];
  // Five of the eight bytes come, then a count of 0.
  EXPECT_EQ(platform::read_exactly(pipe.read_end, field, sizeof field),
            ReadOutcome::kEndOfInput);
}

TEST(Transfers, FailOnAHandleThatRefusesThem) {
  TempDir dir;
  write_bytes(dir / "file", "contents");
  const int read_only = open_for_reading(dir / "file");
  const int write_only = open_for_writing(dir / "other");
  char bytes[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(platform::read_exactly(write_only, bytes, sizeof bytes),
            ReadOutcome::kFailed);
  EXPECT_EQ(platform::safe_read(write_only, bytes, sizeof bytes),
            platform::kRequestFailed);
  EXPECT_FALSE(platform::write_all(read_only, bytes, sizeof bytes));
  platform::close_file(read_only);
  platform::close_file(write_only);
  EXPECT_EQ(read_bytes(dir / "file"), "contents");
}

// A request on no file at all would fail, so success shows that none was
// made.
TEST(Transfers, OfNoBytesMakeNoRequest) {
  char byte = 0;
  EXPECT_EQ(platform::read_exactly(platform::kNoFile, &byte, 0),
            ReadOutcome::kComplete);
  EXPECT_TRUE(platform::write_all(platform::kNoFile, &byte, 0));
  // One byte does make a request, and its failure is what the checks above rest on.
  EXPECT_EQ(platform::read_exactly(platform::kNoFile, &byte, 1),
            ReadOutcome::kFailed);
  EXPECT_FALSE(platform::write_all(platform::kNoFile, &byte, 1));
}

}  // namespace
