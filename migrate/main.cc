// INCMIGRATE [OPTIONS] SOURCE TARGET
//
// Converts every file below SOURCE into the same place below TARGET by the
// layout INCSCAN finds it in, many files at a time, each output whole or
// absent whenever the run ends, with a manifest of what it made. All control
// flow is here; the work on one file is migrate_file.
#include <CLI/CLI.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "migrate/manifest.h"
#include "migrate/migrate_file.h"
#include "migrate/shard.h"
#include "platform/arguments.h"
#include "platform/host.h"
#include "platform/transfer.h"
#include "platform/tree.h"

namespace {

constexpr int kAllDone = 0;      // every file converted, copied or up to date
constexpr int kSomeSkipped = 1;  // some file was left out by its layout or kind
constexpr int kTrouble = 2;      // some file failed, or the run was refused

constexpr const char* kUsage = "Usage: INCMIGRATE [OPTIONS] SOURCE TARGET\n";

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
    "manifest-sha256-K-of-N.txt.\n"
    "\n"
    "  -j, --jobs N     files converted at a time (default: the processors)\n"
    "  --no-sync        do not flush outputs and folders: faster, and safe\n"
    "                   when the process is killed, but not when the machine\n"
    "                   loses power or crashes\n"
    "  --dry-run        say what each file would get; write nothing\n"
    "  --verbose        list every file\n"
    "  --json           print each file's manifest object instead of text\n"
    "  --progress       show a status line; --no-progress: never (default:\n"
    "                   when standard error is a terminal)\n"
    "  --shard K/N      take only share K of N of the files, 0 <= K < N, so\n"
    "                   that N runs, on one host or many, share the work\n"
    "  --verify         write nothing; check that every file below SOURCE is\n"
    "                   in one manifest part of the runs that made TARGET,\n"
    "                   and every output there has its manifest's SHA-256\n"
    "  --help           show this and exit\n"
    "  --version        show the version and exit\n"
    "\n"
    "Exit status, of a run or a check: 0 when every file was converted,\n"
    "copied or up to date, 1 when some file was left out, 2 when some file\n"
    "failed, does not match or is missing, or the run was refused, 130 or\n"
    "143 when stopped by SIGINT or SIGTERM.\n";

// The folder in TARGET that holds what the runs keep of their own. No file
// below SOURCE with a name that begins so is migrated.
constexpr const char* kStateFolder = ".incmigrate";

struct Options {
  std::string source, target;
  unsigned jobs = 0;
  std::string jobs_text;
  bool no_sync = false, dry_run = false, verbose = false, json = false;
  bool progress = false, no_progress = false;
  bool verify = false;
  std::string shard_text;
};

struct Counts {
  std::uint64_t version1 = 0, version2 = 0, copied = 0, up_to_date = 0,
                skipped = 0, failed = 0;
  std::uint64_t files = 0, bytes = 0;  // done, of the files in the shard
};

// A manifest of this run under a temporary name, written in large pieces.
struct Record {
  std::string temporary;
  platform::FileHandle file = platform::kNoFile;
  std::string pending;  // lines not yet written
};

struct Run {
  Options options;
  MigrateSettings settings;
  Shard shard;
  std::string who;  // "INCMIGRATE", and the shard when there are several
  std::chrono::steady_clock::time_point started;

  std::mutex lock;  // guards everything below
  std::condition_variable changed;
  std::deque<FileJob> queue;
  std::size_t queue_limit = 0;
  bool walk_done = false;
  bool ending = false;  // a full disk or a lost manifest ends the run
  unsigned workers_running = 0;
  Counts counts;
  int status = kAllDone;
  Record manifest, sums;

