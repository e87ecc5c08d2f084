#include "conversion/convert_blocks.h"

#include <string>
#include <vector>

#include "model/inc_model.h"
#include "tests/support/files.h"

namespace {

struct Result {
  std::string whole;  // what a caller writes: the whole records
  bool ends_whole;    // the old bytes ended after a whole record
  std::uint64_t records;
};

// Feeds old_bytes in pieces of `piece` bytes through an output buffer of
// `room` bytes, taking the whole records whenever the converter stops.
Result convert_in_pieces(const std::string& old_bytes, int version,
                         std::size_t piece, std::size_t room) {
  std::vector<unsigned char> out(room);
  BlockConversion conversion =
      start_block_conversion(version, out.data(), out.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(old_bytes.data());
  Result result;
  for (std::size_t at = 0; at < old_bytes.size();) {
    const std::size_t size = std::min(piece, old_bytes.size() - at);
    std::size_t used = 0;
    while (used < size) {
      used += convert_block(conversion, bytes + at + used, size - used);
      result.whole.append(reinterpret_cast<const char*>(out.data()),
                          conversion.out_whole);
      drop_whole_records(conversion);
    }
    at += size;
  }
  result.ends_whole = ends_whole(conversion);
  result.records = conversion.records;
  return result;
}

std::size_t records_in(const std::string& old_bytes, int version) {
  return model::split(old_bytes, version).records;
}

struct Case {
  const char* name;
  int version;
  std::string bytes;
};

std::vector<Case> cases() {
  std::vector<Case> all;
  for (int version : {1, 2}) {
    const std::string v = std::to_string(version);
    const std::string whole =
        model::old_file_of(version, {0, 1, 512, 513, 65535, 0, 2, 40, 6});
    all.push_back({"Empty", version, ""});
    all.push_back({"WholeRecords", version, whole});
    all.push_back({"BareHeadersOnly", version,
                   model::old_file_of(version, std::vector<std::size_t>(90))});
    all.push_back({"CutInALead", version, whole + "\x01\x02"});
    all.push_back({"CutInTheLength", version,
                   whole + model::old_file_of(version, {3})
                               .substr(0, version == 1 ? 5 : 23)});
    all.push_back({"CutInData", version,
                   whole + model::old_file_of(version, {700}).substr(0, 300)});
    // The old file read with the other layout: cut wherever that one says.
    all.push_back({"OtherLayout", version,
                   model::old_file_of(3 - version, {5, 70, 0, 9, 300})});
  }
  return all;
}

// However the old bytes arrive and however little room the output has,
// the whole records are exactly those the model converts, and a record cut
// at the end is never handed over.
TEST(ConvertBlocks, WritesWhatTheModelConvertsInPiecesAndRoomOfAnySize) {
  for (const Case& c : cases()) {
    const std::string expected = model::expected_conversion(c.bytes, c.version);
    const model::Split split = model::split(c.bytes, c.version);
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{41},
                              std::size_t{65536}, std::size_t{1} << 22}) {
      for (std::size_t room : {kLeastConversionRoom, kLeastConversionRoom + 7,
                               std::size_t{1} << 21}) {
        const std::string where = std::string(c.name) + " v" +
                                  std::to_string(c.version) + " pieces " +
                                  std::to_string(piece) + " room " +
                                  std::to_string(room);
        const Result result =
            convert_in_pieces(c.bytes, c.version, piece, room);
        EXPECT_TRUE(same_bytes(result.whole, expected)) << where;
        EXPECT_EQ(result.ends_whole, split.fits) << where;
        EXPECT_EQ(result.records, records_in(c.bytes, c.version)) << where;
      }
    }
  }
}

// Worked out by hand, so that the model itself is checked: one version-1
// record (lead ABCD, 2 data bytes) gains 34 zero bytes after its lead.
TEST(ConvertBlocks, InsertsZerosAfterTheLeadWorkedOutByHand) {
  const std::string v1("ABCD\x02\x00xy", 8);
  const std::string want =
      "ABCD" + std::string(34, '\0') + std::string("\x02\x00xy", 4);
  EXPECT_EQ(convert_in_pieces(v1, 1, 3, kLeastConversionRoom).whole, want);

  std::string v2 = "ABCD" + std::string("wW") + std::string(16, 'b') +
                   std::string("\x01\x00", 2) + "z";
  std::string want2 = "ABCD" + std::string(16, '\0') + "wW" +
                      std::string(16, 'b') + std::string("\x01\x00", 2) + "z";
  EXPECT_EQ(convert_in_pieces(v2, 2, 5, kLeastConversionRoom).whole, want2);
}

}  // namespace
