/*
 * Table-driven tests for the rules that settle a file's layout when its bytes do not. They work
 * from the inside out: first whether a glob matches a path, then how the text of a rule splits
 * into glob and layout, then the verdict that rules and bytes give together. That last test runs
 * the path INCSCAN takes, from scanned bytes to facts, from facts and rules to a ruled verdict,
 * and from there to the printed line. Expected lines are compared whole, so a change of wording in
 * the scanner's output fails here too.
 */
#include "scan/layout_rules.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "model/inc_model.h"

namespace {

TEST(GlobMatches, PathsBelowSource) {
  const struct {
    const char* glob;
    const char* path;
    bool matches;
  } cases[] = {
      // No '/': the name, in any folder.
      {"*.INC", "a.INC", true},
      {"*.INC", "old/disk 1/a.INC", true},
      {"*.INC", "a.inc", false},  // byte for byte, case too
      {"*.INC", "a.INC/b", false},
      {"a?.INC", "ab.INC", true},
      {"a?.INC", "a.INC", false},
      {"[AB]*.INC", "B1.INC", true},
      {"[!AB]*.INC", "B1.INC", false},
      {"[a-c]1", "b1", true},
      {"[a-c]1", "d1", false},
      {"[]x]", "]", true},
      {"\\*.INC", "*.INC", true},
      {"\\*.INC", "a.INC", false},
      // With '/': the whole path from SOURCE.
      {"old/*.INC", "old/a.INC", true},
      {"old/*.INC", "new/old/a.INC", false},
      {"/old/*.INC", "old/a.INC", true},
      {"old/*", "old/sub/a.INC", false},  // '*' stays in its folder
      {"old/*/a.INC", "old/sub/a.INC", true},
      {"o?d/a", "o/d/a", false},        // '?' too
      {"old/[/]a", "old//a", false},    // and a set
      {"old/", "old/sub/a.INC", true},  // every file below old
      {"old/", "older/a.INC", false},
      {"old/**", "old/sub/deeper/a.INC", true},
      {"**/a.INC", "a.INC", true},
      {"**/a.INC", "x/y/a.INC", true},
      {"old/**/a.INC", "old/a.INC", true},
      {"old/**/a.INC", "old/x/y/a.INC", true},
      {"old/**/a.INC", "oldx/a.INC", false},
      {"old/x**", "old/xy/z", false},  // "**" inside a part is '*'
      // An archive's members, as the manifest names them.
      {"floppy1.zip/*", "shelf/floppy1.zip/A.INC", false},
      {"shelf/floppy1.zip/**", "shelf/floppy1.zip/DATA/A.INC", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(glob_matches(c.glob, c.path), c.matches)
        << c.glob << " on " << c.path;
  // Many stars on a long name: one pass, not a try of every way to split.
  const std::string glob = "*a*a*a*a*a*a*a*a*a*a*a*a*b";
  // With no b in the name the match must fail, the costly case for a matcher that backtracks over
  // every star. Adding one b lets the same glob match, the stars sharing out the spare a's.
  const std::string name(250, 'a');
  EXPECT_FALSE(glob_matches(glob, name));
  EXPECT_TRUE(glob_matches(glob, name + "b"));
  // The same trap one level up: each "**" could take none, one or both folders, and the last part
  // is never x.
  EXPECT_FALSE(glob_matches("**/**/**/**/**/**/x", name + "/" + name));
}

TEST(ParseLayoutRule, TakesAGlobAndALayout) {
  const struct {
    const char* text;
    bool taken;
    const char* glob;
    int layout;
    // Compared exactly, and empty for a rule that is taken, so success must leave the problem
    // unset.
    const char* problem;
  } cases[] = {
      {"*.INC=1", true, "*.INC", kScanV1, ""},
      {"old/=2", true, "old/", kScanV2, ""},
      {"a=b.INC=current", true, "a=b.INC", kScanCurrent, ""},  // the last =
      {"*.INC", false, "", 0, "GLOB=1, GLOB=2 or GLOB=current"},
      {"*.INC=3", false, "", 0, "GLOB=1, GLOB=2 or GLOB=current"},
      {"*.INC=Current", false, "", 0, "GLOB=1, GLOB=2 or GLOB=current"},
      {"=1", false, "", 0, "a GLOB before the ="},
      {"/=1", false, "", 0, "a GLOB before the ="},
      {"[ab=1", false, "", 0, "a GLOB whose [ is closed by ]"},
      {"\\[ab=1", true, "\\[ab", kScanV1, ""},
  };
  for (const auto& c : cases) {
    // Fresh for each row, so a problem left by a refused rule cannot leak into the next.
    LayoutRule rule;
    std::string problem;
    EXPECT_EQ(parse_layout_rule(c.text, rule, problem), c.taken) << c.text;
    EXPECT_EQ(problem, c.problem) << c.text;
    // After a refusal only the result and the problem are checked, not what the rule then holds.
    if (c.taken) {
      EXPECT_EQ(rule.glob, c.glob) << c.text;
      EXPECT_EQ(rule.layout, c.layout) << c.text;
      EXPECT_EQ(rule.text, c.text);
    }
  }
}

// The line as the platform's shell quotes: cmd.exe takes double quotes.
std::string in_shell_quotes(std::string line) {
#ifdef _WIN32
  // Replaces every single quote, so an expected line may use one only as a shell quote, not as an
  // apostrophe.
  std::replace(line.begin(), line.end(), '\'', '"');
#endif
  return line;
}

FileFacts facts_of(const std::string& bytes) {
  Scan scan;
  scan_bytes(scan, reinterpret_cast<const unsigned char*>(bytes.data()),
             bytes.size());
  return finish_scan(scan);
}

LayoutRules rules_of(const std::vector<std::string>& texts) {
  LayoutRules rules;
  for (const std::string& text : texts) {
    LayoutRule rule;
    std::string problem;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function must
    // return the rules.
    EXPECT_TRUE(parse_layout_rule(text, rule, problem)) << text;
    rules.push_back(rule);
  }
  return rules;
}

// A rule settles only what the bytes leave open, and only with a layout
// that fits them; of several, the last that matches.
TEST(RuledVerdict, SettlesOnlyWhatTheBytesLeaveOpen) {
  // Fits version 1 as 4 records and version 2 as 1, while the current layout breaks at 0.
  const FileFacts both = facts_of(model::fits_both_old_layouts("aaaaa"));
  const FileFacts v2 = facts_of(model::old_file_of(2, {3}));
  // Cut to 30 bytes, the first record is 3 short of the 33 that version 2 needs; the other layouts
  // break at 0 too, so none fits.
  const FileFacts cut = facts_of(model::old_file_of(2, {9}).substr(0, 30));
  const FileFacts empty = facts_of("");
  const LayoutRules rules =
      rules_of({"*=1", "old/*=2", "old/cur*=current", "old/one*=1"});
  const struct {
    const char* name;
    const FileFacts& facts;
    const char* path;
    Verdict verdict;
    // Here and in unfit, "" stands for a null pointer: no rule decided, or none failed to fit.
    const char* decided_by;
    const char* unfit;
    std::string line;
  } cases[] = {
      {"both, the first rule", both, "x.INC", Verdict::kVersion1, "*=1", "",
       "version 1, by --layout '*=1' (ambiguous: version 1 or version 2), 4 "
       "records; convert with: TOVARK x.INC NEW.INC 1"},
      {"both, a later rule", both, "old/x.INC", Verdict::kVersion2, "old/*=2",
       "",
       "version 2, by --layout 'old/*=2' (ambiguous: version 1 or version "
       "2), 1 record; convert with: TOVARK old/x.INC NEW.INC 2"},
      {"both, the last rule", both, "old/one.INC", Verdict::kVersion1,
       "old/one*=1", "",
       "version 1, by --layout 'old/one*=1' (ambiguous: version 1 or "
       "version 2), 4 records; convert with: TOVARK old/one.INC NEW.INC 1"},
      {"both, a layout that does not fit", both, "old/cur.INC",
       Verdict::kAmbiguous, "", "old/cur*=current",
       "ambiguous: version 1 or version 2; --layout 'old/cur*=current' does "
       "not fit: current breaks at 0 (11 bytes short)"},
      {"of no layout", cut, "old/one.INC", Verdict::kNone, "", "old/one*=1",
       "none: version 1 breaks at 0 (34156 bytes short); version 2 breaks at "
       "0 (3 bytes short); current breaks at 0 (10 bytes short); --layout "
       "'old/one*=1' does not fit: version 1 breaks at 0 (34156 bytes "
       "short)"},
      // What the bytes decide stands, whatever the rule says.
      {"version 2 under a rule of 1", v2, "old/one.INC", Verdict::kVersion2, "",
       "", "version 2, 1 record; convert with: TOVARK old/one.INC NEW.INC 2"},
      {"empty", empty, "old/one.INC", Verdict::kEmpty, "", "", "empty"},
  };
  for (const auto& c : cases) {
    // The result points at rules instead of copying them, so the rules must outlive it.
    const RuledVerdict ruled = ruled_verdict(rules, c.path, c.facts);
    EXPECT_EQ(ruled.verdict, c.verdict) << c.name;
    EXPECT_EQ(ruled.decided_by == nullptr ? "" : ruled.decided_by->text,
              c.decided_by)
        << c.name;
    EXPECT_EQ(ruled.unfit == nullptr ? "" : ruled.unfit->text, c.unfit)
        << c.name;
    EXPECT_EQ(ruled_line(c.path, c.facts, ruled), in_shell_quotes(c.line))
        << c.name;
  }
  // No rules: the bytes' verdict.
  EXPECT_EQ(ruled_verdict({}, "x", both).verdict, Verdict::kAmbiguous);
}

}  // namespace
