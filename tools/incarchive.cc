// incarchive FOLDER FILES MEAN_BYTES
//
// Writes the first FILES files of the mixed archive (tools/mixed_archive.h)
// whose files hold about MEAN_BYTES bytes on average below FOLDER, and
// prints how many files and bytes it wrote. Names of any bytes are used
// where the system takes them.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "tools/mixed_archive.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage = "usage: incarchive FOLDER FILES MEAN_BYTES\n";

constexpr const char* kHelp =
    "Writes the first FILES files of a deterministic mixed archive below\n"
    "FOLDER: old files of both versions, converted and empty ones, files\n"
    "cut short, files of no layout and ambiguous ones, in nested folders,\n"
    "about MEAN_BYTES bytes each on average, under names with blanks,\n"
    "quotes and, where the system takes them, bytes of any kind. Prints how\n"
    "many files and bytes it wrote. The same arguments give the same files\n"
    "on every machine.\n"
    "\n"
    "Exit status: 0 when written, 1 when a file could not be written, 2 for\n"
    "a wrong command line.\n";

}  // namespace

// Each file is made in memory by mixed_file from its number alone, then written, so memory holds
// one file's bytes at a time. The first failed write ends the run with status 1 and leaves the
// files already written in place.
int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 ||
                    std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (argc != 4) {
    std::fputs(kUsage, stderr);
    std::fputs("Try 'incarchive --help' for more.\n", stderr);
    return 2;
  }
  const fs::path folder = fs::u8path(argv[1]);
  const unsigned long long files = std::strtoull(argv[2], nullptr, 10);
  const unsigned long long mean = std::strtoull(argv[3], nullptr, 10);
#ifdef _WIN32
  // This changes names only: mixed_file draws the same kind and bytes for a number either way.
  const bool any_bytes = false;
#else
  const bool any_bytes = true;
#endif
  unsigned long long bytes = 0;
  for (unsigned long long n = 0; n < files; ++n) {
    const MixedFile file =
        mixed_file(n, static_cast<std::size_t>(mean), any_bytes);
    const fs::path path = folder / fs::u8path(file.relative);
    // An ofstream does not make folders, so nested ones such as deep/er/still must exist first;
    // those already there are left as they are.
    fs::create_directories(path.parent_path());
    // Binary mode keeps Windows from turning line feeds in the data into two bytes.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(file.bytes.data(),
              static_cast<std::streamsize>(file.bytes.size()));
    // Flushing before the test brings out an error that buffered bytes would hide until the
    // destructor. A failed open shows here too, since the stream then stays in a failed state.
    if (!out.flush()) {
      std::fprintf(stderr, "incarchive: cannot write %s\n",
                   path.string().c_str());
      return 1;
    }
    bytes += file.bytes.size();
  }
  std::printf("%llu files, %llu bytes\n", files, bytes);
  return 0;
}
