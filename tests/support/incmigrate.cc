/*
 * Turns folders into maps from relative path to bytes, so that what a migration wrote compares
 * directly with what it must write. read_tree and files_below walk the disk, and
 * write_mixed_archive lays down sources while building the expected map under the same kind of
 * key. expect_killed_runs_resume joins the pieces: one undisturbed run gives the reference, then
 * each trial kills a run, checks what is left, resumes it, and runs again over a blanked source.
 * Mismatches are reported through GoogleTest's macros, so these helpers belong inside a running
 * test.
 */
#include "tests/support/incmigrate.h"

#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/digest.h"
#include "program/names.h"

namespace {

// On Windows a path's UTF-8 form, elsewhere its bytes.
std::string utf8_of(const fs::path& path) {
  // Up to C++17 this gives a std::string; from C++20 on it gives a std::u8string, which does not
  // convert to one.
  return path.generic_u8string();
}

}  // namespace

Tree read_tree(const fs::path& folder, bool with_state) {
  Tree tree;
  // The iterator is kept in hand, not hidden in a range-for, because disable_recursion_pending is
  // called on it.
  for (auto it = fs::recursive_directory_iterator(folder);
       it != fs::recursive_directory_iterator(); ++it) {
    const std::string relative = utf8_of(it->path().lexically_relative(folder));
    // A prefix test on the whole relative path: ".incmigrate/manifest.jsonl" is left out, while
    // "a/.incmigrate" is kept.
    if (!with_state && relative.rfind(".incmigrate", 0) == 0) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    // is_regular_file follows links, so without the second test a link to a file would be read as
    // a file.
    if (it->is_regular_file() && !it->is_symlink()) {
      tree[relative] = read_bytes(it->path());
    }
  }
  return tree;
}

std::vector<std::string> files_below(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // Unlike read_tree, this also lists links to files and what the state folder holds. The order
    // is whatever the directory iteration gives.
    if (!entry.is_directory()) {
      names.push_back(utf8_of(entry.path().lexically_relative(folder)));
    }
  }
  return names;
}

bool holds_temporaries(const fs::path& folder) {
  for (const std::string& name : files_below(folder)) {
    // The size test keeps the subtraction from wrapping on short names; "a.tmp" is compared from
    // position 1.
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) {
      return true;
    }
  }
  return false;
}

Tree write_mixed_archive(const fs::path& folder, std::size_t count,
                         std::size_t mean_size) {
#ifdef _WIN32
  const bool any_bytes = false;
#else
  const bool any_bytes = true;
#endif
  Tree expected;
  for (std::size_t n = 0; n < count; ++n) {
    const MixedFile file = mixed_file(n, mean_size, any_bytes);
    const fs::path path = folder / fs::u8path(file.relative);
    fs::create_directories(path.parent_path());
    write_bytes(path, file.bytes);
    std::string migrated;
    // A file for which migrated_bytes returns false is still written as a source but gets no
    // entry, so the result can hold fewer than count files.
    if (migrated_bytes(file, migrated)) expected[file.relative] = migrated;
  }
  return expected;
}

std::map<std::string, std::string> manifest_by_path(const std::string& jsonl) {
  std::map<std::string, std::string> lines;
  std::istringstream in(jsonl);
  std::string line;
  while (std::getline(in, line)) {
    // getline removes only the '\n', so a line ended by "\r\n" would keep its '\r' in the map.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const nlohmann::json object = nlohmann::json::parse(line);
    std::string path;
    // EXPECT, since ASSERT cannot be used in a function that returns a value. If a path occurs
    // twice, its later line wins.
    EXPECT_TRUE(path_from(object, path)) << line;
    lines[path] = line;
  }
  return lines;
}

void expect_only_whole_outputs(const fs::path& target, const Tree& expected,
                               const std::string& context) {
  // Goes by what is present, so outputs still missing are no failure and an empty target passes.
  for (const auto& [path, bytes] : read_tree(target)) {
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".tmp") == 0) {
      continue;
    }
    const auto want = expected.find(path);
    // Ends this function at the first unexpected path, since the next line dereferences want.
    ASSERT_NE(want, expected.end()) << context << ": " << path;
    EXPECT_TRUE(same_bytes(bytes, want->second)) << context << ": " << path;
  }
}

