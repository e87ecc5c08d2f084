/*
 * Reads rules that tie a path glob to a layout or to opening as an archive, and uses them to
 * settle verdicts that a file's own facts leave open. The parsers fill a LayoutRule and refuse an
 * unclosed set; matching then splits glob and path at '/', compares part with part, and within a
 * part goes character by character. The last rule that matches is the one consulted, and it
 * decides only if its layout fits the facts. A RuledVerdict points into the rules it was made
 * from, so these must stay in place until ruled_line has used it.
 */
#include "scan/layout_rules.h"

#include <cstring>
#include <string_view>

#include "platform/shell.h"
#include "scan/verdict_text.h"

namespace {

// The end of the set that begins at glob[at] ('['), or npos when it is not
// closed. A ']' right after "[" or "[!" is one of the set.
std::size_t set_end(std::string_view glob, std::size_t at) {
  // '^' negates just as '!' does. In "[]a]" the ']' at 1 is a member, so the end is 3.
  std::size_t i = at + 1;
  if (i < glob.size() && (glob[i] == '!' || glob[i] == '^')) ++i;
  if (i < glob.size() && glob[i] == ']') ++i;
  for (; i < glob.size(); ++i) {
    if (glob[i] == ']') return i;
  }
  return std::string_view::npos;
}

// Needs the end that set_end found for this '[': the reads of glob[i] rely on the set being
// closed. A backslash has no special meaning in here.
bool in_set(std::string_view glob, std::size_t at, std::size_t end, char c) {
  std::size_t i = at + 1;
  const bool negated = glob[i] == '!' || glob[i] == '^';
  if (negated) ++i;
  bool found = false;
  for (; i < end; ++i) {
    // A range needs a character after the '-' and before the end, so in "[a-]" both 'a' and '-'
    // stand for themselves. Comparing as unsigned keeps bytes from 0x80 up above ASCII.
    if (i + 2 < end && glob[i + 1] == '-') {
      const unsigned char low = static_cast<unsigned char>(glob[i]);
      const unsigned char high = static_cast<unsigned char>(glob[i + 2]);
      const unsigned char u = static_cast<unsigned char>(c);
      found = found || (low <= u && u <= high);
      i += 2;
    } else {
      found = found || glob[i] == c;
    }
  }
  return c != '/' && found != negated;
}

// Whether the character the glob's part holds at g (a '?', a set, a
// character after '\\' or itself) takes c; next is where the part goes on.
bool takes(std::string_view glob, std::size_t g, char c, std::size_t& next) {
  next = g + 1;
  if (glob[g] == '?') return true;
  if (glob[g] == '[') {
    const std::size_t end = set_end(glob, g);
    if (end != std::string_view::npos) {
      next = end + 1;
      return in_set(glob, g, end, c);
    }
  }
  // From here on the character stands for itself, an unclosed '[' or a final backslash included.
  // Since next is one past it, glob[next - 1] is the escaped character after a backslash and
  // glob[g] otherwise.
  if (glob[g] == '\\' && g + 1 < glob.size()) next = g + 2;
  return glob[next - 1] == c;
}

// Whether a part of a glob (no '/') matches a part of a path: each '*'
// takes any run of characters, found in one pass with a step back to the
// last '*' only, so that no glob takes long on any name.
bool part_matches(std::string_view glob, std::string_view part) {
  std::size_t g = 0, p = 0, star = std::string_view::npos, mark = 0;
  while (p < part.size()) {
    std::size_t next = 0;
    // Tested before takes(), which would compare the '*' as a plain character. The star begins by
    // taking nothing: star is the place after it, mark where its run ends in part.
    if (g < glob.size() && glob[g] == '*') {
      star = ++g;
      mark = p;
    } else if (g < glob.size() && takes(glob, g, part[p], next)) {
      g = next;
      ++p;
    } else if (star != std::string_view::npos) {
      // Lets the last star take one more character and tries again from there. For "*ab" on "aab",
      // 'b' fails against the second 'a', mark goes from 0 to 1, and "ab" then matches to the end.
      g = star;
      p = ++mark;
    } else {
      return false;
    }
  }
  while (g < glob.size() && glob[g] == '*')
    ++g;
  return g == glob.size();
}

// The parts are views into text, which must outlive them. There is at least one, if only an empty
// one, and "a//b" gives an empty part in the middle.
std::vector<std::string_view> parts_of(std::string_view text) {
  std::vector<std::string_view> parts;
  for (std::size_t at = 0;;) {
    const std::size_t slash = text.find('/', at);
    parts.push_back(text.substr(at, slash - at));
    if (slash == std::string_view::npos) return parts;
    at = slash + 1;
  }
}

// Whether the glob's parts from g on match the path's parts from p on.
bool parts_match(const std::vector<std::string_view>& glob, std::size_t g,
                 const std::vector<std::string_view>& path, std::size_t p) {
  if (g == glob.size()) return p == path.size();
  if (glob[g] == "**") {
    // Any run of folders, none too; last, everything below.
    if (g + 1 == glob.size()) return p < path.size();
    for (std::size_t k = p; k < path.size(); ++k) {
      if (parts_match(glob, g + 1, path, k)) return true;
    }
    return false;
  }
  return p < path.size() && part_matches(glob[g], path[p]) &&
         parts_match(glob, g + 1, path, p + 1);
}

Verdict verdict_of_layout(int layout) {
  return layout == kScanV1   ? Verdict::kVersion1
         : layout == kScanV2 ? Verdict::kVersion2
                             : Verdict::kCurrent;
}

// Whether each '[' of glob is closed; problem says so where one is not.
bool glob_is_whole(const std::string& glob, std::string& problem) {
  for (std::size_t i = 0; i < glob.size(); ++i) {
    // The escaped character is stepped over, so "\[" opens no set.
    if (glob[i] == '\\') {
      ++i;
    } else if (glob[i] == '[') {
      const std::size_t end = set_end(glob, i);
      if (end == std::string::npos) {
        problem = "a GLOB whose [ is closed by ]";
        return false;
      }
      i = end;
    }
  }
  return true;
}

}  // namespace

