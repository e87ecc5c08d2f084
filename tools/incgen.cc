// incgen VERSION LENGTHS BYTES OLD [EXPECTED]
//
// Writes a deterministic INC file of whole records in the old layout VERSION
// (1 or 2) to OLD, at least BYTES long, and, when EXPECTED is named, what
// converting it must give, and prints how many records it wrote, how many of
// them have no data, and how many bytes.
// LENGTHS picks the data lengths of the records:
//   zero     every record has no data
//   512      every record has 512 data bytes
//   uniform  lengths spread evenly over 0 to 512
//   long     as uniform, with every 64th record 65535 bytes long
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "model/inc_model.h"
#include "tools/random.h"

namespace {

constexpr const char* kUsage =
    "usage: incgen 1|2 zero|512|uniform|long BYTES OLD [EXPECTED]\n";

constexpr const char* kHelp =
    "Writes a deterministic INC file of whole records in the old layout\n"
    "VERSION (1 or 2) to OLD, at least BYTES long, and, when EXPECTED is\n"
    "named, what converting it must give, and prints how many records it\n"
    "wrote, how many of them have no data, and how many bytes.\n"
    "\n"
    "LENGTHS picks the data lengths of the records:\n"
    "  zero     every record has no data\n"
    "  512      every record has 512 data bytes\n"
    "  uniform  lengths spread evenly over 0 to 512\n"
    "  long     as uniform, with every 64th record 65535 bytes long\n"
    "\n"
    "Exit status: 0 when written, 1 when a file could not be written, 2 for\n"
    "a wrong command line.\n";

[[noreturn]] void usage() {
  std::fputs(kUsage, stderr);
  std::fputs("Try 'incgen --help' for more.\n", stderr);
  std::exit(2);
}

std::size_t next_length(const char* lengths, std::uint64_t count,
                        std::uint64_t& state) {
  if (std::strcmp(lengths, "zero") == 0) return 0;
  if (std::strcmp(lengths, "512") == 0) return 512;
  if (std::strcmp(lengths, "long") == 0 && count % 64 == 63) return 65535;
  return static_cast<std::size_t>(next_random(state) % 513);
}

void put(std::FILE* file, const std::string& bytes, const char* path) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
    std::fprintf(stderr, "incgen: cannot write %s\n", path);
    std::exit(1);
  }
}

std::FILE* create(const char* path) {
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) {
    std::fprintf(stderr, "incgen: cannot create %s\n", path);
    std::exit(1);
  }
  return file;
}

void finish(std::FILE* file, const char* path) {
  if (file != nullptr && std::fclose(file) != 0) {
    std::fprintf(stderr, "incgen: cannot write %s\n", path);
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 ||
                    std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (argc != 5 && argc != 6) usage();
  const int version = std::atoi(argv[1]);
  const char* lengths = argv[2];
  const char* kinds[] = {"zero", "512", "uniform", "long"};
  bool known = false;
  for (const char* kind : kinds)
    known |= std::strcmp(lengths, kind) == 0;
  char* end = nullptr;
  const unsigned long long target = std::strtoull(argv[3], &end, 10);
  if ((version != 1 && version != 2) || !known || *end != '\0') usage();

  const char* old_path = argv[4];
  const char* expected_path = argc == 6 ? argv[5] : nullptr;
  std::FILE* old_file = create(old_path);
  std::FILE* expected_file = expected_path ? create(expected_path) : nullptr;

  std::uint64_t state = 1;
  unsigned long long written = 0;
  std::uint64_t count = 0, without_data = 0;
  for (; written < target; ++count) {
    std::string data(next_length(lengths, count, state), '\0');
    if (data.empty()) ++without_data;
    for (char& byte : data)
      byte = static_cast<char>(next_random(state));
    const model::Record record =
        model::patterned_record(static_cast<unsigned>(count), std::move(data));
    const std::string old_bytes = model::old_record(version, record);
    put(old_file, old_bytes, old_path);
    written += old_bytes.size();
    if (expected_file) {
      put(expected_file, model::new_record(version, record), expected_path);
    }
  }
  finish(old_file, old_path);
  finish(expected_file, expected_path);
  std::printf("%llu records, %llu without data, %llu bytes\n",
              static_cast<unsigned long long>(count),
              static_cast<unsigned long long>(without_data), written);
  return 0;
}
