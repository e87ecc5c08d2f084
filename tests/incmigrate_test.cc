// INCMIGRATE as a user runs it, on every platform: the tree it writes, its
// manifest, its output and exit status.
#include "tests/support/incmigrate.h"

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "platform/digest.h"
#include "tests/support/expect.h"
#include "tests/support/incscan.h"

namespace {

std::string summary(const std::string& counts) {
  return "INCMIGRATE: " + counts;
}

// The summary line ends standard error; its time varies.
std::string without_time(const std::string& err) {
  const std::size_t in = err.rfind(" in ");
  return in == std::string::npos ? err : err.substr(0, in);
}

using Migration = MigrationTest;

// Every output is exactly what TOVARK writes for a version 1 or 2 file and
// a copy of a current or empty one; nothing else is written; the manifest
// names every file with what it got; sha256sum's list holds every output.
TEST_F(Migration, WritesWhatTovarkWritesForEveryFileOfAMixedArchive) {
  const Tree expected = write_mixed_archive(source_, 120, 3000);
  const RunResult result = run_incmigrate({"--no-progress", source_, target_});
  EXPECT_EQ(result.exit_status, 1) << result.err;  // some files are skipped
  const Tree written = read_tree(target_);
  EXPECT_EQ(written.size(), expected.size());
  for (const auto& [path, bytes] : expected) {
    ASSERT_EQ(written.count(path), 1u) << path;
    EXPECT_TRUE(same_bytes(written.at(path), bytes)) << path;
  }

  // TOVARK itself, on every old file of the archive.
  Tree sources = read_tree(source_);
  const Tree& outputs = written;
  const auto manifest = manifest_by_path(
      read_bytes(fs::u8path(target_) / ".incmigrate/manifest.jsonl"));
  EXPECT_EQ(manifest.size(), sources.size());
  std::size_t converted = 0, skipped_lines = 0;
  for (const auto& [path, line] : manifest) {
    const nlohmann::json object = nlohmann::json::parse(line);
    const std::string verdict =
        object["verdict"].is_null() ? "" : object["verdict"].get<std::string>();
    const std::string action = object["action"];
    EXPECT_EQ(object["source_size"], sources.at(path).size()) << path;
    if (verdict == "version 1" || verdict == "version 2") {
      ++converted;
      EXPECT_EQ(action, "converted") << path;
      const std::string by_tovark = dir_ / "by TOVARK.INC";
      fs::remove(by_tovark);
      const std::string& old_path = path;
      const RunResult tovark =
          run_tovark({(fs::u8path(source_) / fs::u8path(old_path)).string(),
                      by_tovark, verdict == "version 1" ? "1" : "2"});
      EXPECT_EQ(tovark.exit_status, 0) << path;
      EXPECT_TRUE(same_bytes(outputs.at(path), read_bytes(by_tovark))) << path;
    } else if (verdict == "current" || verdict == "empty") {
      EXPECT_EQ(action, "copied") << path;
    } else {
      ++skipped_lines;
      EXPECT_EQ(action, "skipped") << path;
      EXPECT_TRUE(object["sha256"].is_null()) << path;
    }
    if (action != "skipped") {
      EXPECT_EQ(object["sha256"], sha256_of(outputs.at(path))) << path;
      EXPECT_EQ(object["output_size"], outputs.at(path).size()) << path;
    }
  }
  EXPECT_GT(converted, 80u);
  EXPECT_GT(skipped_lines, 5u);
  // One line of standard output per file left out, and the summary.
  std::size_t out_lines = 0;
  for (char c : result.out)
    out_lines += c == '\n';
  EXPECT_GE(out_lines, skipped_lines);
  EXPECT_EQ(result.err.rfind("INCMIGRATE: ", 0), 0u) << result.err;

  // sha256sum's format, a line per output.
  const std::string sums =
      read_bytes(fs::u8path(target_) / ".incmigrate/manifest-sha256.txt");
  for (const auto& [path, bytes] : expected) {
    const bool escaped = path.find_first_of("\\\n\r") != std::string::npos;
    if (escaped) continue;
    EXPECT_NE(sums.find(sha256_of(bytes) + "  " + path + "\n"),
              std::string::npos)
        << path;
  }
}

// Run again, the migration keeps every output and makes the same manifest
// of digests; a source changed since is done again, and one that became of
// no layout loses its output.
TEST_F(Migration, ASecondRunKeepsWhatIsUpToDateAndRedoesWhatChanged) {
  fs::create_directories(fs::u8path(source_) / "sub");
  const std::string v1 = model::old_file_of(1, {3, 0, 700});
  const std::string v2 = model::old_file_of(2, {9, 512});
  write_bytes(fs::u8path(source_) / "sub/one.INC", v1);
  write_bytes(fs::u8path(source_) / "two.INC", v2);
  write_bytes(fs::u8path(source_) / "three.INC", v2);
  const RunResult first = run_incmigrate({"--no-progress", source_, target_});
  ASSERT_EQ(first.exit_status, 0) << first.err;
  const std::string sums_path = target_ + "/.incmigrate/manifest-sha256.txt";
  const std::string first_sums = read_bytes(sums_path);

  const RunResult second =
      run_incmigrate({"--no-progress", "--verbose", source_, target_});
  EXPECT_EQ(second.exit_status, 0);
  EXPECT_EQ(without_time(second.err),
            summary("0 converted (0 version 1, 0 version 2), 0 copied, 3 up "
                    "to date, 0 skipped, 0 failed; 0.0 MB"));
  EXPECT_EQ(read_bytes(sums_path).size(), first_sums.size());
  for (const std::string& line :
       {sha256_of(model::expected_conversion(v1, 1)) + "  sub/one.INC\n",
        sha256_of(model::expected_conversion(v2, 2)) + "  two.INC\n"}) {
    EXPECT_NE(read_bytes(sums_path).find(line), std::string::npos) << line;
  }
  // Not read again, an output up to date has no verdict, but what was read
  // back of it.
  const auto manifest =
      manifest_by_path(read_bytes(target_ + "/.incmigrate/manifest.jsonl"));
  EXPECT_EQ(manifest.size(), 3u);
  for (const auto& [path, old, version] :
       {std::make_tuple("sub/one.INC", v1, 1),
        std::make_tuple("two.INC", v2, 2),
        std::make_tuple("three.INC", v2, 2)}) {
    const std::string output = model::expected_conversion(old, version);
    nlohmann::json object = {{"path", path},
                             {"verdict", nullptr},
                             {"action", "up to date"},
                             {"source_size", old.size()},
                             {"records", version == 1 ? 3 : 2},
                             {"output_size", output.size()},
                             {"sha256", sha256_of(output)},
                             {"detail", nullptr}};
    EXPECT_EQ(nlohmann::json::parse(manifest.at(path)), object) << path;
  }

  // Changed sources: another version 2 file, and one of no layout.
  const std::string other = model::old_file_of(2, {1, 2, 3});
  write_bytes(fs::u8path(source_) / "two.INC", other);
  write_bytes(fs::u8path(source_) / "three.INC", "not an INC file");
  fs::last_write_time(fs::u8path(source_) / "two.INC",
                      fs::last_write_time(fs::u8path(source_) / "two.INC") +
                          std::chrono::seconds(5));
  fs::last_write_time(fs::u8path(source_) / "three.INC",
                      fs::last_write_time(fs::u8path(source_) / "three.INC") +
                          std::chrono::seconds(5));
  const RunResult third = run_incmigrate({"--no-progress", source_, target_});
  EXPECT_EQ(third.exit_status, 1);
  const Tree tree = read_tree(target_);
  EXPECT_EQ(tree.size(), 2u);
  EXPECT_TRUE(
      same_bytes(tree.at("two.INC"), model::expected_conversion(other, 2)));
  EXPECT_EQ(tree.count("three.INC"), 0u);
  EXPECT_TRUE(
      same_bytes(tree.at("sub/one.INC"), model::expected_conversion(v1, 1)));
  EXPECT_EQ(fs::last_write_time(fs::u8path(target_) / "two.INC"),
            fs::last_write_time(fs::u8path(source_) / "two.INC"));
}

// The count of files that each status line on err says there are in all,
// of the lines that begin with who.
std::vector<std::string> status_totals(const std::string& err,
                                       const std::string& who) {
  std::vector<std::string> totals;
  const std::string start = who + ": ";
  for (std::size_t at = 0; (at = err.find('\r', at)) != std::string::npos;) {
    ++at;
    if (err.compare(at, start.size(), start) != 0) continue;
    const std::size_t slash = err.find('/', at + start.size());
    const std::size_t files = err.find(" files, ", at + start.size());
    if (slash == std::string::npos || files == std::string::npos ||
        slash > files || err.find('\r', at) < files) {
      continue;
    }
    totals.push_back(err.substr(slash + 1, files - slash - 1));
  }
  return totals;
}

// --progress shows the status line on standard error, whatever it is, with
// the totals of the tree counted first, or of the shard's share of it; it
// is gone before the summary.
TEST_F(Migration, ProgressShowsTheStatusLineOfTheWholeTree) {
  const Tree expected = write_mixed_archive(source_, 40, 2000);
  const RunResult shown =
      run_incmigrate({"--progress", "-j", "1", source_, target_});
  EXPECT_EQ(shown.exit_status, 1);
  EXPECT_EQ(shown.err.rfind("\rINCMIGRATE: ", 0), 0u) << shown.err;
  EXPECT_NE(shown.err.find("/40 files, "), std::string::npos) << shown.err;
  EXPECT_NE(shown.err.find(" MB/s"), std::string::npos) << shown.err;
  const std::size_t summary_at = shown.err.rfind("\r\033[KINCMIGRATE: ");
  ASSERT_NE(summary_at, std::string::npos) << shown.err;
  // The summary, then why the status is 1, and nothing after them.
  const std::size_t reason_at =
      shown.err.find(TOVARK_EOL, summary_at) + std::strlen(TOVARK_EOL);
  EXPECT_EQ(shown.err.substr(reason_at),
            "INCMIGRATE: exit status 1: 7 files skipped, each listed with "
            "why; every other file is done" TOVARK_EOL);
  EXPECT_NE(shown.err.find(" skipped, 0 failed; ", summary_at),
            std::string::npos);
  EXPECT_EQ(read_tree(target_), expected);
  const std::vector<std::string> totals =
      status_totals(shown.err, "INCMIGRATE");
  EXPECT_FALSE(totals.empty()) << shown.err;
  for (const std::string& total : totals)
    EXPECT_EQ(total, "40") << shown.err;

  fs::remove_all(target_);
  const RunResult quiet = run_incmigrate({"--no-progress", source_, target_});
  EXPECT_EQ(quiet.err.find("\rINCMIGRATE"), std::string::npos) << quiet.err;
  EXPECT_EQ(quiet.err.find("\033[K"), std::string::npos) << quiet.err;

  // A shard's line counts the files of its own share, as its manifest does.
  fs::remove_all(target_);
  const RunResult shard = run_incmigrate(
      {"--progress", "-j", "1", "--shard", "0/4", source_, target_});
  EXPECT_LE(shard.exit_status, 1) << shard.err;
  const std::size_t share =
      manifest_by_path(
          read_bytes(target_ + "/.incmigrate/manifest-0-of-4.jsonl"))
          .size();
  EXPECT_GT(share, 0u);
  EXPECT_LT(share, 40u);
  const std::vector<std::string> shard_totals =
      status_totals(shard.err, "INCMIGRATE shard 0/4");
  EXPECT_FALSE(shard_totals.empty()) << shard.err;
  for (const std::string& total : shard_totals)
    EXPECT_EQ(total, std::to_string(share)) << shard.err;
}

// --dry-run says what each file would get and writes nothing at all.
TEST_F(Migration, ADryRunWritesNothing) {
  fs::create_directories(source_);
  write_bytes(fs::u8path(source_) / "a.INC", model::old_file_of(1, {5}));
  write_bytes(fs::u8path(source_) / "b.INC", "");
  const RunResult result =
      run_incmigrate({"--dry-run", "--no-progress", source_, target_});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_FALSE(fs::exists(target_));
  const std::string a = source_ + "/a.INC", b = source_ + "/b.INC";
  const std::string line_a =
      "would convert " + a + " (version 1, 1 record)" TOVARK_EOL;
  const std::string line_b = "would copy " + b + " (empty)" TOVARK_EOL;
  EXPECT_TRUE(result.out == line_a + line_b || result.out == line_b + line_a)
      << result.out;
  EXPECT_EQ(without_time(result.err),
            summary("dry run, nothing written; 1 to convert (1 version 1, 0 "
                    "version 2), 1 to copy, 0 up to date, 0 skipped, 0 failed; "
                    "0.0 MB"));
}

// --json prints each file's manifest object, the same as the manifest's.
TEST_F(Migration, JsonPrintsTheManifestsObjects) {
  fs::create_directories(source_);
  write_bytes(fs::u8path(source_) / "a.INC", model::old_file_of(2, {5, 0}));
  write_bytes(fs::u8path(source_) / "odd.INC",
              model::fits_both_old_layouts("x"));
  const RunResult result =
      run_incmigrate({"--json", "--no-progress", source_, target_});
  EXPECT_EQ(result.exit_status, 1);
  const auto printed = manifest_by_path(result.out);
  const auto recorded =
      manifest_by_path(read_bytes(target_ + "/.incmigrate/manifest.jsonl"));
  EXPECT_EQ(printed, recorded);
  const nlohmann::json a = nlohmann::json::parse(printed.at("a.INC"));
  const std::string converted =
      model::expected_conversion(model::old_file_of(2, {5, 0}), 2);
  EXPECT_EQ(a,
            nlohmann::json::parse(
                R"({"path":"a.INC","verdict":"version 2","action":"converted",)"
                R"("source_size":53,"records":2,"output_size":85,"sha256":")" +
                sha256_of(converted) + R"(","detail":null})"));
  const nlohmann::json odd = nlohmann::json::parse(printed.at("odd.INC"));
  EXPECT_EQ(odd["verdict"], "ambiguous");
  EXPECT_EQ(odd["action"], "skipped");
  EXPECT_EQ(odd["detail"], "ambiguous: version 1 or version 2");
}

