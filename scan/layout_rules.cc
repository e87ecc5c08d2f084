#include "scan/layout_rules.h"

#include <cstring>

#include "platform/shell.h"
#include "scan/verdict_text.h"

namespace {

// The end of the set that begins at glob[at] ('['), or npos when it is not
// closed. A ']' right after "[" or "[!" is one of the set.
std::size_t set_end(const std::string& glob, std::size_t at) {
  std::size_t i = at + 1;
  if (i < glob.size() && (glob[i] == '!' || glob[i] == '^')) ++i;
  if (i < glob.size() && glob[i] == ']') ++i;
  for (; i < glob.size(); ++i) {
    if (glob[i] == ']') return i;
  }
  return std::string::npos;
}

bool in_set(const std::string& glob, std::size_t at, std::size_t end, char c) {
  std::size_t i = at + 1;
  const bool negated = glob[i] == '!' || glob[i] == '^';
  if (negated) ++i;
  bool found = false;
  for (; i < end; ++i) {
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

// Whether glob from g on matches path from p on.
bool match_from(const std::string& glob, std::size_t g, const std::string& path,
                std::size_t p) {
  while (g < glob.size()) {
    const char c = glob[g];
    if (c == '*') {
      const bool whole_part = (g == 0 || glob[g - 1] == '/') &&
                              g + 1 < glob.size() && glob[g + 1] == '*' &&
                              (g + 2 == glob.size() || glob[g + 2] == '/');
      if (whole_part) {
        if (g + 2 == glob.size()) return true;  // everything below
        // Any run of folders, none too.
        if (match_from(glob, g + 3, path, p)) return true;
        for (std::size_t k = p; k < path.size(); ++k) {
          if (path[k] == '/' && match_from(glob, g + 3, path, k + 1)) {
            return true;
          }
        }
        return false;
      }
      while (g < glob.size() && glob[g] == '*')
        ++g;
      for (std::size_t k = p;; ++k) {
        if (match_from(glob, g, path, k)) return true;
        if (k == path.size() || path[k] == '/') return false;
      }
    }
    if (p == path.size()) return false;
    if (c == '?') {
      if (path[p] == '/') return false;
    } else if (c == '[') {
      const std::size_t end = set_end(glob, g);
      if (!in_set(glob, g, end, path[p])) return false;
      g = end;
    } else {
      if (c == '\\' && g + 1 < glob.size()) ++g;
      if (path[p] != glob[g]) return false;
    }
    ++g;
    ++p;
  }
  // A glob that ends in '/' has matched the folder the path is below.
  return p == path.size() || (!glob.empty() && glob.back() == '/');
}

Verdict verdict_of_layout(int layout) {
  return layout == kScanV1   ? Verdict::kVersion1
         : layout == kScanV2 ? Verdict::kVersion2
                             : Verdict::kCurrent;
}

}  // namespace

bool parse_layout_rule(const std::string& text, LayoutRule& rule,
                       std::string& problem) {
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
  for (std::size_t i = 0; i < rule.glob.size(); ++i) {
    if (rule.glob[i] == '\\') {
      ++i;
    } else if (rule.glob[i] == '[') {
      const std::size_t end = set_end(rule.glob, i);
      if (end == std::string::npos) {
        problem = "a GLOB whose [ is closed by ]";
        return false;
      }
      i = end;
    }
  }
  return true;
}

bool glob_matches(const std::string& glob, const std::string& path) {
  if (glob.find('/') == std::string::npos) {
    const std::size_t slash = path.rfind('/');
    return match_from(glob, 0, path,
                      slash == std::string::npos ? 0 : slash + 1);
  }
  return match_from(glob, glob[0] == '/' ? 1 : 0, path, 0);
}

const LayoutRule* rule_for(const LayoutRules& rules, const std::string& path) {
  for (std::size_t i = rules.size(); i-- > 0;) {
    if (glob_matches(rules[i].glob, path)) return &rules[i];
  }
  return nullptr;
}

RuledVerdict ruled_verdict(const LayoutRules& rules, const std::string& path,
                           const FileFacts& facts) {
  RuledVerdict ruled;
  ruled.verdict = verdict_of(facts);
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
  return "--layout " + platform::shell_word(rule.text);
}

std::string ruled_line(const char* path, const FileFacts& facts,
                       const RuledVerdict& ruled) {
  std::string line = verdict_line(path, facts, ruled.verdict);
  if (ruled.decided_by != nullptr) {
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
