/*
 * Turns the command line into an Options value, or ends the process with a message. CLI11 only
 * splits the words and sets the flags: counts, shares, rules and bounds arrive as text and are
 * read after the parse, so that their errors are worded here. Unknown options are told first, then
 * --help and --version are served, then the values are read, the folders counted and the options
 * checked against each other. What parse_options returns has passed these checks, and jobs_to_run
 * later settles the one value that may still be open, the number of jobs.
 */
#include "migrate/options.h"

#include <CLI/CLI.hpp>
#include <vector>

#include "archive/disk_image.h"
#include "archive/members.h"
#include "archive/reader.h"
#include "platform/host.h"
#include "program/program.h"
#include "program/unknown_option.h"

namespace {

constexpr const char* kUsage = "Usage: INCMIGRATE [OPTIONS] SOURCE TARGET\n";

// The limits and defaults are written out by hand: a change of kMostJobs, for one, has to be made
// in this text too.
constexpr const char* kHelp =
    "Converts every file below the folder SOURCE into the same place below\n"
    "TARGET, by the layout INCSCAN finds it in: version 1 and version 2 files\n"
    "into the current layout, exactly as TOVARK would; current and empty\n"
    "files copied; ambiguous ones, those of no layout and whatever is not a\n"
    "regular file left out and listed. Each output is written under a\n"
    "temporary name, flushed to stable storage and then renamed, so it is\n"
    "whole or absent however the run ends. Running the same command again\n"
    "finishes an interrupted run: outputs with their source's time are kept.\n"
    "TARGET/.incmigrate/ holds the manifest, one JSON object per file\n"
    "(manifest.jsonl), and manifest-sha256.txt for `sha256sum -c` in TARGET;\n"
    "a run of --shard K/N writes manifest-K-of-N.jsonl and\n"
    "manifest-sha256-K-of-N.txt. SOURCE and TARGET given as symbolic links\n"
    "are followed; links below them never are. SOURCE may be an archive\n"
    "file, whose members are then the files. Options may come before or\n"
    "after SOURCE and TARGET.\n"
    "\n"
    "  -j, --jobs N     files converted at a time, 1 to 1024 (default: the\n"
    "                   processors)\n"
    "  --no-sync        do not flush outputs and folders: faster, and safe\n"
    "                   when the process is killed, but not when the machine\n"
    "                   loses power or crashes\n"
    "  --dry-run        say what each file would get; write nothing\n"
    "  --verbose        list every file\n"
    "  --json           print each file's manifest object instead of text\n"
    "  --progress       show a status line; --no-progress: never (default:\n"
    "                   when standard error is a terminal)\n"
    "  --archives       open every archive file below SOURCE (zip, tar and "
    "its\n"
    "                   compressions, 7z, ISO 9660, LHA, CAB, RAR, cpio,\n"
    "                   ar, or a compressed file) and every disk image\n"
    "                   (FAT, exFAT, NTFS, ext, HFS+, whole disks with\n"
    "                   their partitions) as a folder of its name; a file\n"
    "                   that fits a layout is converted as INC, and one\n"
    "                   that also reads as an archive is listed so\n"
    "  --open-as-archive GLOB\n"
    "                   with --archives: open a file whose path below SOURCE\n"
    "                   matches GLOB (as --layout's), fits a layout and also\n"
    "                   reads as an archive, as the archive; repeatable\n"
    "  --image-zone ZONE\n"
    "                   the zone FAT times, which name none, are read in:\n"
    "                   UTC (the default) or a name as Europe/Berlin\n"
    "  --reader-memory MIB, --reader-seconds S\n"
    "                   the memory (default 2048 MiB) and processor time\n"
    "                   (default 600 s) that the process reading one archive\n"
    "                   may take before it is stopped and the archive fails\n"
    "  --expansion N    the members of an archive, SOURCE or one below it,\n"
    "                   may give N times its size and a mebibyte, all\n"
    "                   together, 1 to 1000000000 (default: 1000)\n"
    "  --layout GLOB=1|2|current\n"
    "                   take a file whose path below SOURCE matches GLOB,\n"
    "                   and whose bytes fit more than one layout, as in that\n"
    "                   layout where it fits; repeatable, the last match\n"
    "                   holds (see the manual page)\n"
    "  --shard K/N      take only share K of N of the files, 0 <= K < N <=\n"
    "                   999999999, so that N runs, on one host or many, share\n"
    "                   the work\n"
    "  --verify         write nothing; check that every file below SOURCE is\n"
    "                   in one manifest part of the runs that made TARGET,\n"
    "                   and every output there has its manifest's SHA-256;\n"
    "                   takes --verbose and --progress alone\n"
    "  --help           show this and exit\n"
    "  --version        show the version and exit\n"
    "\n"
    "Exit status, of a run or a check: 0 when every file was converted,\n"
    "copied or up to date, 1 when some file was left out, 2 when some file\n"
    "failed, does not match or is missing, the standard output could not\n"
    "be written, or the run was refused, 129, 130 or 143 when stopped by\n"
    "SIGHUP, SIGINT or SIGTERM; a line after the summary says which, and\n"
    "why. Where files are skipped, 1 is the usual end of a run and of its\n"
    "--verify.\n";

// Callers count on this not returning: the checks below have no else branch and go on as if the
// value were good.
[[noreturn]] void usage_error(const std::string& problem) {
  program::usage_error("INCMIGRATE", kUsage, problem);
}

// What was given in place of SOURCE and TARGET, for the message.
std::string folders_problem(const std::vector<std::string>& folders) {
  // Called only when the count is not two, so what is left after none and one is three or more.
  if (folders.empty()) return "give SOURCE and TARGET; none was given";
  if (folders.size() == 1) {
    return "give TARGET after SOURCE " + program::shown(folders[0]);
  }
  // Bounds the message when a shell pattern gives hundreds of words: of five folders the first
  // four are shown, followed by "and 1 more".
  constexpr std::size_t kShown = 4;
  std::string given;
  for (std::size_t i = 0; i < folders.size() && i < kShown; ++i)
    given += (i == 0 ? "" : ", ") + program::shown(folders[i]);
  if (folders.size() > kShown) {
    given += " and " + std::to_string(folders.size() - kShown) + " more";
  }
  return "give SOURCE and TARGET alone; " + std::to_string(folders.size()) +
         " were given: " + given;
}

// An empty text would leave the message ending in "not" with nothing after it.
std::string shown_value(const std::string& text) {
  return text.empty() ? "an empty value" : text;
}

unsigned read_jobs(const std::string& text) {
  std::uint64_t jobs = 0;
  // Zero is refused because Options keeps it for "one per processor", and the upper bound of
  // kMostJobs is what lets the count be narrowed to unsigned below without loss.
  if (!program::read_count(text, 1, kMostJobs, jobs)) {
    usage_error("-j takes a count of files at a time, from 1 to " +
                std::to_string(kMostJobs) + ", not " + shown_value(text));
  }
  return static_cast<unsigned>(jobs);
}

}  // namespace