// The lines of a manifest part, without the action of each, which says
// what this one run did.
std::map<std::string, nlohmann::json> manifest_objects(
    const std::string& path) {
  std::map<std::string, nlohmann::json> objects;
  for (const auto& [file, line] :
       manifest_by_path(read_bytes(fs::u8path(path))))
    objects[file] = nlohmann::json::parse(line);
  return objects;
}

// N shards run one after another give exactly the tree and the manifest of
// one unsharded run, each file in exactly one part, and --verify agrees.
TEST_F(Migration, ShardsTogetherMakeTheTreeOfOneRun) {
  const Tree expected = write_mixed_archive(source_, 90, 2000);
  const std::string whole = dir_ / "whole";
  ASSERT_EQ(run_incmigrate({"--no-progress", source_, whole}).exit_status, 1);
  const auto whole_manifest =
      manifest_objects(whole + "/.incmigrate/manifest.jsonl");
  for (const int count : {1, 3, 7}) {
    const std::string target = dir_ / ("in " + std::to_string(count));
    for (int index = 0; index < count; ++index) {
      const std::string shard =
          std::to_string(index) + "/" + std::to_string(count);
      const RunResult result =
          run_incmigrate({"--no-progress", "--shard", shard, source_, target});
      EXPECT_GE(result.exit_status, 0) << shard;
      EXPECT_LE(result.exit_status, 1) << shard << result.err;
      if (count > 1) {
        EXPECT_EQ(result.err.rfind("INCMIGRATE shard " + shard + ": ", 0), 0u)
            << result.err;
      }
    }
    EXPECT_EQ(read_tree(target), expected) << count;
    std::map<std::string, nlohmann::json> together;
    std::string sums;
    for (int index = 0; index < count; ++index) {
      const std::string tag =
          std::to_string(index) + "-of-" + std::to_string(count);
      const std::string part =
          count == 1 ? "manifest.jsonl" : "manifest-" + tag + ".jsonl";
      for (const auto& [file, object] :
           manifest_objects(target + "/.incmigrate/" + part)) {
        EXPECT_TRUE(together.emplace(file, object).second)
            << file << " in two parts";
      }
      sums += read_bytes(fs::u8path(target) / ".incmigrate" /
                         (count == 1 ? "manifest-sha256.txt"
                                     : "manifest-sha256-" + tag + ".txt"));
    }
    EXPECT_EQ(together, whole_manifest) << count;
    EXPECT_EQ(sums.size(),
              read_bytes(whole + "/.incmigrate/manifest-sha256.txt").size());
    const RunResult verified = run_incmigrate({"--verify", source_, target});
    EXPECT_EQ(verified.exit_status, 1) << verified.out << verified.err;
    EXPECT_EQ(verified.out, "") << count;
    EXPECT_NE(
        verified.err.find(" in " + std::to_string(count) + " manifest parts: "),
        std::string::npos)
        << verified.err;
  }
}

