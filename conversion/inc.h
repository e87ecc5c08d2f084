// INC record layouts and the converter from the old layouts to the new one.
//
// An INC file is records back to back with no file header: each record is a
// fixed header followed by data_length data bytes. Multi-byte integers are
// little-endian. Only data_length carries meaning; every other field is
// opaque bytes that are moved, never read.
#ifndef TOVARK_CONVERSION_INC_H_
#define TOVARK_CONVERSION_INC_H_

#include <cstddef>
#include <cstdint>

#include "platform/file.h"

struct FieldSpan {
  std::size_t offset;
  std::size_t size;
};

constexpr std::size_t end_of(FieldSpan field) {
  return field.offset + field.size;
}

// Old layout, version 1: a 6-byte header.
struct OldRecordV1 {
  static constexpr FieldSpan lead{0, 4};
  static constexpr FieldSpan data_length{4, 2};
  static constexpr std::size_t header_size = 6;
};

// Old layout, version 2: a 24-byte header.
struct OldRecordV2 {
  static constexpr FieldSpan lead{0, 4};
  static constexpr FieldSpan v2_word{4, 2};
  static constexpr FieldSpan v2_block{6, 16};
  static constexpr FieldSpan data_length{22, 2};
  static constexpr std::size_t header_size = 24;
};

// The current layout: a 40-byte header.
struct NewRecord {
  static constexpr FieldSpan lead{0, 4};
  static constexpr FieldSpan new_block{4, 16};
  static constexpr FieldSpan v2_word{20, 2};
  static constexpr FieldSpan v2_block{22, 16};
  static constexpr FieldSpan data_length{38, 2};
  static constexpr std::size_t header_size = 40;
};

// The converter reads the old fields one after another, so each old layout
// must be its fields back to back, in the order declared above.
static_assert(end_of(OldRecordV1::lead) == OldRecordV1::data_length.offset);
static_assert(end_of(OldRecordV1::data_length) == OldRecordV1::header_size);
static_assert(end_of(OldRecordV2::lead) == OldRecordV2::v2_word.offset);
static_assert(end_of(OldRecordV2::v2_word) == OldRecordV2::v2_block.offset);
static_assert(end_of(OldRecordV2::v2_block) == OldRecordV2::data_length.offset);
static_assert(end_of(OldRecordV2::data_length) == OldRecordV2::header_size);

struct NewRecordHeader {
  unsigned char lead[4];
  unsigned char new_block[16];
  unsigned char v2_word[2];
  unsigned char v2_block[16];
  unsigned char data_length[2];  // little-endian
};

static_assert(sizeof(NewRecordHeader) == NewRecord::header_size);
static_assert(offsetof(NewRecordHeader, lead) == NewRecord::lead.offset);
static_assert(offsetof(NewRecordHeader, new_block) ==
              NewRecord::new_block.offset);
static_assert(offsetof(NewRecordHeader, v2_word) == NewRecord::v2_word.offset);
static_assert(offsetof(NewRecordHeader, v2_block) ==
              NewRecord::v2_block.offset);
static_assert(offsetof(NewRecordHeader, data_length) ==
              NewRecord::data_length.offset);
static_assert(sizeof(NewRecordHeader::lead) == OldRecordV2::lead.size);
static_assert(sizeof(NewRecordHeader::v2_word) == OldRecordV2::v2_word.size);
static_assert(sizeof(NewRecordHeader::v2_block) == OldRecordV2::v2_block.size);
static_assert(sizeof(NewRecordHeader::data_length) ==
              OldRecordV1::data_length.size);

// data_length is 16 bits wide, so one record never holds more than this.
constexpr std::size_t max_data_length = 65535;

enum class ConversionEnd {
  kEndOfInput,  // no further complete record; an incomplete one is dropped
  kReadError,   // the old file failed a read
  kWriteError,  // the new file failed or refused a write
};

// Converts every complete record of old_file, laid out as `version` (1 or 2)
// says, into the new layout on new_file. Both files are used from their
// current positions; neither is opened, closed or positioned here.
ConversionEnd convert_records(platform::FileHandle old_file,
                              platform::FileHandle new_file,
                              std::int16_t version);

#endif  // TOVARK_CONVERSION_INC_H_
