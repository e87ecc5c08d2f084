// Scans arbitrary bytes in pieces and compares every fact with the test
// model of the layouts. The first input byte picks the size of the pieces
// (1 to 256 bytes), so that headers and data are cut at every place; the
// rest is the file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "model/inc_model.h"
#include "scan/scan_layouts.h"

namespace {

void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz_scan: %s differs from the model\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input,
                                      std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = std::size_t{input[0]} + 1;
  const std::string file(reinterpret_cast<const char*>(input) + 1, size - 1);

  Scan scan;
  for (std::size_t at = 1; at < size; at += piece) {
    scan_bytes(scan, input + at, std::min(piece, size - at));
  }
  const FileFacts facts = finish_scan(scan);

  check(facts.size == file.size(), "size");
  const int model_layouts[kScannedLayouts] = {1, 2, 0};
  bool fitting[kScannedLayouts];
  for (int i = 0; i < kScannedLayouts; ++i) {
    const model::Split want = model::split(file, model_layouts[i]);
    const LayoutFacts& got = facts.layouts[i];
    fitting[i] = want.fits;
    check(got.fits == want.fits, "fits");
    check(got.records == want.records, "records");
    check(got.data_bytes == want.data_bytes, "data_bytes");
    check(got.largest_data_length == want.largest_data_length,
          "largest_data_length");
    check(got.over_512 == want.over_512, "over_512");
    check(want.fits || got.breaks_at == want.breaks_at, "breaks_at");
    check(want.fits || got.bytes_short == want.bytes_short, "bytes_short");
    check(i != kScanCurrent || got.new_block_zero == want.new_block_zero,
          "new_block_zero");
  }
  const int fits = fitting[0] + fitting[1] + fitting[2];
  const Verdict verdict = verdict_of(facts);
  if (file.empty()) {
    check(verdict == Verdict::kEmpty, "verdict");
  } else if (fits != 1) {
    check(verdict == (fits == 0 ? Verdict::kNone : Verdict::kAmbiguous),
          "verdict");
  } else {
    const Verdict only = fitting[kScanV1]   ? Verdict::kVersion1
                         : fitting[kScanV2] ? Verdict::kVersion2
                                            : Verdict::kCurrent;
    check(verdict == only, "verdict");
  }
  return 0;
}
