/*
 * Compares manifest and checksum lines as whole strings, so key order, nulls and escapes count as
 * much as the values. Jobs and outcomes are filled in by hand, with no migration run; only the
 * sha256sum test writes files. What is written is also read back, paths through recorded_path and
 * file names through manifest_part_of, so that both directions have to agree.
 */
#include "migrate/manifest.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "migrate/names.h"
#include "platform/digest.h"
#include "tests/support/files.h"
#include "tests/support/incmigrate.h"
#include "tests/support/run.h"

namespace {

// Has the 64 hex digits of a SHA-256 digest; the tests that use it compare text and hash nothing.
const std::string kSum =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

FileJob regular_job(const std::string& relative) {
  FileJob job;
  job.relative = relative;
  job.status.kind = platform::FileKind::kRegular;
  return job;
}

// Has an output but was not scanned, so its line shows a null verdict beside real records, size
// and digest.
FileOutcome up_to_date() {
  FileOutcome outcome;
  outcome.action = Action::kUpToDate;
  outcome.source_size = 53;
  outcome.has_output = true;
  outcome.output_size = 85;
  outcome.records = 2;
  outcome.sha256 = kSum;
  return outcome;
}

// Every name comes back exactly from its line, the three that read alike
// included, and the line is as a user reads it: "path" first, "path_hex"
// right after it for a name that is not UTF-8, then the rest.
TEST(Manifest, NamesEveryFileExactly) {
  // The part of the line after the path keys, the same in each case because the outcome is the
  // same.
  const std::string rest =
      R"("verdict":null,"action":"up to date","source_size":53,"records":2,)"
      R"("output_size":85,"sha256":")" +
      kSum + R"(","detail":null})";
  // The bytes ff and fe both read as U+FFFD, and only path_hex tells them apart: 78 ff 2e 49 4e 43
  // is x, the byte ff, then ".INC". A name that really holds U+FFFD is valid UTF-8 and gets no
  // path_hex. In the last case the raw string holds a backslash and an n, the JSON escape of the
  // line feed.
  const struct {
    std::string relative;
    std::string line;
  } cases[] = {
      {"sub/a.INC", R"({"path":"sub/a.INC",)" + rest},
      {"x\xff.INC",
       "{\"path\":\"x\xef\xbf\xbd.INC\",\"path_hex\":\"78ff2e494e43\"," + rest},
      {"x\xfe.INC",
       "{\"path\":\"x\xef\xbf\xbd.INC\",\"path_hex\":\"78fe2e494e43\"," + rest},
      {"x\xef\xbf\xbd.INC", "{\"path\":\"x\xef\xbf\xbd.INC\"," + rest},
      {"d\xe9j\xe0/vu.INC",
       "{\"path\":\"d\xef\xbf\xbdj\xef\xbf\xbd/vu.INC\","
       "\"path_hex\":\"64e96ae02f76752e494e43\"," +
           rest},
      {"line\nfeed.INC", R"({"path":"line\nfeed.INC",)" + rest},
  };
  std::set<std::string> names;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative);
    const std::string line = manifest_line(
        manifest_object(regular_job(c.relative), up_to_date(), false));
    EXPECT_EQ(line, c.line);
    std::string relative;
    // Parses the text rather than reusing the object, so the path goes through the same bytes a
    // later reader of the manifest would see.
    ASSERT_TRUE(recorded_path(nlohmann::json::parse(line), relative));
    EXPECT_EQ(relative, c.relative);
    names.insert(relative);
  }
  // A smaller set would mean that two different names had come back as one.
  EXPECT_EQ(names.size(), std::size(cases));
}

// The readable path, which names that are not UTF-8 may share.
TEST(Manifest, ReadablePathIsTheOneOfTheLine) {
  EXPECT_EQ(path_as_recorded("x\xff.INC"), "x\xef\xbf\xbd.INC");
  EXPECT_EQ(path_as_recorded("x\xfe.INC"), "x\xef\xbf\xbd.INC");
  EXPECT_EQ(path_as_recorded("x\xef\xbf\xbd.INC"), "x\xef\xbf\xbd.INC");
  EXPECT_EQ(path_as_recorded("a b/c.INC"), "a b/c.INC");
}

// The objects lack a path, hold a null one, have a path_hex of odd length or with digits that are
// not hex, or are an array. A bad path_hex fails the lookup even beside a readable "path", which
// could belong to another name.
TEST(Manifest, RecordedPathOfAnObjectThatNamesNone) {
  const char* const objects[] = {
      R"({"action":"copied"})",
      R"({"path":null,"action":"copied"})",
      R"({"path":"x\ufffd","path_hex":"78f"})",
      R"({"path":"x\ufffd","path_hex":"xx"})",
      R"(["a.INC"])",
  };
  for (const char* text : objects) {
    // A value set beforehand shows that a failed lookup leaves the caller's string untouched.
    std::string relative = "left";
    EXPECT_FALSE(recorded_path(nlohmann::json::parse(text), relative)) << text;
    EXPECT_EQ(relative, "left") << text;
  }
}

