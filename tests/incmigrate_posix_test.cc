// INCMIGRATE on POSIX systems: killed at random moments, stopped by
// signals, sharing a TARGET with another run, meeting FIFOs and links, and
// every request on the file tree failing once.
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "migrate/shard.h"
#include "program/names.h"
#include "tests/support/expect.h"
#include "tests/support/incmigrate.h"

namespace {

// The lines of sha256sum's list, in order.
std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos;
       at = end + 1) {
    lines.push_back(text.substr(at, end - at));
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// How many outputs are under their final names below target: how far a run
// there has come, which only grows.
std::size_t outputs_below(const fs::path& target) {
  std::size_t count = 0;
  if (!fs::exists(target)) return 0;
  for (auto it = fs::recursive_directory_iterator(target);
       it != fs::recursive_directory_iterator(); ++it) {
    // The state folder and the temporaries, which are no outputs.
    if (it->path().filename().string().rfind(".incmigrate", 0) == 0) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file() && !it->is_symlink()) ++count;
  }
  return count;
}

// Stops a run into target once it has begun, as its marker of a run in
// progress shows, and put at least `outputs` outputs in place there. False
// when it ended first.
bool stop_at_output(const Running& running, const fs::path& target,
                    const std::string& marker, std::size_t outputs) {
  return stop_when(
      running,
      [&] {
        return fs::exists(target / ".incmigrate" / marker) &&
               outputs_below(target) >= outputs;
      },
      std::chrono::microseconds(100));
}

RunOptions incmigrate() {
  RunOptions options;
  options.executable = INCMIGRATE_EXECUTABLE;
  return options;
}

using MigrationOnPosix = MigrationTest;

RunOptions faulty(const std::string& fault, const std::string& fired);

// Killed with SIGKILL at any moment, a run leaves under final names only
// whole outputs; the same command run again gives exactly the tree and the
// digests of a run that was never interrupted. The moment is one of the
// run's own, so every kill lands inside the run however busy the machine:
// half the trials kill the run from outside once it has put its k-th output
// in place, from before the first to the last; the other half make the run
// kill itself in place of its k-th rename, its outputs', its sums list's or
// its manifest's (the fault seam's kill), which no run can outpace.
TEST_F(MigrationOnPosix, KilledAtRandomMomentsLeavesOnlyWholeOutputs) {
  const Tree expected = write_mixed_archive(source_, 150, 20000);
  const std::string reference = dir_ / "reference";
  const RunResult clean = run_incmigrate({"--no-progress", source_, reference});
  ASSERT_EQ(clean.exit_status, 1) << clean.err;
  ASSERT_EQ(read_tree(reference), expected);
  const std::string sums = "/.incmigrate/manifest-sha256.txt";
  const std::vector<std::string> reference_sums =
      sorted_lines(read_bytes(reference + sums));
  // One rename puts each output in place; then the sums list's and the
  // manifest's.
  const std::size_t renames = expected.size() + 2;
  const std::string fired = dir_ / "fired";

  std::mt19937 random(20261222);
  constexpr int kTrials = 40;
  int self_killed = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    const std::string context = "trial " + std::to_string(trial);
    fs::remove_all(target_);
    std::vector<std::string> arguments = {"--no-progress", source_, target_};
    if (trial % 4 >= 2) arguments.insert(arguments.begin(), "--no-sync");
    if (trial % 3 == 0) arguments.insert(arguments.begin(), {"-j", "1"});
    const bool from_outside = trial % 2 == 0;
    // The first trials take the ends: before any output, at the last one,
    // at the manifest's rename.
    std::size_t at_count =
        from_outside ? (trial < 4 ? (trial == 0 ? 0 : expected.size())
                                  : std::uniform_int_distribution<std::size_t>(
                                        0, expected.size())(random))
                     : (trial < 4 ? renames
                                  : std::uniform_int_distribution<std::size_t>(
                                        1, renames)(random));
    // Some trials kill the run that would finish the first one, too.
    for (int attempt = 1; attempt <= (trial % 5 == 0 ? 2 : 1); ++attempt) {
      const std::string at = context + ", attempt " + std::to_string(attempt) +
                             (from_outside ? ", after output " : ", rename ") +
                             std::to_string(at_count);
      if (from_outside) {
        const Running running = start_tovark(arguments, incmigrate());
        if (stop_at_output(running, target_, "running-0-of-1", at_count)) {
          kill(static_cast<pid_t>(running.process), SIGKILL);
          EXPECT_EQ(wait_for(running).exit_status, -1) << at;
        } else {
          // It went from its k-th output to its end between two looks: it
          // ended whole.
          const RunResult ended = wait_for(running);
          EXPECT_EQ(ended.exit_status, 1) << at << ended.err;
          EXPECT_EQ(read_tree(target_), expected) << at;
        }
      } else {
        fs::remove(fired);
        const RunResult killed = run_incmigrate(
            arguments,
            faulty("kill:rename:" + std::to_string(at_count), fired));
        EXPECT_EQ(killed.exit_status, -1) << at << killed.err;
        EXPECT_TRUE(fs::exists(fired)) << at;
        self_killed += attempt == 1 && killed.exit_status == -1;
        // The manifest comes last: a run killed before it has none.
        EXPECT_FALSE(fs::exists(target_ + "/.incmigrate/manifest.jsonl")) << at;
      }
      if (fs::exists(target_)) expect_only_whole_outputs(target_, expected, at);
      const std::size_t done = outputs_below(target_);
      at_count = from_outside ? std::uniform_int_distribution<std::size_t>(
                                    done, expected.size())(random)
                              : std::uniform_int_distribution<std::size_t>(
                                    1, renames - done)(random);
    }
    const RunResult finished = run_incmigrate(arguments);
    EXPECT_EQ(finished.exit_status, 1) << context << finished.err;
    EXPECT_EQ(read_tree(target_), expected) << context;
    EXPECT_FALSE(holds_temporaries(target_)) << context;
    EXPECT_EQ(sorted_lines(read_bytes(target_ + sums)), reference_sums)
        << context;
  }
  EXPECT_EQ(self_killed, kTrials / 2);
}

// A shard killed part-way, while the others have finished, is finished by
// running it again: it redoes its own share, and the tree is whole.
TEST_F(MigrationOnPosix, AKilledShardRunAgainFinishesTheTree) {
  const Tree expected = write_mixed_archive(source_, 120, 20000);
  std::size_t own = 0;  // outputs of shard 1/3
  for (const auto& [path, bytes] : expected)
    own += share_of(path, 3) == 1;
  std::mt19937 random(16);
  int landed = 0;
  for (int trial = 0; trial < 10; ++trial) {
    fs::remove_all(target_);
    for (const char* shard : {"0/3", "2/3"}) {
      ASSERT_LE(
          run_incmigrate({"--no-progress", "--shard", shard, source_, target_})
              .exit_status,
          1);
    }
    // Killed in place of its k-th rename: an output of its own, its sums
    // list or its manifest.
    const std::size_t others = outputs_below(target_);
    ASSERT_EQ(others, expected.size() - own);
    const std::size_t k =
        std::uniform_int_distribution<std::size_t>(1, own + 2)(random);
    const std::string fired = dir_ / "fired";
    fs::remove(fired);
    const RunResult killed =
        run_incmigrate({"--no-progress", "--shard", "1/3", source_, target_},
                       faulty("kill:rename:" + std::to_string(k), fired));
    EXPECT_EQ(killed.exit_status, -1) << k << killed.err;
    landed += fs::exists(fired);
    expect_only_whole_outputs(target_, expected, "killed shard");
    const RunResult again = run_incmigrate(
        {"--no-progress", "--verbose", "--shard", "1/3", source_, target_});
    EXPECT_LE(again.exit_status, 1) << again.err;
    // Only its own share: nothing of the other shards is looked at again.
    for (const auto& [path, bytes] : expected) {
      const bool listed =
          again.out.find(" " + shown_name(source_ + "/" + path)) !=
          std::string::npos;
      EXPECT_EQ(listed, share_of(path, 3) == 1) << path;
    }
    EXPECT_EQ(read_tree(target_), expected);
    EXPECT_FALSE(holds_temporaries(target_));
    const RunResult verified = run_incmigrate({"--verify", source_, target_});
    EXPECT_EQ(verified.exit_status, 1) << verified.out << verified.err;
  }
  EXPECT_EQ(landed, 10);
}

// Shards started at the same moment on a TARGET that none has made yet:
// each takes the others' state folder for what it is, none is refused.
TEST_F(MigrationOnPosix, ShardsStartedTogetherOnANewTargetAllRun) {
  const Tree expected = write_mixed_archive(source_, 16, 500);
  RunOptions options;
  options.executable = INCMIGRATE_EXECUTABLE;
  for (int trial = 0; trial < 60; ++trial) {
    fs::remove_all(target_);
    std::vector<Running> shards;
    for (int index = 0; index < 8; ++index) {
      shards.push_back(
          start_tovark({"--no-progress", "--shard",
                        std::to_string(index) + "/8", source_, target_},
                       options));
    }
    for (const Running& shard : shards) {
      const RunResult result = wait_for(shard);
      EXPECT_LE(result.exit_status, 1) << trial << result.err;
    }
    EXPECT_EQ(read_tree(target_), expected) << trial;
  }
}