Options parse_options(int argc, char** argv) {
  Options options;
  CLI::App app("INCMIGRATE");
  // Without arguments this takes away the help flag CLI11 brings along, so that --help can be a
  // plain flag, answered with kHelp after the parse.
  app.set_help_flag();
  // A folder such as /tmp/new is a folder on Windows too, not an option.
  app.allow_windows_style_options(false);
  // An option not known is told with the one it is nearest to.
  app.allow_extras();
  bool help = false, version = false;
  // Values are taken as text and the Option pointers kept beside them: count() tells an option
  // that was given from one left out, which the text alone cannot, as both may be empty.
  std::string jobs_text, shard_text, expansion_text;
  app.add_flag("--help", help);
  app.add_flag("--version", version);
  CLI::Option* jobs = app.add_option("-j,--jobs", jobs_text);
  app.add_flag("--no-sync", options.no_sync);
  CLI::Option* dry_run = app.add_flag("--dry-run", options.dry_run);
  app.add_flag("--verbose", options.verbose);
  CLI::Option* json = app.add_flag("--json", options.json);
  app.add_flag("--progress", options.progress);
  app.add_flag("--no-progress", options.no_progress);
  CLI::Option* shard = app.add_option("--shard", shard_text);
  // Finds the flag by name, so it has to come after --no-sync is added above: CLI11 throws for a
  // name it does not know.
  CLI::Option* no_sync = app.get_option("--no-sync");
  app.add_flag("--verify", options.verify);
  CLI::Option* archives = app.add_flag("--archives", options.archives);
  std::string reader_memory, reader_seconds;
  CLI::Option* memory = app.add_option("--reader-memory", reader_memory);
  CLI::Option* seconds = app.add_option("--reader-seconds", reader_seconds);
  std::string image_zone;
  CLI::Option* zone = app.add_option("--image-zone", image_zone);
  CLI::Option* expansion = app.add_option("--expansion", expansion_text);
  std::vector<std::string> layout_texts;
  // Each --layout takes one rule: SOURCE and TARGET may follow it.
  CLI::Option* layouts =
      app.add_option("--layout", layout_texts)->allow_extra_args(false);
  std::vector<std::string> archive_globs;
  CLI::Option* open_as_archive =
      app.add_option("--open-as-archive", archive_globs)
          ->allow_extra_args(false);
  // Takes any number of words, not two: a wrong count is then no parse error but reaches
  // folders_problem, which can show what was given.
  std::vector<std::string> folders;
  app.add_option("folders", folders);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    usage_error(error.what());
  }
  // With extras allowed, the parse leaves unknown options here instead of throwing. The first one
  // ends the process, so a misspelt --dry-run cannot start a real run.
  for (const std::string& extra : app.remaining()) {
    // What follows "--" is SOURCE and TARGET, whatever their names.
    if (extra == "--") continue;
    // CLI11 gives the names without their dashes, which are put back so that they compare with the
    // word as typed. The folders have neither a short nor a long name and add nothing.
    std::vector<std::string> known;
    for (const CLI::Option* option : app.get_options()) {
      for (const std::string& name : option->get_snames())
        known.push_back("-" + name);
      for (const std::string& name : option->get_lnames())
        known.push_back("--" + name);
    }
    usage_error(program::unknown_option_problem("INCMIGRATE", extra, known));
  }
  // Comes before the folders are counted, so that --help alone is no error, but after the unknown
  // options, so that --help beside a misspelt one still reports it.
  if (help) program::show_help(kUsage, kHelp);
  if (version) program::show_version("INCMIGRATE");
  // When -j is left out, options.jobs stays 0 and jobs_to_run picks the number.
  if (jobs->count() > 0) options.jobs = read_jobs(jobs_text);
  if (shard->count() > 0 && !parse_shard(shard_text.c_str(), options.shard)) {
    usage_error(
        "--shard takes K/N with 0 <= K < N <= " + std::to_string(kMostShards) +
        ", not " + shown_value(shard_text));
  }
  // Left out, the option leaves kDefaultExpansion standing; the text is then empty and is not
  // read.
  if (expansion->count() > 0) {
    std::string problem;
    if (!parse_expansion(expansion_text, options.expansion, problem))
      usage_error(problem);
  }
  // Has to come before folders[0] and folders[1] are used, here and at the end.
  if (folders.size() != 2) usage_error(folders_problem(folders));
  // An unset variable in a script gives an empty word, which names no
  // folder; taken as the current one it could write anywhere.
  if (folders[0].empty()) usage_error("SOURCE is empty");
  if (folders[1].empty()) usage_error("TARGET is empty");
  if (options.verbose && options.json) {
    usage_error("--verbose and --json exclude each other");
  }
  if (options.progress && options.no_progress) {
    usage_error("--progress and --no-progress exclude each other");
  }
  for (const std::string& text : layout_texts) {
    LayoutRule rule;
    std::string problem;
    if (!parse_layout_rule(text, rule, problem)) {
      usage_error("--layout takes " + problem + ", not " + shown_value(text));
    }
    options.layout_rules.push_back(rule);
  }
  for (const std::string& glob : archive_globs) {
    LayoutRule rule;
    std::string problem;
    if (!parse_archive_rule(glob, rule, problem)) {
      usage_error("--open-as-archive takes " + problem + ", not " +
                  shown_value(glob));
    }
    options.archive_rules.push_back(rule);
  }
  // Below SOURCE only --archives opens archives at all.
  if (!archive_globs.empty() && !options.archives && !options.verify) {
    usage_error("--open-as-archive needs --archives");
  }
  std::string problem;
  // Each bound is read only when given, so that the defaults in reader_bounds stay otherwise. Both
  // go into the same structure, and the first bad one ends the test with its problem set.
  if ((memory->count() > 0 &&
       !read_reader_bound("--reader-memory", reader_memory,
                          options.reader_bounds, problem)) ||
      (seconds->count() > 0 &&
       !read_reader_bound("--reader-seconds", reader_seconds,
                          options.reader_bounds, problem))) {
    usage_error(problem);
  }
  // The zone is kept with the reader's bounds. A name that is not taken is refused here, before
  // the run begins, rather than at the first disk image.
  if (zone->count() > 0 &&
      !disk_image::read_image_zone(image_zone, options.reader_bounds.image_zone,
                                   problem)) {
    usage_error(problem);
  }
  // The option is known and well formed but cannot be served here, so the run is refused without
  // the usage line.
  if (options.archives && !archives_supported()) {
    program::refuse("INCMIGRATE", std::string("--archives: ") + kNoArchives);
  }
  if (options.verify) {
    // A check of the whole migration writes nothing and reads every part.
    for (const CLI::Option* option :
         {jobs, json, shard, dry_run, no_sync, archives, expansion, layouts,
          open_as_archive}) {
      if (option->count() > 0) {
        usage_error("--verify does not take " + option->get_name());
      }
    }
  }
  // Stored as typed: up to here a folder has only been checked for not being empty, neither looked
  // up nor resolved.
  options.source = folders[0];
  options.target = folders[1];
  return options;
}

// A number asked for was held to kMostJobs when it was read, so only the count of processors is
// capped here: 2048 of them give 1024 jobs.
unsigned jobs_to_run(const Options& options) {
  if (options.jobs != 0) return options.jobs;
  const unsigned processors = platform::usable_processors();
  return processors < kMostJobs ? processors : kMostJobs;
}
