/*
 * Runs convert_records on real descriptors and checks how it ended and which bytes came out. Old
 * files are mostly built by the model, which also supplies the expected output; one test uses
 * bytes laid out by hand to check the model itself. The other tests cover record lengths, cut
 * files, slow pipes, and reads and writes that fail.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "conversion/inc.h"
#include "model/inc_model.h"
#include "tests/support/files.h"

namespace {

// Both halves matter: a cut file ends with kEndOfInput just as a complete one does, and only the
// bytes show what was dropped.
struct Converted {
  ConversionEnd end;
  std::string bytes;
};

// Converts old_bytes through real files, as the program does.
Converted convert_file(const std::string& old_bytes, int version) {
  TempDir dir;
  write_bytes(dir / "old.INC", old_bytes);
  int old_fd = open_for_reading(dir / "old.INC");
  int new_fd = open_for_writing(dir / "new.INC");
  EXPECT_GE(old_fd, 0);
  EXPECT_GE(new_fd, 0);
  Converted result;
  result.end =
      convert_records(old_fd, new_fd, static_cast<std::int16_t>(version));
  close(old_fd);
  close(new_fd);
  result.bytes = read_bytes(dir / "new.INC");
  return result;
}

// Converts old_bytes into a handle that refuses every write.
ConversionEnd convert_into_read_only(const std::string& old_bytes,
                                     int version) {
  TempDir dir;
  write_bytes(dir / "old.INC", old_bytes);
  int old_fd = open_for_reading(dir / "old.INC");
  // The old file doubles as the target: a descriptor opened for reading alone fails at write,
  // while opening it succeeds.
  int read_only_fd = open_for_reading(dir / "old.INC");
  const ConversionEnd end =
      convert_records(old_fd, read_only_fd, static_cast<std::int16_t>(version));
  close(read_only_fd);
  close(old_fd);
  return end;
}

std::string every_byte_value() {
  std::string data;
  // The counter is an int because a char could not reach 256, and the loop would not end.
  for (int value = 0; value < 256; ++value)
    data += static_cast<char>(value);
  return data;
}

// Written out by hand, so that the model the other tests trust is itself
// checked against the layouts.
TEST(ConvertRecords, LaysOutRecordsWrittenByHand) {
  struct HandLaid {
    int version;
    std::string old_bytes, expected;
  };
  // A version-2 header takes 24 bytes: 4 of lead, 2 and 16 that follow it, and 2 of length. The
  // explicit sizes keep the zero bytes that would otherwise end the literals.
  std::string v2_old("\xa1\xa2\xa3\xa4\xb1\xb2", 6);
  for (int i = 0; i < 16; ++i)
    v2_old += static_cast<char>(0xc0 + i);
  v2_old += std::string("\x02\x00\xfe\xff", 4);
  // In the first case 03 00 is the length 3, low byte first, so 9 old bytes become 43. In the
  // second, 26 become 42, with the 16 zeros placed after the lead.
  const HandLaid cases[] = {
      {1, std::string("\x11\x22\x33\x44\x03\x00\x0a\x0d\x1a", 9),
       std::string("\x11\x22\x33\x44", 4) + std::string(34, '\0') +
           std::string("\x03\x00\x0a\x0d\x1a", 5)},
      {2, v2_old,
       std::string("\xa1\xa2\xa3\xa4", 4) + std::string(16, '\0') +
           v2_old.substr(4)},
  };
  for (const HandLaid& c : cases) {
    const Converted converted = convert_file(c.old_bytes, c.version);
    EXPECT_EQ(converted.end, ConversionEnd::kEndOfInput);
    EXPECT_TRUE(same_bytes(converted.bytes, c.expected))
        << "version " << c.version;
    EXPECT_EQ(model::expected_conversion(c.old_bytes, c.version), c.expected);
  }
}

// The data lengths of a file's records, in order; name becomes part of the test's name.
struct RecordsCase {
  const char* name;
  std::vector<std::size_t> lengths;
};

// GoogleTest finds this by argument-dependent lookup and prints the short name in place of the
// lengths.
void PrintTo(const RecordsCase& c, std::ostream* out) {
  *out << c.name;
}

class WholeRecords
    : public testing::TestWithParam<std::tuple<int, RecordsCase>> {};

TEST_P(WholeRecords, ConvertEveryRecordAndGrowEachByTheMissingFields) {
  const auto& [version, records] = GetParam();
  const std::string old_bytes = model::old_file_of(version, records.lengths);

  const Converted converted = convert_file(old_bytes, version);

  EXPECT_EQ(converted.end, ConversionEnd::kEndOfInput);
  EXPECT_TRUE(same_bytes(converted.bytes,
                         model::expected_conversion(old_bytes, version)));
  // Old headers of 6 and 24 bytes both become 40. Five version-1 records with 8 data bytes between
  // them thus grow from 38 bytes to 208, a sum that does not depend on the model.
  const std::size_t growth = version == 2 ? 16 : 34;
  EXPECT_EQ(converted.bytes.size(),
            old_bytes.size() + growth * records.lengths.size());
}

// Two versions times seven cases give 14 tests. 65535 is the largest length 16 bits can state, and
// the short records after long ones would show stale data left in the buffer.
INSTANTIATE_TEST_SUITE_P(
    , WholeRecords,
    testing::Combine(
        testing::Values(1, 2),
        testing::Values(RecordsCase{"Empty", {}}, RecordsCase{"OneBare", {0}},
                        RecordsCase{"BareBetweenOthers", {3, 0, 0, 5, 0}},
                        RecordsCase{"BufferSized", {512, 1, 512}},
                        RecordsCase{"OverTheOldBuffer", {513, 2, 513}},
                        RecordsCase{"Longest", {65535, 0, 65535, 7}},
                        RecordsCase{"Many",
                                    std::vector<std::size_t>(300, 17)})),
    [](const auto& param_info) {
      // A name such as LongestV2; GoogleTest needs these to be unique.
      return std::get<1>(param_info.param).name +
             ("V" + std::to_string(std::get<0>(param_info.param)));
    });

TEST(ConvertRecords, CopiesEveryByteValueUnchanged) {
  for (int version : {1, 2}) {
    // 262 data bytes, so both bytes of the length are in use (06 01). The tail repeats line ends
    // and 0x1a, which a text-mode stream on Windows would translate or take for the end of the
    // file.
    const std::string data = every_byte_value() + "\r\n\x1a\n\r\x1a";
    // The second record shows that reading went on past the first one's special bytes.
    const std::string old_bytes =
        model::old_record(version, model::patterned_record(5, data)) +
        model::old_record(version, model::patterned_record(9, "\x1a"));
    const Converted converted = convert_file(old_bytes, version);
    EXPECT_EQ(converted.end, ConversionEnd::kEndOfInput);
    EXPECT_TRUE(same_bytes(
        converted.bytes,
        model::new_record(version, model::patterned_record(5, data)) +
            model::new_record(version, model::patterned_record(9, "\x1a"))))
        << "version " << version;
  }
}

// The old file may end at any byte of its last record: everything before
// that record converts, and nothing of it appears. Without a whole record
// nothing is written at all, so a new file that refuses every write does not
// show.
TEST(ConvertRecords, DropsAnIncompleteLastRecordWhereverItIsCut) {
  // No record before the cut one, or three, one of them without data.
  const std::vector<std::size_t> records_before[] = {{}, {4, 0, 9}};
  for (int version : {1, 2}) {
    for (const std::vector<std::size_t>& lengths : records_before) {
      const std::string complete = model::old_file_of(version, lengths);
      const std::string last =
          model::old_record(version, model::patterned_record(200, "abcdefgh"));
      const std::string expected =
          model::expected_conversion(complete, version);
      // Stops short of the full size, since a whole record would convert. Cut 0 is the file that
      // ends exactly between records.
      for (std::size_t cut = 0; cut < last.size(); ++cut) {
        const std::string old_bytes = complete + last.substr(0, cut);
        const Converted converted = convert_file(old_bytes, version);
        EXPECT_EQ(converted.end, ConversionEnd::kEndOfInput);
        EXPECT_TRUE(same_bytes(converted.bytes, expected))
            << "version " << version << ", " << lengths.size()
            << " records, then " << cut << " bytes";
        // With whole records in front, the refused write would rightly end in kWriteError, so this
        // holds for the empty list alone.
        if (lengths.empty()) {
          EXPECT_EQ(convert_into_read_only(old_bytes, version),
                    ConversionEnd::kEndOfInput)
              << "version " << version << ", cut after " << cut << " bytes";
        }
      }
    }
  }
}

// A pipe hands over what has been written so far, so a field can arrive in
// several pieces; none of them may be lost or taken for the end of input.
TEST(ConvertRecords, ReadsAPipeThatDeliversAFewBytesAtATime) {
  for (int version : {1, 2}) {
    // The two extra bytes start a record that stays cut in its lead.
    const std::string old_bytes = model::old_file_of(version, {5, 0, 30, 600}) +
                                  std::string("\x01\x02", 2);
    int pipe_fds[2];
    make_pipe(pipe_fds);
    // Writes from a thread of its own, so that the conversion reads while bytes are still
    // arriving.
    std::thread writer([&] {
      // Steps of 3 do not line up with the fields: a 4-byte lead arrives as 3 bytes and then 1.
      for (std::size_t at = 0; at < old_bytes.size(); at += 3) {
        const unsigned size = static_cast<unsigned>(
            std::min<std::size_t>(3, old_bytes.size() - at));
        EXPECT_EQ(write(pipe_fds[1], old_bytes.data() + at, size),
                  static_cast<int>(size));
        // The pauses let the reader empty the pipe and meet short reads; past the first 200 bytes
        // they would only cost time.
        if (at < 200)
          std::this_thread::sleep_for(std::chrono::microseconds(300));
      }
      // The reader sees the end of input only once the write end is closed; without this the
      // conversion would wait forever.
      close(pipe_fds[1]);
    });
    TempDir dir;
    int new_fd = open_for_writing(dir / "new.INC");
    const ConversionEnd end = convert_records(
        pipe_fds[0], new_fd, static_cast<std::int16_t>(version));
    // The thread uses old_bytes and pipe_fds by reference, so it must finish before they go out of
    // scope.
    writer.join();
    close(pipe_fds[0]);
    close(new_fd);
    EXPECT_EQ(end, ConversionEnd::kEndOfInput);
    EXPECT_TRUE(same_bytes(read_bytes(dir / "new.INC"),
                           model::expected_conversion(old_bytes, version)))
        << "version " << version;
  }
}

// A handle that was not opened for writing refuses every write.
TEST(ConvertRecords, ReportsAFailedWrite) {
  // The first record has no data, so its header alone is enough to meet the refusal.
  EXPECT_EQ(convert_into_read_only(model::old_file_of(1, {0, 3}), 1),
            ConversionEnd::kWriteError);
}

#ifndef _WIN32
// Windows cannot open a directory as a file, and has no /dev/full.
TEST(ConvertRecords, ReportsAFailedRead) {
  TempDir dir;
  // A directory opens for reading, but read on it fails, which gives an error instead of an end of
  // input.
  int directory_fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  int new_fd = open_for_writing(dir / "new.INC");
  EXPECT_EQ(convert_records(directory_fd, new_fd, 2),
            ConversionEnd::kReadError);
  close(directory_fd);
  close(new_fd);
  EXPECT_EQ(read_bytes(dir / "new.INC"), "");
}

TEST(ConvertRecords, ReportsAWriteToAFullDisk) {
  TempDir dir;
  write_bytes(dir / "old.INC", model::old_file_of(1, {0, 3}));
  int old_fd = open_for_reading(dir / "old.INC");
  // Opens for writing like any file, then fails the write for lack of space, unlike the read-only
  // descriptor, which fails for its mode.
  int full_fd = open("/dev/full", O_WRONLY);
  ASSERT_GE(full_fd, 0);
  EXPECT_EQ(convert_records(old_fd, full_fd, 1), ConversionEnd::kWriteError);
  close(full_fd);
  close(old_fd);
}
#endif

}  // namespace
