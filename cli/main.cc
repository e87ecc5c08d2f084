// TOVARK old.INC new.INC [1 | 2]
//
// Converts an INC file from an old record layout (version 1 or 2) into the
// current one. All control flow outside the record loop is here.
#include <cstdio>
#include <cstdlib>

#include "cli/version_argument.h"
#include "conversion/inc.h"
#include "platform/arguments.h"
#include "platform/io.h"
#include "platform/open.h"
#include "platform/process.h"

namespace {

// Every refusal and failure ends the run here; exit flushes standard output,
// so the banner is never lost, and releases whatever is open.
[[noreturn]] void fail(const char* format, const char* path) {
  std::fprintf(stderr, format, platform::displayed_argument(path).c_str());
  std::exit(EXIT_FAILURE);
}

}  // namespace

int main(int argc, char** argv) {
  // Without it a closed standard descriptor would make a message land in
  // the new file; there is no safe place to say so.
  if (!platform::prepare_process()) return EXIT_FAILURE;
  argv = platform::utf8_arguments(argc, argv);
  // The banner is not the job: a standard output that cannot take it does
  // not stop the run. The flush puts it before any message on a stream
  // that standard error shares.
  std::fputs("TOVARK 1.1 -- INC record layout converter (11/10/92)\n\n",
             stdout);
  std::fflush(stdout);

  if (argc < 3) {
    std::fputs("Usage:  TOVARK old.INC new.INC [1 | 2]\n\n", stderr);
    return EXIT_FAILURE;
  }
  const char* old_path = argv[1];
  const char* new_path = argv[2];

  std::int16_t version = 2;
  if (argc > 3) {
    version = parse_version_argument(argv[3]);
    if (version != 1 && version != 2) {
      std::fprintf(stderr, "TOVARK: Illegal version specification: %d\n",
                   version);
      return EXIT_FAILURE;
    }
  }

  const platform::FileHandle old_file =
      platform::open_shared_for_reading(old_path);
  if (old_file == platform::kNoFile) {
    fail("TOVARK: Unable to open %s\n", old_path);
  }
  const platform::FileHandle new_file =
      platform::open_exclusive_for_writing(new_path, old_file);
  if (new_file == platform::kNoFile) {
    fail("TOVARK: Unable to open %s\n", new_path);
  }

  switch (convert_records(old_file, new_file, version)) {
    case ConversionEnd::kReadError:
      fail("TOVARK: Unable to read %s\n", old_path);
    case ConversionEnd::kWriteError:
      fail("TOVARK: Unable to write %s\n", new_path);
    case ConversionEnd::kEndOfInput:
      break;
  }
  // A close can be where a lost write to the new file first shows.
  if (!platform::close_file(new_file)) {
    fail("TOVARK: Unable to write %s\n", new_path);
  }
  // The old file was only read, so its close can lose nothing.
  platform::close_file(old_file);
  return EXIT_SUCCESS;
}
