// INC record layouts and the converter from the old layouts to the new one.
//
// An INC file is records back to back with no file header: each record is a
// fixed header followed by data_length data bytes. Multi-byte integers are
// little-endian. Only data_length carries meaning; every other field is
// opaque bytes that are moved, never read.
//
// This is the one description of the layouts: the converter reads the old
// fields by it, and the scanner, the test model and the tools split files
// into records by it.
#ifndef TOVARK_CONVERSION_INC_H_
#define TOVARK_CONVERSION_INC_H_

#include <cstddef>
#include <cstdint>

#include "platform/io.h"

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

// An old header field and the offset in NewRecordHeader where it goes.
struct FieldMove {
  FieldSpan old_field;
  std::size_t new_offset;
};

// What splitting a file into records needs of a layout, and for an old
// layout what converting its header needs: its fields in file order, each
// with its place in the new header.
struct RecordLayout {
  std::size_t header_size;
  FieldSpan data_length;
  std::size_t field_count;  // 0 for the current layout, which is not converted
  FieldMove fields[4];
};

inline constexpr RecordLayout kLayoutV1{
    OldRecordV1::header_size,
    OldRecordV1::data_length,
    2,
    {{OldRecordV1::lead, NewRecord::lead.offset},
     {OldRecordV1::data_length, NewRecord::data_length.offset}}};

inline constexpr RecordLayout kLayoutV2{
    OldRecordV2::header_size,
    OldRecordV2::data_length,
    4,
    {{OldRecordV2::lead, NewRecord::lead.offset},
     {OldRecordV2::v2_word, NewRecord::v2_word.offset},
     {OldRecordV2::v2_block, NewRecord::v2_block.offset},
     {OldRecordV2::data_length, NewRecord::data_length.offset}}};

inline constexpr RecordLayout kLayoutCurrent{
    NewRecord::header_size, NewRecord::data_length, 0, {}};

// The old layout of `version`, which is 1 or 2.
constexpr const RecordLayout& old_layout(int version) {
  return version == 1 ? kLayoutV1 : kLayoutV2;
}

// The converter reads an old header field by field, each straight into its
// place in the new header, so the fields must fill the old header back to
// back, end with data_length, and each land on a field of the same size.
constexpr bool convertible(const RecordLayout& layout) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < layout.field_count; ++i) {
    const FieldMove& move = layout.fields[i];
    if (move.old_field.offset != at) return false;
    if (move.new_offset + move.old_field.size > NewRecord::header_size) {
      return false;
    }
    at = end_of(move.old_field);
  }
  const FieldMove& last = layout.fields[layout.field_count - 1];
  return at == layout.header_size &&
         last.old_field.offset == layout.data_length.offset &&
         last.new_offset == NewRecord::data_length.offset &&
         layout.data_length.size == NewRecord::data_length.size;
}
static_assert(convertible(kLayoutV1));
static_assert(convertible(kLayoutV2));
static_assert(end_of(kLayoutCurrent.data_length) == kLayoutCurrent.header_size);

// data_length is 16 bits wide, so one record never holds more than this.
constexpr std::size_t max_data_length = 65535;

// The data_length of a header laid out as `layout` says.
inline std::size_t data_length_of(const RecordLayout& layout,
                                  const unsigned char* header) {
  const unsigned char* field = header + layout.data_length.offset;
  return field[0] | std::size_t{field[1]} << 8;
}

enum class ConversionEnd {
  kEndOfInput,  // no further complete record; an incomplete one is dropped
  kReadError,   // the old file failed a read
  kWriteError,  // the new file failed or refused a write
};

// Converts every complete record of old_file, laid out as `version` (1 or 2)
// says, into the new layout on new_file. Both files are used from their
// current positions; neither is opened, closed or positioned here. The data
// of a record passes through one buffer of the process's own, so one
// conversion runs at a time.
ConversionEnd convert_records(platform::FileHandle old_file,
                              platform::FileHandle new_file,
                              std::int16_t version);

#endif  // TOVARK_CONVERSION_INC_H_
