// A build without libarchive, as on Windows, refuses archives with a
// message that says why, before anything is written.
#include "tests/support/expect.h"
#include "tests/support/incmigrate.h"

namespace {

#ifdef _WIN32
// Each of the three runs meets the refusal by another route: an archive given as the source, the
// option of the same program, and the option of a second program. All share one explanation and
// exit status 2.
TEST(ArchivesOnWindows, AreRefusedWithAMessage) {
  TempDir dir;
  const std::string archive = dir / "disk1.zip";
  write_bytes(archive, "PK\x03\x04");
  // The directory exists, so the refusal below cannot come from a missing path.
  fs::create_directories(dir / "shelf");
  const std::string why =
      "this build reads no archive files (libarchive is not available on "
      "Windows)" TOVARK_EOL;
  const RunResult source = run_incmigrate({archive, dir / "out"});
  EXPECT_EQ(source.exit_status, 2);
  EXPECT_EQ(source.err,
            "INCMIGRATE: SOURCE " + archive + " is an archive file: " + why);
  const RunResult option =
      run_incmigrate({"--archives", dir / "shelf", dir / "out"});
  EXPECT_EQ(option.exit_status, 2);
  EXPECT_EQ(option.err, "INCMIGRATE: --archives: " + why);
  // The same runner starts another program once its executable is replaced.
  RunOptions options;
  options.executable = INCSCAN_EXECUTABLE;
  const RunResult scan = run_tovark({"--archives", archive}, options);
  EXPECT_EQ(scan.exit_status, 2);
  EXPECT_EQ(scan.err, "INCSCAN: --archives: " + why);
  EXPECT_FALSE(fs::exists(dir / "out"));
}
#endif

}  // namespace
