/*
 * Puts the facts and verdict of a scan into words. verdict_line starts from the verdict's name and
 * adds what helps with that verdict: a command to convert an old file, the layouts that fit, or
 * where each one breaks. layout_break and layout_detail describe a single layout, and all of them
 * share the small helpers above them, so that counts and breaks read alike everywhere.
 */
#include "scan/verdict_text.h"

#include <cstring>

#include "platform/shell.h"
#include "program/names.h"

namespace {

// Indexed by ScannedLayout, so the order must follow that enum; an enumerator added without a name
// here would leave a null pointer.
const char* const kLayoutNames[kScannedLayouts] = {"version 1", "version 2",
                                                   "current"};

std::string count(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string records(const LayoutFacts& facts) {
  return count(facts.records, "record", "records");
}

std::string new_block_text(const LayoutFacts& current) {
  return current.new_block_zero ? "new_block zero in every record"
                                : "new_block not zero in at least one record";
}

// With breaks_at 8 and bytes_short 3 this gives "breaks at 8 (3 bytes short)".
std::string break_text(const LayoutFacts& facts) {
  return "breaks at " + std::to_string(facts.breaks_at) + " (" +
         count(facts.bytes_short, "byte", "bytes") + " short)";
}

}  // namespace

const char* verdict_name(Verdict verdict) {
  switch (verdict) {
    case Verdict::kVersion1:
      return "version 1";
    case Verdict::kVersion2:
      return "version 2";
    case Verdict::kCurrent:
      return "current";
    case Verdict::kEmpty:
      return "empty";
    case Verdict::kAmbiguous:
      return "ambiguous";
    case Verdict::kNone:
      break;
  }
  return "none";
}

// The rest of the line after "PATH: ".
std::string verdict_line(const char* path, const FileFacts& facts,
                         Verdict verdict) {
  std::string line = verdict_name(verdict);
  const LayoutFacts& current = facts.layouts[kScanCurrent];
  switch (verdict) {
    case Verdict::kVersion1:
    case Verdict::kVersion2: {
      const bool v1 = verdict == Verdict::kVersion1;
      // TOVARK reads a file, not its standard input. A name with control
      // characters is given in a word that sends the terminal none.
      std::string old_file = std::strcmp(path, "-") == 0 ? "OLD.INC"
                             : shown_name(path) != path
                                 ? platform::printable_shell_word(path)
                                 : platform::shell_word(path);
      // Without a word here the shell would take NEW.INC as the file to read.
      if (old_file.empty()) old_file = "OLD.INC";
      // For path "-" and one version-1 record the line becomes "version 1, 1 record; convert with:
      // TOVARK OLD.INC NEW.INC 1".
      line += ", " + records(facts.layouts[v1 ? kScanV1 : kScanV2]) +
              "; convert with: TOVARK " + old_file + " NEW.INC " +
              (v1 ? "1" : "2");
      break;
    }
    case Verdict::kCurrent:
      line += ", " + records(current) + ", " + new_block_text(current);
      break;
    case Verdict::kAmbiguous: {
      std::string fitting;
      for (int i = 0; i < kScannedLayouts; ++i) {
        if (!facts.layouts[i].fits) continue;
        // The separator goes in only once a name is there, as in "version 1 or version 2".
        if (!fitting.empty()) fitting += " or ";
        fitting += kLayoutNames[i];
      }
      line += ": " + fitting;
      break;
    }
    case Verdict::kNone:
      // No layout fits here, so each has a break to tell. An 11-byte file can give "none: version
      // 1 breaks at 8 (3 bytes short); version 2 breaks at 0 (13 bytes short); current breaks at 0
      // (29 bytes short)".
      for (int i = 0; i < kScannedLayouts; ++i) {
        line += (i == 0 ? ": " : "; ") + layout_break(i, facts.layouts[i]);
      }
      break;
    case Verdict::kEmpty:
      break;
  }
  return line;
}

std::string layout_break(int layout, const LayoutFacts& facts) {
  return std::string(kLayoutNames[layout]) + " " + break_text(facts);
}

// For a layout that breaks, the counts after the break are of the whole records before it.
std::string layout_detail(int layout, const LayoutFacts& facts) {
  std::string line = std::string("  ") + kLayoutNames[layout] + ": " +
                     (facts.fits ? std::string("fits") : break_text(facts)) +
                     ", " + records(facts) + ", " +
                     count(facts.data_bytes, "data byte", "data bytes") +
                     ", largest data_length " +
                     std::to_string(facts.largest_data_length) + ", " +
                     std::to_string(facts.over_512) + " over 512";
  // The scan examines new_block for the current layout alone; for the others the flag keeps its
  // initial true and says nothing.
  if (layout == kScanCurrent) line += ", " + new_block_text(facts);
  return line;
}
