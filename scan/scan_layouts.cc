/*
 * Splits one stream of bytes into records under all the INC layouts side by side, then reduces the
 * result to facts and a verdict. scan_bytes hands each piece, in file order, to every layout's own
 * splitter; finish_scan reads off whether each layout ended between records, and verdict_of counts
 * the layouts that did. scan_file drives the same steps from a file handle.
 */
#include "scan/scan_layouts.h"

#include <algorithm>
#include <cstring>

#include "platform/transfer.h"

namespace {

// Large enough that a request's cost is spread over many records, small
// enough to stay in the processor's caches.
constexpr unsigned kBlockSize = 256 * 1024;
// One buffer serves all calls of scan_file, so two calls must not run at the same time.
unsigned char block[kBlockSize];

bool all_zero(const unsigned char* bytes, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

void scan_layout(LayoutScan& scan, const unsigned char* bytes,
                 std::size_t size) {
  RecordSplit& split = scan.split;
  LayoutFacts& facts = scan.facts;
  std::size_t at = 0;
  SplitPiece piece;
  for (;;) {
    const SplitStep step = split_step(split, bytes, size, at, piece);
    if (step == SplitStep::kNeedBytes) return;
    // The flag is taken while piece still holds the header, and waits in scan until the record
    // ends.
    if (step == SplitStep::kHeader && scan.has_new_block) {
      scan.record_new_block_zero = all_zero(
          piece.bytes + NewRecord::new_block.offset, NewRecord::new_block.size);
    }
    // A record cut by the end of the file never gets past here, so the counts cover whole records
    // alone.
    if (!piece.ends_record) continue;
    ++facts.records;
    facts.data_bytes += split.data_length;
    facts.largest_data_length =
        std::max(facts.largest_data_length, split.data_length);
    if (split.data_length > 512) ++facts.over_512;
    facts.new_block_zero = facts.new_block_zero && scan.record_new_block_zero;
  }
}

}  // namespace

void scan_bytes(Scan& scan, const unsigned char* bytes, std::size_t size) {
  scan.size += size;
  for (LayoutScan& layout : scan.layouts)
    scan_layout(layout, bytes, size);
}

FileFacts finish_scan(const Scan& scan) {
  FileFacts facts;
  facts.size = scan.size;
  for (int i = 0; i < kScannedLayouts; ++i) {
    const RecordSplit& split = scan.layouts[i].split;
    LayoutFacts& result = facts.layouts[i] = scan.layouts[i].facts;
    result.fits = at_record_boundary(split);
    if (!result.fits) {
      result.breaks_at = split.record_at;
      // If 3 of 6 header bytes came, 3 are short; if 100 of 300 data bytes came, data_left is 200.
      result.bytes_short = split.header_have < split.layout->header_size
                               ? split.layout->header_size - split.header_have
                               : split.data_left;
    }
  }
  return facts;
}

bool scan_file(platform::FileHandle file, FileFacts& facts) {
  Scan scan;
  for (;;) {
    const long count = platform::safe_read(file, block, kBlockSize);
    if (count == platform::kRequestFailed) return false;
    if (count == 0) break;
    scan_bytes(scan, block, static_cast<std::size_t>(count));
  }
  facts = finish_scan(scan);
  return true;
}

Verdict verdict_of(const FileFacts& facts) {
  if (facts.size == 0) return Verdict::kEmpty;
  const bool v1 = facts.layouts[kScanV1].fits;
  const bool v2 = facts.layouts[kScanV2].fits;
  const bool current = facts.layouts[kScanCurrent].fits;
  const int fitting = v1 + v2 + current;
  if (fitting == 0) return Verdict::kNone;
  // Past this exactly one layout fits, so neither v1 nor v2 means current.
  if (fitting > 1) return Verdict::kAmbiguous;
  if (v1) return Verdict::kVersion1;
  return v2 ? Verdict::kVersion2 : Verdict::kCurrent;
}
