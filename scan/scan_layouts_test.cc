/*
 * Checks the splitting and the verdicts of the scan against a separate model of the layouts and
 * against numbers worked out by hand. fixtures() pairs byte strings with the verdict each must
 * get; scan_in_pieces feeds them in at several piece sizes, and expect_as_modelled compares every
 * layout's facts with the model's. The last test goes through real files, where scan_file does its
 * own reading.
 */
#include "scan/scan_layouts.h"

#include <string>
#include <vector>

#include "model/inc_model.h"
#include "tests/support/files.h"

namespace {

// piece must not be 0, or the loop would not advance; the last piece is whatever is left.
FileFacts scan_in_pieces(const std::string& bytes, std::size_t piece) {
  Scan scan;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    scan_bytes(scan, data + at, std::min(piece, bytes.size() - at));
  }
  return finish_scan(scan);
}

void expect_as_modelled(const std::string& bytes, const FileFacts& facts,
                        const std::string& context) {
  EXPECT_EQ(facts.size, bytes.size()) << context;
  // The model calls the current layout 0, so indices 0, 1, 2 of ScannedLayout map to 1, 2, 0.
  const int model_layouts[kScannedLayouts] = {1, 2, 0};
  for (int i = 0; i < kScannedLayouts; ++i) {
    const model::Split want = model::split(bytes, model_layouts[i]);
    const LayoutFacts& got = facts.layouts[i];
    const std::string where = context + ", layout " + std::to_string(i);
    EXPECT_EQ(got.fits, want.fits) << where;
    EXPECT_EQ(got.records, want.records) << where;
    EXPECT_EQ(got.data_bytes, want.data_bytes) << where;
    EXPECT_EQ(got.largest_data_length, want.largest_data_length) << where;
    EXPECT_EQ(got.over_512, want.over_512) << where;
    if (!want.fits) {
      EXPECT_EQ(got.breaks_at, want.breaks_at) << where;
      EXPECT_EQ(got.bytes_short, want.bytes_short) << where;
    }
    if (i == kScanCurrent) {
      EXPECT_EQ(got.new_block_zero, want.new_block_zero) << where;
    }
  }
}

std::string random_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  // A fixed seed gives the same bytes each run, so the expected verdict holds; the upper bits are
  // used because the low bits of such a generator repeat quickly.
  unsigned state = 12345;
  for (char& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(state >> 16);
  }
  return bytes;
}

struct Fixture {
  const char* name;
  std::string bytes;
  Verdict verdict;
};

std::vector<Fixture> fixtures() {
  const std::string v1 = model::old_file_of(1, {3, 0, 7, 512});
  // 512 and 513 fall either side of what over_512 counts, and 65535 is the most that two bytes can
  // hold.
  const std::string v2 = model::old_file_of(2, {0, 512, 513, 65535, 1});
  const std::string converted = model::expected_conversion(v2, 2);
  std::string foreign_block(16, '\0');
  // One non-zero byte clears new_block_zero, yet the verdict stays kCurrent, as verdict_of does
  // not look at that flag.
  foreign_block[9] = '\x01';
  return {
      {"Empty", "", Verdict::kEmpty},
      {"Version1", v1, Verdict::kVersion1},
      {"Version2", v2, Verdict::kVersion2},
      {"Converted", converted, Verdict::kCurrent},
      {"CurrentFromAnotherProgram",
       converted + model::current_record(model::patterned_record(9, "xyz"),
                                         foreign_block),
       Verdict::kCurrent},
      {"Version1CutInAHeader", v1 + "\x01\x02\x03", Verdict::kNone},
      {"Version2CutInData", v2 + model::old_file_of(2, {9}).substr(0, 30),
       Verdict::kNone},
      {"BothOldLayouts", model::fits_both_old_layouts("aaaaa"),
       Verdict::kAmbiguous},
      {"RandomBytes", random_bytes(5000), Verdict::kNone},
  };
}