  bool progress = false;
  bool progress_shown = false;
  bool totals_known = false;
  std::uint64_t total_files = 0, total_bytes = 0;
  std::chrono::steady_clock::time_point last_progress;
};

std::string shown(const std::string& path) {
  return platform::displayed_argument(path.c_str()).c_str();
}

void raise_status(Run& run, int status) {
  if (status > run.status) run.status = status;
}

bool stopping(const Run& run) {
  return run.ending || platform::stop_requested() != 0;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
      .count();
}

std::string megabytes(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

// The status line goes before anything else is written to a terminal.
void clear_progress(Run& run) {
  if (!run.progress_shown) return;
  std::fputs("\r\033[K", stderr);
  run.progress_shown = false;
}

// A few times a second at most.
void show_progress(Run& run) {
  if (!run.progress) return;
  const auto time = std::chrono::steady_clock::now();
  if (time - run.last_progress < std::chrono::milliseconds(250)) return;
  run.last_progress = time;
  const double elapsed = seconds_since(run.started);
  const Counts& c = run.counts;
  std::string line = run.who + ": " + std::to_string(c.files);
  if (run.totals_known) line += "/" + std::to_string(run.total_files);
  line += " files, " + megabytes(c.bytes);
  if (run.totals_known) line += " of " + megabytes(run.total_bytes);
  const double rate = elapsed > 0 ? static_cast<double>(c.bytes) / elapsed : 0;
  char text[96];
  std::snprintf(text, sizeof text, ", %.1f MB/s", rate / 1e6);
  line += text;
  if (run.totals_known && rate > 0 && c.bytes <= run.total_bytes) {
    const auto left = static_cast<long>(
        static_cast<double>(run.total_bytes - c.bytes) / rate + 0.5);
    std::snprintf(text, sizeof text, ", %ld:%02ld left", left / 60, left % 60);
    line += text;
  }
  std::fprintf(stderr, "\r%s\033[K", line.c_str());
  std::fflush(stderr);
  run.progress_shown = true;
}

// Past a full disk no file can be written: the run ends, for the same
// command to go on with later.
void end_on_full_disk(Run& run) {
  if (run.ending) return;
  run.ending = true;
  std::fprintf(stderr,
               "%s: the disk is full; the run ends here, and the same "
               "command run again goes on from where it ended\n",
               run.who.c_str());
}

// Writes what the record holds; false, with the run ending, when that fails.
bool flush_record(Run& run, Record& record) {
  if (record.file == platform::kNoFile) return true;
  const bool written = platform::write_all(record.file, record.pending.data(),
                                           record.pending.size());
  record.pending.clear();
  if (written) return true;
  const int error = errno;
  clear_progress(run);
  std::fprintf(stderr, "%s: Unable to write %s: %s\n", run.who.c_str(),
               shown(record.temporary).c_str(), std::strerror(error));
  raise_status(run, kTrouble);
  // Without its manifest the run cannot end whole.
  if (error == ENOSPC) end_on_full_disk(run);
  run.ending = true;
  return false;
}

void write_record(Run& run, Record& record, const std::string& line) {
  if (record.file == platform::kNoFile) return;
  record.pending += line;
  if (record.pending.size() >= 64 * 1024) flush_record(run, record);
}

// Counts, lists and records what a file got. Called with run.lock held.
void record(Run& run, const FileJob& job, const FileOutcome& outcome) {
  if (outcome.action == Action::kStopped) return;
  Counts& c = run.counts;
  const bool dry_run = run.settings.dry_run;
  switch (outcome.action) {
    case Action::kConverted:
      ++(outcome.verdict == Verdict::kVersion1 ? c.version1 : c.version2);
      break;
    case Action::kCopied:
      ++c.copied;
      break;
    case Action::kUpToDate:
      ++c.up_to_date;
      break;
    case Action::kSkipped:
      ++c.skipped;
      raise_status(run, kSomeSkipped);
      break;
    case Action::kFailed:
    case Action::kStopped:
      ++c.failed;
      raise_status(run, kTrouble);
      break;
  }
  ++c.files;
  c.bytes += outcome.source_size;

  const nlohmann::ordered_json object = manifest_object(job, outcome, dry_run);
  const std::string line = manifest_line(object) + "\n";
  write_record(run, run.manifest, line);
  if (outcome.has_output && outcome.action != Action::kFailed) {
    write_record(run, run.sums, sha256sum_line(outcome.sha256, job.relative));
  }

  clear_progress(run);
  const std::string path = shown(path_below(run.settings.source, job.relative));
  if (outcome.action == Action::kFailed) {
    std::fprintf(stderr, "%s: %s\n", run.who.c_str(), outcome.detail.c_str());
  }
  if (run.options.json) {
    std::fputs(line.c_str(), stdout);
  } else if (outcome.action == Action::kSkipped) {
    std::printf("skipped %s: %s\n", path.c_str(), outcome.detail.c_str());
  } else if ((run.options.verbose || dry_run) &&
             outcome.action != Action::kFailed) {
    std::string what;
    if (outcome.scanned) {
      what = std::string(" (") + verdict_name(outcome.verdict);
      if (outcome.verdict != Verdict::kEmpty) {
        what += ", " + std::to_string(outcome.records) +
                (outcome.records == 1 ? " record" : " records");
      }
      what += ")";
    }
    std::printf("%s %s%s\n", action_name(outcome.action, dry_run), path.c_str(),
                what.c_str());
  }
  if (outcome.disk_full) end_on_full_disk(run);
  show_progress(run);
}

void work(Run& run, unsigned number) {
  Worker worker;
  start_worker(worker, run.settings, number);
  FileOutcome outcome;
  for (;;) {
    FileJob job;
    {
      std::unique_lock<std::mutex> held(run.lock);
      run.changed.wait(held,
                       [&] { return !run.queue.empty() || run.walk_done; });
      if (run.queue.empty()) break;
      job = std::move(run.queue.front());
      run.queue.pop_front();
      run.changed.notify_all();
    }
    if (stopping(run)) continue;  // what is queued is dropped
    migrate_file(run.settings, worker, job, outcome);
    std::lock_guard<std::mutex> held(run.lock);
    record(run, job, outcome);
  }
  const bool flushed = finish_worker(worker, outcome);
  std::lock_guard<std::mutex> held(run.lock);
  if (!flushed) {
    clear_progress(run);
    std::fprintf(stderr, "%s: %s\n", run.who.c_str(), outcome.detail.c_str());
    raise_status(run, kTrouble);
    run.ending = true;  // an output may not keep its name: no manifest
  }
  --run.workers_running;
  run.changed.notify_all();
}

void hand_over(Run& run, FileJob&& job) {
  std::unique_lock<std::mutex> held(run.lock);
  while (run.queue.size() >= run.queue_limit && !stopping(run)) {
    run.changed.wait_for(held, std::chrono::milliseconds(250));
    show_progress(run);
  }
  if (stopping(run)) return;
  run.queue.push_back(std::move(job));
  run.changed.notify_all();
}

void say_failure(Run& run, const char* what, const std::string& path) {
  const int error = errno;
  std::lock_guard<std::mutex> held(run.lock);
  clear_progress(run);
  std::fprintf(stderr, "%s: Unable to %s %s: %s\n", run.who.c_str(), what,
               shown(path).c_str(), std::strerror(error));
  raise_status(run, kTrouble);
}

// Calls visit(relative, status) for everything below root/relative, folders
// before what they hold; a folder is entered when visit returns true.
// Folders that cannot be listed are reported when `report` is set.
template <typename Visit>
void walk_tree(Run& run, const std::string& root, const std::string& relative,
               bool report, Visit& visit) {
  const std::string folder = path_below(root, relative);
  platform::Listing* listing = platform::open_listing(folder.c_str());
  if (listing == nullptr) {
    if (report) say_failure(run, "list", folder);
    return;
  }
  std::string name;
  for (;;) {
    if (stopping(run)) break;
    const platform::ListStep step = platform::next_name(listing, name);
    if (step == platform::ListStep::kEnd) break;
    if (step == platform::ListStep::kFailed) {
      if (report) say_failure(run, "list", folder);
      break;
    }
    const std::string below = relative.empty() ? name : relative + "/" + name;
    platform::FileStatus status;
    if (!platform::status_of_path(path_below(root, below).c_str(), status)) {
      if (report) say_failure(run, "read", path_below(root, below));
      continue;
    }
    if (visit(below, name, status) &&
        status.kind == platform::FileKind::kDirectory) {
      walk_tree(run, root, below, report, visit);
    }
  }
  platform::close_listing(listing);
}

bool reserved(const std::string& name) {
  return name.compare(0, std::strlen(kStateFolder), kStateFolder) == 0;
}

bool in_shard(const Run& run, const std::string& relative) {
  return share_of(relative, run.shard.count) == run.shard.index;
}

// Makes the folder below TARGET for a folder below SOURCE.
bool make_target_folder(Run& run, const std::string& relative) {
  const std::string folder = path_below(run.settings.target, relative);
  if (platform::make_directory(folder.c_str())) {
    const std::string parent = folder.substr(0, folder.rfind('/'));
    if (run.settings.sync && !platform::sync_directory(parent.c_str())) {
      say_failure(run, "flush the folder", parent);
    }
    return true;
  }
  platform::FileStatus status;
  if (errno == EEXIST && platform::status_of_path(folder.c_str(), status) &&
      status.kind == platform::FileKind::kDirectory) {
    return true;
  }
  if (errno == EEXIST) errno = ENOTDIR;
  say_failure(run, "make the folder", folder);
  return false;
}

void migrate_tree(Run& run) {
  auto visit = [&run](const std::string& relative, const std::string& name,
                      const platform::FileStatus& status) {
    if (reserved(name)) {
      if (!in_shard(run, relative)) return false;
      FileJob job{relative, status};
      FileOutcome outcome;
      outcome.action = Action::kSkipped;
      outcome.source_size =
          status.kind == platform::FileKind::kRegular ? status.size : 0;
      outcome.detail = std::string(
          "the name is kept for INCMIGRATE's own "
          "files, not migrated");
      std::lock_guard<std::mutex> held(run.lock);
      record(run, job, outcome);
      return false;
    }
    if (status.kind == platform::FileKind::kDirectory) {
      return run.settings.dry_run || make_target_folder(run, relative);
    }
    if (in_shard(run, relative)) hand_over(run, FileJob{relative, status});
    return false;
  };
  walk_tree(run, run.settings.source, "", true, visit);
}

void count_tree(Run& run) {
  std::uint64_t files = 0, bytes = 0;
  auto visit = [&](const std::string& relative, const std::string& name,
                   const platform::FileStatus& status) {
    if (reserved(name)) return false;
    if (status.kind == platform::FileKind::kDirectory) return true;
    if (in_shard(run, relative)) {
      ++files;
      if (status.kind == platform::FileKind::kRegular) bytes += status.size;
    }
    return false;
  };
  walk_tree(run, run.settings.source, "", false, visit);
  run.total_files = files;
  run.total_bytes = bytes;
  run.totals_known = true;
}

// Removes the temporary files that an interrupted run of this shard left.
void remove_temporaries(Run& run, const std::string& shard_prefix) {
  auto visit = [&](const std::string& relative, const std::string& name,
                   const platform::FileStatus& status) {
    if (status.kind == platform::FileKind::kDirectory) return true;
    const std::string suffix = ".tmp";
    if (name.compare(0, shard_prefix.size(), shard_prefix) == 0 &&
        name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      const std::string path = path_below(run.settings.target, relative);
      if (!platform::remove_file(path.c_str())) {
        say_failure(run, "remove", path);
      }
    }
    return false;
  };
  walk_tree(run, run.settings.target, "", true, visit);
}

[[noreturn]] void refuse(const std::string& message) {
  std::fprintf(stderr, "INCMIGRATE: %s\n", message.c_str());
  std::exit(kTrouble);
}

[[noreturn]] void usage_error(const std::string& problem) {
  std::fprintf(stderr, "INCMIGRATE: %s\n%s", problem.c_str(), kUsage);
  std::exit(kTrouble);
}

std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\'))
    path.pop_back();
  return path;
}

// The status of the folder a path names, following a symbolic link to it.
bool folder_status(const std::string& path, platform::FileStatus& status) {
  return platform::status_of_path((path + "/.").c_str(), status) &&
         status.kind == platform::FileKind::kDirectory;
}

// The longest leading part of path that names a folder: where a TARGET yet
// to be made would be made.
std::string existing_ancestor(std::string path) {
  platform::FileStatus status;
  while (!folder_status(path, status)) {
    const std::size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return ".";
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
  return path;
}

// Makes path and the folders above it that are missing.
bool make_folders(const std::string& path) {
  platform::FileStatus status;
  if (folder_status(path, status)) return true;
  const std::size_t slash = path.find_last_of("/\\");
  if (slash != std::string::npos && slash > 0 &&
      !make_folders(path.substr(0, slash))) {
    return false;
  }
  return platform::make_directory(path.c_str()) || errno == EEXIST;
}

// Refuses SOURCE and TARGET that would make the run read what it writes,
// write where it should not, or share a TARGET with a run in progress.
void check_folders(const Run& run) {
  const std::string& source = run.settings.source;
  const std::string& target = run.settings.target;
  platform::FileStatus source_status, target_status;
  const bool found =
      platform::status_of_path((source + "/.").c_str(), source_status);
  if (!found && errno != ENOTDIR) {
    refuse("Unable to open SOURCE " + shown(source) + ": " +
           std::strerror(errno));
  }
  if (!found || source_status.kind != platform::FileKind::kDirectory) {
    refuse("SOURCE " + shown(source) + " is not a folder");
  }
  if (platform::folder_within(existing_ancestor(target).c_str(),
                              source_status.device,
                              source_status.file_number)) {
    refuse("TARGET " + shown(target) + " lies within SOURCE " + shown(source));
  }
  platform::FileStatus any;
  if (!platform::status_of_path(target.c_str(), any)) return;  // to be made
  if (!folder_status(target, target_status)) {
    refuse("TARGET " + shown(target) + " is not a folder");
  }
  if (platform::folder_within(source.c_str(), target_status.device,
                              target_status.file_number)) {
    refuse("SOURCE " + shown(source) + " lies within TARGET " + shown(target));
  }
  platform::FileStatus state;
  if (folder_status(path_below(target, kStateFolder), state)) return;
  platform::Listing* listing = platform::open_listing(target.c_str());
  if (listing == nullptr) {
    refuse("Unable to list TARGET " + shown(target) + ": " +
           std::strerror(errno));
  }
  std::string name;
  const platform::ListStep step = platform::next_name(listing, name);
  platform::close_listing(listing);
  // Another shard may have made the state folder since it was looked for.
  if (step != platform::ListStep::kEnd &&
      !folder_status(path_below(target, kStateFolder), state)) {
    refuse("TARGET " + shown(target) +
           " is neither empty nor a target of INCMIGRATE");
  }
}

Options parse_options(int argc, char** argv) {
  Options options;
  CLI::App app("INCMIGRATE");
  app.set_help_flag();
  // A folder such as /tmp/new is a folder on Windows too, not an option.
  app.allow_windows_style_options(false);
  bool help = false, version = false;
  app.add_flag("--help", help);
  app.add_flag("--version", version);
  app.add_option("-j,--jobs", options.jobs_text);
  app.add_flag("--no-sync", options.no_sync);
  app.add_flag("--dry-run", options.dry_run);
  app.add_flag("--verbose", options.verbose);
  app.add_flag("--json", options.json);
  app.add_flag("--progress", options.progress);
  app.add_flag("--no-progress", options.no_progress);
  app.add_option("--shard", options.shard_text);
  app.add_flag("--verify", options.verify);
  std::vector<std::string> folders;
  app.add_option("folders", folders);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    usage_error(error.what());
  }
  if (help) {
    std::fputs(kUsage, stdout);
    std::fputs(kHelp, stdout);
    std::exit(std::fflush(stdout) == 0 ? kAllDone : kTrouble);
  }
  if (version) {
    std::fputs("INCMIGRATE " TOVARK_VERSION "\n", stdout);
    std::exit(std::fflush(stdout) == 0 ? kAllDone : kTrouble);
  }
  if (!options.jobs_text.empty()) {
    const std::string& text = options.jobs_text;
    if (text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(text) == 0) {
      usage_error(
          "-j takes a count of files at a time, from 1 to 99999, "
          "not " +
          text);
    }
    options.jobs = static_cast<unsigned>(std::stoul(text));
  }
  if (folders.size() != 2) usage_error("give SOURCE and TARGET");
  if (options.verbose && options.json) {
    usage_error("--verbose and --json exclude each other");
  }
  if (options.progress && options.no_progress) {
    usage_error("--progress and --no-progress exclude each other");
  }
  options.source = folders[0];
  options.target = folders[1];
  return options;
}

// Opens a temporary file in the state folder for a manifest of this run.
platform::FileHandle open_manifest_temporary(const std::string& path) {
  // Others who share the storage may check the migration.
  const platform::FileHandle file =
      platform::create_new_file(path.c_str(), platform::Readers::kEveryone);
  if (file == platform::kNoFile) {
    refuse("Unable to create " + shown(path) + ": " + std::strerror(errno));
  }
  return file;
}

// Puts a manifest of this run under its final name; false when that failed.
bool place_manifest(Run& run, Record& record, const std::string& path) {
  if (!flush_record(run, record)) return false;
  const bool written =
      (!run.settings.sync || platform::sync_file(record.file)) &&
      platform::close_file(record.file) &&
      platform::rename_replacing(record.temporary.c_str(), path.c_str());
  record.file = platform::kNoFile;
  if (!written) say_failure(run, "write", path);
  return written;
}

// Removes a manifest of this run that is not to be.
void drop_manifest(Record& record) {
  if (record.file != platform::kNoFile) platform::close_file(record.file);
  record.file = platform::kNoFile;
  platform::remove_file(record.temporary.c_str());
}

// What the manifest parts say of one file.
struct Recorded {
  std::uint32_t part = 0;
  std::string action, sha256;
  bool seen = false;
};

// Reads a whole file of the state folder; false when it cannot be read.
bool read_whole(const std::string& path, Worker& worker, std::string& text) {
  const platform::FileHandle file =
      platform::open_regular_for_reading(path.c_str());
  if (file == platform::kNoFile) return false;
  text.clear();
  bool read = true;
  for (;;) {
    const long count = platform::safe_read(
        file, worker.in.data(), static_cast<unsigned>(worker.in.size()));
    if (count <= 0) {
      read = count == 0;
      break;
    }
    text.append(reinterpret_cast<const char*>(worker.in.data()),
                static_cast<std::size_t>(count));
  }
  platform::close_file(file);
  return read;
}

// Checks a whole migration: the manifest parts of one shard count, every
// file below SOURCE in exactly one of them, every output there with the
// digest its part gives. Returns the exit status.
int verify_migration(Run& run) {
  const std::string state = path_below(run.settings.target, kStateFolder);
  platform::Listing* listing = platform::open_listing(state.c_str());
  if (listing == nullptr) {
    refuse("TARGET " + shown(run.settings.target) +
           " holds no manifest of INCMIGRATE: " + std::strerror(errno));
  }
  std::vector<Shard> parts;
  std::string name;
  while (platform::next_name(listing, name) == platform::ListStep::kName) {
    Shard part;
    if (manifest_part_of(name, part)) parts.push_back(part);
  }
  platform::close_listing(listing);
  if (parts.empty()) {
    refuse("TARGET " + shown(run.settings.target) +
           " holds no manifest: no run on it has finished");
  }
  const std::uint32_t count = parts.front().count;
  for (const Shard& part : parts) {
    if (part.count != count) {
      refuse("TARGET " + shown(run.settings.target) +
             " holds manifests of runs in " + std::to_string(count) +
             " and in " + std::to_string(part.count) + " shards");
    }
  }
  Worker worker;
  start_worker(worker, run.settings, 0);
  std::unordered_map<std::string, Recorded> recorded;
  std::uint64_t missing_parts = 0;
  std::vector<bool> part_present(count, true);
  for (std::uint32_t index = 0; index < count; ++index) {
    const Shard shard{index, count};
    const std::string path = path_below(state, manifest_name(shard));
    std::string text;
    if (!read_whole(path, worker, text)) {
      std::fprintf(stderr, "INCMIGRATE: shard %u/%u has not finished: no %s\n",
                   index, count, shown(path).c_str());
      ++missing_parts;
      part_present[index] = false;
      continue;
    }
    std::size_t at = 0;
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos;
         at = end + 1) {
      const nlohmann::json object = nlohmann::json::parse(
          text.begin() + static_cast<long>(at),
          text.begin() + static_cast<long>(end), nullptr, false);
      if (!object.is_object() || !object["path"].is_string() ||
          !object["action"].is_string()) {
        refuse("Unable to read " + shown(path) + ": not a manifest");
      }
      Recorded entry;
      entry.part = index;
      entry.action = object["action"];
      if (object["sha256"].is_string()) entry.sha256 = object["sha256"];
      const std::string file = object["path"];
      if (!recorded.emplace(file, entry).second) {
        std::printf("in two manifest parts: %s\n", file.c_str());
        raise_status(run, kTrouble);
      }
    }
  }

