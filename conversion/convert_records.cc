#include <cstring>

#include "conversion/inc.h"
#include "platform/transfer.h"

ConversionEnd convert_records(platform::FileHandle old_file,
                              platform::FileHandle new_file,
                              std::int16_t version) {
  // Each old field is read straight into its place in the new header. The
  // fields the old layout lacks keep this one clearing for every record.
  NewRecordHeader header;
  std::memset(&header, 0, sizeof header);
  unsigned char* const header_bytes = reinterpret_cast<unsigned char*>(&header);
  const RecordLayout& layout = old_layout(version);
  // Static, not on the stack: a run under a small stack limit has room for
  // a record of any length. So one conversion at a time per process.
  static unsigned char data[max_data_length];

  for (;;) {
    platform::ReadOutcome got = platform::ReadOutcome::kComplete;
    for (std::size_t i = 0;
         i < layout.field_count && got == platform::ReadOutcome::kComplete;
         ++i) {
      const FieldMove& field = layout.fields[i];
      got = platform::read_exactly(old_file, header_bytes + field.new_offset,
                                   field.old_field.size);
    }
    const std::size_t data_length =
        data_length_of(kLayoutCurrent, header_bytes);
    if (got == platform::ReadOutcome::kComplete) {
      got = platform::read_exactly(old_file, data, data_length);
    }
    if (got == platform::ReadOutcome::kFailed) {
      return ConversionEnd::kReadError;
    }
    if (got == platform::ReadOutcome::kEndOfInput) {
      return ConversionEnd::kEndOfInput;
    }

    if (!platform::write_all(new_file, header_bytes, sizeof header) ||
        !platform::write_all(new_file, data, data_length)) {
      return ConversionEnd::kWriteError;
    }
  }
}