// SIGINT, SIGTERM and SIGHUP (a terminal closed) stop the run in good
// order: its temporaries removed, no manifest claiming a whole migration,
// the summary so far, and the status that names the signal.
TEST_F(MigrationOnPosix, StoppedBySignalCleansUpAndSaysSo) {
  const Tree expected = write_mixed_archive(source_, 400, 40000);
  std::mt19937 random(15);
  for (const auto& [signal_number, signal_name] :
       {std::pair{SIGINT, "sigint"}, std::pair{SIGTERM, "sigterm"},
        std::pair{SIGHUP, "sighup"}}) {
    // A whole migration first, whose manifest the stopped run must take
    // back: every source has changed since.
    fs::remove_all(target_);
    ASSERT_EQ(run_incmigrate({"--no-progress", source_, target_}).exit_status,
              1);
    for (const auto& [path, bytes] : expected) {
      const fs::path file = fs::path(source_) / path;
      fs::last_write_time(file,
                          fs::last_write_time(file) - std::chrono::hours(1));
    }
    // The signal comes as it puts the k-th output in place again, up to
    // half of them: sent by the run itself at that moment, so that it lands
    // inside the run however busy the machine.
    const std::size_t outputs = std::uniform_int_distribution<std::size_t>(
        1, expected.size() / 2)(random);
    const std::string fired = dir_ / "fired";
    fs::remove(fired);
    const RunResult result = run_incmigrate(
        {"-j", "1", "--no-progress", source_, target_},
        faulty(std::string(signal_name) + ":rename:" + std::to_string(outputs),
               fired));
    ASSERT_TRUE(fs::exists(fired));
    const fs::path state = fs::path(target_) / ".incmigrate";
    ASSERT_EQ(result.exit_status, 128 + signal_number) << result.err;
    EXPECT_NE(result.err.find("INCMIGRATE: stopped; "), std::string::npos)
        << result.err;
    // The last line says what the status is, and that the same command
    // goes on.
    const std::string said =
        std::string("INCMIGRATE: exit status ") +
        std::to_string(128 + signal_number) + ": stopped by " +
        (signal_number == SIGINT    ? "SIGINT"
         : signal_number == SIGTERM ? "SIGTERM"
                                    : "SIGHUP") +
        "; the same command run again goes on from where it stopped\n";
    EXPECT_EQ(result.err.substr(result.err.size() -
                                std::min(said.size(), result.err.size())),
              said);
    EXPECT_FALSE(holds_temporaries(target_));
    EXPECT_FALSE(fs::exists(state / "manifest.jsonl"));
    EXPECT_FALSE(fs::exists(state / "manifest-sha256.txt"));
    expect_only_whole_outputs(target_, expected, "after the signal");
    const RunResult finished =
        run_incmigrate({"--no-progress", source_, target_});
    EXPECT_EQ(finished.exit_status, 1);
    EXPECT_EQ(read_tree(target_), expected);
  }
}

// A stop that comes while outputs wait in a batch for their flush, each
// under a temporary name as an older output has the name: the run drops
// them, temporaries and all, and a check then finds no manifest and
// TARGET as the run left it; the same command run again finishes, and the
// check then finds every output. Stopped at each of many moments, by the
// run itself.
TEST_F(MigrationOnPosix, AStopDropsTheOutputsWaitingInABatchWithTheirNames) {
  const Tree expected = write_mixed_archive(source_, 120, 2000);
  const std::string earlier = dir_ / "earlier";
  ASSERT_EQ(run_incmigrate({"--no-progress", source_, earlier}).exit_status, 1);
  for (const auto& [path, bytes] : expected) {
    const fs::path file = fs::path(source_) / path;
    fs::last_write_time(file,
                        fs::last_write_time(file) - std::chrono::hours(1));
  }
  const std::string fired = dir_ / "fired";
  int trials = 0;
  for (unsigned long n = 1;; n += 7) {
    const bool sigint = n % 2 == 0;
    const std::string fault = std::string(sigint ? "sigint" : "sigterm") +
                              ":settime:" + std::to_string(n);
    SCOPED_TRACE(fault);
    fs::remove_all(target_);
    fs::copy(earlier, target_, fs::copy_options::recursive);
    fs::remove(fired);
    const RunResult stopped = run_incmigrate(
        {"-j", "1", "--no-progress", source_, target_}, faulty(fault, fired));
    if (!fs::exists(fired)) break;
    ++trials;
    ASSERT_EQ(stopped.exit_status, 128 + (sigint ? SIGINT : SIGTERM))
        << stopped.err;
    EXPECT_FALSE(holds_temporaries(target_));
    expect_only_whole_outputs(target_, expected, fault);
    const RunResult check = run_incmigrate({"--verify", source_, target_});
    EXPECT_EQ(check.exit_status, 2);
    EXPECT_EQ(check.err, "INCMIGRATE: TARGET " + target_ +
                             " holds no manifest: no run on it has finished\n");
    ASSERT_EQ(run_incmigrate({"--no-progress", source_, target_}).exit_status,
              1);
    EXPECT_EQ(read_tree(target_), expected);
    const RunResult after = run_incmigrate({"--verify", source_, target_});
    EXPECT_EQ(after.exit_status, 1) << after.err;
    EXPECT_EQ(after.out, "");
  }
  EXPECT_GE(trials, 10);
}

// Under nohup, which starts it with the hang-up ignored, a run that gets
// SIGHUP halfway goes on to its end.
TEST_F(MigrationOnPosix, UnderNohupAHangUpLeavesTheRunGoingOn) {
#ifdef TOVARK_EMULATOR
  GTEST_SKIP() << "the emulator keeps no ignored signal across exec";
#else
  const Tree expected = write_mixed_archive(source_, 40, 4000);
  const std::string fired = dir_ / "fired";
  RunOptions options = faulty("sighup:rename:5", fired);
  options.executable = "/bin/sh";
  options.of_build_machine = true;
  const RunResult result = run_tovark(
      {"-c", "trap '' HUP; exec \"$0\" \"$@\"", INCMIGRATE_FAULTY_EXECUTABLE,
       "-j", "1", "--no-progress", source_, target_},
      options);
  ASSERT_TRUE(fs::exists(fired));
  EXPECT_EQ(result.exit_status, 1) << result.err;
  EXPECT_EQ(read_tree(target_), expected);
#endif
}

// On a file system that drops a modification time set without the access
// time (libfuse 2's, such as bindfs), every output still gets its source's
// time, and the next run finds them all up to date.
TEST_F(MigrationOnPosix, OutputsGetTheirSourcesTimeWhereOnlyBothTimesHold) {
  const Tree expected = write_mixed_archive(source_, 60, 2000);
  const std::string fired = dir_ / "fired";
  const RunResult result =
      run_incmigrate({"--no-progress", source_, target_},
                     faulty("dropomitted:settime:1", fired));
  ASSERT_TRUE(fs::exists(fired));
  EXPECT_EQ(result.exit_status, 1) << result.err;
  EXPECT_EQ(result.err.find("Unable to set the time"), std::string::npos)
      << result.err;
  EXPECT_EQ(read_tree(target_), expected);
  for (const auto& [path, bytes] : expected) {
    EXPECT_EQ(fs::last_write_time(fs::u8path(target_) / path),
              fs::last_write_time(fs::u8path(source_) / path))
        << path;
  }
  const RunResult again = run_incmigrate({"--no-progress", source_, target_});
  EXPECT_EQ(again.exit_status, 1) << again.err;
  EXPECT_NE(again.err.find(" 0 converted (0 version 1, 0 version 2), 0 copied"),
            std::string::npos)
      << again.err;
}

// A run with a --layout rule killed once the rule's output has its name,
// before its manifest: the next run, without the rule, makes that file
// again (leaves it out) instead of keeping the output as up to date.
TEST_F(MigrationOnPosix, KilledRunsRulesAreStillUndoneByTheNext) {
  const std::string zeros(48, '\0');  // version 1 or version 2
  fs::create_directories(source_);
  write_bytes(fs::path(source_) / "zeros.INC", zeros);
  const fs::path output = fs::path(target_) / "zeros.INC";
  const std::string fired = dir_ / "fired";
  bool killed_after_output = false;
  for (int at = 1; at <= 6 && !killed_after_output; ++at) {
    fs::remove_all(target_);
    fs::remove(fired);
    const RunResult killed = run_incmigrate(
        {"--no-progress", "--layout", "zeros.INC=1", source_, target_},
        faulty("kill:rename:" + std::to_string(at), fired));
    killed_after_output =
        killed.exit_status == -1 && fs::exists(output) &&
        !fs::exists(fs::path(target_) / ".incmigrate/manifest.jsonl");
  }
  ASSERT_TRUE(killed_after_output);
  ASSERT_TRUE(
      same_bytes(read_bytes(output), model::expected_conversion(zeros, 1)));
  const RunResult after = run_incmigrate({"--no-progress", source_, target_});
  EXPECT_EQ(after.exit_status, 1) << after.err;
  EXPECT_EQ(after.out, "skipped " + source_ +
                           "/zeros.INC: ambiguous: version 1 or version 2\n");
  EXPECT_FALSE(fs::exists(output));
}