// The lines of text, in order; each goes out as the walk meets its file.
std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos;
       at = end + 1) {
    lines.push_back(text.substr(at, end + 1 - at));
  }
  lines.push_back(text.substr(at));  // what follows the last line feed
  std::sort(lines.begin(), lines.end());
  return lines;
}

// --verify names what is wrong with a migration, each fault alone and
// together: a shard that has not finished, an output changed since or
// gone, a file no part accounts for, a source no longer there; the status
// is 2 for any of them.
TEST_F(Migration, VerifyNamesWhatIsWrong) {
  const fs::path source = fs::u8path(source_), target = fs::u8path(target_);
  const std::string state = target_ + "/.incmigrate/";
  const struct {
    const char* name;
    std::vector<std::string> changed_outputs, gone_outputs, new_sources,
        gone_sources, gone_parts;
    std::string out;  // with S and T for SOURCE and TARGET
    std::string err;  // a line standard error holds; T as in out
  } cases[] = {
      {"an output changed",
       {"f3.INC"},
       {},
       {},
       {},
       {},
       "differs from its manifest: T/f3.INC" TOVARK_EOL,
       ""},
      {"an output gone",
       {},
       {"f4.INC"},
       {},
       {},
       {},
       "missing or unreadable output: T/f4.INC" TOVARK_EOL,
       ""},
      {"a new source",
       {},
       {},
       {"new.INC"},
       {},
       {},
       "in no manifest part: S/new.INC" TOVARK_EOL,
       ""},
      {"a source gone",
       {},
       {},
       {},
       {"f5.INC"},
       {},
       "in shard P/2's manifest, no longer below SOURCE: f5.INC" TOVARK_EOL,
       ""},
      {"a shard not finished",
       {},
       {},
       {},
       {},
       {"manifest-1-of-2.jsonl"},
       "",
       "INCMIGRATE: shard 1/2 has not finished: no "
       "T/.incmigrate/manifest-1-of-2.jsonl" TOVARK_EOL},
      {"an output changed and a new source",
       {"f3.INC"},
       {},
       {"new.INC"},
       {},
       {},
       "differs from its manifest: T/f3.INC" TOVARK_EOL
       "in no manifest part: S/new.INC" TOVARK_EOL,
       ""},
  };
  for (const auto& c : cases) {
    fs::remove_all(source);
    fs::remove_all(target);
    fs::create_directories(source);
    for (int n = 0; n < 12; ++n) {
      write_bytes(source / ("f" + std::to_string(n) + ".INC"),
                  model::old_file_of(1 + n % 2, {std::size_t(n)}));
    }
    for (const char* shard : {"0/2", "1/2"})
      ASSERT_EQ(
          run_incmigrate({"--no-progress", "--shard", shard, source_, target_})
              .exit_status,
          0);
    const RunResult clean = run_incmigrate({"--verify", source_, target_});
    EXPECT_EQ(clean.exit_status, 0) << clean.out << clean.err;
    EXPECT_EQ(clean.out, "");

    std::string out = c.out, err = c.err;
    for (const std::string& path : c.changed_outputs)
      write_bytes(target / path, "changed");
    for (const std::string& path : c.gone_outputs)
      fs::remove(target / path);
    for (const std::string& path : c.new_sources)
      write_bytes(source / path, model::old_file_of(1, {1}));
    for (const std::string& path : c.gone_sources) {
      fs::remove(source / path);
      // The part that holds it.
      const bool in_first =
          read_bytes(state + "manifest-0-of-2.jsonl")
              .find("\"path\":\"" + path + "\"") != std::string::npos;
      out.replace(out.find("P/"), 1, in_first ? "0" : "1");
    }
    for (const std::string& part : c.gone_parts)
      fs::remove(state + part);
    // S and T at the start of a path, for SOURCE and TARGET.
    for (std::string* text : {&out, &err}) {
      std::string named;
      for (std::size_t at = 0; at < text->size(); ++at) {
        const char letter = (*text)[at];
        if ((letter == 'S' || letter == 'T') &&
            text->compare(at + 1, 1, "/") == 0 &&
            (at == 0 || (*text)[at - 1] == ' ')) {
          named += letter == 'S' ? source_ : target_;
        } else {
          named += letter;
        }
      }
      *text = named;
    }

    const RunResult found = run_incmigrate({"--verify", source_, target_});
    EXPECT_EQ(found.exit_status, 2) << c.name;
    EXPECT_EQ(sorted_lines(found.out), sorted_lines(out)) << c.name;
    EXPECT_NE(found.err.find(err), std::string::npos) << c.name << found.err;
  }
}