  std::uint64_t checked = 0, matching = 0, skipped = 0, failed = 0,
                unaccounted = 0, differing = 0;
  FileOutcome outcome;
  auto visit = [&](const std::string& relative, const std::string& file_name,
                   const platform::FileStatus& status) {
    if (reserved(file_name)) return false;
    if (status.kind == platform::FileKind::kDirectory) return true;
    const std::string source_path =
        shown(path_below(run.settings.source, relative));
    const auto found = recorded.find(path_as_recorded(relative));
    if (found == recorded.end()) {
      // A part that is missing was named already for all of its share.
      if (part_present[share_of(relative, count)]) {
        std::printf("in no manifest part: %s\n", source_path.c_str());
        ++unaccounted;
      }
      return false;
    }
    Recorded& entry = found->second;
    entry.seen = true;
    ++checked;
    if (entry.action == "skipped") {
      ++skipped;
    } else if (entry.sha256.empty()) {
      std::printf("failed in shard %u/%u: %s\n", entry.part, count,
                  source_path.c_str());
      ++failed;
    } else {
      const std::string output = path_below(run.settings.target, relative);
      read_back_output(worker, output, outcome);
      if (outcome.action == Action::kFailed) {
        std::printf("missing or unreadable output: %s\n",
                    shown(output).c_str());
        ++differing;
      } else if (outcome.sha256 != entry.sha256) {
        std::printf("differs from its manifest: %s\n", shown(output).c_str());
        ++differing;
      } else {
        ++matching;
      }
    }
    return false;
  };
  walk_tree(run, run.settings.source, "", true, visit);
  std::uint64_t gone = 0;
  for (const auto& [file, entry] : recorded) {
    if (entry.seen) continue;
    std::printf("in shard %u/%u's manifest, no longer below SOURCE: %s\n",
                entry.part, count, file.c_str());
    ++gone;
  }
  if (missing_parts + failed + unaccounted + differing + gone > 0) {
    raise_status(run, kTrouble);
  } else if (skipped > 0) {
    raise_status(run, kSomeSkipped);
  }
  std::fflush(stdout);
  std::fprintf(
      stderr,
      "INCMIGRATE: checked %llu files in %u manifest parts: %llu outputs "
      "match, %llu skipped, %llu failed, %llu differ or are missing, %llu in "
      "no part, %llu no longer below SOURCE, %llu parts missing\n",
      static_cast<unsigned long long>(checked),
      count - static_cast<std::uint32_t>(missing_parts),
      static_cast<unsigned long long>(matching),
      static_cast<unsigned long long>(skipped),
      static_cast<unsigned long long>(failed),
      static_cast<unsigned long long>(differing),
      static_cast<unsigned long long>(unaccounted),
      static_cast<unsigned long long>(gone),
      static_cast<unsigned long long>(missing_parts));
  return run.status;
}