// The verdict of a file that was scanned, null for one that was not; the
// action as a dry run words it; output facts only for an output.
TEST(Manifest, ObjectOfEachOutcome) {
  FileOutcome converted;
  converted.action = Action::kConverted;
  converted.scanned = true;
  converted.verdict = Verdict::kVersion1;
  converted.source_size = 53;
  converted.has_output = true;
  converted.records = 2;
  converted.output_size = 85;
  converted.sha256 = kSum;

  // Keeps the records and output size of the conversion, which a dry run reports too, but has no
  // digest because no output was written.
  FileOutcome would_convert = converted;  // as a dry run leaves it
  would_convert.has_output = false;
  would_convert.sha256.clear();

  // Its sizes stay at their defaults, and the line shows them as 0, not null, because a copy in a
  // dry run counts as having output facts.
  FileOutcome would_copy;
  would_copy.action = Action::kCopied;
  would_copy.scanned = true;
  would_copy.verdict = Verdict::kEmpty;

  // Not scanned, so the verdict is null and the detail alone gives the reason.
  FileOutcome link;
  link.action = Action::kSkipped;
  link.detail = "symbolic link, not followed";

  // Scanned but without output: the verdict is named while records, output size and digest stay
  // null.
  FileOutcome ambiguous;
  ambiguous.action = Action::kSkipped;
  ambiguous.scanned = true;
  ambiguous.verdict = Verdict::kAmbiguous;
  ambiguous.source_size = 160;
  ambiguous.detail = "ambiguous: version 1 or version 2";

  // Copied from the converted outcome, so has_output, records and digest are still set. The
  // expected line has nulls there, which proves that the failed action alone holds them back.
  FileOutcome failed = converted;
  failed.action = Action::kFailed;
  failed.detail = "Unable to write a/b.INC: No space left on device";

  FileOutcome unreadable;
  unreadable.action = Action::kFailed;
  unreadable.detail = "Unable to open a/b.INC: Permission denied";

  FileOutcome stopped;
  stopped.action = Action::kStopped;

  // Being up to date is not one of the actions a dry run reports output facts for, so without
  // has_output they are null, unlike those of up_to_date().
  FileOutcome up_to_date_dry;  // not read back
  up_to_date_dry.action = Action::kUpToDate;

  const std::string sum = "\"" + kSum + "\"";
  const struct {
    const char* what;
    FileOutcome outcome;
    bool dry_run;
    std::string line;
  } cases[] = {
      {"converted", converted, false,
       R"({"path":"a.INC","verdict":"version 1","action":"converted",)"
       R"("source_size":53,"records":2,"output_size":85,"sha256":)" +
           sum + R"(,"detail":null})"},
      {"would convert", would_convert, true,
       R"({"path":"a.INC","verdict":"version 1","action":"would convert",)"
       R"("source_size":53,"records":2,"output_size":85,"sha256":null,)"
       R"("detail":null})"},
      {"would copy", would_copy, true,
       R"({"path":"a.INC","verdict":"empty","action":"would copy",)"
       R"("source_size":0,"records":0,"output_size":0,"sha256":null,)"
       R"("detail":null})"},
      {"up to date", up_to_date(), false,
       R"({"path":"a.INC","verdict":null,"action":"up to date",)"
       R"("source_size":53,"records":2,"output_size":85,"sha256":)" +
           sum + R"(,"detail":null})"},
      {"up to date, dry", up_to_date_dry, true,
       R"({"path":"a.INC","verdict":null,"action":"up to date",)"
       R"("source_size":0,"records":null,"output_size":null,"sha256":null,)"
       R"("detail":null})"},
      {"link", link, false,
       R"({"path":"a.INC","verdict":null,"action":"skipped","source_size":0,)"
       R"("records":null,"output_size":null,"sha256":null,)"
       R"("detail":"symbolic link, not followed"})"},
      {"link, dry", link, true,
       R"({"path":"a.INC","verdict":null,"action":"skipped","source_size":0,)"
       R"("records":null,"output_size":null,"sha256":null,)"
       R"("detail":"symbolic link, not followed"})"},
      {"ambiguous", ambiguous, false,
       R"({"path":"a.INC","verdict":"ambiguous","action":"skipped",)"
       R"("source_size":160,"records":null,"output_size":null,"sha256":null,)"
       R"("detail":"ambiguous: version 1 or version 2"})"},
      {"failed after the scan", failed, false,
       R"({"path":"a.INC","verdict":"version 1","action":"failed",)"
       R"("source_size":53,"records":null,"output_size":null,"sha256":null,)"
       R"("detail":"Unable to write a/b.INC: No space left on device"})"},
      {"failed before the scan", unreadable, false,
       R"({"path":"a.INC","verdict":null,"action":"failed","source_size":0,)"
       R"("records":null,"output_size":null,"sha256":null,)"
       R"("detail":"Unable to open a/b.INC: Permission denied"})"},
      {"stopped", stopped, false,
       R"({"path":"a.INC","verdict":null,"action":"stopped","source_size":0,)"
       R"("records":null,"output_size":null,"sha256":null,"detail":null})"},
  };
  // Comparing the whole line also shows that layout_rule and also_archive are absent, as no
  // outcome here sets them.
  for (const auto& c : cases) {
    EXPECT_EQ(manifest_line(
                  manifest_object(regular_job("a.INC"), c.outcome, c.dry_run)),
              c.line)
        << c.what;
  }
}