bool parse_layout_rule(const std::string& text, LayoutRule& rule,
                       std::string& problem) {
  // The last '=' divides, so that a glob may hold one itself: "a=b=1" is the glob "a=b" with
  // layout "1". On failure rule may be partly filled, and problem names the form that was
  // expected.
  const std::size_t equals = text.rfind('=');
  const std::string layout =
      equals == std::string::npos ? "" : text.substr(equals + 1);
  rule.text = text;
  rule.glob = equals == std::string::npos ? "" : text.substr(0, equals);
  if (layout == "1") {
    rule.layout = kScanV1;
  } else if (layout == "2") {
    rule.layout = kScanV2;
  } else if (layout == "current") {
    rule.layout = kScanCurrent;
  } else {
    problem = "GLOB=1, GLOB=2 or GLOB=current";
    return false;
  }
  if (rule.glob.empty() || rule.glob == "/") {
    problem = "a GLOB before the =";
    return false;
  }
  return glob_is_whole(rule.glob, problem);
}

bool parse_archive_rule(const std::string& glob, LayoutRule& rule,
                        std::string& problem) {
  // The suffix is what parse_recorded_rule knows an archive rule by when it reads the text back.
  rule.text = glob + "=archive";
  rule.glob = glob;
  rule.layout = kOpenAsArchive;
  if (glob.empty() || glob == "/") {
    problem = "a GLOB";
    return false;
  }
  return glob_is_whole(glob, problem);
}

