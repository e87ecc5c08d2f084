// INCSCAN [--verbose | --json] [--archives [--expansion N]] FILE...
//
// Tells for each file which INC layout it is in, before anything is
// converted: it splits the file under version 1, version 2 and the current
// layout in one pass and names the one that fits. All control flow is here.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "archive/disk_image.h"
#include "archive/left_shut.h"
#include "archive/members.h"
#include "archive/reader.h"
#include "platform/arguments.h"
#include "platform/open.h"
#include "platform/shell.h"
#include "program/names.h"
#include "program/program.h"
#include "program/unknown_option.h"
#include "scan/layout_rules.h"
#include "scan/scan_archives.h"
#include "scan/scan_layouts.h"
#include "scan/verdict_text.h"

namespace {

constexpr const char* kUsage = "Usage: INCSCAN [--verbose | --json] FILE...\n";

constexpr const char* kHelp =
    "Tells which INC record layout each FILE is in: version 1, version 2 or\n"
    "the current one. A FILE of - is the standard input.\n"
    "\n"
    "  --verbose  also say, per layout, where it breaks and what it counts\n"
    "  --json     one JSON object per file and line, instead of the text\n"
    "  --archives tell of each member of a FILE that is an archive (zip,\n"
    "             tar and its compressions, 7z, ISO 9660, LHA, CAB, RAR,\n"
    "             cpio, ar, or a compressed file) or a disk image (FAT,\n"
    "             exFAT, NTFS, ext, HFS+, whole disks with their\n"
    "             partitions), as ARCHIVE/MEMBER; a FILE that fits a layout\n"
    "             is told as INC, and one that also reads as an archive is\n"
    "             said to\n"
    "  --image-zone ZONE\n"
    "             with --archives: the zone FAT times, which name none,\n"
    "             are read in: UTC (the default) or a name as Europe/Berlin\n"
    "  --expansion N\n"
    "             with --archives: the members of an archive may give N\n"
    "             times its size and a mebibyte, together, 1 to 1000000000\n"
    "             (default: 1000)\n"
    "  --open-as-archive GLOB\n"
    "             with --archives: a FILE whose path (as --layout's) matches\n"
    "             GLOB, that fits a layout and also reads as an archive, is\n"
    "             told of by its members; repeatable\n"
    "  --layout GLOB=1|2|current\n"
    "             take a FILE whose path (as given, as if below INCMIGRATE's\n"
    "             SOURCE) matches GLOB, and that is ambiguous, as in that\n"
    "             layout where it fits; repeatable, the last match holds\n"
    "  --reader-memory MIB, --reader-seconds S\n"
    "             the memory (default 2048 MiB) and processor time (default\n"
    "             600 s) that the process reading one archive may take\n"
    "             before it is stopped and the archive fails\n"
    "  --help     show this and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Exit status: 0 when every file is in one layout or empty, 1 when some\n"
    "file is ambiguous or fits none, 2 on trouble.\n";

const char* const kJsonLayoutKeys[kScannedLayouts] = {"1", "2", "current"};

nlohmann::ordered_json json_layout(int layout, const LayoutFacts& facts) {
  nlohmann::ordered_json object = {
      {"fits", facts.fits},
      {"records", facts.records},
      {"data_bytes", facts.data_bytes},
      {"largest_data_length", facts.largest_data_length},
      {"over_512", facts.over_512},
      {"breaks_at", nullptr},
      {"bytes_short", nullptr},
  };
  if (!facts.fits) {
    object["breaks_at"] = facts.breaks_at;
    object["bytes_short"] = facts.bytes_short;
  }
  if (layout == kScanCurrent) object["new_block_zero"] = facts.new_block_zero;
  return object;
}

std::string json_line(const char* path, const FileFacts* facts,
                      const RuledVerdict& ruled, const std::string& detail = "",
                      bool also_archive = false) {
  const Verdict verdict = ruled.verdict;
  // A path that is not valid UTF-8 is readable with U+FFFD in place of its
  // bad bytes, and exact in path_hex.
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  put_path(object, path);
  if (facts == nullptr) {
    // A member that is no regular file, or could not be read.
    object["verdict"] = nullptr;
    object["detail"] = detail;
  } else {
    nlohmann::ordered_json layouts;
    for (int i = 0; i < kScannedLayouts; ++i)
      layouts[kJsonLayoutKeys[i]] = json_layout(i, facts->layouts[i]);
    object["verdict"] = verdict_name(verdict);
    object["size"] = facts->size;
    object["layouts"] = layouts;
    const LayoutRule* rule =
        ruled.decided_by != nullptr ? ruled.decided_by : ruled.unfit;
    if (rule != nullptr) {
      object["layout_rule"] = rule->text;
      object["layout_rule_fits"] = ruled.decided_by != nullptr;
    }
    if (also_archive) object["also_archive"] = true;
  }
  return object.dump(-1, ' ', false,
                     nlohmann::ordered_json::error_handler_t::replace);
}

// The path a --layout rule matches: as given, taken as below SOURCE,
// without the "./" that names it from there.
std::string below_source(std::string path) {
  while (path.compare(0, 2, "./") == 0) {
    path.erase(0, path.find_first_not_of('/', 1));
  }
  return path;
}

[[noreturn]] void usage_error(const std::string& problem) {
  program::usage_error("INCSCAN", kUsage, problem);
}

}  // namespace

