/*
 * Turns an option that was not recognised into a message with at most one suggestion. The search
 * runs three tests, a unique prefix, then equality but for case, then edit distance, and the first
 * to yield an option ends it. What was typed goes through shown(), as it may hold control
 * characters.
 */
#include "program/unknown_option.h"

#include <algorithm>
#include <cctype>

#include "program/program.h"

namespace program {

namespace {

// Edits from a to b: letters added, dropped, changed, or two neighbours
// swapped, each one edit.
std::size_t edits(const std::string& a, const std::string& b) {
  const std::size_t n = a.size(), m = b.size();
  // Three rows of the table are enough: before is row i - 2, which only a swap of neighbours
  // reads, row is i - 1 and now is i.
  std::vector<std::size_t> before(m + 1), row(m + 1), now(m + 1);
  for (std::size_t j = 0; j <= m; ++j)
    row[j] = j;
  for (std::size_t i = 1; i <= n; ++i) {
    now[0] = i;
    for (std::size_t j = 1; j <= m; ++j) {
      const std::size_t changed = row[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      now[j] = std::min({row[j] + 1, now[j - 1] + 1, changed});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        now[j] = std::min(now[j], before[j - 2] + 1);
      }
    }
    // Leaves row i in row and row i - 1 in before; what now is left with is overwritten in the
    // next pass.
    before.swap(row);
    row.swap(now);
  }
  return row[m];
}

}  // namespace

std::string nearest_option(const std::string& given,
                           const std::vector<std::string>& known) {
  const std::string name = given.substr(0, given.find('='));
  // A bare "--" is kept out, since it begins every long option.
  if (name.size() > 2 && name.compare(0, 2, "--") == 0) {
    std::string begun;
    int count = 0;
    for (const std::string& option : known) {
      if (option.compare(0, name.size(), name) == 0) {
        begun = option;
        ++count;
      }
    }
    // With two or more begun, as by "--v", the tests below still get their turn.
    if (count == 1) return begun;
  }
  // Shift held down: -J for -j.
  for (const std::string& option : known) {
    if (option.size() != name.size()) continue;
    bool alike = true;
    for (std::size_t i = 0; i < name.size(); ++i)
      alike = alike && std::tolower(static_cast<unsigned char>(name[i])) ==
                           std::tolower(static_cast<unsigned char>(option[i]));
    if (alike) return option;
  }
  std::string nearest;
  std::size_t least = 0;
  for (const std::string& option : known) {
    const std::size_t count = edits(name, option);
    // One edit needs an option of at least three characters: "--jsno" is one swap from "--json" (3
    // <= 6), while "-x" is one change from "-j" (3 > 2).
    if (3 * count > option.size()) continue;
    if (nearest.empty() || count < least) {
      nearest = option;
      least = count;
    }
  }
  return nearest;
}

std::string unknown_option_problem(const char* name, const std::string& given,
                                   const std::vector<std::string>& known) {
  const std::string nearest = nearest_option(given, known);
  std::string problem = "unknown option " + shown(given) + ";";
  if (!nearest.empty()) problem += " did you mean " + nearest + "?";
  return problem + " " + name + " --help lists them all";
}

}  // namespace program