// However the file arrives in pieces, and wherever a piece ends inside a
// header, the facts are those of the whole file.
TEST(ScanLayouts, FindsWhatTheModelFindsInPiecesOfAnySize) {
  for (const Fixture& fixture : fixtures()) {
    // 5 cuts even the 6-byte version-1 header, 39 is one short of the 40-byte current header, and
    // a mebibyte takes each fixture whole.
    for (std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{39},
                              std::size_t{4096}, std::size_t{1} << 20}) {
      const FileFacts facts = scan_in_pieces(fixture.bytes, piece);
      expect_as_modelled(
          fixture.bytes, facts,
          std::string(fixture.name) + " in pieces of " + std::to_string(piece));
      EXPECT_EQ(verdict_of(facts), fixture.verdict) << fixture.name;
    }
  }
}

// Counted by hand, so that the model the other tests trust is itself
// checked.
TEST(ScanLayouts, CountsAndBreaksWorkedOutByHand) {
  const FileFacts ambiguous =
      scan_in_pieces(model::fits_both_old_layouts("aaaaa"), 3);
  // The 29 bytes are four 6-byte headers with 5 data bytes among them, or one 24-byte header with
  // 5.
  EXPECT_EQ(ambiguous.layouts[kScanV1].records, 4u);
  EXPECT_EQ(ambiguous.layouts[kScanV1].data_bytes, 5u);
  EXPECT_EQ(ambiguous.layouts[kScanV2].records, 1u);
  EXPECT_FALSE(ambiguous.layouts[kScanCurrent].fits);
  EXPECT_EQ(ambiguous.layouts[kScanCurrent].bytes_short, 40u - 29u);

  // One version-1 record of 2 data bytes, then 3 bytes of the next lead.
  const std::string cut(
      "\x01\x02\x03\x04\x02\x00"
      "ab\x05\x06\x07",
      11);
  const FileFacts facts = scan_in_pieces(cut, 4);
  EXPECT_FALSE(facts.layouts[kScanV1].fits);
  EXPECT_EQ(facts.layouts[kScanV1].records, 1u);
  EXPECT_EQ(facts.layouts[kScanV1].breaks_at, 8u);
  EXPECT_EQ(facts.layouts[kScanV1].bytes_short, 3u);
  // 11 bytes do not fill a 24-byte header, so version 2 breaks in its first record, 24 - 11 = 13
  // short.
  EXPECT_EQ(facts.layouts[kScanV2].breaks_at, 0u);
  EXPECT_EQ(facts.layouts[kScanV2].bytes_short, 13u);

  // A current header that promises 300 data bytes, of which 100 came.
  std::string header(40, '\0');
  // The length is stored low byte first: 0x2c + 0x01 * 256 = 44 + 256 = 300.
  header[38] = '\x2c';
  header[39] = '\x01';
  const FileFacts short_data =
      scan_in_pieces(header + std::string(100, 'd'), 64);
  EXPECT_EQ(short_data.layouts[kScanCurrent].breaks_at, 0u);
  EXPECT_EQ(short_data.layouts[kScanCurrent].bytes_short, 200u);
}

// The file is longer than one block, so records straddle blocks.
TEST(ScanFile, ReadsAWholeFileAndTellsAFailedRead) {
  TempDir dir;
  const std::string bytes =
      model::old_file_of(2, {65535, 65535, 65535, 65535, 65535, 3, 400});
  // With 24-byte headers the fourth record ends at 4 * 65559 = 262236, 92 bytes past the first
  // 262144-byte block.
  write_bytes(dir / "old.INC", bytes);
  FileFacts facts;
  const int file = open_for_reading(dir / "old.INC");
  ASSERT_TRUE(scan_file(file, facts));
  platform::close_file(file);
  expect_as_modelled(bytes, facts, "old.INC");

  // A read through a handle open only for writing fails, which scan_file must report.
  const int write_only = open_for_writing(dir / "other.INC");
  EXPECT_FALSE(scan_file(write_only, facts));
  platform::close_file(write_only);
}

}  // namespace
