// INCMIGRATE run as a careless or hostile caller runs it on POSIX systems:
// TARGET mounted inside SOURCE, standard descriptors closed, readers that
// go away, too little memory for its threads, names it keeps for itself in
// SOURCE, folders that cannot be listed, and what killed runs leave.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "migrate/migrate_entry.h"
#include "migrate/names.h"
#include "migrate/walk.h"
#include "platform/sanitizers.h"
#include "tests/support/closed_descriptors.h"
#include "tests/support/incmigrate.h"
#include "tests/support/incscan.h"

namespace {

using Hostile = MigrationTest;

std::size_t count_of(const std::string& text, const std::string& piece) {
  std::size_t count = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos;
       at = text.find(piece, at + piece.size())) {
    ++count;
  }
  return count;
}

// The summary line ends standard error; its time varies.
std::string without_time(const std::string& err) {
  const std::size_t in = err.rfind(" in ");
  return in == std::string::npos ? err : err.substr(0, in);
}

// Everything below folder, folders too, by its path below it.
std::set<std::string> entries_below(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    names.insert(entry.path().lexically_relative(folder).string());
  return names;
}

// The lines of a text, sorted.
std::multiset<std::string> line_set(const std::string& text) {
  std::multiset<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos;
       at = end + 1) {
    lines.insert(text.substr(at, end - at));
  }
  return lines;
}

std::string manifest_of(const std::string& target,
                        const char* name = "manifest.jsonl") {
  return read_bytes(fs::path(target) / ".incmigrate" / name);
}

RunOptions faulty(const std::string& fault, const std::string& fired) {
  RunOptions options;
  options.executable = INCMIGRATE_FAULTY_EXECUTABLE;
  options.environment = {"TOVARK_FAULT=" + fault,
                         "TOVARK_FAULT_FIRED=" + fired};
  return options;
}

// ---------------------------------------------------------------------------
// TARGET inside SOURCE by way of a bind mount. The mounts are made in a
// mount namespace of the run's own, which ends with it: the machine's own
// mounts are never touched.

std::string unshare_program() {
  for (const char* path : {"/usr/bin/unshare", "/bin/unshare"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return "";
}

// Why mounts of the test's own cannot be made here, or empty when they can.
std::string why_no_private_mounts() {
#ifdef TOVARK_EMULATOR
  return "the program runs under an emulator, which sees the mounts apart";
#else
  if (geteuid() != 0) return "bind mounts need root";
  if (unshare_program().empty()) return "no unshare(1)";
  RunOptions options;
  options.executable = unshare_program();
  options.of_build_machine = true;
  const RunResult probe =
      run_tovark({"-m", "--propagation", "private", "true"}, options);
  if (probe.exit_status != 0) return "unshare -m is not allowed: " + probe.err;
  return "";
#endif
}

// Runs the sh script in a mount namespace of its own, with words as $1...;
// the script exits 99 when a mount fails.
RunResult with_private_mounts(const std::string& script,
                              const std::vector<std::string>& words) {
  RunOptions options;
  options.executable = unshare_program();
  options.of_build_machine = true;
  std::vector<std::string> arguments = {"-m", "--propagation", "private", "sh",
                                        "-c", script,          "sh"};
  arguments.insert(arguments.end(), words.begin(), words.end());
  return run_tovark(arguments, options);
}

// `mount --bind archive/sub b; INCMIGRATE archive b/new`: b/new lies in
// SOURCE though no parent of it is SOURCE. Refused before a thing is
// written, however deep below the mount TARGET is to be made.
TEST_F(Hostile, TargetBoundWithinSourceIsRefusedBeforeAnythingIsWritten) {
  const std::string reason = why_no_private_mounts();
  if (!reason.empty()) GTEST_SKIP() << reason;
  fs::create_directories(fs::path(source_) / "sub/deeper");
  write_bytes(fs::path(source_) / "a.INC", model::old_file_of(1, {4}));
  write_bytes(fs::path(source_) / "sub/deeper/b.INC",
              model::old_file_of(2, {5}));
  const std::string mount_point = dir_ / "b";
  fs::create_directory(mount_point);
  const Tree tree = read_tree(source_, true);
  const std::set<std::string> entries = entries_below(source_);
  const struct {
    const char* bound;   // below SOURCE
    const char* target;  // below the mount point
  } cases[] = {{"sub", "new"},
               {"sub", "x/y/new"},
               {"sub/deeper", "new"},
               {"", "new"},
               {"sub", ""}};
  for (const auto& c : cases) {
    const std::string bound = path_below(source_, c.bound);
    const std::string target = path_below(mount_point, c.target);
    SCOPED_TRACE(std::string(c.bound) + " on b, TARGET " + target);
    const RunResult result = with_private_mounts(
        "mount --bind \"$1\" \"$2\" || exit 99; exec \"$3\" \"$4\" \"$5\"",
        {bound, mount_point, INCMIGRATE_EXECUTABLE, source_, target});
    ASSERT_NE(result.exit_status, 99) << result.err;
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "INCMIGRATE: TARGET " + target +
                              " lies within SOURCE " + source_ + "\n");
    EXPECT_EQ(read_tree(source_, true), tree);
    EXPECT_EQ(entries_below(source_), entries);
  }
}

// TARGET, or its state folder, bound into SOURCE once TARGET is there, so
// that nothing before the walk can tell: the walk knows the folder by its
// identity and never enters it; the folder fails, the rest is migrated.
TEST_F(Hostile, TargetBoundIntoSourceIsNeverEntered) {
  const std::string reason = why_no_private_mounts();
  if (!reason.empty()) GTEST_SKIP() << reason;
  fs::create_directories(fs::path(source_) / "sub");
  fs::create_directories(fs::path(source_) / "inside");
  write_bytes(fs::path(source_) / "a.INC", model::old_file_of(1, {4}));
  write_bytes(fs::path(source_) / "sub/b.INC", model::old_file_of(2, {5}));
  const Tree expected = {
      {"a.INC", model::expected_conversion(model::old_file_of(1, {4}), 1)},
      {"sub/b.INC", model::expected_conversion(model::old_file_of(2, {5}), 2)}};
  const Tree tree = read_tree(source_, true);
  const std::set<std::string> entries = entries_below(source_);
  const std::string inside = source_ + "/inside";
  for (const char* bound : {"", ".incmigrate"}) {
    SCOPED_TRACE(std::string("TARGET/") + bound + " on SOURCE/inside");
    fs::remove_all(target_);
    fs::create_directories(fs::path(target_) / ".incmigrate");
    const RunResult result = with_private_mounts(
        "mount --bind \"$1\" \"$2\" || exit 99; exec \"$3\" --no-progress "
        "\"$4\" \"$5\"",
        {path_below(target_, bound), inside, INCMIGRATE_EXECUTABLE, source_,
         target_});
    ASSERT_NE(result.exit_status, 99) << result.err;
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.out, "");
    const std::string detail = inside + " is TARGET itself; not entered";
    EXPECT_EQ(without_time(result.err),
              "INCMIGRATE: " + detail +
                  "\nINCMIGRATE: 2 converted (1 version 1, 1 version 2), 0 "
                  "copied, 0 up to date, 0 skipped, 1 failed; 0.0 MB");
    EXPECT_EQ(read_tree(target_), expected);
    EXPECT_FALSE(fs::exists(fs::path(target_) / "inside"));
    const auto objects = manifest_by_path(manifest_of(target_));
    ASSERT_EQ(objects.count("inside"), 1u);
    const nlohmann::json failed = nlohmann::json::parse(objects.at("inside"));
    EXPECT_EQ(failed.at("action"), "failed");
    EXPECT_EQ(failed.at("detail"), detail);
    EXPECT_EQ(read_tree(source_, true), tree);
    EXPECT_EQ(entries_below(source_), entries);
  }
}