// --verify names each file in TARGET that no manifest part lists as an
// output, quoted as every path is, and only those: an output listed by
// either shard's part, a temporary of an interrupted run (named as such)
// and the files of a part that is missing (named with the part) are not.
// Such a file is no fault of what the parts list: the status stays what it
// was.
TEST_F(Migration, VerifyNamesFilesInTargetThatNoPartLists) {
  const fs::path source = fs::u8path(source_), target = fs::u8path(target_);
  const std::string unlisted = "in TARGET but in no manifest part: ";
  const std::string all_match =
      "INCMIGRATE: checked 7 files in 2 manifest parts: 7 outputs match, 0 "
      "skipped, 0 failed, 0 differ or are missing, 0 in no part, 0 no longer "
      "below SOURCE, 0 parts missing";
  const std::string trouble =
      "INCMIGRATE: exit status 2: TARGET does not hold what SOURCE and its "
      "manifests say, or it could not all be read, said above" TOVARK_EOL;
  const std::string temporary = "sub/.incmigrate-1-of-2.elsewhere.9.0.1.tmp";
  const struct {
    const char* name;
    std::vector<std::string> files;  // put in TARGET
    std::vector<std::string> links;  // made in TARGET, to "f0.INC"
    bool drop_second_part;
    std::string out;  // with T for TARGET
    std::string err;  // all of it; P for the files part 0 lists
    int status;
    // Made links to "f1.INC" before both shards run again.
    std::vector<std::string> sources_made_links = {};
  } cases[] = {
      {"every output listed by one part or the other",
       {},
       {},
       false,
       "",
       all_match + TOVARK_EOL,
       0},
      {"a file put in TARGET",
       {"sub/notes.txt"},
       {},
       false,
       unlisted + "T/sub/notes.txt" TOVARK_EOL,
       all_match + ", 1 in TARGET but not listed as outputs" TOVARK_EOL,
       0},
      {"files beside and below outputs, and an empty folder's",
       {"f0.INC.bak", "new/deeper/x.INC"},
       {},
       false,
       unlisted + "T/f0.INC.bak" TOVARK_EOL + unlisted +
           "T/new/deeper/x.INC" TOVARK_EOL,
       all_match + ", 2 in TARGET but not listed as outputs" TOVARK_EOL,
       0},
#ifndef _WIN32
      {"a name with a control byte, and a link",
       {"a\x01"
        "b.INC"},
       {"sub/link"},
       false,
       unlisted + "'T/a'$'\\001''b.INC'" TOVARK_EOL + unlisted +
           "T/sub/link" TOVARK_EOL,
       all_match + ", 2 in TARGET but not listed as outputs" TOVARK_EOL,
       0},
      {"the output of a source since made a link, which a run leaves",
       {},
       {},
       false,
       "in TARGET but not an output in its manifest part: T/f0.INC" TOVARK_EOL,
       "INCMIGRATE: checked 7 files in 2 manifest parts: 6 outputs match, 1 "
       "skipped, 0 failed, 0 differ or are missing, 0 in no part, 0 no longer "
       "below SOURCE, 0 parts missing, 1 in TARGET but not listed as "
       "outputs" TOVARK_EOL
       "INCMIGRATE: exit status 1: every output matches, and 1 file skipped "
       "by the runs that made TARGET" TOVARK_EOL,
       1,
       {"f0.INC"}},
#endif
      {"a temporary of an interrupted run",
       {temporary},
       {},
       false,
       "left by an interrupted run: T/" + temporary + TOVARK_EOL,
       all_match + ", 1 left by interrupted runs" TOVARK_EOL + trouble,
       2},
      {"a part missing, and the outputs it listed",
       {},
       {},
       true,
       "",
       "INCMIGRATE: shard 1/2 has not finished: no "
       "T/.incmigrate/manifest-1-of-2.jsonl" TOVARK_EOL
       "INCMIGRATE: checked P files in 1 manifest parts: P outputs match, 0 "
       "skipped, 0 failed, 0 differ or are missing, 0 in no part, 0 no "
       "longer below SOURCE, 1 parts missing" TOVARK_EOL +
           trouble,
       2},
  };
  for (const auto& c : cases) {
    fs::remove_all(source);
    fs::remove_all(target);
    fs::create_directories(source / "sub");
    for (int n = 0; n < 6; ++n) {
      write_bytes(source / ("f" + std::to_string(n) + ".INC"),
                  model::old_file_of(1 + n % 2, {std::size_t(n) + 1}));
    }
    write_bytes(source / "sub/g.INC", model::old_file_of(2, {4}));
    for (const char* shard : {"0/2", "1/2"}) {
      ASSERT_EQ(
          run_incmigrate({"--no-progress", "--shard", shard, source_, target_})
              .exit_status,
          0);
    }
    fs::create_directories(target / "new/deeper");
    fs::create_directories(target / "empty");
    for (const std::string& file : c.files)
      write_bytes(target / fs::u8path(file), "not an output");
#ifndef _WIN32
    for (const std::string& link : c.links)
      fs::create_symlink("../f0.INC", target / link);
    for (const std::string& link : c.sources_made_links) {
      fs::remove(source / link);
      fs::create_symlink("f1.INC", source / link);
    }
    for (const char* shard : {"0/2", "1/2"}) {
      if (c.sources_made_links.empty()) break;
      run_incmigrate({"--no-progress", "--shard", shard, source_, target_});
    }
#endif
    const std::string first_part =
        read_bytes(target / ".incmigrate/manifest-0-of-2.jsonl");
    const std::string listed_first =
        std::to_string(std::count(first_part.begin(), first_part.end(), '\n'));
    if (c.drop_second_part)
      fs::remove(target / ".incmigrate/manifest-1-of-2.jsonl");
    std::string out = c.out, err = c.err;
    for (std::string* text : {&out, &err}) {
      for (const auto& [letter, named] :
           {std::make_pair(std::string("T/"), target_ + "/"),
            std::make_pair(std::string(" P "), " " + listed_first + " ")}) {
        for (std::size_t at = 0;
             (at = text->find(letter, at)) != std::string::npos;
             at += named.size()) {
          text->replace(at, letter.size(), named);
        }
      }
    }
    const RunResult found = run_incmigrate({"--verify", source_, target_});
    EXPECT_EQ(found.exit_status, c.status) << c.name << found.err;
    EXPECT_EQ(sorted_lines(found.out), sorted_lines(out)) << c.name;
    EXPECT_EQ(found.err, err) << c.name;
  }
}

