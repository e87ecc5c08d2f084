/*
 * Turns old records into new ones in the caller's buffer, driven by split_step, which cuts the
 * input into headers and runs of data. out_size counts what is converted and out_whole marks the
 * end of the last complete record; the caller takes the bytes up to that mark, then calls
 * drop_whole_records.
 */
#include "conversion/convert_blocks.h"

#include <cstring>

BlockConversion start_block_conversion(int version, unsigned char* out,
                                       std::size_t out_room) {
  const RecordLayout& layout = old_layout(version);
  BlockConversion conversion{{&layout}, &layout, out, out_room};
  return conversion;
}

std::size_t convert_block(BlockConversion& conversion,
                          const unsigned char* bytes, std::size_t size) {
  RecordSplit& split = conversion.split;
  const RecordLayout& layout = *conversion.layout;
  std::size_t at = 0;
  SplitPiece piece;
  for (;;) {
    const std::size_t room = conversion.out_room - conversion.out_size;
    const bool header_next = split.header_have < layout.header_size;
    // A header is written in one go and needs its full room; data can go in parts.
    if (header_next ? room < NewRecord::header_size : room == 0) return at;
    // Data is taken no further than the room for it.
    const std::size_t end = header_next || size - at <= room ? size : at + room;
    // With 10 bytes of room and 100 left at 20, end is 30.
    const SplitStep step = split_step(split, bytes, end, at, piece);
    if (step == SplitStep::kNeedBytes) return at;
    unsigned char* to = conversion.out + conversion.out_size;
    if (step == SplitStep::kHeader) {
      // Fields that the old layout lacks stay zero.
      std::memset(to, 0, NewRecord::header_size);
      for (std::size_t i = 0; i < layout.field_count; ++i) {
        const FieldMove& field = layout.fields[i];
        std::memcpy(to + field.new_offset, piece.bytes + field.old_field.offset,
                    field.old_field.size);
      }
      conversion.out_size += NewRecord::header_size;
    } else {
      std::memcpy(to, piece.bytes, piece.size);
      conversion.out_size += piece.size;
    }
    if (piece.ends_record) {
      conversion.out_whole = conversion.out_size;
      ++conversion.records;
    }
  }
}

void drop_whole_records(BlockConversion& conversion) {
  const std::size_t rest = conversion.out_size - conversion.out_whole;
  // memmove, because the ranges can overlap: with 100 bytes, 10 of them whole, 90 move down by 10.
  std::memmove(conversion.out, conversion.out + conversion.out_whole, rest);
  conversion.out_size = rest;
  conversion.out_whole = 0;
}
