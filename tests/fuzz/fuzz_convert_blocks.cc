// Converts arbitrary old files with the block converter, in pieces of every
// size and through output buffers of every room, and compares the whole
// records it hands over with the test model of the layouts. The first input
// byte picks the version (its low bit) and the size of the pieces (1 to 128
// bytes), the second the room beyond the least; the rest is the file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "conversion/convert_blocks.h"
#include "model/inc_model.h"

namespace {

void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz_convert_blocks: %s differs from the model\n",
               what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input,
                                      std::size_t size) {
  if (size < 2) return 0;
  const int version = (input[0] & 1) + 1;
  const std::size_t piece = std::size_t{input[0]} / 2 + 1;
  static std::vector<unsigned char> out(kLeastConversionRoom + 256);
  const std::size_t room = kLeastConversionRoom + input[1];
  const std::string file(reinterpret_cast<const char*>(input) + 2, size - 2);

  BlockConversion conversion =
      start_block_conversion(version, out.data(), room);
  std::string whole;
  for (std::size_t at = 2; at < size; at += piece) {
    const std::size_t length = std::min(piece, size - at);
    std::size_t used = 0;
    while (used < length) {
      used += convert_block(conversion, input + at + used, length - used);
      whole.append(reinterpret_cast<const char*>(out.data()),
                   conversion.out_whole);
      drop_whole_records(conversion);
    }
  }
  check(whole == model::expected_conversion(file, version), "output");
  const model::Split split = model::split(file, version);
  check(ends_whole(conversion) == split.fits, "ends_whole");
  check(conversion.records == split.records, "records");
  return 0;
}