struct Refusal {
  const char* name;
  std::vector<std::string>
      arguments;        // SOURCE and TARGET, below the test's folder
  std::string message;  // with D for the test's folder
  // Symbolic links made first: each name below the test's folder, and what
  // it leads to.
  std::vector<std::pair<std::string, std::string>> links = {};
};

// Everything below folder, folders too, not following links.
std::vector<std::string> names_below(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    names.push_back(entry.path().lexically_relative(folder).generic_string());
  std::sort(names.begin(), names.end());
  return names;
}

void PrintTo(const Refusal& refusal, std::ostream* out) {
  *out << refusal.name;
}

class Refused : public testing::TestWithParam<Refusal> {};

// Each is refused before anything is written, with a message that names
// the path.
TEST_P(Refused, BeforeAnythingIsWritten) {
  TempDir dir;
  fs::create_directories(dir.path() / "src/sub");
  write_bytes(dir.path() / "src/sub/a.INC", model::old_file_of(1, {5}));
  write_bytes(dir.path() / "file", "x");
  fs::create_directories(dir.path() / "foreign");
  write_bytes(dir.path() / "foreign/theirs.txt", "keep");
  // What a run made: a TARGET of INCMIGRATE, and an old disk's folder.
  fs::create_directories(dir.path() / "done/.incmigrate");
  write_bytes(dir.path() / "done/a.INC", model::old_file_of(1, {5}));
  fs::create_directories(dir.path() / "old disk");
  write_bytes(dir.path() / "old disk/a.INC", model::old_file_of(1, {5}));
  for (const auto& [link, to] : GetParam().links) {
    std::error_code error;
    fs::create_directory_symlink(fs::path(to).make_preferred(),
                                 dir.path() / link, error);
#ifdef _WIN32
    // Windows makes them only with a privilege that a test may not have.
    if (error) GTEST_SKIP() << "no symbolic link: " << error.message();
#endif
    ASSERT_FALSE(error) << link << ": " << error.message();
  }
  const Tree before = read_tree(dir.path(), true);
  const std::vector<std::string> names_before = names_below(dir.path());
  std::vector<std::string> arguments = {"--no-progress"};
  for (const std::string& argument : GetParam().arguments)
    arguments.push_back(dir / argument);
  const RunResult result = run_incmigrate(arguments);
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(result.out, "");
  std::string message = GetParam().message;
  for (std::size_t at; (at = message.find("D/")) != std::string::npos;)
    message.replace(at, 2, dir / "");
  EXPECT_EQ(result.err, "INCMIGRATE: " + message + TOVARK_EOL);
  EXPECT_EQ(read_tree(dir.path(), true), before);
  EXPECT_FALSE(fs::exists(dir.path() / "src/new"));
  EXPECT_EQ(names_below(dir.path()), names_before);  // no folder made
}