// While a run holds the TARGET, a second one is refused before it writes.
TEST_F(MigrationOnPosix, ASecondRunOnTheSameTargetIsRefused) {
  fs::create_directories(source_);
  write_bytes(fs::path(source_) / "a.INC", model::old_file_of(1, {4}));
  ASSERT_EQ(run_incmigrate({"--no-progress", source_, target_}).exit_status, 0);
  const std::string lock = target_ + "/.incmigrate/lock-0-of-1";
  const int held = open(lock.c_str(), O_RDWR);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  write_bytes(fs::path(source_) / "b.INC", model::old_file_of(2, {4}));
  const RunResult refused = run_incmigrate({"--no-progress", source_, target_});
  EXPECT_EQ(refused.exit_status, 2);
  EXPECT_EQ(refused.err,
            "INCMIGRATE: another run is using TARGET " + target_ + "\n");
  EXPECT_FALSE(fs::exists(fs::path(target_) / "b.INC"));
  close(held);
  EXPECT_EQ(run_incmigrate({"--no-progress", source_, target_}).exit_status, 0);
  EXPECT_TRUE(fs::exists(fs::path(target_) / "b.INC"));
}

// A FIFO would block an open, a link would lead elsewhere: neither is
// opened or followed, each is listed, and the run ends with status 1.
TEST_F(MigrationOnPosix, WhatIsNotARegularFileIsListedAndNeverOpened) {
  fs::create_directories(fs::path(source_) / "folder");
  write_bytes(fs::path(source_) / "folder/real.INC",
              model::old_file_of(1, {4}));
  ASSERT_EQ(mkfifo((source_ + "/fifo.INC").c_str(), 0600), 0);
  fs::create_symlink("folder/real.INC", fs::path(source_) / "link.INC");
  fs::create_directory_symlink("folder", fs::path(source_) / "linked folder");
  const RunResult result = run_incmigrate({"--no-progress", source_, target_});
  EXPECT_EQ(result.exit_status, 1);
  for (const std::string& line :
       {"skipped " + source_ + "/fifo.INC: not a regular file, not opened\n",
        "skipped " + source_ + "/link.INC: symbolic link, not followed\n",
        "skipped " + source_ +
            "/linked folder: symbolic link, not followed\n"}) {
    EXPECT_NE(result.out.find(line), std::string::npos) << result.out;
  }
  EXPECT_EQ(read_tree(target_),
            (Tree{{"folder/real.INC", model::expected_conversion(
                                          model::old_file_of(1, {4}), 1)}}));
  EXPECT_FALSE(fs::exists(fs::path(target_) / "link.INC"));
  // Never read, none has a verdict.
  const auto manifest =
      manifest_by_path(read_bytes(target_ + "/.incmigrate/manifest.jsonl"));
  for (const auto& [path, detail] :
       {std::make_pair("fifo.INC", "not a regular file, not opened"),
        std::make_pair("link.INC", "symbolic link, not followed"),
        std::make_pair("linked folder", "symbolic link, not followed")}) {
    const nlohmann::json object = {
        {"path", path},      {"verdict", nullptr}, {"action", "skipped"},
        {"source_size", 0},  {"records", nullptr}, {"output_size", nullptr},
        {"sha256", nullptr}, {"detail", detail}};
    ASSERT_EQ(manifest.count(path), 1u) << path;
    EXPECT_EQ(nlohmann::json::parse(manifest.at(path)), object) << path;
  }
}

// How many times piece is in text.
std::size_t count_of(const std::string& text, const std::string& piece) {
  std::size_t count = 0;
  for (std::size_t at = 0; (at = text.find(piece, at)) != std::string::npos;
       at += piece.size()) {
    ++count;
  }
  return count;
}

// sha256sum -c, run in TARGET on the list the run wrote, checks every
// output, those whose names hold a line feed, a carriage return or a
// backslash too, and finds the one changed since.
TEST_F(MigrationOnPosix, Sha256sumChecksEveryOutputWhateverItsName) {
  const std::vector<std::string> names = {"plain.INC",
                                          "line\nfeed.INC",
                                          "carriage\rreturn.INC",
                                          "back\\slash.INC",
                                          "all\\of\r\nthem\\n.INC",
                                          "sub\nfolder/in \\.INC",
                                          "return at the end.INC\r"};
  for (std::size_t n = 0; n < names.size(); ++n) {
    const fs::path path = fs::path(source_) / names[n];
    fs::create_directories(path.parent_path());
    write_bytes(path, model::old_file_of(1 + n % 2, {n + 1}));
  }
  const RunResult result = run_incmigrate({"--no-progress", source_, target_});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  RunOptions in_target;
  in_target.executable = "/bin/sh";
  in_target.of_build_machine = true;
  in_target.working_directory = target_;
  const std::vector<std::string> check = {
      "-c", "sha256sum -c .incmigrate/manifest-sha256.txt"};
  const RunResult checked = run_tovark(check, in_target);
  EXPECT_EQ(checked.exit_status, 0) << checked.out << checked.err;
  EXPECT_EQ(checked.err, "");
  EXPECT_EQ(count_of(checked.out, ": OK\n"), names.size()) << checked.out;

  write_bytes(fs::path(target_) / "line\nfeed.INC", "changed");
  const RunResult changed = run_tovark(check, in_target);
  EXPECT_EQ(changed.exit_status, 1) << changed.out << changed.err;
  EXPECT_EQ(count_of(changed.out, ": OK\n"), names.size() - 1) << changed.out;
  EXPECT_NE(changed.out.find("\\line\\nfeed.INC: FAILED\n"), std::string::npos)
      << changed.out;
}