// ---------------------------------------------------------------------------
// Standard descriptors closed: the lock, the manifest and the sums list
// would take 0, 1 and 2, and the text written there would go into them.

TEST_F(Hostile, ClosedDescriptorsPutNoTextInTheManifest) {
  const Tree expected = write_mixed_archive(source_, 40, 3000);
  for (const std::vector<int>& closed : kClosedSets) {
    SCOPED_TRACE(described(closed));
    fs::remove_all(target_);
    RunOptions options;
    options.executable = INCMIGRATE_EXECUTABLE;
    options.closed_descriptors = closed;
    const RunResult result = run_incmigrate(
        {"--verbose", "--no-progress", source_, target_}, options);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(read_tree(target_), expected);
    EXPECT_EQ(result.out.empty(), contains(closed, 1)) << result.out;
    EXPECT_EQ(result.err.empty(), contains(closed, 2)) << result.err;
    std::size_t objects = 0;
    const std::string manifest = manifest_of(target_);
    for (const std::string& line : line_set(manifest)) {
      const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
      EXPECT_TRUE(object.is_object() && object.contains("action")) << line;
      ++objects;
    }
    EXPECT_EQ(objects, 40u);
    EXPECT_EQ(manifest.back(), '\n');
    const std::regex sum_line("\\\\?[0-9a-f]{64}  .+");
    for (const std::string& line :
         line_set(manifest_of(target_, "manifest-sha256.txt"))) {
      EXPECT_TRUE(std::regex_match(line, sum_line)) << line;
    }
    EXPECT_EQ(read_bytes(target_ + "/.incmigrate/lock-0-of-1"), "");
    const RunResult checked = run_incmigrate({"--verify", source_, target_});
    EXPECT_EQ(checked.exit_status, 1) << checked.out << checked.err;
    EXPECT_EQ(checked.out, "");
    const RunResult closed_check =
        run_incmigrate({"--verify", source_, target_}, options);
    EXPECT_EQ(closed_check.exit_status, 1) << closed_check.err;
  }
}

// INCSCAN only reads, but a file it opens in the place of standard input
// would be read again as "-", and one in the place of standard output
// would make its answer a failed write.
TEST_F(Hostile, ClosedDescriptorsLeaveIncscansAnswersAsTheyWere) {
  fs::create_directories(source_);
  const std::string v1 = source_ + "/v1.INC", v2 = source_ + "/v2.INC";
  write_bytes(v1, model::old_file_of(1, {4}));
  write_bytes(v2, model::old_file_of(2, {4, 700}));
  const std::string answers =
      lines({v1 + ": version 1, 1 record; convert with: TOVARK '" + v1 +
                 "' NEW.INC 1",
             "-: empty",
             v2 + ": version 2, 2 records; convert with: TOVARK '" + v2 +
                 "' NEW.INC 2"});
  // A closed standard input reads as the null device does: empty.
  ASSERT_EQ(run_incscan({v1, "-", v2}).out, answers);
  for (const std::vector<int>& closed : kClosedSets) {
    SCOPED_TRACE(described(closed));
    RunOptions options;
    options.closed_descriptors = closed;
    const RunResult result = run_incscan({v1, "-", v2}, options);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, contains(closed, 1) ? "" : answers);
    EXPECT_EQ(result.err, "");
  }
}

