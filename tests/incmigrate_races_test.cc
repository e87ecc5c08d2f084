// INCMIGRATE while others change its trees under it: a folder of SOURCE or
// TARGET swapped for a symbolic link in the middle of a run, and times that
// one count of nanoseconds cannot hold.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/expect.h"
#include "tests/support/incmigrate.h"

namespace {

constexpr int kFilesInSwapped = 300;

// Names of what is below folder that are not temporaries.
int outputs_in(const fs::path& folder) {
  int count = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".tmp") != 0) {
      ++count;
    }
  }
  return count;
}

// Swaps the folder for a link to elsewhere: the folder goes on under
// another name, as anyone who can write its parent could do.
void swap_for_link(const fs::path& folder, const fs::path& elsewhere) {
  fs::rename(folder, folder.string() + ".moved");
  fs::create_directory_symlink(elsewhere, folder);
}

using MigrationWhileSwapped = MigrationTest;

TEST_F(MigrationWhileSwapped, NoFolderSwappedForALinkLeadsOutOfTheTrees) {
  const std::string a = model::old_file_of(1, {5, 0, 9});
  const std::string b = model::old_file_of(2, {3, 7});
  const std::string decoy = model::old_file_of(2, {100, 200});
  const std::string outside = dir_ / "outside";
  for (const char* folder : {"a", "b"}) {
    fs::create_directories(fs::path(source_) / folder);
  }
  fs::create_directories(outside);
  for (int i = 0; i < 20; ++i) {
    write_bytes(fs::path(source_) / "a" / ("f" + std::to_string(i) + ".INC"),
                a);
  }
  for (int i = 0; i < kFilesInSwapped; ++i) {
    const std::string name = "f" + std::to_string(i) + ".INC";
    write_bytes(fs::path(source_) / "b" / name, b);
    write_bytes(fs::path(outside) / name, decoy);
  }
  const struct {
    const char* side;
    bool source_side;
    const char* jobs;
  } cases[] = {
      {"TARGET", false, "1"},
      {"TARGET", false, "4"},
      {"SOURCE", true, "1"},
      {"SOURCE", true, "4"},
  };
  for (const auto& c : cases) {
    const std::string context = std::string(c.side) + " -j " + c.jobs;
    fs::remove_all(target_);
    if (fs::is_symlink(fs::path(source_) / "b")) {
      fs::remove(fs::path(source_) / "b");
      fs::rename(source_ + "/b.moved", fs::path(source_) / "b");
    }
    // Every read from the 150th file of b on waits until the swap is done:
    // the run is held in the middle of b by construction, a few outputs at
    // most past that file.
    const std::string fired = dir_ / "fired", release = dir_ / "release";
    fs::remove(fired);
    fs::remove(release);
    RunOptions options;
    options.executable = INCMIGRATE_FAULTY_EXECUTABLE;
    options.environment = {"TOVARK_FAULT=hold:read:170",
                           "TOVARK_FAULT_FIRED=" + fired,
                           "TOVARK_FAULT_RELEASE=" + release};
    const Running running = start_tovark(
        {"--no-progress", "--no-sync", "-j", c.jobs, source_, target_},
        options);
    while (!fs::exists(fired) && !has_ended(running)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(fs::exists(fired)) << context << wait_for(running).err;
    ASSERT_LT(outputs_in(fs::path(target_) / "b"), kFilesInSwapped) << context;
    swap_for_link(fs::path(c.source_side ? source_ : target_) / "b", outside);
    write_bytes(release, "");
    const RunResult result = wait_for(running);
    if (c.source_side) {
      EXPECT_LE(result.exit_status, 1) << context << result.err;
    } else {
      // TARGET's b is not the folder it was: no manifest may list its
      // outputs under that name.
      EXPECT_EQ(result.exit_status, 2) << context << result.err;
      EXPECT_NE(result.err.find("INCMIGRATE: the folder " + target_ +
                                "/b moved out of TARGET during the run\n"),
                std::string::npos)
          << context << result.err;
      EXPECT_FALSE(fs::exists(fs::path(target_) / ".incmigrate/manifest.jsonl"))
          << context;
    }
    // Nothing was written outside TARGET: the folder it swapped in holds
    // only the decoys, unchanged.
    EXPECT_EQ(outputs_in(outside), kFilesInSwapped) << context;
    for (const auto& entry : fs::directory_iterator(outside)) {
      EXPECT_EQ(read_bytes(entry.path()), decoy) << context << entry.path();
    }
    // Nothing was read from outside SOURCE: every output in the folder the
    // run had open is of the file that was there when it opened it.
    const fs::path written =
        fs::path(target_) / (c.source_side ? "b" : "b.moved");
    EXPECT_EQ(outputs_in(written), kFilesInSwapped) << context;
    for (const auto& entry : fs::directory_iterator(written)) {
      EXPECT_TRUE(same_bytes(read_bytes(entry.path()),
                             model::expected_conversion(b, 2)))
          << context << entry.path();
    }
    if (!c.source_side) {
      fs::remove(fs::path(target_) / "b");
    }
  }
}

// Times past 2262 and before 1970 are kept to the nanosecond, and an output
// with its source's time is up to date however far off that time is.
TEST_F(MigrationTest, KeepsTimesFarFromTodayExactlyAndResumesByThem) {
  const struct {
    const char* name;
    std::int64_t seconds;
    long nanoseconds;
  } cases[] = {
      {"2300.INC", 10413792000, 123456789},  // 2300-01-01
      {"2500.INC", 16725225600, 999999999},  // 2500-01-01
      {"1960.INC", -305078400, 500000000},   // 1960-05-01
      {"1969.INC", -1, 1},
  };
  const std::string old = model::old_file_of(2, {4});
  fs::create_directories(source_);
  for (const auto& c : cases) {
    const fs::path path = fs::path(source_) / c.name;
    write_bytes(path, old);
    struct timespec times[2] = {{0, UTIME_OMIT}, {c.seconds, c.nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << c.name;
  }
  for (const char* pass : {"converted", "up to date"}) {
    const RunResult result =
        run_incmigrate({"--no-progress", "--verbose", source_, target_});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    for (const auto& c : cases) {
      EXPECT_NE(
          result.out.find(std::string(pass) + " " + source_ + "/" + c.name),
          std::string::npos)
          << pass << " " << c.name << result.out;
      // The file system may hold a time of its own in place of one past
      // its range (ext4 stops in 2446): the output has the source's.
      struct stat source, output;
      ASSERT_EQ(stat((fs::path(source_) / c.name).c_str(), &source), 0);
      ASSERT_EQ(stat((fs::path(target_) / c.name).c_str(), &output), 0);
      if (c.seconds < 13000000000) {
        EXPECT_EQ(source.st_mtim.tv_sec, c.seconds) << c.name;
        EXPECT_EQ(source.st_mtim.tv_nsec, c.nanoseconds) << c.name;
      }
      EXPECT_EQ(output.st_mtim.tv_sec, source.st_mtim.tv_sec) << c.name;
      EXPECT_EQ(output.st_mtim.tv_nsec, source.st_mtim.tv_nsec) << c.name;
    }
  }
}

// Names that differ only in bytes that are not UTF-8 are three files in the
// manifest, in --verify and on a second run, as they are to sha256sum.
TEST_F(MigrationTest, NamesThatReadAlikeAreThreeFilesEverywhere) {
  const std::vector<std::string> names = {"x\xff.INC", "x\xfe.INC",
                                          "x\xef\xbf\xbd.INC"};
  fs::create_directories(source_);
  for (std::size_t i = 0; i < names.size(); ++i) {
    write_bytes(fs::path(source_) / names[i], model::old_file_of(1, {i + 1}));
  }
  const RunResult run = run_incmigrate({"--no-progress", source_, target_});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const auto lines =
      manifest_by_path(read_bytes(target_ + "/.incmigrate/manifest.jsonl"));
  ASSERT_EQ(lines.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(lines.count(names[i]), 1u) << i;
    EXPECT_EQ(read_bytes(fs::path(target_) / names[i]),
              model::expected_conversion(model::old_file_of(1, {i + 1}), 1));
  }
  const RunResult verified = run_incmigrate({"--verify", source_, target_});
  EXPECT_EQ(verified.exit_status, 0) << verified.out << verified.err;
  EXPECT_EQ(verified.out, "");
  const RunResult again =
      run_incmigrate({"--no-progress", "--verbose", source_, target_});
  EXPECT_EQ(again.exit_status, 0) << again.err;
  for (const std::string& name : names) {
    EXPECT_NE(again.out.find("up to date " + source_ + "/" + name),
              std::string::npos)
        << again.out;
  }
}

}  // namespace