std::string summary(const Run& run) {
  const Counts& c = run.counts;
  char time[32];
  std::snprintf(time, sizeof time, "%.1f s", seconds_since(run.started));
  std::string line = run.who + ": ";
  if (platform::stop_requested() != 0) line += "stopped; ";
  if (run.settings.dry_run) line += "dry run, nothing written; ";
  const std::string converted =
      run.settings.dry_run ? " to convert (" : " converted (";
  line += std::to_string(c.version1 + c.version2) + converted +
          std::to_string(c.version1) + " version 1, " +
          std::to_string(c.version2) + " version 2), " +
          std::to_string(c.copied) +
          (run.settings.dry_run ? " to copy, " : " copied, ") +
          std::to_string(c.up_to_date) + " up to date, " +
          std::to_string(c.skipped) + " skipped, " + std::to_string(c.failed) +
          " failed; " + megabytes(c.bytes) + " in " + time;
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  argv = platform::utf8_arguments(argc, argv);
  Run run;
  run.options = parse_options(argc, argv);
  const Options& options = run.options;
  if (!options.shard_text.empty() &&
      !parse_shard(options.shard_text.c_str(), run.shard)) {
    usage_error("--shard takes K/N with 0 <= K < N, not " + options.shard_text);
  }
  run.who = "INCMIGRATE";
  if (run.shard.count > 1) {
    run.who += " shard " + std::to_string(run.shard.index) + "/" +
               std::to_string(run.shard.count);
  }
  run.settings.source = without_trailing_slashes(options.source);
  run.settings.target = without_trailing_slashes(options.target);
  run.settings.sync = !options.no_sync;
  run.settings.dry_run = options.dry_run;
  const std::string tag = shard_tag(run.shard);
  const std::string shard_prefix = std::string(kStateFolder) + "-" + tag + ".";
  run.settings.temporary_prefix = shard_prefix + platform::host_and_process();
  run.progress = options.progress || (!options.no_progress &&
                                      platform::standard_error_is_terminal());
  unsigned jobs = options.jobs;
  if (jobs == 0) jobs = std::thread::hardware_concurrency();
  if (jobs == 0) jobs = 1;

  if (options.verify) {
    platform::FileStatus source_status;
    if (!folder_status(run.settings.source, source_status)) {
      refuse("SOURCE " + shown(run.settings.source) + " is not a folder");
    }
    return verify_migration(run);
  }
  check_folders(run);
  platform::catch_stop_requests();
  run.started = std::chrono::steady_clock::now();

  const std::string state = path_below(run.settings.target, kStateFolder);
  const std::string manifest_path = path_below(state, manifest_name(run.shard));
  const std::string sums_path = path_below(state, sums_name(run.shard));
  const std::string running_path = path_below(state, "running-" + tag);
  platform::FileHandle held = platform::kNoFile;
  if (!run.settings.dry_run) {
    if (!make_folders(run.settings.target) ||
        !(platform::make_directory(state.c_str()) || errno == EEXIST)) {
      refuse("Unable to make the folder " + shown(state) + ": " +
             std::strerror(errno));
    }
    held = platform::open_held_file(path_below(state, "lock-" + tag).c_str());
    if (held == platform::kNoFile) {
      if (errno == EWOULDBLOCK) {
        refuse("another run is using TARGET " + shown(run.settings.target));
      }
      refuse("Unable to open " + shown(path_below(state, "lock-" + tag)) +
             ": " + std::strerror(errno));
    }
    platform::FileStatus marker;
    if (platform::status_of_path(running_path.c_str(), marker)) {
      remove_temporaries(run, shard_prefix);
    } else {
      const platform::FileHandle running =
          platform::create_new_file(running_path.c_str());
      if (running == platform::kNoFile || !platform::close_file(running)) {
        refuse("Unable to create " + shown(running_path) + ": " +
               std::strerror(errno));
      }
    }
    // Until this run ends whole, no manifest says the migration is done;
    // and the parts of runs in another count of shards are of another one.
    std::vector<std::string> outdated = {manifest_path, sums_path};
    if (platform::Listing* listing = platform::open_listing(state.c_str())) {
      std::string name;
      Shard part;
      while (platform::next_name(listing, name) == platform::ListStep::kName) {
        if (manifest_part_of(name, part) && part.count != run.shard.count) {
          outdated.push_back(path_below(state, name));
          outdated.push_back(path_below(state, sums_name(part)));
        }
      }
      platform::close_listing(listing);
    }
    for (const std::string& path : outdated) {
      if (!platform::remove_file(path.c_str()) && errno != ENOENT) {
        refuse("Unable to remove " + shown(path) + ": " + std::strerror(errno));
      }
    }
    run.manifest.temporary =
        path_below(state, run.settings.temporary_prefix + ".manifest.tmp");
    run.sums.temporary =
        path_below(state, run.settings.temporary_prefix + ".sums.tmp");
    run.manifest.file = open_manifest_temporary(run.manifest.temporary);
    run.sums.file = open_manifest_temporary(run.sums.temporary);
  }

  if (run.progress) count_tree(run);
  run.queue_limit = 4 * static_cast<std::size_t>(jobs);
  run.workers_running = jobs;
  std::vector<std::thread> workers;
  for (unsigned i = 0; i < jobs; ++i)
    workers.emplace_back(work, std::ref(run), i);
  migrate_tree(run);
  {
    std::unique_lock<std::mutex> held_lock(run.lock);
    run.walk_done = true;
    run.changed.notify_all();
    while (run.workers_running > 0) {
      run.changed.wait_for(held_lock, std::chrono::milliseconds(250));
      show_progress(run);
    }
    clear_progress(run);
  }
  for (std::thread& worker : workers)
    worker.join();

  const int stop = platform::stop_requested();
  if (!run.settings.dry_run) {
    // The manifest comes last: where it is, the run ended whole.
    const bool placed = stop == 0 && !run.ending &&
                        place_manifest(run, run.sums, sums_path) &&
                        place_manifest(run, run.manifest, manifest_path);
    if (placed && run.settings.sync &&
        !platform::sync_directory(state.c_str())) {
      say_failure(run, "flush the folder", state);
    }
    if (!placed) {
      drop_manifest(run.manifest);
      drop_manifest(run.sums);
      platform::remove_file(sums_path.c_str());
    }
    // Every temporary of this run is gone.
    platform::remove_file(running_path.c_str());
    platform::close_file(held);
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "%s: Unable to write the standard output\n",
                 run.who.c_str());
    raise_status(run, kTrouble);
  }
  std::fprintf(stderr, "%s\n", summary(run).c_str());
  if (stop != 0) return stop;
  if (run.ending) raise_status(run, kTrouble);
  return run.status;
}
