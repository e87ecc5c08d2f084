// A deliberately plain model of the INC layouts, written apart from the
// converter and the scanner, that tells what they must produce. It takes only
// the layouts' sizes from conversion/inc.h; bytes are put together here one
// field after another.
#ifndef TOVARK_MODEL_INC_MODEL_H_
#define TOVARK_MODEL_INC_MODEL_H_

#include <cstddef>
#include <string>
#include <vector>

namespace model {

// The fields of one record. v2_word (2 bytes) and v2_block (16 bytes) exist
// only in version 2; a version-1 record ignores them. new_block exists only
// in the current layout.
struct Record {
  std::string lead = std::string(4, '\0');
  std::string v2_word = std::string(2, '\0');
  std::string v2_block = std::string(16, '\0');
  std::string data;
};

// The record's bytes in the old layout of `version` (1 or 2).
std::string old_record(int version, const Record& record);

// The record's bytes in the new layout, converted from `version`.
std::string new_record(int version, const Record& record);

// The record's bytes in the current layout with this new_block (16 bytes),
// as a file written by another program may have it.
std::string current_record(const Record& record, const std::string& new_block);

// What converting the whole old file must write: every complete record in
// the new layout, and nothing of an incomplete last one.
std::string expected_conversion(const std::string& old_file, int version);

// A record whose opaque fields are non-zero and differ from record to record,
// so that a byte that lands in the wrong place or a zero that should not be
// there shows.
Record patterned_record(unsigned seed, std::string data);

// An old file of whole patterned records with these data lengths, whose data
// bytes also differ from record to record.
std::string old_file_of(int version, const std::vector<std::size_t>& lengths);

// A version-2 record whose opaque fields are zero, with these data bytes.
// Read as version 1 it is three bare records and one that holds the data, so
// both old layouts split it exactly.
std::string fits_both_old_layouts(const std::string& data);

// What splitting a whole file into records under one layout must find.
struct Split {
  bool fits = true;  // whole records to the last byte
  std::size_t records = 0, data_bytes = 0, largest_data_length = 0,
              over_512 = 0;  // of the whole records before any break
  std::size_t breaks_at = 0, bytes_short = 0;  // when it does not fit
  bool new_block_zero = true;  // the current layout: in every whole record
};

// layout is 1 or 2 for the old layouts, 0 for the current one. A record cut
// in its header lacks the rest of its header; one cut in its data lacks the
// rest of its data.
Split split(const std::string& file, int layout);

}  // namespace model

#endif  // TOVARK_MODEL_INC_MODEL_H_
