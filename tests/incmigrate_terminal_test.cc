// What a person watching INCMIGRATE on a terminal sees: the status line
// stays on the screen between its drawings, a line written to the same
// terminal goes above it, and the skipped files' lines, which would scroll
// a long run's failures away, come after the run.
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/expect.h"
#include "tests/support/incmigrate.h"

namespace {

constexpr unsigned kColumns = 60;

// What the terminal was sent, cut into what changes its last line: a
// drawing of the status line ("\rTEXT\033[K"), an erasure of the line
// ("\r\033[K") or a line of text ended by a newline, which the terminal
// got as "\r\n".
enum class Piece { kDrawing, kErasure, kLine };
struct Shown {
  Piece piece;
  std::string text;
};

std::vector<Shown> pieces_of(const std::string& terminal) {
  std::vector<Shown> pieces;
  const std::string erase = "\r\033[K", end_of_line = "\033[K";
  for (std::size_t at = 0; at < terminal.size();) {
    if (terminal.compare(at, erase.size(), erase) == 0) {
      pieces.push_back({Piece::kErasure, ""});
      at += erase.size();
    } else if (terminal.compare(at, 2, "\r\n") != 0 && terminal[at] == '\r') {
      const std::size_t end = terminal.find(end_of_line, at);
      if (end == std::string::npos) {
        ADD_FAILURE() << "a drawing with no end at " << at << ": " << terminal;
        break;
      }
      pieces.push_back(
          {Piece::kDrawing, terminal.substr(at + 1, end - at - 1)});
      at = end + end_of_line.size();
    } else {
      const std::size_t end = terminal.find("\r\n", at);
      if (end == std::string::npos) {
        ADD_FAILURE() << "a line with no end at " << at << ": " << terminal;
        break;
      }
      pieces.push_back({Piece::kLine, terminal.substr(at, end - at)});
      at = end + 2;
    }
    const std::string& text = pieces.back().text;
    EXPECT_EQ(text.find_first_of("\r\n\033"), std::string::npos)
        << "a piece the terminal would show in pieces: " << text;
  }
  return pieces;
}

// Replays what the terminal's last line showed over the run: lines may come
// before the first drawing; from it on, the status line leaves the screen
// only for one line to be written in its place and is drawn again right
// after it, until it is taken away for good, after which come only lines,
// the summary last. Each drawing fits the terminal's width, so that the
// next one takes its place instead of a second row.
void expect_status_line_always_shown(const std::vector<Shown>& pieces,
                                     const std::string& context) {
  std::size_t first_drawing = pieces.size(), last_erasure = pieces.size();
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (pieces[i].piece == Piece::kDrawing && first_drawing == pieces.size())
      first_drawing = i;
    if (pieces[i].piece == Piece::kErasure) last_erasure = i;
  }
  ASSERT_LT(first_drawing, pieces.size()) << context << ": never drawn";
  ASSERT_LT(last_erasure, pieces.size()) << context << ": never taken away";
  ASSERT_LT(first_drawing, last_erasure) << context;
  for (std::size_t i = 0; i < first_drawing; ++i)
    EXPECT_EQ(pieces[i].piece, Piece::kLine) << context << " at " << i;
  for (std::size_t i = first_drawing; i < last_erasure; ++i) {
    const Shown& shown = pieces[i];
    if (shown.piece == Piece::kDrawing) {
      EXPECT_EQ(shown.text.rfind("INCMIGRATE: ", 0), 0u) << context;
      EXPECT_LT(shown.text.size(), kColumns) << context << ": " << shown.text;
      continue;
    }
    ASSERT_EQ(shown.piece, Piece::kErasure)
        << context << ": a line written over the status line at " << i << ": "
        << shown.text;
    ASSERT_LT(i + 2, pieces.size()) << context;
    EXPECT_EQ(pieces[i + 1].piece, Piece::kLine)
        << context << ": the status line taken away for no line at " << i;
    EXPECT_EQ(pieces[i + 2].piece, Piece::kDrawing)
        << context << ": the status line not drawn again after the line "
        << pieces[i + 1].text;
    i += 1;
  }
  ASSERT_LT(last_erasure + 1, pieces.size()) << context << ": no summary";
  for (std::size_t i = last_erasure + 1; i < pieces.size(); ++i)
    EXPECT_EQ(pieces[i].piece, Piece::kLine) << context << " at " << i;
  EXPECT_EQ(pieces.back().text.rfind("INCMIGRATE: ", 0), 0u) << context;
}

// The lines of pieces that begin with start, from index `from` on.
std::vector<std::string> lines_beginning(const std::vector<Shown>& pieces,
                                         const std::string& start,
                                         std::size_t from = 0) {
  std::vector<std::string> lines;
  for (std::size_t i = from; i < pieces.size(); ++i) {
    if (pieces[i].piece == Piece::kLine && pieces[i].text.rfind(start, 0) == 0)
      lines.push_back(pieces[i].text);
  }
  return lines;
}

std::size_t last_erasure_of(const std::vector<Shown>& pieces) {
  for (std::size_t i = pieces.size(); i-- > 0;) {
    if (pieces[i].piece == Piece::kErasure) return i;
  }
  return pieces.size();
}

// The count the summary gives before " skipped".
std::size_t skipped_in_summary(const std::string& summary) {
  const std::size_t end = summary.find(" skipped, ");
  const std::size_t start = summary.rfind(", ", end);
  if (end == std::string::npos || start == std::string::npos) return 0;
  return std::strtoul(summary.c_str() + start + 2, nullptr, 10);
}

