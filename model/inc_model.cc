/*
 * Builds INC files as strings, field by field, and works out what converting or splitting them
 * must give. A Record goes through old_record into old bytes, or through new_record and
 * current_record into the current layout; expected_conversion cuts old bytes back into Records and
 * sends them down that second path. It and split both step through a file by header size plus
 * stored data length. Fields of the wrong size, or data too long for its length field, throw
 * std::invalid_argument.
 */
#include "model/inc_model.h"

#include <stdexcept>

#include "conversion/inc.h"

namespace model {
namespace {

// Low byte first: 300 becomes 0x2c, 0x01, which length_at reads back as 44 + 256 * 1.
std::string length_bytes(std::size_t length) {
  if (length > 65535) throw std::invalid_argument("data over 65535 bytes");
  return {static_cast<char>(length & 0xff), static_cast<char>(length >> 8)};
}

// The little-endian data_length of the record at `at` laid out as `layout`.
std::size_t length_at(const std::string& file, std::size_t at,
                      const RecordLayout& layout) {
  const std::size_t field = at + layout.data_length.offset;
  // Without the unsigned casts, bytes from 0x80 up would count as negative where char is signed.
  return static_cast<unsigned char>(file[field]) +
         256u * static_cast<unsigned char>(file[field + 1]);
}

void check_sizes(const Record& record) {
  if (record.lead.size() != 4 || record.v2_word.size() != 2 ||
      record.v2_block.size() != 16) {
    throw std::invalid_argument("record field of the wrong size");
  }
}

}  // namespace

std::string old_record(int version, const Record& record) {
  check_sizes(record);
  std::string bytes = record.lead;
  if (version == 2) bytes += record.v2_word + record.v2_block;
  return bytes + length_bytes(record.data.size()) + record.data;
}

std::string current_record(const Record& record, const std::string& new_block) {
  check_sizes(record);
  if (new_block.size() != 16) {
    throw std::invalid_argument("new_block of the wrong size");
  }
  return record.lead + new_block + record.v2_word + record.v2_block +
         length_bytes(record.data.size()) + record.data;
}

std::string new_record(int version, const Record& record) {
  Record moved = record;
  // Version-1 bytes never hold the v2 fields, so values set in the record are replaced by zeros
  // here.
  if (version != 2) {
    moved.v2_word = std::string(2, '\0');
    moved.v2_block = std::string(16, '\0');
  }
  return current_record(moved, std::string(16, '\0'));
}

std::string expected_conversion(const std::string& old_file, int version) {
  const RecordLayout& layout = old_layout(version);
  const std::size_t header_size = layout.header_size;
  std::string converted;
  std::size_t at = 0;
  while (old_file.size() - at >= header_size) {
    const std::size_t length = length_at(old_file, at, layout);
    // The header is known to fit, so this subtraction cannot wrap; breaking here also keeps `at`
    // within the file for the loop's own subtraction.
    if (old_file.size() - at - header_size < length) break;
    Record record;
    record.lead = old_file.substr(at, 4);
    if (version == 2) {
      record.v2_word = old_file.substr(at + 4, 2);
      record.v2_block = old_file.substr(at + 6, 16);
    }
    record.data = old_file.substr(at + header_size, length);
    converted += new_record(version, record);
    at += header_size + length;
  }
  return converted;
}

Record patterned_record(unsigned seed, std::string data) {
  Record record;
  // The seed runs on through all 22 bytes: seed 0 gives 0x80 to 0x83 in lead, then 0x84 and 0x85
  // in v2_word. The set top bit keeps each byte non-zero.
  auto fill = [&seed](std::string& field) {
    for (char& byte : field)
      byte = static_cast<char>(0x80 | (seed++ & 0x7f));
  };
  fill(record.lead);
  fill(record.v2_word);
  fill(record.v2_block);
  record.data = std::move(data);
  return record;
}

std::string old_file_of(int version, const std::vector<std::size_t>& lengths) {
  std::string bytes;
  unsigned seed = 0;
  for (std::size_t length : lengths) {
    std::string data(length, '\0');
    for (std::size_t i = 0; i < length; ++i) {
      data[i] = static_cast<char>(i * 7 + seed);
    }
    bytes += old_record(version, patterned_record(seed, data));
    // A record's fields use 22 seeds, so neighbours share none; the fields repeat after 16
    // records, as 16 * 40 is a multiple of 128.
    seed += 40;
  }
  return bytes;
}

std::string fits_both_old_layouts(const std::string& data) {
  Record zero_fields;
  zero_fields.data = data;
  return old_record(2, zero_fields);
}

Split split(const std::string& file, int layout) {
  const RecordLayout& described =
      layout == 0 ? kLayoutCurrent : old_layout(layout);
  const std::size_t header_size = described.header_size;
  Split found;
  std::size_t at = 0;
  while (at < file.size()) {
    if (file.size() - at < header_size) {
      found.fits = false;
      found.breaks_at = at;
      found.bytes_short = header_size - (file.size() - at);
      return found;
    }
    const std::size_t length = length_at(file, at, described);
    if (file.size() - at - header_size < length) {
      found.fits = false;
      found.breaks_at = at;
      // With 4 of 9 data bytes present, 5 are short.
      found.bytes_short = length - (file.size() - at - header_size);
      return found;
    }
    ++found.records;
    found.data_bytes += length;
    if (length > found.largest_data_length) found.largest_data_length = length;
    if (length > 512) ++found.over_512;
    static const std::string kZeroBlock(16, '\0');
    if (layout == 0 && file.compare(at + 4, 16, kZeroBlock) != 0) {
      found.new_block_zero = false;
    }
    at += header_size + length;
  }
  return found;
}

}  // namespace model