int main(int argc, char** argv) {
  program::prepare("INCSCAN");
  argv = platform::utf8_arguments(argc, argv);
  bool verbose = false, json = false, archives = false;
  bool expansion_given = false;
  bool zone_given = false;
  std::uint64_t expansion = kDefaultExpansion;
  LayoutRules rules;
  LayoutRules archive_rules;  // --open-as-archive's
  ReaderBounds bounds;
  int first = 1;
  for (; first < argc && argv[first][0] == '-' && argv[first][1] != '\0';
       ++first) {
    const char* option = argv[first];
    if (std::strcmp(option, "--") == 0) {
      ++first;
      break;
    }
    if (std::strcmp(option, "--help") == 0) program::show_help(kUsage, kHelp);
    if (std::strcmp(option, "--version") == 0) {
      program::show_version("INCSCAN");
    }
    if (std::strcmp(option, "--verbose") == 0) {
      verbose = true;
    } else if (std::strcmp(option, "--json") == 0) {
      json = true;
    } else if (std::strcmp(option, "--archives") == 0) {
      archives = true;
    } else if (std::strcmp(option, "--layout") == 0 ||
               std::strncmp(option, "--layout=", 9) == 0) {
      const bool joined = option[8] == '=';
      if (!joined && ++first == argc) usage_error("--layout takes GLOB=LAYOUT");
      LayoutRule rule;
      std::string problem;
      if (!parse_layout_rule(joined ? option + 9 : argv[first], rule,
                             problem)) {
        usage_error("--layout takes " + problem + ", not " +
                    program::shown(rule.text));
      }
      rules.push_back(rule);
    } else if (std::strcmp(option, "--open-as-archive") == 0 ||
               std::strncmp(option, "--open-as-archive=", 18) == 0) {
      const bool joined = option[17] == '=';
      if (!joined && ++first == argc) {
        usage_error("--open-as-archive takes GLOB");
      }
      LayoutRule rule;
      std::string problem;
      const std::string glob = joined ? option + 18 : argv[first];
      if (!parse_archive_rule(glob, rule, problem)) {
        usage_error("--open-as-archive takes " + problem + ", not " +
                    (glob.empty() ? "an empty value" : program::shown(glob)));
      }
      archive_rules.push_back(rule);
    } else if (std::strcmp(option, "--expansion") == 0 ||
               std::strncmp(option, "--expansion=", 12) == 0) {
      const bool joined = option[11] == '=';
      if (!joined && ++first == argc) usage_error("--expansion takes N");
      std::string problem;
      if (!parse_expansion(joined ? option + 12 : argv[first], expansion,
                           problem)) {
        usage_error(problem);
      }
      expansion_given = true;
    } else if (std::strcmp(option, "--reader-memory") == 0 ||
               std::strcmp(option, "--reader-seconds") == 0) {
      if (++first == argc) {
        usage_error(std::string(option) + " takes a value; none was given");
      }
      std::string problem;
      if (!read_reader_bound(option, argv[first], bounds, problem)) {
        usage_error(problem);
      }
    } else if (std::strcmp(option, "--image-zone") == 0 ||
               std::strncmp(option, "--image-zone=", 13) == 0) {
      const bool joined = option[12] == '=';
      if (!joined && ++first == argc) usage_error("--image-zone takes ZONE");
      std::string problem;
      if (!disk_image::read_image_zone(joined ? option + 13 : argv[first],
                                       bounds.image_zone, problem)) {
        usage_error(problem);
      }
      zone_given = true;
    } else {
      usage_error(program::unknown_option_problem(
          "INCSCAN", option,
          {"--verbose", "--json", "--archives", "--expansion", "--layout",
           "--open-as-archive", "--reader-memory", "--reader-seconds",
           "--image-zone", "--help", "--version"}));
    }
  }
  if (verbose && json) usage_error("--verbose and --json exclude each other");
  // Without --archives no archive is read: the bound would bound nothing.
  if (expansion_given && !archives) usage_error("--expansion needs --archives");
  if (!archive_rules.empty() && !archives) {
    usage_error("--open-as-archive needs --archives");
  }
  if (zone_given && !archives) usage_error("--image-zone needs --archives");
  start_archive_readers(bounds, 1, "");
  if (archives && !archives_supported()) {
    program::refuse("INCSCAN", std::string("--archives: ") + kNoArchives);
  }
  if (first == argc) {
    usage_error(
        "give a FILE to tell of, or - for the standard input; none was "
        "given");
  }

  int status = program::kAllWell;
  for (int i = first; i < argc; ++i) {
    const char* path = argv[i];
    const bool from_standard_input = std::strcmp(path, "-") == 0;
    const platform::FileHandle file =
        from_standard_input ? platform::standard_input()
                            : platform::open_shared_for_reading(path);
    if (file == platform::kNoFile) {
      std::fprintf(stderr, "INCSCAN: Unable to open %s\n",
                   platform::displayed_argument(path).c_str());
      status = program::kTrouble;
      continue;
    }
    // Each answer goes out before the next file is read, which may be slow.
    auto tell = [&](const MemberScan& member) {
      // A member's name is the archive's to choose: its control
      // characters are quoted, as INCMIGRATE quotes them.
      const std::string shown_path = shown_name(member.path);
      const char* shown = shown_path.c_str();
      if (member.failed) {
        std::fflush(stdout);
        std::fprintf(stderr, "INCSCAN: %s\n", member.detail.c_str());
        status = program::kTrouble;
        return;
      }
      RuledVerdict ruled;
      if (member.scanned) {
        ruled = ruled_verdict(rules, below_source(member.path), member.facts);
      }
      const Verdict verdict = ruled.verdict;
      if (json) {
        std::printf("%s\n", json_line(member.path.c_str(),
                                      member.scanned ? &member.facts : nullptr,
                                      ruled, member.detail)
                                .c_str());
      } else if (member.scanned) {
        std::printf(
            "%s: %s\n", shown,
            ruled_line(member.path.c_str(), member.facts, ruled).c_str());
        for (int layout = 0; verbose && layout < kScannedLayouts; ++layout)
          std::printf(
              "%s\n",
              layout_detail(layout, member.facts.layouts[layout]).c_str());
      } else {
        std::printf("%s: %s\n", shown, member.detail.c_str());
      }
      if (verdict == Verdict::kAmbiguous || verdict == Verdict::kNone) {
        status = program::outranking(status, program::kSomeLeft);
      }
      std::fflush(stdout);
    };
    FileFacts facts;
    const bool read = scan_file(file, facts);
    // An archive is told of by its members, and only a file that no layout
    // fits is read as one, again from its start: an INC file is told as
    // such, whatever else it reads as.
    if (read && archives && !from_standard_input &&
        (verdict_of(facts) == Verdict::kNone ||
         disk_image::bears_disk_marks(file))) {
      const bool rewound = platform::rewind_file(file);
      if (rewound && scan_archive(file, path, expansion, tell)) {
        platform::close_file(file);
        continue;
      }
      if (!rewound) {
        platform::close_file(file);
        std::fprintf(stderr, "INCSCAN: Unable to read %s\n",
                     platform::displayed_argument(path).c_str());
        status = program::kTrouble;
        continue;
      }
    }
    const RuledVerdict ruled = ruled_verdict(rules, below_source(path), facts);
    const Verdict verdict = ruled.verdict;
    // One that fits a layout is told as INC, and says so when it also
    // reads as an archive, unless a rule opens it as that archive. Raw
    // LZMA and compress, which take nearly any bytes, are not tried.
    bool also_archive = false;
    if (read && archives && !from_standard_input &&
        (verdict == Verdict::kVersion1 || verdict == Verdict::kVersion2 ||
         verdict == Verdict::kCurrent) &&
        facts.size > 0) {
      also_archive = reads_as_archive(file, path, ArchiveFormats::kStrong);
      if (also_archive &&
          rule_for(archive_rules, below_source(path)) != nullptr &&
          platform::rewind_file(file) &&
          scan_archive(file, path, expansion, tell, ArchiveFormats::kStrong)) {
        platform::close_file(file);
        continue;
      }
    }
    // An archive left shut is of no layout: its line says what opens it,
    // and so does a disk image's, whatever layout its bytes fit.
    const std::string shut =
        read && !archives && !from_standard_input &&
                (verdict == Verdict::kAmbiguous || verdict == Verdict::kNone ||
                 disk_image::marked_as_disk(file))
            ? left_shut(file, path)
            : "";
    // The file was only read, so its close can lose nothing.
    if (!from_standard_input) platform::close_file(file);
    if (!read) {
      std::fprintf(stderr, "INCSCAN: Unable to read %s\n",
                   platform::displayed_argument(path).c_str());
      status = program::kTrouble;
      continue;
    }

    if (json) {
      std::printf("%s\n",
                  json_line(path, &facts, ruled, "", also_archive).c_str());
    } else {
      // The path as given, which a script strips from the line's start.
      std::printf("%s: %s%s%s\n", path, ruled_line(path, facts, ruled).c_str(),
                  shut.c_str(), also_archive ? kAlsoArchive : "");
      for (int layout = 0; verbose && layout < kScannedLayouts; ++layout)
        std::printf("%s\n",
                    layout_detail(layout, facts.layouts[layout]).c_str());
    }
    if (verdict == Verdict::kAmbiguous || verdict == Verdict::kNone) {
      status = program::outranking(status, program::kSomeLeft);
    }
    // Each answer goes out before the next file is read, which may be slow.
    std::fflush(stdout);
  }
  if (!program::standard_output_written("INCSCAN")) return program::kTrouble;
  return status;
}
