#include <cstring>

#include "conversion/inc.h"

namespace {

enum class FieldRead { kComplete, kEndOfInput, kError };

// Asks for exactly `size` bytes. A regular file answers in one request; a
// pipe or device may deliver a field in pieces, so a short count is followed
// up until the field is whole or the input ends. Asking for no bytes costs no
// request.
FieldRead read_field(platform::FileHandle file, unsigned char* field,
                     std::size_t size) {
  std::size_t have = 0;
  while (have < size) {
    long count = platform::read_file(file, field + have,
                                     static_cast<unsigned>(size - have));
    if (count == platform::kRequestInterrupted) continue;
    if (count == platform::kRequestFailed) return FieldRead::kError;
    if (count == 0) return FieldRead::kEndOfInput;
    have += static_cast<std::size_t>(count);
  }
  return FieldRead::kComplete;
}

// A write that moves no byte would never finish, so it counts as failed.
// Writing no bytes costs no request.
bool write_all(platform::FileHandle file, const unsigned char* bytes,
               std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    long count = platform::write_file(file, bytes + done,
                                      static_cast<unsigned>(size - done));
    if (count == platform::kRequestInterrupted) continue;
    if (count <= 0) return false;
    done += static_cast<std::size_t>(count);
  }
  return true;
}

}  // namespace

ConversionEnd convert_records(platform::FileHandle old_file,
                              platform::FileHandle new_file,
                              std::int16_t version) {
  // Each old field is read straight into its place in the new header. The
  // fields the old layout lacks keep this one clearing for every record.
  NewRecordHeader header;
  std::memset(&header, 0, sizeof header);
  unsigned char data[max_data_length];

  for (;;) {
    FieldRead got = read_field(old_file, header.lead, sizeof header.lead);
    if (got == FieldRead::kComplete && version == 2) {
      got = read_field(old_file, header.v2_word, sizeof header.v2_word);
    }
    if (got == FieldRead::kComplete && version == 2) {
      got = read_field(old_file, header.v2_block, sizeof header.v2_block);
    }
    if (got == FieldRead::kComplete) {
      got = read_field(old_file, header.data_length, sizeof header.data_length);
    }
    const std::size_t data_length =
        header.data_length[0] | std::size_t{header.data_length[1]} << 8;
    if (got == FieldRead::kComplete) {
      got = read_field(old_file, data, data_length);
    }
    if (got == FieldRead::kError) return ConversionEnd::kReadError;
    if (got == FieldRead::kEndOfInput) return ConversionEnd::kEndOfInput;

    if (!write_all(new_file, reinterpret_cast<unsigned char*>(&header),
                   sizeof header)) {
      return ConversionEnd::kWriteError;
    }
    if (!write_all(new_file, data, data_length)) {
      return ConversionEnd::kWriteError;
    }
  }
}
