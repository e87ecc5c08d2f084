// A deliberately plain model of the INC layouts, written apart from the
// converter, that tells what a conversion must produce.
#ifndef TOVARK_TESTS_SUPPORT_INC_MODEL_H_
#define TOVARK_TESTS_SUPPORT_INC_MODEL_H_

#include <string>

namespace model {

// The fields of one record. v2_word (2 bytes) and v2_block (16 bytes) exist
// only in version 2; a version-1 record ignores them.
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

// What converting the whole old file must write: every complete record in
// the new layout, and nothing of an incomplete last one.
std::string expected_conversion(const std::string& old_file, int version);

// A record whose opaque fields are non-zero and differ from record to record,
// so that a byte that lands in the wrong place or a zero that should not be
// there shows.
Record patterned_record(unsigned seed, std::string data);

}  // namespace model

#endif  // TOVARK_TESTS_SUPPORT_INC_MODEL_H_
