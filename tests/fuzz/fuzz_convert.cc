// Converts arbitrary bytes as an old file, through real file descriptors,
// and compares the result with the test model of the layouts, which shares
// no code with the converter. The first input byte's low bit picks the
// version (0: version 1, 1: version 2); the rest is the old file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "conversion/inc.h"
#include "model/inc_model.h"

namespace {

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "fuzz_convert: %s\n", what);
  std::abort();
}

int memory_file(const char* name) {
  const int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) broken("memfd_create failed");
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input,
                                      std::size_t size) {
  if (size == 0) return 0;
  const int version = (input[0] & 1) ? 2 : 1;
  const std::string old_bytes(reinterpret_cast<const char*>(input) + 1,
                              size - 1);

  const int old_fd = memory_file("old");
  const int new_fd = memory_file("new");
  if (write(old_fd, old_bytes.data(), old_bytes.size()) !=
          static_cast<ssize_t>(old_bytes.size()) ||
      lseek(old_fd, 0, SEEK_SET) != 0) {
    broken("cannot set up the old file");
  }

  if (convert_records(old_fd, new_fd, static_cast<std::int16_t>(version)) !=
      ConversionEnd::kEndOfInput) {
    broken("conversion did not end at the end of input");
  }

  const off_t written = lseek(new_fd, 0, SEEK_END);
  std::string converted(static_cast<std::size_t>(written), '\0');
  if (pread(new_fd, converted.data(), converted.size(), 0) != written) {
    broken("cannot read the new file back");
  }
  close(old_fd);
  close(new_fd);

  if (converted != model::expected_conversion(old_bytes, version)) {
    broken("output differs from the model");
  }
  return 0;
}
