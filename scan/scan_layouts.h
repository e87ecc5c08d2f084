// Splits a file into records under every INC layout at once, in one pass,
// and tells which layouts fit it.
#ifndef TOVARK_SCAN_SCAN_LAYOUTS_H_
#define TOVARK_SCAN_SCAN_LAYOUTS_H_

#include <cstddef>
#include <cstdint>

#include "conversion/inc.h"
#include "conversion/record_split.h"
#include "platform/io.h"

// The layouts a file is split under, in the order they are reported.
enum ScannedLayout { kScanV1, kScanV2, kScanCurrent, kScannedLayouts };

// What splitting a file under one layout found. The counts are of the whole
// records before the break (or of all records, when the layout fits).
struct LayoutFacts {
  bool fits = false;  // the layout splits the file into whole records
  std::uint64_t records = 0;
  std::uint64_t data_bytes = 0;
  std::size_t largest_data_length = 0;
  std::uint64_t over_512 = 0;  // records of more than 512 data bytes
  // Where a layout that does not fit breaks: the offset of the record the
  // file ends inside, and the bytes it lacks; for a record cut in its
  // header, the bytes its header lacks.
  std::uint64_t breaks_at = 0;
  std::uint64_t bytes_short = 0;
  // The current layout only: every record's new_block is zero, as a
  // conversion writes it.
  bool new_block_zero = true;
};

struct FileFacts {
  std::uint64_t size = 0;
  LayoutFacts layouts[kScannedLayouts];
};

// A scan under way: feed it the file's bytes in pieces of any size, in
// order, then finish it.
struct LayoutScan {
  RecordSplit split;
  bool has_new_block;  // the current layout's mark of a conversion
  bool record_new_block_zero = true;
  LayoutFacts facts = {};
};

struct Scan {
  std::uint64_t size = 0;
  LayoutScan layouts[kScannedLayouts] = {
      {{&kLayoutV1}, false}, {{&kLayoutV2}, false}, {{&kLayoutCurrent}, true}};
};

void scan_bytes(Scan& scan, const unsigned char* bytes, std::size_t size);
FileFacts finish_scan(const Scan& scan);

// Reads file from its current position to its end, in blocks, and scans
// what it reads. Returns false when a read fails.
bool scan_file(platform::FileHandle file, FileFacts& facts);

enum class Verdict {
  kVersion1,
  kVersion2,
  kCurrent,
  kEmpty,
  kAmbiguous,
  kNone
};

// Exactly one fitting layout names the file's layout; an empty file fits
// them all and is told apart.
Verdict verdict_of(const FileFacts& facts);

#endif  // TOVARK_SCAN_SCAN_LAYOUTS_H_
