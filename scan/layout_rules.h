// Rules that say which layout the files of a path are in, for the files
// whose bytes cannot tell (--layout GLOB=1|2|current): given by the user of
// INCMIGRATE and INCSCAN, consulted only for a file that fits more than one
// layout or none, and applied only where the stated layout fits its bytes.
// A file its bytes decide is decided by them: a rule only settles what
// they leave open, and can never make a file what it cannot be.
#ifndef TOVARK_SCAN_LAYOUT_RULES_H_
#define TOVARK_SCAN_LAYOUT_RULES_H_

#include <string>
#include <vector>

#include "scan/scan_layouts.h"

struct LayoutRule {
  std::string text;      // "GLOB=LAYOUT" as given
  std::string glob;      // as matched: see glob_matches
  int layout = kScanV1;  // or kOpenAsArchive
};

// The layout of a rule of --open-as-archive GLOB: a file that fits a
// layout and also reads as an archive, whose path matches GLOB, is opened
// as the archive. Its text is "GLOB=archive", as records keep it.
constexpr int kOpenAsArchive = -1;

// In the order given: when several match a path, the last one holds, as a
// later option overrides an earlier one.
using LayoutRules = std::vector<LayoutRule>;

// Reads "GLOB=1", "GLOB=2" or "GLOB=current", split at the last '='. False,
// with problem set, for an empty GLOB, another LAYOUT, or a GLOB with a
// '[' that is not closed.
bool parse_layout_rule(const std::string& text, LayoutRule& rule,
                       std::string& problem);

// Reads the GLOB of --open-as-archive into rule; false, with problem set,
// for a GLOB parse_layout_rule would refuse.
bool parse_archive_rule(const std::string& glob, LayoutRule& rule,
                        std::string& problem);

// Reads a rule as rule_texts() gives it: of a layout, or "GLOB=archive".
bool parse_recorded_rule(const std::string& text, LayoutRule& rule,
                         std::string& problem);

// Whether the path below SOURCE (folders separated by '/') matches glob:
// a glob without '/' matches the file's name in any folder; one with '/'
// matches the whole path from SOURCE on, a leading '/' aside, and one that
// ends in '/' every file below that folder. '*' is any run of characters
// but '/', '?' one, [abc], [a-z] and [!a-z] one of a set (or not); "**" as
// a whole part of the path is any run of folders, none too; '\' takes the
// character after it as it is. Names are matched byte for byte, in case
// too.
bool glob_matches(const std::string& glob, const std::string& path);

// The last rule that matches the path, or nullptr.
const LayoutRule* rule_for(const LayoutRules& rules, const std::string& path);

// What a file is taken as once the rules are consulted: its own verdict,
// or for one of no single layout whose rule's layout fits, that layout;
// with the rule that decided it, or the rule that matched and does not fit.
struct RuledVerdict {
  Verdict verdict = Verdict::kNone;
  const LayoutRule* decided_by = nullptr;
  const LayoutRule* unfit = nullptr;
};
RuledVerdict ruled_verdict(const LayoutRules& rules, const std::string& path,
                           const FileFacts& facts);

// The rest of INCSCAN's line for the file after "PATH: ", as verdict_line,
// with the rule that decided it after the verdict ("version 1, by --layout
// 'old/*=1' (ambiguous: version 1 or version 2), 6 records; ...") or at the
// end what a rule that does not fit lacks ("; --layout 'x=2' does not fit:
// version 2 breaks at 0 (3 bytes short)").
std::string ruled_line(const char* path, const FileFacts& facts,
                       const RuledVerdict& ruled);

// The rules as given, in their order.
std::vector<std::string> rule_texts(const LayoutRules& rules);

// The rule as a command line gives it: --layout and the rule, or
// --open-as-archive and its GLOB, quoted for the shell.
std::string rule_option(const LayoutRule& rule);

#endif  // TOVARK_SCAN_LAYOUT_RULES_H_
