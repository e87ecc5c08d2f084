// Splits a stream of bytes, given in pieces of any size, into the records of
// one layout. The scanner follows every layout with one splitter each; the
// block converter follows the old layout of the file it converts.
#ifndef TOVARK_CONVERSION_RECORD_SPLIT_H_
#define TOVARK_CONVERSION_RECORD_SPLIT_H_

#include <cstddef>
#include <cstdint>

#include "conversion/inc.h"

struct RecordSplit {
  const RecordLayout* layout;
  std::uint64_t record_at = 0;  // where the record being read begins
  std::size_t header_have = 0;  // bytes of its header seen so far
  std::size_t data_length = 0;  // once the header is whole
  std::size_t data_left = 0;    // data bytes still to come
  unsigned char cut_header[NewRecord::header_size] = {};  // split by a piece
};

// What the next step over a piece of bytes found.
enum class SplitStep {
  kNeedBytes,  // the piece is used up
  kHeader,     // a whole header: piece_bytes points to it, data_length is set
  kData,       // piece_size data bytes of the record at piece_bytes
};

struct SplitPiece {
  const unsigned char* bytes = nullptr;
  std::size_t size = 0;
  bool ends_record = false;  // the record is whole with this header or data
};

// The offset of the record being read ends it: it is whole.
inline void end_record(RecordSplit& split) {
  split.record_at += split.layout->header_size + split.data_length;
  split.header_have = 0;
}

// Takes the next step over bytes[at..size), moving at past what it used.
// Bytes of a header that a piece ends inside are kept until the rest comes,
// so a header is always handed over whole.
inline SplitStep split_step(RecordSplit& split, const unsigned char* bytes,
                            std::size_t size, std::size_t& at,
                            SplitPiece& piece) {
  if (at == size) return SplitStep::kNeedBytes;
  const std::size_t header_size = split.layout->header_size;
  if (split.header_have < header_size) {
    const unsigned char* header = bytes + at;
    if (split.header_have == 0 && size - at >= header_size) {
      at += header_size;  // the usual case: the header is read in place
    } else {
      std::size_t take = header_size - split.header_have;
      if (take > size - at) take = size - at;
      for (std::size_t i = 0; i < take; ++i)
        split.cut_header[split.header_have + i] = bytes[at + i];
      split.header_have += take;
      at += take;
      if (split.header_have < header_size) return SplitStep::kNeedBytes;
      header = split.cut_header;
    }
    split.header_have = header_size;
    split.data_length = data_length_of(*split.layout, header);
    split.data_left = split.data_length;
    piece.bytes = header;
    piece.size = header_size;
    piece.ends_record = split.data_left == 0;
    if (piece.ends_record) end_record(split);
    return SplitStep::kHeader;
  }
  std::size_t take = split.data_left;
  if (take > size - at) take = size - at;
  piece.bytes = bytes + at;
  piece.size = take;
  at += take;
  split.data_left -= take;
  piece.ends_record = split.data_left == 0;
  if (piece.ends_record) end_record(split);
  return SplitStep::kData;
}

// Whether the bytes so far end exactly after a whole record (or are none).
inline bool at_record_boundary(const RecordSplit& split) {
  return split.header_have == 0;
}

#endif  // TOVARK_CONVERSION_RECORD_SPLIT_H_