// Only converting and copying are worded differently in a dry run; the other actions read the same
// in both.
TEST(Manifest, ActionNames) {
  const struct {
    Action action;
    const char* run;
    const char* dry_run;
  } cases[] = {
      {Action::kConverted, "converted", "would convert"},
      {Action::kCopied, "copied", "would copy"},
      {Action::kUpToDate, "up to date", "up to date"},
      {Action::kSkipped, "skipped", "skipped"},
      {Action::kFailed, "failed", "failed"},
      {Action::kStopped, "stopped", "stopped"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(action_name(c.action, false), c.run);
    EXPECT_STREQ(action_name(c.action, true), c.dry_run);
  }
}

// A detail may quote a name that is not UTF-8; the line stays JSON.
TEST(Manifest, LineOfADetailThatIsNotUtf8) {
  // The same bad byte stands in the name and in the detail. The name gets a path_hex to keep it
  // exact, while the detail is only made readable with U+FFFD.
  FileOutcome failed;
  failed.action = Action::kFailed;
  failed.detail = "Unable to open x\xff.INC: Permission denied";
  EXPECT_EQ(
      manifest_line(manifest_object(regular_job("x\xff.INC"), failed, false)),
      "{\"path\":\"x\xef\xbf\xbd.INC\",\"path_hex\":\"78ff2e494e43\","
      "\"verdict\":null,\"action\":\"failed\",\"source_size\":0,"
      "\"records\":null,\"output_size\":null,\"sha256\":null,"
      "\"detail\":\"Unable to open x\xef\xbf\xbd.INC: Permission denied\"}");
}

// Names whose line sha256sum escapes: a backslash, line feed or carriage
// return anywhere, and then a backslash before the digest.
const struct {
  // Unlike the JSON lines, these keep a byte such as ff as it is; only the three escaped
  // characters change. In the last entry a backslash, a line feed and a carriage return in a row
  // become two backslashes, \n and \r.
  const char* name;
  const char* line;  // after the digest
} kSumLines[] = {
    {"a.INC", "  a.INC\n"},
    {"sub/two words.INC", "  sub/two words.INC\n"},
    {"x\xff.INC", "  x\xff.INC\n"},
    {"line\nfeed.INC", "  line\\nfeed.INC\n"},
    {"carriage\rreturn.INC", "  carriage\\rreturn.INC\n"},
    {"back\\slash.INC", "  back\\\\slash.INC\n"},
    {"\\lead.INC", "  \\\\lead.INC\n"},
    {"all\\\n\r.INC", "  all\\\\\\n\\r.INC\n"},
};

TEST(Manifest, Sha256sumLines) {
  for (const auto& c : kSumLines) {
    // Each escape writes a backslash and no other character does, so a backslash in the expected
    // text tells that the line has to begin with one.
    const bool escaped = std::string(c.line).find('\\') != std::string::npos;
    EXPECT_EQ(sha256sum_line(kSum, c.name),
              (escaped ? "\\" : "") + kSum + c.line)
        << c.name;
  }
}

#ifndef _WIN32
// sha256sum -c itself finds and checks every file of those lines.
TEST(Manifest, Sha256sumChecksTheLines) {
  // Left out on Windows, where a file name cannot hold a line feed, a carriage return or a
  // backslash.
  TempDir dir;
  // One of the names lies in this folder, which has to exist before its file is written.
  fs::create_directory(dir / "sub");
  std::string list;
  for (const auto& c : kSumLines) {
    // The content differs for each name, so a line that led to the wrong file would fail its
    // digest.
    const std::string bytes = std::string("of ") + c.name;
    write_bytes(dir / c.name, bytes);
    list += sha256sum_line(sha256_of(bytes), c.name);
  }
  write_bytes(dir / "sums", list);
  // The list holds relative names, so the shell has to run in the folder where the files were
  // written. With --strict a badly formed line makes the exit status nonzero; otherwise sha256sum
  // would only warn of it.
  RunOptions shell;
  shell.executable = "/bin/sh";
  shell.of_build_machine = true;
  shell.working_directory = dir.path().string();
  const RunResult check =
      run_tovark({"-c", "sha256sum --strict -c sums"}, shell);
  EXPECT_EQ(check.err, "");
  EXPECT_EQ(check.exit_status, 0) << check.out;
  // Counting the OK lines shows that each entry was really checked, beyond the good exit status.
  std::size_t ok = 0;
  for (std::size_t at = 0;
       (at = check.out.find(": OK\n", at)) != std::string::npos; ++at) {
    ++ok;
  }
  EXPECT_EQ(ok, std::size(kSumLines)) << check.out;
}
#endif

// Each shard's files by its count and index, and back from the name.
TEST(Manifest, FileNamesOfEachShard) {
  // A shard is given as index, then count. One shard alone has the plain names, and the last case
  // has numbers of nine digits, the longest tried here that are accepted.
  const struct {
    Shard shard;
    const char* manifest;
    const char* sums;
  } cases[] = {
      {{0, 1}, "manifest.jsonl", "manifest-sha256.txt"},
      {{0, 2}, "manifest-0-of-2.jsonl", "manifest-sha256-0-of-2.txt"},
      {{1, 2}, "manifest-1-of-2.jsonl", "manifest-sha256-1-of-2.txt"},
      {{6, 7}, "manifest-6-of-7.jsonl", "manifest-sha256-6-of-7.txt"},
      {{999999998, 999999999},
       "manifest-999999998-of-999999999.jsonl",
       "manifest-sha256-999999998-of-999999999.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest);
    EXPECT_EQ(manifest_name(c.shard), c.manifest);
    EXPECT_EQ(sums_name(c.shard), c.sums);
    // Starts at 5 of 9, which no case expects, so values left unset by manifest_part_of would
    // show.
    Shard part{5, 9};
    ASSERT_TRUE(manifest_part_of(c.manifest, part));
    EXPECT_EQ(part.index, c.shard.index);
    EXPECT_EQ(part.count, c.shard.count);
  }
}

// No other file of the state folder is taken for a part, save one: a run of
// one shard never writes manifest-0-of-1.jsonl, but one there is of that
// count, so that a later run in another count removes it.
TEST(Manifest, OtherFilesOfTheStateFolderAreNoManifest) {
  // Beside other files and near misses in spelling, the list has an index not below its count, a
  // count of zero, leading zeros, a sign, a space and a count of ten digits. 4294967297 of
  // 4294967298 would wrap to 1 of 2 in 32 bits, so it has to be refused and not cut down.
  const char* const names[] = {
      "manifest-sha256.txt",
      "manifest-sha256-0-of-2.txt",
      "manifest-sha256-0-of-2.jsonl",
      "manifest.json",
      "Manifest.jsonl",
      "manifest.jsonl ",
      "manifest.jsonl.tmp",
      "manifest-0-of-2.jsonl.tmp",
      "manifest-1-of-2.JSONL",
      "manifest-.jsonl",
      "manifest-0-of-.jsonl",
      "manifest--of-2.jsonl",
      "manifest-0of2.jsonl",
      "manifest-0-2.jsonl",
      "manifest-1-of-1.jsonl",
      "manifest-2-of-2.jsonl",
      "manifest-0-of-0.jsonl",
      "manifest-01-of-2.jsonl",
      "manifest-1-of-02.jsonl",
      "manifest-+1-of-2.jsonl",
      "manifest- 1-of-2.jsonl",
      "manifest-0-of-2-of-3.jsonl",
      "manifest-0-of-1000000000.jsonl",
      "manifest-4294967297-of-4294967298.jsonl",
      "lock-0-of-2",
      "",
  };
  for (const char* name : names) {
    Shard part{5, 9};
    EXPECT_FALSE(manifest_part_of(name, part)) << name;
  }
  Shard part{5, 9};
  // Reads as index 0 of 1, the same part that the plain manifest.jsonl gives.
  EXPECT_TRUE(manifest_part_of("manifest-0-of-1.jsonl", part));
  EXPECT_EQ(part.index, 0u);
  EXPECT_EQ(part.count, 1u);
}

}  // namespace
