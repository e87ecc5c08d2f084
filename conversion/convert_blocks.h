// The converter for programs that read and write in large blocks: it turns
// the bytes of an old file, handed over in pieces of any size, into the
// records of the new layout in a buffer of the caller's, and tells how much
// of that buffer holds whole records. Its output is exactly what
// convert_records writes for the same old file.
#ifndef TOVARK_CONVERSION_CONVERT_BLOCKS_H_
#define TOVARK_CONVERSION_CONVERT_BLOCKS_H_

#include <cstddef>
#include <cstdint>

#include "conversion/inc.h"
#include "conversion/record_split.h"

// The most one converted record can take.
constexpr std::size_t kLargestNewRecord =
    NewRecord::header_size + max_data_length;

// The least room an output buffer may have, so that the part of a record
// still under way always leaves room for more.
constexpr std::size_t kLeastConversionRoom = 2 * kLargestNewRecord;

struct BlockConversion {
  RecordSplit split;
  const RecordLayout* layout;
  unsigned char* out;         // the caller's buffer, of out_room bytes
  std::size_t out_room;       // at least kLeastConversionRoom
  std::size_t out_size = 0;   // bytes converted into out so far
  std::size_t out_whole = 0;  // of those, the bytes of whole records
  std::uint64_t records = 0;  // whole records converted
};

// A conversion from the old layout of `version` (1 or 2) into out.
BlockConversion start_block_conversion(int version, unsigned char* out,
                                       std::size_t out_room);

// Converts bytes from the front of the piece until it is used up or out has
// no room for the next step. Returns the count of bytes used.
std::size_t convert_block(BlockConversion& conversion,
                          const unsigned char* bytes, std::size_t size);

// Once the caller has taken the out_whole bytes of whole records, moves the
// record still under way to the front of out.
void drop_whole_records(BlockConversion& conversion);

// Whether the old bytes so far are whole records, none cut at the end.
inline bool ends_whole(const BlockConversion& conversion) {
  return at_record_boundary(conversion.split);
}

#endif  // TOVARK_CONVERSION_CONVERT_BLOCKS_H_