INSTANTIATE_TEST_SUITE_P(
    Incmigrate, Refused,
    testing::Values(
        Refusal{"SourceMissing",
                {"nothing", "out"},
                "Unable to open SOURCE D/nothing: No such file or directory"},
        Refusal{
            "SourceAFile", {"file", "out"}, "SOURCE D/file is not a folder"},
        Refusal{
            "TargetAFile", {"src", "file"}, "TARGET D/file is not a folder"},
        Refusal{"TargetWithinSource",
                {"src", "src/sub/../new"},
                "TARGET D/src/sub/../new lies within SOURCE D/src"},
        Refusal{"TargetIsSource",
                {"src", "src/sub/.."},
                "TARGET D/src/sub/.. lies within SOURCE D/src"},
        Refusal{"TargetWithinSourceThroughADot",
                {"src", "src/./out"},
                "TARGET D/src/./out lies within SOURCE D/src"},
        Refusal{"TargetThroughALinkToSource",
                {"src", "lnk/out"},
                "TARGET D/lnk/out lies within SOURCE D/src",
                {{"lnk", "src"}}},
        Refusal{"TargetThroughALinkIntoSource",
                {"src", "lnk2/out"},
                "TARGET D/lnk2/out lies within SOURCE D/src",
                {{"lnk2", "src/sub"}}},
        Refusal{"TargetALinkToSource",
                {"src", "lnk"},
                "TARGET D/lnk lies within SOURCE D/src",
                {{"lnk", "src"}}},
        Refusal{"SourceThroughALinkWithinTarget",
                {"lnk2", "src"},
                "SOURCE D/lnk2 lies within TARGET D/src",
                {{"lnk2", "src/sub"}}},
        Refusal{"SourceWithinTarget",
                {"src/sub", "src"},
                "SOURCE D/src/sub lies within TARGET D/src"},
        Refusal{"ForeignTarget",
                {"src", "foreign"},
                "TARGET D/foreign is neither empty nor a target of INCMIGRATE"},
        // An earlier run's TARGET given as SOURCE, the old disk as TARGET.
        Refusal{"SwappedSourceAndTarget",
                {"done", "old disk"},
                "TARGET D/old disk is neither empty nor a target of "
                "INCMIGRATE, and SOURCE D/done holds an INCMIGRATE state "
                "folder: are SOURCE and TARGET swapped?"}),
    [](const auto& param_info) { return param_info.param.name; });

// text as the platform shows it: quoted for its shell (cmd.exe takes
// double quotes), its lines ended as it ends them.
std::string as_platform_shows(std::string text) {
#ifdef _WIN32
  std::replace(text.begin(), text.end(), '\'', '"');
  for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos;
       at += 2)
    text.replace(at, 1, "\r\n");
#endif
  return text;
}