// ---------------------------------------------------------------------------
// A standard output that cannot be written: `INCMIGRATE --verbose ... |
// head -1`, or /dev/full. The text is lost, not the run: it goes to its
// end and writes its manifest, says so once, and ends with status 2.

// Reads from a descriptor opened without blocking up to the first line
// feed, waiting at most a minute for each piece.
std::string first_line(int fd) {
  std::string bytes;
  char buffer[256];
  pollfd waiting{fd, POLLIN, 0};
  while (bytes.find('\n') == std::string::npos &&
         poll(&waiting, 1, 60000) == 1) {
    const ssize_t count = read(fd, buffer, sizeof buffer);
    if (count <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  return bytes.substr(0, bytes.find('\n') + 1);
}

// Runs INCMIGRATE with its standard output into a pipe whose reader reads
// the first line and goes, as `| head -1` does.
RunResult with_reader_that_quits(const std::vector<std::string>& arguments,
                                 const std::string& fifo, std::string& line) {
  EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opened first, so that the run's own open does not wait for a reader;
  // not inherited, so that closing it leaves the pipe without one.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  EXPECT_GE(reader, 0);
  RunOptions options;
  options.executable = INCMIGRATE_EXECUTABLE;
  options.standard_output = fifo;
  const Running running = start_tovark(arguments, options);
  line = first_line(reader);
  close(reader);
  const RunResult result = wait_for(running);
  unlink(fifo.c_str());
  return result;
}

// "12.3 MB", as the summary gives a size.
std::string megabytes_of(const Tree& sources) {
  std::size_t bytes = 0;
  for (const auto& [path, content] : sources)
    bytes += content.size();
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

// Many files with long names, so that their lines are far more than a pipe
// holds and the run is still writing when its reader goes.
// Gives the sources by their paths.
Tree many_files_with_long_names(const std::string& source, int count) {
  fs::create_directories(source);
  Tree sources;
  const std::string bytes = model::old_file_of(1, {3});
  for (int n = 0; n < count; ++n) {
    const std::string name = std::string(150, 'n') + std::to_string(n) + ".INC";
    write_bytes(fs::path(source) / name, bytes);
    sources[name] = bytes;
  }
  return sources;
}

Tree converted(const Tree& sources, int version) {
  Tree outputs;
  for (const auto& [path, bytes] : sources)
    outputs[path] = model::expected_conversion(bytes, version);
  return outputs;
}

constexpr const char* kUnwritten =
    "INCMIGRATE: Unable to write the standard output\n";

TEST_F(Hostile, OutputWhoseReaderQuitsLosesTheTextNotTheRun) {
  const Tree sources = many_files_with_long_names(source_, 1500);
  const Tree expected = converted(sources, 1);
  std::string line;
  const RunResult run = with_reader_that_quits(
      {"--verbose", "--no-progress", source_, target_}, dir_ / "out", line);
  EXPECT_EQ(line.compare(0, 10 + source_.size(), "converted " + source_), 0)
      << line;
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(without_time(run.err),
            std::string(kUnwritten) +
                "INCMIGRATE: 1500 converted (1500 version 1, 0 version 2), 0 "
                "copied, 0 up to date, 0 skipped, 0 failed; " +
                megabytes_of(sources));
  EXPECT_EQ(read_tree(target_), expected);
  ASSERT_TRUE(fs::exists(target_ + "/.incmigrate/manifest.jsonl"));
  EXPECT_EQ(manifest_by_path(manifest_of(target_)).size(), 1500u);
  EXPECT_FALSE(holds_temporaries(target_));
}

TEST_F(Hostile, CheckWhoseReaderQuitsStillChecksEverything) {
  const Tree sources = many_files_with_long_names(source_, 1500);
  ASSERT_EQ(run_incmigrate({"--no-progress", source_, target_}).exit_status, 0);
  // As many lines to say: every output gone.
  for (const auto& [path, bytes] : sources)
    fs::remove(fs::path(target_) / path);
  std::string line;
  const RunResult check = with_reader_that_quits({"--verify", source_, target_},
                                                 dir_ / "check", line);
  const std::string missing = "missing or unreadable output: " + target_;
  EXPECT_EQ(line.compare(0, missing.size(), missing), 0) << line;
  EXPECT_EQ(check.exit_status, 2);
  EXPECT_EQ(check.err,
            std::string(kUnwritten) +
                "INCMIGRATE: checked 1500 files in 1 manifest parts: 0 outputs "
                "match, 0 skipped, 0 failed, 1500 differ or are missing, 0 in "
                "no part, 0 no longer below SOURCE, 0 parts missing\n"
                "INCMIGRATE: exit status 2: TARGET does not hold what SOURCE "
                "and its manifests say, or it could not all be read, said "
                "above\n");
}

TEST_F(Hostile, OutputOnAFullDeviceLosesTheTextNotTheRun) {
  const Tree sources = many_files_with_long_names(source_, 30);
  const Tree expected = converted(sources, 1);
  RunOptions full;
  full.executable = INCMIGRATE_EXECUTABLE;
  full.output = Output::kFullDevice;
  const RunResult run =
      run_incmigrate({"--verbose", "--no-progress", source_, target_}, full);
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(without_time(run.err),
            std::string(kUnwritten) +
                "INCMIGRATE: 30 converted (30 version 1, 0 version 2), 0 "
                "copied, 0 up to date, 0 skipped, 0 failed; " +
                megabytes_of(sources));
  EXPECT_EQ(read_tree(target_), expected);
  ASSERT_TRUE(fs::exists(target_ + "/.incmigrate/manifest.jsonl"));
  EXPECT_EQ(manifest_by_path(manifest_of(target_)).size(), 30u);

  // Nothing to say is no failure to say it.
  const RunResult whole = run_incmigrate({"--verify", source_, target_}, full);
  EXPECT_EQ(whole.exit_status, 0) << whole.err;
  fs::remove(fs::path(target_) / expected.begin()->first);
  const RunResult check = run_incmigrate({"--verify", source_, target_}, full);
  EXPECT_EQ(check.exit_status, 2);
  EXPECT_EQ(count_of(check.err, kUnwritten), 1u) << check.err;
  EXPECT_NE(check.err.find("INCMIGRATE: checked 30 files in 1 manifest parts: "
                           "29 outputs match, 0 skipped, 0 failed, 1 differ"),
            std::string::npos)
      << check.err;
}

// ---------------------------------------------------------------------------
// Memory: many jobs on small files, and threads that cannot be had.

// Why the program's memory cannot be told apart here, or empty.
std::string why_memory_is_not_the_programs() {
#if defined(TOVARK_EMULATOR)
  return "the emulator's memory would count as the program's";
#elif defined(TOVARK_SANITIZED)
  return "the sanitizer's shadow memory would count as the program's";
#else
  return "";
#endif
}

Tree small_v1_files(const std::string& source, int count) {
  Tree expected;
  fs::create_directories(source);
  for (int n = 0; n < count; ++n) {
    const std::string bytes = model::old_file_of(1, {4000 + std::size_t(n)});
    const std::string name = "f" + std::to_string(n) + ".INC";
    write_bytes(fs::path(source) / name, bytes);
    expected[name] = model::expected_conversion(bytes, 1);
  }
  return expected;
}

// A buffer of a block for each job up front was 3 MiB a job: 3 GB here.
TEST_F(Hostile, AThousandJobsOnSmallFilesTakeLittleMemory) {
  const std::string reason = why_memory_is_not_the_programs();
  if (!reason.empty()) GTEST_SKIP() << reason;
  const Tree expected = small_v1_files(source_, 300);
  const RunResult result =
      run_incmigrate({"-j", "1000", "--no-progress", source_, target_});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(read_tree(target_), expected);
  EXPECT_GT(result.peak_kilobytes, 0);
  EXPECT_LT(result.peak_kilobytes, 200 * 1024);
}

// Under an address space too small for 1024 threads' stacks, the threads
// that cannot be started end the run with a message, never an abort; what
// was written is whole, and no manifest says the run ended whole.
TEST_F(Hostile, ThreadsThatCannotBeHadEndTheRunWithAMessage) {
  const std::string reason = why_memory_is_not_the_programs();
  if (!reason.empty()) GTEST_SKIP() << reason;
  const Tree expected = small_v1_files(source_, 60);
  // Before any job, the thread that takes stop requests may be the one
  // that cannot be had: the run is refused before it begins.
  const std::regex refused(
      "INCMIGRATE: Unable to start job [0-9]+ of 1024: [^\n]+\n"
      "INCMIGRATE: [^\n]+ s\n"
      "INCMIGRATE: exit status 2: the run met trouble, said above\n|"
      "INCMIGRATE: Unable to start the thread that takes stop requests\n");
  int failed = 0;
  for (const long long megabytes : {48, 64, 128, 256, 512, 1024}) {
    SCOPED_TRACE(std::to_string(megabytes) + " MiB");
    fs::remove_all(target_);
    RunOptions options;
    options.executable = INCMIGRATE_EXECUTABLE;
    options.address_space_limit = megabytes << 20;
    options.stack_limit = 8 << 20;  // each thread's stack, by default
    const RunResult result = run_incmigrate(
        {"-j", "1024", "--no-progress", source_, target_}, options);
    ASSERT_NE(result.exit_status, -1) << "ended by a signal: " << result.err;
    // Too small for the system to load the program and its libraries.
    if (result.exit_status == 127 &&
        result.err.find("error while loading shared libraries") !=
            std::string::npos) {
      continue;
    }
    if (result.exit_status == 0) {
      EXPECT_EQ(read_tree(target_), expected);
      continue;
    }
    ++failed;
    EXPECT_EQ(result.exit_status, 2);
    std::smatch found;
    EXPECT_TRUE(std::regex_search(result.err, found, refused,
                                  std::regex_constants::match_continuous))
        << result.err;
#ifndef TOVARK_INSTRUMENTED
    // An instrumented build's runtime may say more as it ends.
    EXPECT_EQ(found.length(0), static_cast<long>(result.err.size()))
        << result.err;
#endif
    if (!fs::exists(target_)) continue;  // refused before it was made
    EXPECT_FALSE(fs::exists(fs::path(target_) / ".incmigrate/manifest.jsonl"));
    EXPECT_FALSE(holds_temporaries(target_));
    for (const auto& [path, bytes] : read_tree(target_)) {
      ASSERT_EQ(expected.count(path), 1u) << path;
      EXPECT_TRUE(same_bytes(bytes, expected.at(path))) << path;
    }
  }
  EXPECT_GT(failed, 0);
}

// ---------------------------------------------------------------------------
// Names kept for INCMIGRATE's own files, met below SOURCE.

TEST_F(Hostile, NamesKeptForTheProgramAreSkippedByTheRunAndByItsCheck) {
  fs::create_directories(fs::path(source_) / "sub/.incmigrate");
  write_bytes(fs::path(source_) / "a.INC", model::old_file_of(1, {4}));
  write_bytes(fs::path(source_) / ".incmigrate-notes.INC",
              model::old_file_of(1, {5}));
  write_bytes(fs::path(source_) / "sub/b.INC", model::old_file_of(2, {6}));
  write_bytes(fs::path(source_) / "sub/.incmigrate/c.INC",
              model::old_file_of(2, {7}));
  const Tree expected = {
      {"a.INC", model::expected_conversion(model::old_file_of(1, {4}), 1)},
      {"sub/b.INC", model::expected_conversion(model::old_file_of(2, {6}), 2)}};
  const std::string kept =
      ": the name is kept for INCMIGRATE's own files, not migrated";
  const std::multiset<std::string> skipped = {
      "skipped " + source_ + "/.incmigrate-notes.INC" + kept,
      "skipped " + source_ + "/sub/.incmigrate" + kept};
  for (const std::vector<std::string>& shards :
       std::vector<std::vector<std::string>>{{}, {"0/2", "1/2"}}) {
    SCOPED_TRACE(std::to_string(shards.size()) + " shards");
    fs::remove_all(target_);
    std::string out;
    for (const std::string& shard :
         shards.empty() ? std::vector<std::string>{""} : shards) {
      std::vector<std::string> arguments = {"--no-progress", source_, target_};
      if (!shard.empty())
        arguments.insert(arguments.begin(), {"--shard", shard});
      const RunResult run = run_incmigrate(arguments);
      EXPECT_LE(run.exit_status, 1) << run.err;
      EXPECT_EQ(run.exit_status, run.out.empty() ? 0 : 1) << run.out;
      out += run.out;
    }
    EXPECT_EQ(line_set(out), skipped);
    EXPECT_EQ(read_tree(target_), expected);
    const RunResult check = run_incmigrate({"--verify", source_, target_});
    EXPECT_EQ(check.exit_status, 1) << check.out;
    EXPECT_EQ(check.out, "");
    EXPECT_EQ(check.err,
              "INCMIGRATE: checked 4 files in " +
                  std::to_string(shards.empty() ? 1 : shards.size()) +
                  " manifest parts: 2 outputs match, 2 skipped, 0 failed, 0 "
                  "differ or are missing, 0 in no part, 0 no longer below "
                  "SOURCE, 0 parts missing\n"
                  "INCMIGRATE: exit status 1: every output matches, and 2 "
                  "files skipped by the runs that made TARGET\n");
  }
}

// ---------------------------------------------------------------------------
// A folder below SOURCE that cannot be listed is a failure like a file's:
// its message, its count in the summary, its object in the manifest, and
// the check's line.

TEST_F(Hostile, AFolderThatCannotBeListedIsAFailureOfTheRunAndOfItsCheck) {
  fs::create_directories(fs::path(source_) / "sub");
  write_bytes(fs::path(source_) / "top.INC", model::old_file_of(1, {4}));
  write_bytes(fs::path(source_) / "sub/a.INC", model::old_file_of(2, {5}));
  write_bytes(fs::path(source_) / "sub/b.INC", model::old_file_of(2, {6}));
  // A folder below SOURCE, and SOURCE itself, by their paths in the
  // manifest.
  const std::pair<std::string, std::string> folders[] = {
      {source_ + "/sub", "sub"}, {source_, ""}};
  for (const char* request : {"list", "listnext"}) {
    for (const auto& [folder, recorded] : folders) {
      const std::string message =
          "Unable to list " + folder + ": Input/output error";
      int met = 0;
      for (unsigned long n = 1;; ++n) {
        const std::string fault =
            std::string("error:") + request + ":" + std::to_string(n);
        SCOPED_TRACE(fault + ", " + folder);
        fs::remove_all(target_);
        const std::string fired = dir_ / "fired";
        fs::remove(fired);
        const RunResult result =
            run_incmigrate({"-j", "1", "--no-progress", source_, target_},
                           faulty(fault, fired));
        if (!fs::exists(fired)) break;
        // Only the runs in which that listing failed.
        if (result.err.find(message) == std::string::npos) continue;
        ++met;
        EXPECT_EQ(result.exit_status, 2);
        EXPECT_EQ(result.err.find("INCMIGRATE: " + message + "\n"), 0u)
            << result.err;
        EXPECT_NE(result.err.find(" 0 skipped, 1 failed; "), std::string::npos)
            << result.err;
        const auto objects = manifest_by_path(manifest_of(target_));
        ASSERT_EQ(objects.count(recorded), 1u);
        const nlohmann::json failed =
            nlohmann::json::parse(objects.at(recorded));
        EXPECT_EQ(failed.at("action"), "failed");
        EXPECT_EQ(failed.at("detail"), message);
        const RunResult check = run_incmigrate({"--verify", source_, target_});
        EXPECT_EQ(check.exit_status, 2);
        EXPECT_NE(check.out.find("failed in shard 0/1: " + folder + "\n"),
                  std::string::npos)
            << check.out;
        EXPECT_EQ(check.out.find("no longer below SOURCE"), std::string::npos)
            << check.out;
      }
      EXPECT_GT(met, 0) << request << " " << folder;
    }
  }
}

// Split in shards, such a folder is the failure of the shard its path falls
// to alone: each shard's run meets it, one records it, and the check finds
// it in one manifest part.
TEST_F(Hostile, AFolderThatCannotBeListedIsAFailureOfOneShardAlone) {
  // Files at the top and in the folder for each shard.
  fs::create_directories(fs::path(source_) / "sub");
  for (unsigned long i = 0; i < 8; ++i) {
    const std::string name = "f" + std::to_string(i) + ".INC";
    write_bytes(fs::path(source_) / name, model::old_file_of(1, {4 + i}));
    write_bytes(fs::path(source_) / "sub" / name, model::old_file_of(2, {5}));
  }
  const std::string folder = source_ + "/sub";
  const std::string message =
      "Unable to list " + folder + ": Input/output error";
  const auto counted = [](const Tree& tree) {
    std::pair<std::size_t, std::size_t> top_and_sub;
    for (const auto& [path, bytes] : tree)
      ++(path.rfind("sub/", 0) == 0 ? top_and_sub.second : top_and_sub.first);
    return top_and_sub;
  };
  const std::string kept = dir_ / "kept";
  const std::string fired = dir_ / "fired";
  std::string said;
  for (const char* shard : {"0/2", "1/2"}) {
    SCOPED_TRACE(shard);
    // The listing that is the folder's is the one after which the run made
    // outputs at the top, and none in the folder.
    fs::remove_all(kept);
    if (fs::exists(target_))
      fs::copy(target_, kept, fs::copy_options::recursive);
    const auto before = counted(fs::exists(kept) ? read_tree(kept) : Tree());
    bool met = false;
    for (unsigned long n = 1; !met; ++n) {
      fs::remove_all(target_);
      if (fs::exists(kept))
        fs::copy(kept, target_, fs::copy_options::recursive);
      fs::remove(fired);
      const RunResult result = run_incmigrate(
          {"-j", "1", "--no-progress", "--shard", shard, source_, target_},
          faulty("error:list:" + std::to_string(n), fired));
      ASSERT_TRUE(fs::exists(fired)) << "no listing of " << folder << " failed";
      const auto after = counted(read_tree(target_));
      met = after.first > before.first && after.second == before.second;
      if (met) said += result.err;
    }
  }
  // Told once, by one shard.
  std::size_t told = 0;
  for (std::size_t at = 0; (at = said.find(message, at)) != std::string::npos;
       ++at) {
    ++told;
  }
  EXPECT_EQ(told, 1u) << said;
  std::size_t recorded = 0;
  for (const char* part : {"manifest-0-of-2.jsonl", "manifest-1-of-2.jsonl"})
    recorded += manifest_by_path(manifest_of(target_, part)).count("sub");
  EXPECT_EQ(recorded, 1u);
  const RunResult check = run_incmigrate({"--verify", source_, target_});
  EXPECT_EQ(check.exit_status, 2) << check.err;
  EXPECT_EQ(check.out.find("in two manifest parts"), std::string::npos)
      << check.out;
  EXPECT_NE(check.out.find(": " + folder + "\n"), std::string::npos)
      << check.out;
}

// ---------------------------------------------------------------------------
// What killed runs leave, and a run in another count of shards does not
// sweep: --verify names it all, until that count's runs go to their end.

// What a killed run left below target: temporaries anywhere, running
// markers in the state folder.
std::set<std::string> left_below(const std::string& target) {
  std::set<std::string> left;
  for (const std::string& path : files_below(target)) {
    const std::string name = path.substr(path.rfind('/') + 1);
    const bool temporary = name.compare(0, 11, ".incmigrate") == 0 &&
                           name.size() > 4 &&
                           name.compare(name.size() - 4, 4, ".tmp") == 0;
    if (temporary || path.compare(0, 20, ".incmigrate/running-") == 0)
      left.insert(path);
  }
  return left;
}

// The tree without the temporaries that killed runs left.
Tree outputs_below(const std::string& target) {
  Tree tree = read_tree(target);
  for (const std::string& path : left_below(target))
    tree.erase(path);
  return tree;
}

TEST_F(Hostile, CheckNamesWhatAKilledShardLeftUntilItIsCleared) {
  const Tree expected = write_mixed_archive(source_, 150, 20000);
  int cut_short = 0;
  for (int trial = 0; trial < 6; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    fs::remove_all(target_);
    ASSERT_LE(
        run_incmigrate({"--no-progress", "--shard", "0/2", source_, target_})
            .exit_status,
        1);
    // Killed in place of its first, second or third rename, so that the
    // kill lands inside the run whatever the machine's speed.
    const std::string fired = dir_ / "fired";
    fs::remove(fired);
    const RunResult killed = run_incmigrate(
        {"--no-progress", "-j", "1", "--shard", "1/2", source_, target_},
        faulty("kill:rename:" + std::to_string(1 + trial % 3), fired));
    EXPECT_EQ(killed.exit_status, -1) << killed.err;
    // A run of one shard sweeps its own shard's leavings, not these.
    EXPECT_EQ(run_incmigrate({"--no-progress", source_, target_}).exit_status,
              1);
    EXPECT_EQ(outputs_below(target_), expected);
    std::set<std::string> left = left_below(target_);
    ASSERT_EQ(left.count(".incmigrate/running-1-of-2"), 1u);
    ++cut_short;
    // And what the other shard left on a host of its own.
    for (const char* name : {"deep/er/.incmigrate-0-of-2.elsewhere.9.0.1.tmp",
                             ".incmigrate/running-0-of-2"}) {
      fs::create_directories((fs::path(target_) / name).parent_path());
      write_bytes(fs::path(target_) / name, "");
      left.insert(name);
    }
    std::multiset<std::string> named;
    for (const std::string& path : left)
      named.insert("left by an interrupted run: " + target_ + "/" + path);
    const RunResult check = run_incmigrate({"--verify", source_, target_});
    EXPECT_EQ(check.exit_status, 2);
    EXPECT_EQ(line_set(check.out), named);
    EXPECT_NE(check.err.find(", " + std::to_string(left.size()) +
                             " left by interrupted runs\n"),
              std::string::npos)
        << check.err;

    if (trial % 2 == 0) {
      // Each shard of that count, run again to its end, sweeps its own.
      for (const char* shard : {"0/2", "1/2"}) {
        EXPECT_LE(run_incmigrate(
                      {"--no-progress", "--shard", shard, source_, target_})
                      .exit_status,
                  1);
      }
    } else {
      // Or they are removed as the README says, no run being under way.
      RunOptions shell;
      shell.executable = "/bin/sh";
      shell.of_build_machine = true;
      EXPECT_EQ(run_tovark({"-c",
                            "find \"$1\" -name '.incmigrate-*.tmp' -type f "
                            "-delete && rm -f \"$1\"/.incmigrate/running-*",
                            "sh", target_},
                           shell)
                    .exit_status,
                0);
    }
    EXPECT_EQ(left_below(target_), std::set<std::string>());
    EXPECT_EQ(outputs_below(target_), expected);
    const RunResult clean = run_incmigrate({"--verify", source_, target_});
    EXPECT_EQ(clean.exit_status, 1) << clean.out;
    EXPECT_EQ(clean.out, "");
  }
  EXPECT_EQ(cut_short, 6);
}

// ---------------------------------------------------------------------------
// Smaller ones: the words of each message.

// A FIFO or a folder put in a file's place after the walk saw the file: the
// worker is handed the file's status as the walk found it.
TEST(SwappedFile, WhatIsNoLongerARegularFileSaysSo) {
  for (const char* swapped : {"fifo", "folder"}) {
    SCOPED_TRACE(swapped);
    TempDir dir;
    const std::string source = dir / "source", target = dir / "target";
    fs::create_directories(source);
    fs::create_directories(target);
    const std::string path = source + "/a.INC";
    write_bytes(path, model::old_file_of(1, {4}));
    FileJob job;
    job.relative = job.name = "a.INC";
    job.source_folder = open_top_folder(source);
    job.target_folder = open_top_folder(target);
    ASSERT_TRUE(platform::status_of_path(path.c_str(), job.status));
    fs::remove(path);
    if (std::string(swapped) == "fifo") {
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    } else {
      fs::create_directory(path);
    }
    MigrateSettings settings;
    settings.source = source;
    settings.target = target;
    settings.temporary_prefix = ".incmigrate-0-of-1.test";
    Worker worker;
    start_worker(worker, settings, 0);
    FileOutcome outcome;
    migrate_file(settings, worker, job, outcome);
    EXPECT_EQ(outcome.action, Action::kFailed);
    EXPECT_EQ(outcome.detail,
              "Unable to open " + path + ": not a regular file");
    EXPECT_TRUE(fs::is_empty(target));
  }
}

TEST_F(Hostile, AFailedRenameNamesTheOutput) {
  fs::create_directories(fs::path(source_) / "sub");
  write_bytes(fs::path(source_) / "sub/a.INC", model::old_file_of(1, {4}));
  const RunResult result =
      run_incmigrate({"-j", "1", "--no-progress", source_, target_},
                     faulty("error:rename:1", dir_ / "fired"));
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(result.err.find("INCMIGRATE: Unable to rename to " + target_ +
                            "/sub/a.INC: Input/output error\n"),
            0u)
      << result.err;
  EXPECT_TRUE(read_tree(target_).empty());
  EXPECT_FALSE(holds_temporaries(target_));
}

// TARGET to be made two folders below one that is there: the folder whose
// making or flushing failed is the one named.
TEST_F(Hostile, AFolderOfTargetThatCannotBeMadeIsTheOneNamed) {
  fs::create_directories(source_);
  write_bytes(fs::path(source_) / "a.INC", model::old_file_of(1, {4}));
  fs::create_directories(dir_ / "ro");
  const std::string target = dir_ / "ro/sub/new";
  const struct {
    const char* fault;
    std::string message;
  } cases[] = {
      {"error:mkdir:1", "make the folder " + dir_ / "ro/sub"},
      {"error:mkdir:2", "make the folder " + target},
      {"error:mkdir:3", "make the folder " + target + "/.incmigrate"},
      // Each folder made is flushed in its parent as it is made.
      {"error:sync:1", "flush the folder " + dir_ / "ro"},
      {"error:sync:2", "flush the folder " + dir_ / "ro/sub"},
      {"error:sync:3", "flush the folder " + target},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    fs::remove_all(dir_ / "ro/sub");
    const std::string fired = dir_ / "fired";
    fs::remove(fired);
    const RunResult result = run_incmigrate({"--no-progress", source_, target},
                                            faulty(c.fault, fired));
    EXPECT_TRUE(fs::exists(fired));
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "INCMIGRATE: Unable to " + c.message + ": Input/output error\n");
    EXPECT_FALSE(fs::exists(target + "/a.INC"));
  }
}

// Options are taken after SOURCE and TARGET too; SOURCE and TARGET given as
// symbolic links are followed, links below them never are.
TEST_F(Hostile, OptionsAfterTheFoldersAndFoldersGivenAsLinks) {
  fs::create_directories(fs::path(source_) / "sub");
  write_bytes(fs::path(source_) / "sub/a.INC", model::old_file_of(1, {4}));
  fs::create_directory_symlink("sub", fs::path(source_) / "linked");
  fs::create_directories(target_);
  fs::create_directory_symlink(source_, dir_ / "source link");
  fs::create_directory_symlink(target_, dir_ / "target link");
  const RunResult result =
      run_incmigrate({dir_ / "source link", dir_ / "target link", "--verbose",
                      "-j", "1", "--no-progress"});
  EXPECT_EQ(result.exit_status, 1) << result.err;
  EXPECT_EQ(line_set(result.out),
            (std::multiset<std::string>{
                "converted " + dir_ / "source link/sub/a.INC" +
                    " (version 1, 1 record)",
                "skipped " + dir_ / "source link/linked" +
                    ": symbolic link, not followed"}));
  EXPECT_EQ(read_tree(target_),
            (Tree{{"sub/a.INC", model::expected_conversion(
                                    model::old_file_of(1, {4}), 1)}}));
  EXPECT_TRUE(fs::is_symlink(dir_ / "target link"));
  const RunResult check =
      run_incmigrate({dir_ / "source link", "--verify", dir_ / "target link"});
  EXPECT_EQ(check.exit_status, 1) << check.out << check.err;
}

}  // namespace

namespace {

// Under address spaces too small for the buffers of large files, at any
// count of jobs, the run ends by itself, never by a signal: whole, or with
// a message and status 2, leaving only whole outputs under final names, and
// the same command with room enough finishes the tree.
TEST_F(Hostile, MemoryThatCannotBeHadEndsTheRunWithAMessage) {
  const std::string reason = why_memory_is_not_the_programs();
  if (!reason.empty()) GTEST_SKIP() << reason;
  fs::create_directories(source_);
  Tree expected;
  for (std::size_t n = 0; n < 20; ++n) {
    const std::string name = "big" + std::to_string(n) + ".INC";
    const std::string bytes =
        model::old_file_of(2, std::vector<std::size_t>(60, 50000));
    write_bytes(fs::path(source_) / name, bytes);
    expected[name] = model::expected_conversion(bytes, 2);
  }
  int ended_short = 0;
  for (const char* jobs : {"1", "2", "4", "8"}) {
    for (long long megabytes = 20; megabytes <= 70; megabytes += 5) {
      const std::string context =
          std::string("-j ") + jobs + ", " + std::to_string(megabytes) + " MiB";
      fs::remove_all(target_);
      RunOptions options;
      options.executable = INCMIGRATE_EXECUTABLE;
      options.address_space_limit = megabytes << 20;
      options.stack_limit = 8 << 20;
      const RunResult result = run_incmigrate(
          {"-j", jobs, "--no-progress", source_, target_}, options);
      ASSERT_NE(result.exit_status, -1)
          << context << ": ended by a signal: " << result.err;
      // Too small for the system to load the program at all.
      if (result.exit_status == 127 &&
          result.err.find("error while loading shared libraries") !=
              std::string::npos) {
        continue;
      }
      if (result.exit_status != 0) {
        ++ended_short;
        EXPECT_EQ(result.exit_status, 2) << context << result.err;
        EXPECT_EQ(result.err.rfind("INCMIGRATE: ", 0), 0u)
            << context << result.err;
        EXPECT_FALSE(
            fs::exists(fs::path(target_) / ".incmigrate/manifest.jsonl"))
            << context;
      }
      if (fs::exists(target_)) {
        expect_only_whole_outputs(target_, expected, context);
      }
      const RunResult finished =
          run_incmigrate({"--no-progress", source_, target_});
      EXPECT_EQ(finished.exit_status, 0) << context << finished.err;
      EXPECT_EQ(read_tree(target_), expected) << context;
      EXPECT_FALSE(holds_temporaries(target_)) << context;
    }
  }
  EXPECT_GT(ended_short, 0);
}

}  // namespace