// As cp -p does: the permission bits and the modification time, to the
// nanosecond, which is also what tells a later run the output is current.
TEST_F(MigrationOnPosix, OutputsKeepTheirSourcesTimeAndPermissions) {
  fs::create_directories(source_);
  const struct {
    const char* name;
    mode_t mode;
  } files[] = {
      {"private.INC", 0600}, {"shared.INC", 0644}, {"frozen.INC", 0444}};
  for (const auto& file : files) {
    const std::string path = source_ + "/" + file.name;
    write_bytes(path, model::old_file_of(2, {7}));
    ASSERT_EQ(chmod(path.c_str(), file.mode), 0);
    const timespec times[2] = {{1000, 5}, {1234567890, 123456789}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  ASSERT_EQ(run_incmigrate({"--no-progress", source_, target_}).exit_status, 0);
  for (const auto& file : files) {
    struct stat info;
    ASSERT_EQ(stat((target_ + "/" + file.name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, file.mode) << file.name;
    EXPECT_EQ(info.st_mtim.tv_sec, 1234567890) << file.name;
    EXPECT_EQ(info.st_mtim.tv_nsec, 123456789) << file.name;
  }
  // The manifests are for anyone who shares the storage to check.
  for (const char* name : {"manifest.jsonl", "manifest-sha256.txt"}) {
    struct stat info;
    ASSERT_EQ(stat((target_ + "/.incmigrate/" + name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u) << name;  // under the umask 022
  }
  // Read-only outputs are replaced as well when their source changes.
  const std::string frozen = source_ + "/frozen.INC";
  ASSERT_EQ(chmod(frozen.c_str(), 0644), 0);
  write_bytes(frozen, model::old_file_of(2, {1, 1}));
  ASSERT_EQ(run_incmigrate({"--no-progress", source_, target_}).exit_status, 0);
  EXPECT_EQ(read_bytes(target_ + "/frozen.INC"),
            model::expected_conversion(model::old_file_of(2, {1, 1}), 2));
}

// What a killed run of this shard left is removed; another shard's
// temporaries, which a run elsewhere may be writing, are not.
TEST_F(MigrationOnPosix, RemovesTheTemporariesAnInterruptedRunLeft) {
  fs::create_directories(fs::path(source_) / "sub");
  write_bytes(fs::path(source_) / "sub/a.INC", model::old_file_of(1, {4}));
  ASSERT_EQ(run_incmigrate({"--no-progress", source_, target_}).exit_status, 0);
  const fs::path target = target_;
  write_bytes(target / ".incmigrate/running-0-of-1", "");
  const std::vector<std::string> left = {
      "sub/.incmigrate-0-of-1.elsewhere.77.0.3.tmp",
      ".incmigrate/.incmigrate-0-of-1.elsewhere.77.manifest.tmp"};
  const std::string other_shard = "sub/.incmigrate-1-of-2.elsewhere.78.0.1.tmp";
  for (const std::string& name : left)
    write_bytes(target / name, "partial");
  write_bytes(target / other_shard, "partial");
  EXPECT_EQ(run_incmigrate({"--no-progress", source_, target_}).exit_status, 0);
  for (const std::string& name : left)
    EXPECT_FALSE(fs::exists(target / name)) << name;
  EXPECT_TRUE(fs::exists(target / other_shard));
  EXPECT_FALSE(fs::exists(target / ".incmigrate/running-0-of-1"));
}

// A folder of the source that is a file in TARGET fails, with a message,
// and the rest of the tree is migrated.
TEST_F(MigrationOnPosix, AFolderThatCannotBeMadeFailsAndTheRestGoesOn) {
  fs::create_directories(fs::path(source_) / "sub");
  write_bytes(fs::path(source_) / "sub/a.INC", model::old_file_of(1, {4}));
  write_bytes(fs::path(source_) / "b.INC", model::old_file_of(1, {5}));
  fs::create_directories(fs::path(target_) / ".incmigrate");
  write_bytes(fs::path(target_) / "sub", "in the way");
  const RunResult result = run_incmigrate({"--no-progress", source_, target_});
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_NE(result.err.find("INCMIGRATE: Unable to make the folder " + target_ +
                            "/sub: Not a directory\n"),
            std::string::npos)
      << result.err;
  EXPECT_TRUE(fs::exists(fs::path(target_) / "b.INC"));
}

RunOptions faulty(const std::string& fault, const std::string& fired) {
  RunOptions options;
  options.executable = INCMIGRATE_FAULTY_EXECUTABLE;
  options.environment = {"TOVARK_FAULT=" + fault,
                         "TOVARK_FAULT_FIRED=" + fired};
  return options;
}

// A --verify that cannot list a folder, of SOURCE, of TARGET or of the
// state folder, or read its names to the end, never says that all is well:
// it names what it could not read and exits 2. Each folder of TARGET is
// listed for the files no part lists, and its failure named.
TEST_F(MigrationOnPosix, VerifyThatCannotListAFolderNeverSaysAllIsWell) {
  fs::create_directories(fs::path(source_) / "sub");
  write_bytes(fs::path(source_) / "one.INC", model::old_file_of(1, {3}));
  write_bytes(fs::path(source_) / "sub/two.INC", model::old_file_of(2, {5}));
  ASSERT_EQ(run_incmigrate({"--no-progress", source_, target_}).exit_status, 0);
  const std::string fired = dir_ / "fired";
  const std::string in_target = "unreadable in TARGET: ";
  for (const char* request : {"list", "listnext"}) {
    std::set<std::string> told;
    unsigned long planted = 0;
    for (unsigned long n = 1;; ++n) {
      const std::string fault =
          std::string("error:") + request + ":" + std::to_string(n);
      fs::remove(fired);
      const RunResult check =
          run_incmigrate({"--verify", source_, target_}, faulty(fault, fired));
      if (!fs::exists(fired)) {
        EXPECT_EQ(check.exit_status, 0) << fault << check.out << check.err;
        EXPECT_EQ(check.out, "") << fault;
        break;
      }
      ++planted;
      EXPECT_EQ(check.exit_status, 2) << fault << check.out << check.err;
      for (const std::string& line : sorted_lines(check.out)) {
        if (line.rfind(in_target, 0) == 0) told.insert(line);
      }
    }
    EXPECT_GE(planted, 6u) << request;
    std::set<std::string> expected;
    for (const char* folder : {"", "/.incmigrate", "/sub"}) {
      expected.insert(in_target + "Unable to read " + target_ + folder +
                      ": Input/output error");
    }
    EXPECT_EQ(told, expected) << request;
  }
}

// Waits until the program has made the file at path; false when it ended
// first.
bool made(const Running& running, const std::string& path) {
  for (;;) {
    if (fs::exists(path)) return true;
    if (has_ended(running)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// -j N converts N files at a time, each in a thread of its own: held in its
// first read, once every thread has begun, a run of -j N has N - 1 threads
// more than one of -j 1.
TEST_F(MigrationOnPosix, JobsSayHowManyThreadsConvert) {
  fs::create_directories(source_);
  Tree expected;
  // More files than the threads take and the walk hands them ahead, so
  // that none runs out of work while they are held; none empty, as every
  // file read is held.
  for (std::size_t n = 0; n < 40; ++n) {
    const std::string name = "f" + std::to_string(n) + ".INC";
    const std::string bytes = model::old_file_of(1, {n + 1});
    write_bytes(fs::path(source_) / name, bytes);
    expected[name] = model::expected_conversion(bytes, 1);
  }
  std::map<int, std::size_t> threads;
  for (const int jobs : {1, 2, 5}) {
    const std::string context = "-j " + std::to_string(jobs);
    fs::remove_all(target_);
    const std::string fired = dir_ / "fired", release = dir_ / "release";
    fs::remove(fired);
    fs::remove(release);
    RunOptions options = faulty("hold:read:1", fired);
    options.environment.push_back("TOVARK_FAULT_RELEASE=" + release);
    const Running running = start_tovark(
        {"-j", std::to_string(jobs), "--no-progress", source_, target_},
        options);
    // All the threads are there before the first file is read.
    const bool held = made(running, fired);
    EXPECT_TRUE(held) << context;
    const fs::path tasks = "/proc/" + std::to_string(running.process) + "/task";
    if (held) {
      threads[jobs] = static_cast<std::size_t>(std::distance(
          fs::directory_iterator(tasks), fs::directory_iterator()));
    }
    write_bytes(release, "");
    const RunResult result = wait_for(running);
    EXPECT_EQ(result.exit_status, 0) << context << result.err;
    EXPECT_EQ(read_tree(target_), expected) << context;
  }
  EXPECT_EQ(threads[2], threads[1] + 1);
  EXPECT_EQ(threads[5], threads[1] + 4);
}

// On a TARGET that folds case (the fault seam's, as FAT, NTFS or APFS do),
// two sources whose names differ only in case reach one output: the first
// keeps the name, the second fails with both named, every output holds
// the conversion of the source of its very name, and a second run keeps
// them and fails the same sources again, never taking one for the other.
TEST_F(MigrationOnPosix, OnATargetThatFoldsCaseNoOutputIsLostSilently) {
  const std::string v1 = model::old_file_of(1, {4, 2});
  const std::string v2 = model::old_file_of(2, {5});
  const std::map<std::string, std::string> sources = {
      {"A.INC", v1},     {"a.INC", v2},     {"sub/X.INC", v1},
      {"sub/x.INC", v2}, {"SUB/y.INC", v1},
  };
  for (const auto& [path, bytes] : sources) {
    fs::create_directories((fs::path(source_) / path).parent_path());
    write_bytes(fs::path(source_) / path, bytes);
  }
  const auto lower = [](std::string text) {
    for (char& c : text)
      c = static_cast<char>(std::tolower(c));
    return text;
  };
  RunOptions options;
  options.executable = INCMIGRATE_FAULTY_EXECUTABLE;
  options.environment.push_back("TOVARK_FOLD_CASE=" +
                                fs::weakly_canonical(target_).string());
  for (const char* run : {"first", "second"}) {
    const RunResult result =
        run_incmigrate({"--no-progress", source_, target_}, options);
    EXPECT_EQ(result.exit_status, 2) << run << result.err;
    EXPECT_NE(result.err.find(std::string(run) == "first" ? " 3 converted"
                                                          : " 0 converted"),
              std::string::npos)
        << run << result.err;
    EXPECT_NE(result.err.find(", 2 failed;"), std::string::npos)
        << run << result.err;
    // Each failure names the source's output and the one it reaches.
    std::size_t told = 0;
    for (const auto& [path, bytes] : sources) {
      const std::string line = "INCMIGRATE: Unable to write " + target_ + "/" +
                               path +
                               ": the file system of TARGET takes it for ";
      const std::size_t at = result.err.find(line);
      if (at == std::string::npos) continue;
      ++told;
      const std::string other = result.err.substr(
          at + line.size(),
          result.err.find(',', at + line.size()) - (at + line.size()));
      EXPECT_NE(other, target_ + "/" + path) << run;
      EXPECT_EQ(lower(other), lower(target_ + "/" + path)) << run;
    }
    EXPECT_EQ(told, 2u) << run << result.err;
    const Tree outputs = read_tree(target_);
    EXPECT_EQ(outputs.size(), 3u) << run;
    for (const auto& [path, bytes] : outputs) {
      const fs::path output = path;
      bool found = false;
      for (const auto& [source, source_bytes] : sources) {
        if (lower(source) != lower(path)) continue;
        if (fs::path(source).filename() != output.filename()) continue;
        found = true;
        const int version = source_bytes == v1 ? 1 : 2;
        EXPECT_TRUE(same_bytes(
            bytes, model::expected_conversion(source_bytes, version)))
            << run << " " << path;
      }
      EXPECT_TRUE(found) << run << " " << path;
    }
  }
}

// A folder of TARGET moved away while the run writes (held at a read of a
// source, as at any moment): the outputs waiting for their names in it are
// not named there, the run says so and ends without a manifest, and the
// same command run again makes the tree whole. Without flushes, outputs
// are named at once, and only the manifest is refused.
TEST_F(MigrationOnPosix, AFolderMovedOutOfTargetTakesNoMoreNamesNorManifest) {
  Tree expected;
  for (const char* folder : {"a", "b"}) {
    for (int i = 0; i < 40; ++i) {
      const std::string name =
          std::string(folder) + "/" + std::to_string(i) + ".INC";
      const std::string bytes = model::old_file_of(1, {std::size_t(i) + 1});
      fs::create_directories((fs::path(source_) / name).parent_path());
      write_bytes(fs::path(source_) / name, bytes);
      expected[name] = model::expected_conversion(bytes, 1);
    }
  }
  for (const bool sync : {true, false}) {
    const std::string context = sync ? "with flushes" : "--no-sync";
    fs::remove_all(target_);
    const fs::path elsewhere = dir_ / "elsewhere";
    fs::remove_all(elsewhere);
    const std::string fired = dir_ / "fired", release = dir_ / "release";
    fs::remove(fired);
    fs::remove(release);
    RunOptions options = faulty("hold:read:30", fired);
    options.environment.push_back("TOVARK_FAULT_RELEASE=" + release);
    std::vector<std::string> arguments = {"-j", "1", "--no-progress"};
    if (!sync) arguments.push_back("--no-sync");
    arguments.insert(arguments.end(), {source_, target_});
    const Running running = start_tovark(arguments, options);
    ASSERT_TRUE(made(running, fired)) << context;
    fs::rename(fs::path(target_) / "a", elsewhere);
    const std::size_t there = read_tree(elsewhere).size();
    write_bytes(release, "");
    const RunResult result = wait_for(running);
    EXPECT_EQ(result.exit_status, 2) << context << result.err;
    EXPECT_NE(result.err.find("INCMIGRATE: the folder " + target_ +
                              "/a moved out of TARGET during the run\n"),
              std::string::npos)
        << context << result.err;
    EXPECT_FALSE(fs::exists(fs::path(target_) / ".incmigrate/manifest.jsonl"))
        << context;
    if (sync) {
      EXPECT_EQ(read_tree(elsewhere).size(), there) << context;
    }
    const RunResult again = run_incmigrate({"--no-progress", source_, target_});
    EXPECT_EQ(again.exit_status, 0) << context << again.err;
    EXPECT_EQ(read_tree(target_), expected) << context;
  }
}

// A source that grows while it is converted, or is written in place and
// keeps its size but not its time, gets no output, a message and status 2.
TEST_F(MigrationOnPosix, ASourceThatChangesWhileItIsReadIsNotWritten) {
  fs::create_directories(source_);
  // A small file is read once; one over the buffer's megabyte is read in
  // blocks to find its layout (reads 1 to 3) and again to convert it.
  const struct {
    std::string bytes;
    const char* read;
  } cases[] = {
      {model::old_file_of(2, {500, 3}), "1"},
      {model::old_file_of(2, std::vector<std::size_t>(24, 65535)), "1"},
      {model::old_file_of(2, std::vector<std::size_t>(24, 65535)), "2"},
      {model::old_file_of(2, std::vector<std::size_t>(24, 65535)), "5"},
      {model::old_file_of(2, std::vector<std::size_t>(24, 65535)), "6"},
  };
  for (const auto& c : cases) {
    for (const char* change : {"grow", "touch"}) {
      const std::string context = std::to_string(c.bytes.size()) + " bytes, " +
                                  change + " at read " + c.read;
      fs::remove_all(target_);
      write_bytes(fs::path(source_) / "a.INC", c.bytes);
      const std::string fired = dir_ / "fired";
      fs::remove(fired);
      const RunResult result = run_incmigrate(
          {"-j", "1", "--no-progress", source_, target_},
          faulty(std::string(change) + ":read:" + c.read, fired));
      EXPECT_TRUE(fs::exists(fired)) << context;
      EXPECT_EQ(result.exit_status, 2) << context;
      EXPECT_NE(
          result.err.find("INCMIGRATE: " + source_ +
                          "/a.INC changed while it was read; not written\n"),
          std::string::npos)
          << context << result.err;
      EXPECT_TRUE(read_tree(target_).empty()) << context;
      EXPECT_FALSE(holds_temporaries(target_));
      if (std::strcmp(change, "touch") == 0) {
        EXPECT_EQ(fs::file_size(fs::path(source_) / "a.INC"), c.bytes.size())
            << context;
      }
    }
  }
}

// Every request a run makes, failed once in turn: the run says so with
// status 2 or rides it out, never leaves a partial file under a final name,
// and a run after it gives the whole tree.
TEST_F(MigrationOnPosix, AnyRequestFailingOnceLeavesNoPartialOutput) {
  // One file of every kind, in nested folders: few, as every request of a
  // run is failed in turn.
  const std::string v1 = model::old_file_of(1, {3, 0, 600});
  const std::string v2 = model::old_file_of(2, {1, 65535, 9});
  const std::string current = model::expected_conversion(v2, 2);
  const std::vector<std::pair<std::string, std::string>> files = {
      {"one.INC", v1},
      {"sub/two words.INC", v2},
      {"sub/deeper/current.INC", current},
      {"sub/empty.INC", ""},
      {"odd.INC", model::fits_both_old_layouts("ab")},
      {"sub/deeper/cut.INC", v2.substr(0, v2.size() - 3)}};
  for (const auto& [path, bytes] : files) {
    fs::create_directories((fs::path(source_) / path).parent_path());
    write_bytes(fs::path(source_) / path, bytes);
  }
  const Tree expected = {{"one.INC", model::expected_conversion(v1, 1)},
                         {"sub/two words.INC", current},
                         {"sub/deeper/current.INC", current},
                         {"sub/empty.INC", ""}};
  const char* const requests[] = {
      "read", "write", "close",   "open", "status", "list",   "listnext",
      "seek", "chmod", "settime", "sync", "rename", "remove", "mkdir"};
  int planted = 0;
  std::size_t closed_outputs = 0;
  for (const char* request : requests) {
    for (unsigned long n = 1;; ++n) {
      const std::string fault =
          std::string("error:") + request + ":" + std::to_string(n);
      fs::remove_all(target_);
      const std::string fired = dir_ / "fired";
      fs::remove(fired);
      const RunResult result = run_incmigrate(
          {"-j", "1", "--no-progress", source_, target_}, faulty(fault, fired));
      if (!fs::exists(fired)) {
        EXPECT_EQ(result.exit_status, 1) << fault << result.err;
        break;
      }
      ++planted;
      ASSERT_GE(result.exit_status, 1) << fault;
      if (fs::exists(target_))
        expect_only_whole_outputs(target_, expected, fault);
      // A run that ends as a clean one does made the whole tree.
      if (result.exit_status == 1) {
        EXPECT_EQ(read_tree(target_), expected) << fault;
      } else {
        EXPECT_EQ(result.exit_status, 2) << fault;
        EXPECT_NE(result.err.find("INCMIGRATE: "), std::string::npos) << fault;
      }
      // A close is where a lost write may first show: the file it failed
      // on, as the fault tells it, is not put in place, and the run says
      // so. For an output, the rest of the tree is; for a manifest, none.
      // An output is closed under a temporary name, or, made without a
      // name, once named: the system shows it as FOLDER/#N (deleted).
      const fs::path closed = read_bytes(fired);
      const fs::path below =
          fs::exists(target_)
              ? closed.lexically_relative(fs::canonical(target_))
              : fs::path();
      const std::string closed_name = closed.filename().string();
      const bool unnamed =
          closed_name.rfind("#", 0) == 0 && closed_name.size() > 10 &&
          closed_name.compare(closed_name.size() - 10, 10, " (deleted)") == 0;
      const bool temporary = std::strcmp(request, "close") == 0 &&
                             !below.empty() && *below.begin() != ".." &&
                             (closed.extension() == ".tmp" || unnamed);
      if (temporary && *below.begin() != ".incmigrate") {
        ++closed_outputs;
        EXPECT_EQ(result.exit_status, 2) << fault;
        std::size_t failed = 0;
        for (const auto& [path, line] : manifest_by_path(
                 read_bytes(target_ + "/.incmigrate/manifest.jsonl"))) {
          if (nlohmann::json::parse(line)["action"] != "failed") continue;
          ++failed;
          EXPECT_EQ(fs::path(path).parent_path(), below.parent_path()) << fault;
          EXPECT_FALSE(fs::exists(fs::path(target_) / path)) << fault;
          const std::string named = unnamed ? path : below.string();
          EXPECT_NE(result.err.find("INCMIGRATE: Unable to write " + target_ +
                                    "/" + named + ": Input/output error\n"),
                    std::string::npos)
              << fault << result.err;
        }
        EXPECT_EQ(failed, 1u) << fault;
        EXPECT_EQ(read_tree(target_).size(), expected.size() - 1) << fault;
      } else if (temporary && closed_name.find(".fold-") == std::string::npos) {
        // Not the probe of how TARGET takes names, which writes nothing.
        EXPECT_EQ(result.exit_status, 2) << fault;
        EXPECT_NE(result.err.find("INCMIGRATE: Unable to write " + target_ +
                                  "/.incmigrate/manifest"),
                  std::string::npos)
            << fault << result.err;
        EXPECT_FALSE(fs::exists(target_ + "/.incmigrate/manifest.jsonl"));
        EXPECT_FALSE(fs::exists(target_ + "/.incmigrate/manifest-sha256.txt"));
        EXPECT_EQ(read_tree(target_), expected) << fault;
      }
      if (fs::exists(target_)) {
        const RunResult again =
            run_incmigrate({"--no-progress", source_, target_});
        EXPECT_EQ(again.exit_status, 1) << fault << again.err;
        EXPECT_EQ(read_tree(target_), expected) << fault;
        EXPECT_FALSE(holds_temporaries(target_)) << fault;
      }
    }
  }
  EXPECT_GT(planted, 60);
  // The close of each output failed once.
  EXPECT_EQ(closed_outputs, expected.size());
}

// What outlives a power cut: every output's data reaches stable storage
// before its rename, and its folder after the rename; every folder made
// below TARGET, its entry in its parent; all before the manifest that says
// the run ended whole, whose data and that of the sums list are flushed
// before their renames, and the state folder after. Read from the order of
// the flushes, renames and folders made that the run made.
TEST_F(MigrationOnPosix, FlushesEveryOutputBeforeItsRenameAndItsFolderAfter) {
  const Tree expected = write_mixed_archive(source_, 60, 2000);
  const std::string trace = dir_ / "trace";
  RunOptions options = faulty("error:none:1", dir_ / "fired");
  options.environment.push_back("TOVARK_TREE_TRACE=" + trace);
  const RunResult result =
      run_incmigrate({"--no-progress", source_, target_}, options);
  ASSERT_EQ(result.exit_status, 1) << result.err;
  ASSERT_EQ(read_tree(target_), expected);

  // The trace as its requests: sync PATH, rename FROM TO, or mkdir PATH.
  struct Request {
    std::string what, path, to;
  };
  std::vector<Request> requests;
  const std::string text = read_bytes(trace);
  std::vector<std::string> words;
  for (std::size_t at = 0, end;
       (end = text.find('\0', at)) != std::string::npos; at = end + 1) {
    words.push_back(text.substr(at, end - at));
  }
  for (std::size_t i = 0; i < words.size();) {
    // Flushes name the paths the system resolved; the others, those given.
    const bool rename = words[i] == "rename";
    const auto resolved = [](const std::string& path) {
      return fs::weakly_canonical(path).string();
    };
    requests.push_back(
        {words[i], words[i] == "sync" ? words[i + 1] : resolved(words[i + 1]),
         rename ? resolved(words[i + 2]) : ""});
    i += rename ? 3 : 2;
  }
  // Whether the path was flushed in requests first to last, one excluded.
  const auto flushed = [&](const std::string& path, std::size_t first,
                           std::size_t last) {
    for (std::size_t j = first; j < last && j < requests.size(); ++j) {
      if (requests[j].what == "sync" && requests[j].path == path) return true;
    }
    return false;
  };
  const std::string real_target = fs::canonical(target_).string();
  const std::string state = real_target + "/.incmigrate";
  std::size_t manifest_at = requests.size(), renames = 0;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (requests[i].to == state + "/manifest.jsonl") manifest_at = i;
  }
  ASSERT_LT(manifest_at, requests.size()) << "no manifest was put in place";
  for (std::size_t i = 0; i < manifest_at; ++i) {
    if (requests[i].what != "rename") continue;
    const std::string folder =
        requests[i].to.substr(0, requests[i].to.rfind('/'));
    if (folder == state) continue;
    ++renames;
    bool data_flushed = false, folder_flushed = false;
    for (std::size_t j = 0; j < i; ++j)
      data_flushed |=
          requests[j].what == "sync" && requests[j].path == requests[i].path;
    for (std::size_t j = i + 1; j < manifest_at; ++j)
      folder_flushed |=
          requests[j].what == "sync" && requests[j].path == folder;
    EXPECT_TRUE(data_flushed) << requests[i].to;
    EXPECT_TRUE(folder_flushed) << requests[i].to;
  }
  EXPECT_EQ(renames, expected.size());

  // The manifest and its sums, each flushed before its rename, the sums
  // first; the state folder after them.
  std::size_t sums_at = requests.size();
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (requests[i].to == state + "/manifest-sha256.txt") sums_at = i;
  }
  ASSERT_LT(sums_at, manifest_at) << "no sums put in place before the manifest";
  for (const std::size_t at : {sums_at, manifest_at})
    EXPECT_TRUE(flushed(requests[at].path, 0, at)) << requests[at].to;
  EXPECT_TRUE(flushed(state, manifest_at + 1, requests.size()));

  // Each folder of the tree made below TARGET, flushed in its parent after
  // it was made and before the manifest.
  std::size_t folders_made = 0;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const std::string& folder = requests[i].path;
    if (requests[i].what != "mkdir" || folder == state ||
        folder.rfind(real_target + "/", 0) != 0) {
      continue;
    }
    ++folders_made;
    EXPECT_LT(i, manifest_at) << folder;
    const std::string parent = folder.substr(0, folder.rfind('/'));
    EXPECT_TRUE(flushed(parent, i + 1, manifest_at)) << folder;
  }
  std::size_t folders = 0;
  for (auto it = fs::recursive_directory_iterator(target_);
       it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename() == ".incmigrate") {
      it.disable_recursion_pending();
    } else {
      folders += it->is_directory();
    }
  }
  EXPECT_EQ(folders_made, folders);
  EXPECT_GT(folders, 3u);
}

// A full disk ends the run, whether an output or the manifest meets it:
// no manifest, no temporaries, status 2, and the same command later
// finishes the tree.
TEST_F(MigrationOnPosix, AFullDiskEndsTheRunAndALaterRunFinishes) {
  const Tree expected = write_mixed_archive(source_, 30, 3000);
  for (const char* write : {"2", "3", "5", "8", "13"}) {
    fs::remove_all(target_);
    const RunResult full = run_incmigrate(
        {"-j", "1", "--no-progress", source_, target_},
        faulty(std::string("nospace:write:") + write, dir_ / "fired"));
    EXPECT_EQ(full.exit_status, 2) << write;
    EXPECT_NE(full.err.find(": No space left on device\nINCMIGRATE: the disk "
                            "is full; the run ends here"),
              std::string::npos)
        << full.err;
    EXPECT_FALSE(holds_temporaries(target_));
    EXPECT_FALSE(fs::exists(fs::path(target_) / ".incmigrate/manifest.jsonl"));
    EXPECT_LT(read_tree(target_).size(), expected.size());
    expect_only_whole_outputs(target_, expected, "full disk");
    EXPECT_EQ(run_incmigrate({"--no-progress", source_, target_}).exit_status,
              1);
    EXPECT_EQ(read_tree(target_), expected);
  }
}

// A disk that stays full from some write on, with flushes a batch at a
// time: the outputs written whole before it are flushed and named, so each
// run with the same room left keeps some, and runs again finish the tree.
TEST_F(MigrationOnPosix, AFullDiskKeepsWhatWasWholeAndEachRunGoesOn) {
  const Tree expected = write_mixed_archive(source_, 120, 3000);
  for (const char* jobs : {"1", "4"}) {
    fs::remove_all(target_);
    std::size_t kept = 0;
    for (int run = 0; run < 40 && kept < expected.size(); ++run) {
      const RunResult full =
          run_incmigrate({"-j", jobs, "--no-progress", source_, target_},
                         faulty("full:write:20", dir_ / "fired"));
      const std::string context =
          std::string("-j ") + jobs + ", run " + std::to_string(run);
      EXPECT_LE(full.exit_status, 2) << context << full.err;
      EXPECT_FALSE(holds_temporaries(target_)) << context;
      expect_only_whole_outputs(target_, expected, context);
      const std::size_t now = read_tree(target_).size();
      if (full.exit_status == 2) {
        EXPECT_NE(full.err.find("INCMIGRATE: the disk is full; the run ends "
                                "here"),
                  std::string::npos)
            << context << full.err;
        EXPECT_GT(now, kept) << context << full.err;
      }
      kept = now;
    }
    EXPECT_EQ(read_tree(target_), expected) << jobs;
  }
}

// One request of a run's trace (tests/fault/tree-faulty.cc): a flush of a
// file or folder ("sync"), of a whole file system ("syncfs"), a rename or a
// new folder, with the paths as the system resolved them.
struct Traced {
  std::string what, path, to;
};

std::vector<Traced> read_trace(const std::string& trace) {
  const std::string text = read_bytes(trace);
  std::vector<std::string> words;
  for (std::size_t at = 0, end;
       (end = text.find('\0', at)) != std::string::npos; at = end + 1) {
    words.push_back(text.substr(at, end - at));
  }
  const auto resolved = [](const std::string& path) {
    return fs::weakly_canonical(path).string();
  };
  std::vector<Traced> requests;
  for (std::size_t i = 0; i + 1 < words.size();) {
    Traced request{words[i], words[i + 1], ""};
    if (request.what == "rename" && i + 2 < words.size()) {
      request.path = resolved(words[i + 1]);
      request.to = resolved(words[i + 2]);
      i += 3;
    } else {
      if (request.what == "mkdir") request.path = resolved(request.path);
      i += 2;
    }
    requests.push_back(request);
  }
  return requests;
}

// What a power cut at any moment of the run could leave, read from the
// order of its requests: no output has its final name before its data was
// flushed, every folder is flushed after the names given and the folders
// made in it, all before the manifest's rename, which follows the sums
// list's, each flushed before its rename, and the state folder is flushed
// after it. Returns how many outputs were given their final names.
std::size_t expect_durable_order(const std::vector<Traced>& requests,
                                 const std::string& target,
                                 const std::string& context) {
  const std::string real_target = fs::canonical(target).string();
  const std::string state = real_target + "/.incmigrate";
  const auto parent = [](const std::string& path) {
    return path.substr(0, path.rfind('/'));
  };
  const auto temporary = [](const std::string& path) {
    return path.size() > 4 && path.compare(path.size() - 4, 4, ".tmp") == 0;
  };
  std::map<std::string, bool> flushed;  // the data under a path
  std::map<std::string, bool> unflushed_folders;
  bool sums_placed = false, manifest_placed = false;
  bool state_flushed_after = false;
  std::size_t outputs = 0;
  for (const Traced& request : requests) {
    if (request.what == "sync") {
      flushed[request.path] = true;
      unflushed_folders.erase(request.path);
      state_flushed_after |= manifest_placed && request.path == state;
    } else if (request.what == "mkdir") {
      EXPECT_FALSE(manifest_placed) << context << ": " << request.path;
      unflushed_folders[parent(request.path)] = true;
    } else if (request.what == "rename") {
      // A file made without a name named first under a temporary one: its
      // data goes with it.
      if (temporary(request.to)) {
        flushed[request.to] = flushed[request.path];
        continue;
      }
      EXPECT_TRUE(flushed[request.path])
          << context << ": " << request.to
          << " was given its name before its data was flushed";
      flushed.erase(request.path);
      if (request.to == state + "/manifest.jsonl") {
        EXPECT_TRUE(sums_placed) << context;
        for (const auto& [folder, pending] : unflushed_folders) {
          EXPECT_EQ(folder, state)
              << context << ": " << folder
              << " was not flushed after its new names before the manifest";
        }
        manifest_placed = true;
      } else if (request.to == state + "/manifest-sha256.txt") {
        sums_placed = true;
      } else {
        EXPECT_FALSE(manifest_placed) << context << ": " << request.to;
        ++outputs;
      }
      unflushed_folders[parent(request.to)] = true;
    }
  }
  EXPECT_TRUE(manifest_placed) << context << ": no manifest was put in place";
  EXPECT_TRUE(state_flushed_after) << context;
  return outputs;
}

// With flushes, many small outputs are flushed together, with one flush
// of their file system, before they get their names; or each on its own
// when few. Whether TARGET is new, has its folders or outputs of older
// sources to replace, the order of the requests is as safe as for one
// output at a time.
TEST_F(MigrationOnPosix, FlushesEachBatchBeforeItsNamesAndTheManifestLast) {
  const Tree expected = write_mixed_archive(source_, 240, 1500);
  const std::string trace = dir_ / "trace";
  RunOptions options = faulty("error:none:1", dir_ / "fired");
  options.environment.push_back("TOVARK_TREE_TRACE=" + trace);
  enum class Before { kNothing, kEmptyFolders, kOutputsOfOlderSources };
  const struct {
    const char* jobs;
    Before before;
  } cases[] = {{"1", Before::kNothing},
               {"3", Before::kNothing},
               {"1", Before::kEmptyFolders},
               {"2", Before::kOutputsOfOlderSources}};
  for (const auto& c : cases) {
    const std::string context = std::string("-j ") + c.jobs + ", case " +
                                std::to_string(static_cast<int>(c.before));
    fs::remove_all(target_);
    if (c.before != Before::kNothing) {
      ASSERT_EQ(run_incmigrate({"--no-progress", source_, target_}).exit_status,
                1);
    }
    if (c.before == Before::kEmptyFolders) {
      for (const auto& [path, bytes] : expected)
        fs::remove(fs::path(target_) / fs::u8path(path));
    }
    if (c.before == Before::kOutputsOfOlderSources) {
      for (const auto& entry : fs::recursive_directory_iterator(source_)) {
        if (!entry.is_regular_file()) continue;
        fs::last_write_time(entry.path(), fs::last_write_time(entry.path()) +
                                              std::chrono::hours(1));
      }
    }
    fs::remove(trace);
    const RunResult result = run_incmigrate(
        {"-j", c.jobs, "--no-progress", source_, target_}, options);
    ASSERT_EQ(result.exit_status, 1) << context << result.err;
    EXPECT_EQ(read_tree(target_), expected) << context;
    EXPECT_FALSE(holds_temporaries(target_)) << context;
    const std::vector<Traced> requests = read_trace(trace);
    EXPECT_EQ(expect_durable_order(requests, target_, context), expected.size())
        << context;
#ifdef __linux__
    std::size_t file_system_flushes = 0;
    for (const Traced& request : requests)
      file_system_flushes += request.what == "syncfs";
    EXPECT_GE(file_system_flushes, 1u) << context;
    EXPECT_LT(file_system_flushes, expected.size() / 16) << context;
#endif
  }
}

// The flush of a batch, the naming of an output, the start of a write-out
// or a name found taken, each failed once in turn on a run of many small
// outputs: the run says so with status 2 or rides it out, never leaves a
// partial file under a final name, and a run after it gives the whole tree.
TEST_F(MigrationOnPosix, ABatchsFlushOrNamingFailingOnceLeavesNoPartialOutput) {
  const Tree expected = write_mixed_archive(source_, 48, 1000);
  ASSERT_GE(expected.size(), 32u);  // one flush for the batch, not one each
  const struct {
    const char* fault;
    bool ridden_out;  // the run ends whole all the same
  } faults[] = {{"error:sync", false},
                {"nospace:sync", false},
                {"error:rename", false},
                {"exists:rename", false},
                {"error:writeout", true}};
  int planted = 0;
  for (const auto& f : faults) {
    for (unsigned long n = 1;; ++n) {
      const std::string fault = std::string(f.fault) + ":" + std::to_string(n);
      fs::remove_all(target_);
      const std::string fired = dir_ / "fired";
      fs::remove(fired);
      const RunResult result = run_incmigrate(
          {"-j", "1", "--no-progress", source_, target_}, faulty(fault, fired));
      if (!fs::exists(fired)) {
        EXPECT_EQ(result.exit_status, 1) << fault << result.err;
        break;
      }
      ++planted;
      if (fs::exists(target_))
        expect_only_whole_outputs(target_, expected, fault);
      // The first names a run of one job gives are its outputs': one
      // found taken is given through a temporary name.
      const bool names_an_output =
          std::string(f.fault) == "exists:rename" && n <= expected.size();
      if (f.ridden_out || names_an_output || result.exit_status == 1) {
        EXPECT_EQ(result.exit_status, 1) << fault << result.err;
        EXPECT_EQ(read_tree(target_), expected) << fault;
        EXPECT_FALSE(holds_temporaries(target_)) << fault;
      } else {
        EXPECT_EQ(result.exit_status, 2) << fault;
        EXPECT_NE(result.err.find("INCMIGRATE: "), std::string::npos) << fault;
      }
      if (result.exit_status != 1 && fs::exists(target_)) {
        const RunResult again =
            run_incmigrate({"--no-progress", source_, target_});
        EXPECT_EQ(again.exit_status, 1) << fault << again.err;
        EXPECT_EQ(read_tree(target_), expected) << fault;
        EXPECT_FALSE(holds_temporaries(target_)) << fault;
      }
    }
  }
  EXPECT_GT(planted, 60);
}

// What a manifest put in place lists as done is on stable storage before
// it, read from the run's trace: an output written by the run was given its
// name after its data's flush, and its folder was flushed after that; one
// kept from a run before was flushed, and its folder, in this run.
void expect_listed_durable(const std::vector<Traced>& requests,
                           const std::string& target,
                           const std::string& context) {
  const std::string real_target = fs::canonical(target).string();
  const std::string manifest = real_target + "/.incmigrate/manifest.jsonl";
  std::size_t placed = requests.size();
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (requests[i].what == "rename" && requests[i].to == manifest) placed = i;
  }
  ASSERT_LT(placed, requests.size()) << context << ": no manifest placed";
  const auto synced = [&](const std::string& path, std::size_t from) {
    for (std::size_t i = from; i < placed; ++i) {
      if (requests[i].what == "sync" && requests[i].path == path) return true;
    }
    return false;
  };
  for (const auto& [path, line] : manifest_by_path(read_bytes(manifest))) {
    const std::string action = nlohmann::json::parse(line)["action"];
    if (action == "failed" || action == "skipped") continue;
    const std::string output = real_target + "/" + path;
    const std::string folder = output.substr(0, output.rfind('/'));
    std::size_t named = 0;
    if (action == "up to date") {
      EXPECT_TRUE(synced(output, 0)) << context << ": kept " << path;
    } else {
      while (named < placed && !(requests[named].what == "rename" &&
                                 requests[named].to == output)) {
        ++named;
      }
      EXPECT_LT(named, placed) << context << ": " << path << " never named";
    }
    EXPECT_TRUE(synced(folder, named))
        << context << ": the folder of " << path
        << " was not flushed after its name before the manifest";
  }
}

// Every flush of a run failed once in turn, on outputs flushed each on
// its own and in a batch, written new or kept from a run before: the run
// fails (status 2), and a manifest it puts in place lists as done only
// what is on stable storage: a folder that cannot be flushed after names
// were given or kept in it ends the run without one.
TEST_F(MigrationOnPosix,
       AFailedFlushNeverLeavesAManifestOverNamesThatMayNotLast) {
  const std::string few = model::old_file_of(1, {3, 0, 9});
  const struct {
    const char* tree;
    std::size_t batch;  // files of the mixed archive, or 0 for a few
    bool kept;          // the run keeps the outputs of a run before
  } cases[] = {{"few", 0, false},
               {"few", 0, true},
               {"batch", 48, false},
               {"batch", 48, true}};
  const std::string trace = dir_ / "trace";
  int planted = 0;
  for (const auto& c : cases) {
    fs::remove_all(source_);
    if (c.batch == 0) {
      for (const char* path : {"a/1.INC", "a/2.INC", "b/1.INC", "c/d/1.INC"}) {
        fs::create_directories((fs::path(source_) / path).parent_path());
        write_bytes(fs::path(source_) / path, few);
      }
    } else {
      write_mixed_archive(source_, c.batch, 1000);
    }
    for (unsigned long n = 1;; ++n) {
      const std::string fault = "error:sync:" + std::to_string(n);
      const std::string context =
          std::string(c.tree) + (c.kept ? ", kept, " : ", new, ") + fault;
      fs::remove_all(target_);
      std::string before;
      if (c.kept) {
        ASSERT_LE(
            run_incmigrate({"--no-progress", source_, target_}).exit_status, 1);
        before = read_bytes(target_ + "/.incmigrate/manifest.jsonl");
      }
      const std::string fired = dir_ / "fired";
      fs::remove(fired);
      fs::remove(trace);
      RunOptions options = faulty(fault, fired);
      options.environment.push_back("TOVARK_TREE_TRACE=" + trace);
      const RunResult result = run_incmigrate(
          {"-j", "1", "--no-progress", source_, target_}, options);
      if (!fs::exists(fired)) {
        EXPECT_LE(result.exit_status, 1) << context << result.err;
        break;
      }
      ++planted;
      EXPECT_EQ(result.exit_status, 2) << context << result.err;
      const std::string manifest = target_ + "/.incmigrate/manifest.jsonl";
      if (fs::exists(manifest) && read_bytes(manifest) != before)
        expect_listed_durable(read_trace(trace), target_, context);
    }
  }
  EXPECT_GT(planted, 20);
}

// On a device whose flushes all fail from some moment on, each job meets
// the failure of the folders it named in; the run tells it once and
// fails. The folders are there from a run before,
// whose outputs the run replaces, as every source has changed since.
TEST_F(MigrationOnPosix, FlushesThatAllFailAreToldOnce) {
  const std::string bytes = model::old_file_of(1, {40, 0, 7});
  std::vector<fs::path> sources;
  for (const char* folder : {"a", "b", "c", "d", "e", "f", "g", "h"}) {
    fs::create_directories(fs::path(source_) / folder);
    for (int i = 0; i < 30; ++i) {
      sources.push_back(fs::path(source_) / folder /
                        (std::to_string(i) + ".INC"));
      write_bytes(sources.back(), bytes);
    }
  }
  const std::string fired = dir_ / "fired";
  int told = 0;
  for (unsigned long n = 1; n <= 30; ++n) {
    const std::string fault = "broken:sync:" + std::to_string(n);
    fs::remove_all(target_);
    ASSERT_EQ(run_incmigrate({"--no-progress", source_, target_}).exit_status,
              0);
    for (const fs::path& file : sources)
      fs::last_write_time(file,
                          fs::last_write_time(file) - std::chrono::hours(1));
    fs::remove(fired);
    const RunResult result = run_incmigrate(
        {"-j", "4", "--no-progress", source_, target_}, faulty(fault, fired));
    if (!fs::exists(fired)) break;
    EXPECT_EQ(result.exit_status, 2) << fault << result.err;
    std::size_t lines = 0;
    std::istringstream err(result.err);
    for (std::string line; std::getline(err, line);) {
      const std::string end = ": Input/output error";
      lines += line.rfind("INCMIGRATE: Unable to flush the folder ", 0) == 0 &&
               line.size() >= end.size() &&
               line.compare(line.size() - end.size(), end.size(), end) == 0;
    }
    EXPECT_LE(lines, 1u) << fault << result.err;
    told += lines == 1;
  }
  EXPECT_GT(told, 0);
}

// Killed with SIGKILL in place of the naming of its k-th output, or of
// its k-th flush, k drawn over the run, a run with flushes on a tree of
// small files leaves under final names only whole outputs, and the same
// command run again gives exactly the tree and the digests of a run never
// interrupted. The run kills itself there (the fault seam's kill), so every
// kill lands inside the run however busy the machine.
TEST_F(MigrationOnPosix, KilledAfterItsKthOutputOnSmallFilesWithFlushes) {
  const Tree expected = write_mixed_archive(source_, 800, 4000);
  const std::string reference = dir_ / "reference";
  ASSERT_EQ(run_incmigrate({"--no-progress", source_, reference}).exit_status,
            1);
  const std::string sums = "/.incmigrate/manifest-sha256.txt";
  const std::vector<std::string> reference_sums =
      sorted_lines(read_bytes(reference + sums));
  const std::vector<std::vector<std::string>> jobs = {
      {}, {"-j", "1"}, {"-j", "4"}};
  std::mt19937 random(20211);
  constexpr int kTrials = 12;
  for (int trial = 0; trial < kTrials; ++trial) {
    std::vector<std::string> arguments =
        jobs[static_cast<std::size_t>(trial) % jobs.size()];
    arguments.insert(arguments.end(), {"--no-progress", source_, target_});
    // Every output is named once; every run flushes at least its batch,
    // its folders and its manifest.
    const bool at_flush = trial % 4 == 3;
    const std::size_t k = std::uniform_int_distribution<std::size_t>(
        1, at_flush ? 3 : expected.size())(random);
    const std::string fault =
        std::string(at_flush ? "kill:sync:" : "kill:rename:") +
        std::to_string(k);
    const std::string context = "trial " + std::to_string(trial) + ", " + fault;
    fs::remove_all(target_);
    const std::string fired = dir_ / "fired";
    fs::remove(fired);
    const RunResult killed = run_incmigrate(arguments, faulty(fault, fired));
    EXPECT_EQ(killed.exit_status, -1) << context << killed.err;
    EXPECT_TRUE(fs::exists(fired)) << context;
    if (fs::exists(target_))
      expect_only_whole_outputs(target_, expected, context);
    const RunResult finished = run_incmigrate(arguments);
    EXPECT_EQ(finished.exit_status, 1) << context << finished.err;
    EXPECT_EQ(read_tree(target_), expected) << context;
    EXPECT_FALSE(holds_temporaries(target_)) << context;
    EXPECT_EQ(sorted_lines(read_bytes(target_ + sums)), reference_sums)
        << context;
  }
}

// Outputs that wait for their flush hold files open, and their folders, and
// so do the walk and each job: a run allowed few open files does less at
// once, and ends whole, on a tree of one folder, of a folder for each file
// and of folders three deep; jobs it has no room for it does not run, and
// says so once.
TEST_F(MigrationOnPosix, ARunAllowedFewOpenFilesHoldsFewerOutputsForAFlush) {
  const std::string file = model::old_file_of(2, {3, 7});
  const struct {
    const char* tree;
    long long open_files;
    const char* jobs;
    const char* lowered;  // the line that says so, or empty
  } cases[] = {
      {"one folder", 128, "4", ""},
      {"a folder each", 512, "1", ""},
      {"a folder each", 256, "4", ""},
      {"three deep", 32, "1", ""},
      {"three deep", 64, "64",
       "INCMIGRATE: 64 jobs need more open files than the 64 allowed; "
       "running 1\n"},
      {"a folder each", 256, "1000",
       "INCMIGRATE: 1000 jobs need more open files than the 256 allowed; "
       "running 19\n"},
      // Deeper than the files it may open.
      {"sixty deep", 20, "1", ""},
      {"sixty deep", 20, "4",
       "INCMIGRATE: 4 jobs need more open files than the 20 allowed; "
       "running 1\n"},
  };
  for (const auto& c : cases) {
    fs::remove_all(source_);
    fs::remove_all(target_);
    Tree expected;
    if (std::string(c.tree) == "one folder") {
      expected = write_mixed_archive(source_, 400, 500);
    } else if (std::string(c.tree) == "sixty deep") {
      // Two files at each depth, one beside the folder below and one in a
      // folder of its own there.
      std::string folder;
      for (int i = 1; i <= 60; ++i) {
        folder += (i == 1 ? "d" : "/d") + std::to_string(i);
        for (const std::string& path :
             {folder + "/a.INC", folder + "/s/b.INC"}) {
          fs::create_directories((fs::path(source_) / path).parent_path());
          write_bytes(fs::path(source_) / path, file);
          expected[path] = model::expected_conversion(file, 2);
        }
      }
    } else {
      const bool deep = std::string(c.tree) == "three deep";
      for (int i = 0; i < 400; ++i) {
        const std::string path =
            deep ? std::to_string(i % 5) + "/" + std::to_string(i % 7) + "/" +
                       std::to_string(i % 3) + "/" + std::to_string(i) + ".INC"
                 : "f" + std::to_string(i) + "/a.INC";
        fs::create_directories((fs::path(source_) / path).parent_path());
        write_bytes(fs::path(source_) / path, file);
        expected[path] = model::expected_conversion(file, 2);
      }
    }
    RunOptions options;
    options.open_files_limit = c.open_files;
    const RunResult result = run_incmigrate(
        {"-j", c.jobs, "--no-progress", source_, target_}, options);
    const std::string context = std::string(c.tree) + ", " +
                                std::to_string(c.open_files) + " files, -j " +
                                c.jobs;
    EXPECT_LE(result.exit_status, 1) << context << result.err;
    EXPECT_EQ(read_tree(target_), expected) << context;
    EXPECT_FALSE(holds_temporaries(target_)) << context;
    EXPECT_EQ(result.err.find("jobs need more open files") != std::string::npos,
              *c.lowered != '\0')
        << context << result.err;
    if (*c.lowered != '\0') {
      EXPECT_EQ(result.err.rfind(c.lowered, 0), 0u) << context << result.err;
    }
    // And the check, with as few files.
    const RunResult check =
        run_incmigrate({"--verify", source_, target_}, options);
    EXPECT_EQ(check.exit_status, result.exit_status) << context << check.err;
    EXPECT_EQ(check.out, "") << context;
  }
}

}  // namespace