bool parse_recorded_rule(const std::string& text, LayoutRule& rule,
                         std::string& problem) {
  const std::string archive = "=archive";
  // Only the final "=archive" is cut off, so the glob "x=archive", recorded as
  // "x=archive=archive", comes back whole. "=archive" alone goes on to parse_layout_rule, which
  // refuses it as a layout.
  if (text.size() > archive.size() &&
      text.compare(text.size() - archive.size(), archive.size(), archive) ==
          0) {
    return parse_archive_rule(text.substr(0, text.size() - archive.size()),
                              rule, problem);
  }
  return parse_layout_rule(text, rule, problem);
}

bool glob_matches(const std::string& glob, const std::string& path) {
  // Without a '/' the glob is held against the file's name alone, at any depth: "*.INC" matches
  // "a/b/x.INC".
  if (glob.find('/') == std::string::npos) {
    const std::size_t slash = path.rfind('/');
    return part_matches(glob, std::string_view(path).substr(
                                  slash == std::string::npos ? 0 : slash + 1));
  }
  // With a '/' the whole path must match from its start. A leading '/' does no more than ask for
  // that, so "/x.INC" matches "x.INC" but not "a/x.INC".
  std::vector<std::string_view> parts =
      parts_of(std::string_view(glob).substr(glob[0] == '/' ? 1 : 0));
  // Ending in '/': every file below that folder.
  if (parts.back().empty()) parts.back() = "**";
  return parts_match(parts, 0, parts_of(path), 0);
}

const LayoutRule* rule_for(const LayoutRules& rules, const std::string& path) {
  // Goes backwards so that a later rule outranks an earlier one. The result points into rules.
  for (std::size_t i = rules.size(); i-- > 0;) {
    if (glob_matches(rules[i].glob, path)) return &rules[i];
  }
  return nullptr;
}

RuledVerdict ruled_verdict(const LayoutRules& rules, const std::string& path,
                           const FileFacts& facts) {
  RuledVerdict ruled;
  ruled.verdict = verdict_of(facts);
  // A rule never overturns a verdict the facts have settled; it is asked only where they gave
  // several answers or none.
  if (rules.empty() || (ruled.verdict != Verdict::kAmbiguous &&
                        ruled.verdict != Verdict::kNone)) {
    return ruled;
  }
  const LayoutRule* rule = rule_for(rules, path);
  if (rule == nullptr) return ruled;
  if (facts.layouts[rule->layout].fits) {
    ruled.verdict = verdict_of_layout(rule->layout);
    ruled.decided_by = rule;
  } else {
    // The verdict stays as it was, and earlier rules that also match are not tried; unfit lets
    // ruled_line say why the rule did nothing.
    ruled.unfit = rule;
  }
  return ruled;
}

std::vector<std::string> rule_texts(const LayoutRules& rules) {
  std::vector<std::string> texts;
  for (const LayoutRule& rule : rules)
    texts.push_back(rule.text);
  return texts;
}

std::string rule_option(const LayoutRule& rule) {
  // This option takes the glob alone, so the "=archive" held in text is left out.
  if (rule.layout == kOpenAsArchive) {
    return "--open-as-archive " + platform::shell_word(rule.glob);
  }
  return "--layout " + platform::shell_word(rule.text);
}

std::string ruled_line(const char* path, const FileFacts& facts,
                       const RuledVerdict& ruled) {
  std::string line = verdict_line(path, facts, ruled.verdict);
  if (ruled.decided_by != nullptr) {
    // Relies on verdict_line beginning with the verdict's name: the rule goes in right after it,
    // and the rest of the line follows.
    const std::size_t name = std::strlen(verdict_name(ruled.verdict));
    return line.substr(0, name) + ", by " + rule_option(*ruled.decided_by) +
           " (" + verdict_line(path, facts, Verdict::kAmbiguous) + ")" +
           line.substr(name);
  }
  if (ruled.unfit != nullptr) {
    line +=
        "; " + rule_option(*ruled.unfit) + " does not fit: " +
        layout_break(ruled.unfit->layout, facts.layouts[ruled.unfit->layout]);
  }
  return line;
}