std::string sha256_of(const std::string& bytes) {
  platform::Sha256 digest;
  unsigned char sum[platform::kSha256Size];
  EXPECT_TRUE(platform::sha256_start(digest));
  EXPECT_TRUE(platform::sha256_update(digest, bytes.data(), bytes.size()));
  EXPECT_TRUE(platform::sha256_finish(digest, sum));
  return platform::sha256_hex(sum);
}

void expect_killed_runs_resume(const std::string& faulty,
                               const std::string& source,
                               const fs::path& folder) {
  const std::string reference = (folder / "reference").string();
  const std::string target = (folder / "out").string();
  const int status =
      run_incmigrate({"--no-progress", source, reference}).exit_status;
  // Either status is accepted here, but the resumed runs below must then end with the same one.
  ASSERT_TRUE(status == 0 || status == 1) << source;
  const Tree expected = read_tree(reference);
  const std::string sums = "/.incmigrate/manifest-sha256.txt";
  const std::string reference_sums = read_bytes(reference + sums);
  const fs::path manifest = fs::path(target) / ".incmigrate/manifest.jsonl";
  int cut_short = 0;
  const std::string source_bytes = read_bytes(source);
  const ModifiedTime modified = modified_time(source);
  // The last trial is killed once every output is placed: before the
  // source's record is written, or after.
  for (std::size_t placed = 0; placed <= expected.size(); ++placed) {
    const std::string context = "killed after " + std::to_string(placed);
    fs::remove_all(target);
    // Killed in place of the rename that would place output placed + 1,
    // or, in the last trial, the source's record: the run kills itself
    // there, so the kill lands inside it whatever the machine's speed.
    const std::string fired = (folder / "fired").string();
    // A marker left by the previous trial would otherwise pass for this one's.
    fs::remove(fired);
    RunOptions options;
    options.executable = faulty;
    options.environment = {
        "TOVARK_FAULT=kill:rename:" + std::to_string(placed + 1),
        "TOVARK_FAULT_FIRED=" + fired};
    // One job reading and converting, or helpers converting what it read.
    const std::string jobs = placed % 2 == 0 ? "1" : "4";
    // wait_for sets exit_status only for a process that exited by itself, so a run ended by a
    // signal keeps -1.
    if (run_incmigrate({"-j", jobs, "--no-progress", source, target}, options)
            .exit_status == -1) {
      ++cut_short;
    }
    EXPECT_TRUE(fs::exists(fired)) << context;
    EXPECT_FALSE(fs::exists(manifest)) << context;
    for (const auto& [path, bytes] : read_tree(target)) {
      if (path.find(".incmigrate") != std::string::npos) continue;
      // Stops before expected.at, which would throw for an unknown path.
      ASSERT_EQ(expected.count(path), 1u) << context << ": " << path;
      EXPECT_TRUE(same_bytes(bytes, expected.at(path))) << context << path;
    }
    // Run without the options, so by the ordinary program and with no fault set.
    const RunResult finished =
        run_incmigrate({"-j", jobs, "--no-progress", source, target});
    EXPECT_EQ(finished.exit_status, status) << context << finished.err;
    // Compares whole maps, so unlike the loop above it also fails on a missing output.
    EXPECT_EQ(read_tree(target), expected) << context;
    EXPECT_FALSE(holds_temporaries(target)) << context;
    EXPECT_EQ(read_bytes(target + sums), reference_sums) << context;
    // The record the finished run left holds: the source, its bytes gone
    // but its size and time kept, is not read, and all is as it was.
    write_bytes(source, std::string(source_bytes.size(), '\0'));
    set_modified_time(source, modified);
    const RunResult unread =
        run_incmigrate({"-j", jobs, "--no-progress", source, target});
    // Put back before the checks, so that the next trial converts the real bytes again.
    write_bytes(source, source_bytes);
    set_modified_time(source, modified);
    EXPECT_EQ(unread.exit_status, status) << context << unread.err;
    EXPECT_EQ(read_tree(target), expected) << context;
    EXPECT_EQ(read_bytes(target + sums), reference_sums) << context;
  }
  // With 3 outputs, placed runs from 0 to 3 and the kills fall on renames 1 to 4, hence 4 runs cut
  // short.
  EXPECT_EQ(cut_short, static_cast<int>(expected.size()) + 1);
}