using MigrationOnTerminal = MigrationTest;

TEST_F(MigrationOnTerminal, TheStatusLineStaysAndLinesGoAboveIt) {
  write_mixed_archive(source_, 300, 2000);
  const std::string output = dir_ / "output";
  write_bytes(output, "");
  const struct {
    const char* name;
    std::vector<std::string> options;
    Output terminal;
    const char* fault;  // for the test build that fails one read
  } cases[] = {
      // Every file's line on the terminal the status line is on.
      {"--verbose", {"--verbose"}, Output::kTerminal, nullptr},
      {"--dry-run", {"--dry-run"}, Output::kTerminal, nullptr},
      // The skipped files' lines held for the end of the run.
      {"plain", {}, Output::kTerminal, nullptr},
      // A failure on the terminal, the listed lines elsewhere.
      {"failure", {}, Output::kErrorOnTerminal, "error:read:40"},
  };
  for (const auto& c : cases) {
    fs::remove_all(target_);
    RunOptions options;
    options.output = c.terminal;
    options.terminal_columns = kColumns;
    if (c.fault != nullptr) {
      options.executable = INCMIGRATE_FAULTY_EXECUTABLE;
      options.environment = {std::string("TOVARK_FAULT=") + c.fault,
                             "TOVARK_FAULT_FIRED=" + (dir_ / "fired")};
      options.standard_output = output;
    }
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {"-j", "1", source_, target_});
    const RunResult result = run_incmigrate(arguments, options);
    EXPECT_EQ(result.exit_status, c.fault == nullptr ? 1 : 2) << c.name;
    const std::string& terminal =
        c.terminal == Output::kTerminal ? result.out : result.err;
    const std::vector<Shown> pieces = pieces_of(terminal);
    expect_status_line_always_shown(pieces, c.name);
    if (pieces.empty()) continue;
    ASSERT_GE(pieces.size(), 2u) << c.name;
    const std::string& summary = pieces[pieces.size() - 2].text;
    const std::size_t skipped = skipped_in_summary(summary);
    EXPECT_GT(skipped, 0u) << c.name << summary;
    if (c.fault == nullptr) {
      EXPECT_EQ(pieces.back().text,
                "INCMIGRATE: exit status 1: " + std::to_string(skipped) +
                    " files " +
                    (c.options == std::vector<std::string>{"--dry-run"}
                         ? "would be skipped, each listed with why; every "
                           "other file can be done"
                         : "skipped, each listed with why; every other file "
                           "is done"))
          << c.name;
    }
    // After the status line is gone for good: the lines held for the end,
    // then the summary and why the status is what it is.
    const std::size_t end_of_run = last_erasure_of(pieces);
    const bool held = c.options.empty() && c.terminal == Output::kTerminal;
    EXPECT_EQ(pieces.size() - end_of_run - 1, 2 + (held ? skipped : 0))
        << c.name << ": lines after the status line was taken away\n"
        << terminal;
    if (c.fault != nullptr) {
      EXPECT_EQ(lines_beginning(pieces, "INCMIGRATE: Unable to read ").size(),
                1u)
          << c.name << terminal;
      std::size_t listed = 0;
      const std::string lines = read_bytes(output);
      for (std::size_t at = 0; at < lines.size();) {
        listed += lines.compare(at, 8, "skipped ") == 0;
        const std::size_t end = lines.find('\n', at);
        at = end == std::string::npos ? lines.size() : end + 1;
      }
      EXPECT_EQ(listed, skipped) << c.name;
    } else if (held) {
      EXPECT_TRUE(lines_beginning(pieces, "skipped ").size() == skipped &&
                  lines_beginning(pieces, "skipped ", end_of_run).size() ==
                      skipped)
          << c.name << ": the skipped files' lines come after the run\n"
          << terminal;
    } else {
      EXPECT_EQ(lines_beginning(pieces, "skipped ").size(), skipped) << c.name;
    }
  }
}

// However narrow the terminal, every drawing is shorter than it, so that
// none wraps; the count of files stays while there is room for it.
TEST_F(MigrationOnTerminal, EveryDrawingIsShorterThanANarrowTerminal) {
  write_mixed_archive(source_, 60, 2000);
  write_bytes(dir_ / "output", "");
  for (const unsigned columns : {1u, 2u, 30u}) {
    fs::remove_all(target_);
    RunOptions options;
    options.output = Output::kErrorOnTerminal;
    options.terminal_columns = columns;
    options.standard_output = dir_ / "output";
    const RunResult result =
        run_incmigrate({"-j", "1", source_, target_}, options);
    EXPECT_EQ(result.exit_status, 1) << result.err;
    std::size_t drawings = 0;
    for (const Shown& shown : pieces_of(result.err)) {
      if (shown.piece != Piece::kDrawing) continue;
      ++drawings;
      EXPECT_LT(shown.text.size(), columns) << shown.text;
      if (columns == 30) {
        EXPECT_EQ(shown.text.rfind("INCMIGRATE: ", 0), 0u) << shown.text;
        EXPECT_NE(shown.text.find("/60 files"), std::string::npos)
            << shown.text;
      }
    }
    // At a width of 1 the line is drawn empty: an erasure alone.
    EXPECT_EQ(drawings > 0, columns > 1) << columns;
  }
}

}  // namespace