// --layout settles the layout of files whose bytes fit more than one, where
// the stated layout fits; a file it does not fit is still skipped, with
// why; INCSCAN, run in SOURCE with the same rules, tells the same. A change
// of the rules makes again what a rule decided, never keeps it.
TEST_F(Migration, LayoutRulesDecideAmbiguousFilesWhereTheyFit) {
  const std::string zeros(48, '\0');  // version 1 of 8 empty records, or 2 of 2
  const std::string both = model::fits_both_old_layouts("aaaaa");
  const std::string cut = model::old_file_of(2, {9}).substr(0, 30);
  const std::string v2 = model::old_file_of(2, {4});
  const std::map<std::string, std::string> files = {{"disk 1/zeros.INC", zeros},
                                                    {"disk 1/both.INC", both},
                                                    {"disk 2/both.INC", both},
                                                    {"disk 2/cut.INC", cut},
                                                    {"disk 1/v2.INC", v2}};
  for (const auto& [path, bytes] : files) {
    fs::create_directories((fs::u8path(source_) / path).parent_path());
    write_bytes(fs::u8path(source_) / path, bytes);
  }
  const std::vector<std::string> rules = {
      "--layout", "disk 1/=1",  // every file below disk 1
      "--layout", "disk 2/*.INC=current",
      "--layout", "cut.INC=2"};
  auto run = [&](const std::vector<std::string>& layout) {
    std::vector<std::string> arguments = layout;
    arguments.insert(arguments.end(), {"--no-progress", source_, target_});
    return run_incmigrate(arguments);
  };
  const RunResult ruled = run(rules);
  EXPECT_EQ(ruled.exit_status, 1) << ruled.err;
  const std::string s = source_ + "/";
  EXPECT_EQ(sorted_lines(ruled.out),
            sorted_lines(as_platform_shows(
                "skipped " + s +
                "disk 2/both.INC: ambiguous: version 1 or version 2; --layout "
                "'disk 2/*.INC=current' does not fit: current breaks at 0 (11 "
                "bytes short)\n"
                "skipped " +
                s +
                "disk 2/cut.INC: none: version 1 breaks at 0 (34156 bytes "
                "short); version 2 breaks at 0 (3 bytes short); current "
                "breaks at 0 (10 bytes short); --layout 'cut.INC=2' does not "
                "fit: version 2 breaks at 0 (3 bytes short)\n")));
  const Tree written = read_tree(target_);
  EXPECT_EQ(written,
            (Tree{{"disk 1/zeros.INC", model::expected_conversion(zeros, 1)},
                  {"disk 1/both.INC", model::expected_conversion(both, 1)},
                  {"disk 1/v2.INC", model::expected_conversion(v2, 2)}}));
  std::map<std::string, nlohmann::json> objects =
      manifest_objects(target_ + "/.incmigrate/manifest.jsonl");
  EXPECT_EQ(objects["disk 1/zeros.INC"]["verdict"], "version 1");
  EXPECT_EQ(objects["disk 1/zeros.INC"]["layout_rule"], "disk 1/=1");
  // What the bytes decide, the rule has no part in.
  EXPECT_EQ(objects["disk 1/v2.INC"]["verdict"], "version 2");
  EXPECT_FALSE(objects["disk 1/v2.INC"].contains("layout_rule"));
  EXPECT_FALSE(objects["disk 2/both.INC"].contains("layout_rule"));

  RunOptions in_source;
  in_source.working_directory = source_;
  std::vector<std::string> told_files = rules;
  told_files.insert(told_files.end(),
                    {"disk 1/zeros.INC", "./disk 1/v2.INC", "disk 2/both.INC"});
  const RunResult told = run_incscan(told_files, in_source);
  EXPECT_EQ(told.exit_status, 1) << told.err;
  EXPECT_EQ(
      told.out,
      as_platform_shows(
          "disk 1/zeros.INC: version 1, by --layout 'disk 1/=1' (ambiguous: "
          "version 1 or version 2), 8 records; convert with: TOVARK 'disk "
          "1/zeros.INC' NEW.INC 1\n"
          "./disk 1/v2.INC: version 2, 1 record; convert with: TOVARK "
          "'./disk 1/v2.INC' NEW.INC 2\n"
          "disk 2/both.INC: ambiguous: version 1 or version 2; --layout "
          "'disk 2/*.INC=current' does not fit: current breaks at 0 (11 "
          "bytes short)\n"));

  // The same rules: what they made is up to date.
  const RunResult again = run(rules);
  EXPECT_NE(again.err.find(" 3 up to date, 2 skipped"), std::string::npos)
      << again.err;
  // Other rules: what a rule before or now matches is made again, by
  // these.
  const RunResult changed = run({"--layout", "zeros.INC=2"});
  EXPECT_NE(changed.err.find("2 converted (0 version 1, 2 version 2), 0 "
                             "copied, 0 up to date, 3 skipped"),
            std::string::npos)
      << changed.err;
  EXPECT_EQ(read_tree(target_),
            (Tree{{"disk 1/zeros.INC", model::expected_conversion(zeros, 2)},
                  {"disk 1/v2.INC", model::expected_conversion(v2, 2)}}));
  // No rules: what a rule decided is left out again, its output gone.
  const RunResult none = run({});
  EXPECT_NE(none.err.find(" 1 up to date, 4 skipped"), std::string::npos)
      << none.err;
  EXPECT_EQ(read_tree(target_),
            (Tree{{"disk 1/v2.INC", model::expected_conversion(v2, 2)}}));
  const RunResult settled = run({});
  EXPECT_NE(settled.err.find(" 1 up to date, 4 skipped"), std::string::npos)
      << settled.err;
}

// A check given the two the wrong way round says so, as a run does.
TEST_F(Migration, CheckOfSwappedSourceAndTargetAsksWhetherTheyAre) {
  fs::create_directories(source_);
  write_bytes(fs::path(source_) / "a.INC", model::old_file_of(1, {5}));
  ASSERT_EQ(run_incmigrate({"--no-progress", source_, target_}).exit_status, 0);
  const RunResult swapped = run_incmigrate({"--verify", target_, source_});
  EXPECT_EQ(swapped.exit_status, 2);
  EXPECT_EQ(swapped.out, "");
  EXPECT_EQ(swapped.err, "INCMIGRATE: TARGET " + source_ +
                             " holds no manifest of INCMIGRATE, and SOURCE " +
                             target_ +
                             " holds an INCMIGRATE state folder: are SOURCE "
                             "and TARGET swapped?" TOVARK_EOL);
}

// A folder beside SOURCE whose name begins with SOURCE's lies outside it,
// and SOURCE outside a folder whose name begins its own: either way round,
// the run is made.
TEST_F(Migration, AFolderBesideWhoseNameBeginsAlikeIsTaken) {
  fs::create_directories(source_);
  write_bytes(fs::u8path(source_) / "a.INC", model::old_file_of(1, {5}));
  const std::string longer = source_ + ".new";
  const RunResult forth = run_incmigrate({"--no-progress", source_, longer});
  EXPECT_EQ(forth.exit_status, 0) << forth.err;
  EXPECT_EQ(read_tree(longer).size(), 1u);
  // From there, whose state folder is left out, into a shorter name.
  const std::string shorter = source_ + ".ne";
  const RunResult back = run_incmigrate({"--no-progress", longer, shorter});
  EXPECT_EQ(back.exit_status, 1) << back.err;
  EXPECT_EQ(read_tree(shorter), read_tree(longer));
  // Run again, each finds its own TARGET up to date.
  const RunResult again = run_incmigrate({"--no-progress", source_, longer});
  EXPECT_EQ(again.exit_status, 0) << again.err;
  EXPECT_NE(again.err.find(" 1 up to date,"), std::string::npos) << again.err;
}

// A TARGET of one name, relative, lies in the current folder: given SOURCE
// "." it is refused, and nothing is written into SOURCE.
TEST_F(Migration, AOneNameTargetInTheCurrentFolderIsWithinDot) {
  fs::create_directories(source_);
  write_bytes(fs::u8path(source_) / "a.INC", model::old_file_of(1, {5}));
  RunOptions here;
  here.working_directory = source_;
  const RunResult result = run_incmigrate({"--no-progress", ".", "out"}, here);
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(result.err,
            "INCMIGRATE: TARGET out lies within SOURCE ." TOVARK_EOL);
  EXPECT_FALSE(fs::exists(fs::u8path(source_) / "out"));
}

