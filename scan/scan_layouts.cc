#include "scan/scan_layouts.h"

#include <algorithm>
#include <cstring>

#include "platform/transfer.h"

namespace {

// Large enough that a request's cost is spread over many records, small
// enough to stay in the processor's caches.
constexpr unsigned kBlockSize = 256 * 1024;
unsigned char block[kBlockSize];

bool all_zero(const unsigned char* bytes, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

void start_data(LayoutScan& scan, const unsigned char* header) {
  scan.data_length = data_length_of(*scan.layout, header);
  scan.data_left = scan.data_length;
  if (scan.has_new_block) {
    scan.record_new_block_zero = all_zero(header + NewRecord::new_block.offset,
                                          NewRecord::new_block.size);
  }
}

void finish_record(LayoutScan& scan) {
  LayoutFacts& facts = scan.facts;
  ++facts.records;
  facts.data_bytes += scan.data_length;
  facts.largest_data_length =
      std::max(facts.largest_data_length, scan.data_length);
  if (scan.data_length > 512) ++facts.over_512;
  facts.new_block_zero = facts.new_block_zero && scan.record_new_block_zero;
  scan.record_at += scan.layout->header_size + scan.data_length;
  scan.header_have = 0;
}

void scan_layout(LayoutScan& scan, const unsigned char* bytes,
                 std::size_t size) {
  const std::size_t header_size = scan.layout->header_size;
  std::size_t at = 0;
  while (at < size) {
    if (scan.header_have < header_size) {
      if (scan.header_have == 0 && size - at >= header_size) {
        start_data(scan, bytes + at);  // the usual case: read in place
        at += header_size;
      } else {
        const std::size_t take =
            std::min(header_size - scan.header_have, size - at);
        std::memcpy(scan.header + scan.header_have, bytes + at, take);
        scan.header_have += take;
        at += take;
        if (scan.header_have < header_size) return;
        start_data(scan, scan.header);
      }
      scan.header_have = header_size;
    }
    const std::size_t take = std::min(scan.data_left, size - at);
    scan.data_left -= take;
    at += take;
    if (scan.data_left == 0) finish_record(scan);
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
    const LayoutScan& layout = scan.layouts[i];
    LayoutFacts& result = facts.layouts[i] = layout.facts;
    result.fits = layout.header_have == 0;
    if (!result.fits) {
      result.breaks_at = layout.record_at;
      result.bytes_short = layout.header_have < layout.layout->header_size
                               ? layout.layout->header_size - layout.header_have
                               : layout.data_left;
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
  if (fitting > 1) return Verdict::kAmbiguous;
  if (v1) return Verdict::kVersion1;
  return v2 ? Verdict::kVersion2 : Verdict::kCurrent;
}