// A source file whose name is the one the run gives its marker of a run
// going on is migrated like any other, found up to date the next time, and
// checked as whole.
TEST_F(Migration, ASourceNamedLikeTheRunsMarkerIsMigrated) {
  fs::create_directories(source_ + "/sub");
  const std::string bytes = model::old_file_of(1, {5});
  for (const char* name : {"running-1.INC", "sub/running-0-of-1"})
    write_bytes(fs::u8path(source_) / name, bytes);
  for (const char* summary : {" 2 converted (2 version 1, 0 version 2), 0 "
                              "copied, 0 up to date,",
                              " 0 converted (0 version 1, 0 version 2), 0 "
                              "copied, 2 up to date,"}) {
    const RunResult result =
        run_incmigrate({"--no-progress", source_, target_});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_NE(result.err.find(summary), std::string::npos) << result.err;
    EXPECT_TRUE(fs::exists(fs::u8path(target_) / "running-1.INC"));
    EXPECT_TRUE(fs::exists(fs::u8path(target_) / "sub/running-0-of-1"));
  }
  const RunResult check = run_incmigrate({"--verify", source_, target_});
  EXPECT_EQ(check.exit_status, 0) << check.out << check.err;
}

constexpr const char* kUsageLine =
    "Usage: INCMIGRATE [OPTIONS] SOURCE TARGET" TOVARK_EOL;

TEST(IncmigrateCommandLine, RefusesWhatItCannotRunWithStatus2) {
  const struct {
    std::vector<std::string> arguments;
    std::string problem;
  } cases[] = {
      {{}, "give SOURCE and TARGET; none was given"},
      {{"only"}, "give TARGET after SOURCE only"},
      {{"--archives", "old disk"}, "give TARGET after SOURCE old disk"},
      {{"a", "b", "c"}, "give SOURCE and TARGET alone; 3 were given: a, b, c"},
      {{"a", "b", "c", "d", "e", "f"},
       "give SOURCE and TARGET alone; 6 were given: a, b, c, d and 2 more"},
      {{"a\nb", "c", "d"},
       "give SOURCE and TARGET alone; 3 were given: 'a'$'\\n''b', c, d"},
      // An option not known, with the one meant where one is near.
      {{"--archive", "a", "b"},
       "unknown option --archive; did you mean --archives? INCMIGRATE --help "
       "lists them all"},
      {{"a", "b", "--dryrun"},
       "unknown option --dryrun; did you mean --dry-run? INCMIGRATE --help "
       "lists them all"},
      {{"-J", "4", "a", "b"},
       "unknown option -J; did you mean -j? INCMIGRATE --help lists them "
       "all"},
      {{"--bogus", "a", "b"},
       "unknown option --bogus; INCMIGRATE --help lists them all"},
      {{"--shard", "3/3", "a", "b"},
       "--shard takes K/N with 0 <= K < N <= 999999999, not 3/3"},
      {{"--shard", "1", "a", "b"},
       "--shard takes K/N with 0 <= K < N <= 999999999, not 1"},
      {{"--shard", "0/1000000000", "a", "b"},
       "--shard takes K/N with 0 <= K < N <= 999999999, not 0/1000000000"},
      {{"--shard", "", "a", "b"},
       "--shard takes K/N with 0 <= K < N <= 999999999, not an empty value"},
      // An unset variable in a script is an empty word: never the current
      // folder, never the root.
      {{"", "b"}, "SOURCE is empty"},
      {{"a", ""}, "TARGET is empty"},
      {{"--verify", "--json", "a", "b"}, "--verify does not take --json"},
      {{"--verify", "--shard", "0/2", "a", "b"},
       "--verify does not take --shard"},
      {{"--verify", "-j", "2", "a", "b"}, "--verify does not take --jobs"},
      {{"--verify", "--dry-run", "a", "b"}, "--verify does not take --dry-run"},
      {{"--verbose", "--json", "a", "b"},
       "--verbose and --json exclude each other"},
      {{"--layout", "*.INC", "a", "b"},
       "--layout takes GLOB=1, GLOB=2 or GLOB=current, not *.INC"},
      {{"--layout", "=1", "a", "b"},
       "--layout takes a GLOB before the =, not =1"},
      {{"--layout", "[ab=2", "a", "b"},
       "--layout takes a GLOB whose [ is closed by ], not [ab=2"},
      {{"--verify", "--layout", "*=1", "a", "b"},
       "--verify does not take --layout"},
  };
  for (const auto& c : cases) {
    const RunResult result = run_incmigrate(c.arguments);
    EXPECT_EQ(result.exit_status, 2) << c.problem;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "INCMIGRATE: " + c.problem + TOVARK_EOL + kUsageLine);
  }
  for (const std::string jobs :
       {"0", "x", "-1", "1025", "100000", "4294967297", "1e3", " 4", ""}) {
    const RunResult result = run_incmigrate({"-j", jobs, "a", "b"});
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.err,
              "INCMIGRATE: -j takes a count of files at a time, from 1 to "
              "1024, not " +
                  (jobs.empty() ? "an empty value" : jobs) + TOVARK_EOL +
                  kUsageLine);
  }
}

TEST(IncmigrateCommandLine, HelpAndVersion) {
  const RunResult help = run_incmigrate({"--help"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_EQ(help.out.rfind(kUsageLine, 0), 0u);
  EXPECT_NE(help.out.find("--no-sync"), std::string::npos);
  EXPECT_NE(help.out.find("not when the machine" TOVARK_EOL),
            std::string::npos);
  const RunResult version = run_incmigrate({"--version"});
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_EQ(version.out, "INCMIGRATE " TOVARK_VERSION TOVARK_EOL);
  // Folders whose names look like options come after --.
  TempDir dir;
  fs::create_directories(dir.path() / "-src");
  write_bytes(dir.path() / "-src/a.INC", model::old_file_of(1, {2}));
  RunOptions in_dir;
  in_dir.working_directory = dir.path().string();
  const RunResult dashed =
      run_incmigrate({"--no-progress", "--", "-src", "-out"}, in_dir);
  EXPECT_EQ(dashed.exit_status, 0) << dashed.err;
  EXPECT_TRUE(fs::exists(dir.path() / "-out/a.INC"));
}

}  // namespace
