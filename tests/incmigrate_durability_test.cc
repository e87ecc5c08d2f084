// What a power cut leaves of a migration: a flushed run that ends whole has
// made durable every output its manifest lists, the folders that hold them
// up to TARGET, and TARGET's name in its parent, whatever earlier runs on
// TARGET did. Proved from the trace of every request of all those runs
// (tests/fault/tree-faulty.cc), replayed under a conservative model of a
// power cut: a file's data is durable once the file is flushed after it
// was created; a name, once its folder is flushed after the name last
// changed. Each trace is replayed twice: once where a flush of a whole
// file system makes the names in the folders open on it last too (ext4,
// XFS), once where it makes file data last and nothing more. And a flushed
// run gives no file its name before the file's data is durable. Runs are
// killed at chosen moments by the fault seam itself.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "model/inc_model.h"
#include "tests/support/incmigrate.h"

namespace {

struct Request {
  std::string what, path, to;  // to: of a rename
};

// The trace as its requests, with every path as the system resolves it.
std::vector<Request> read_trace(const std::string& trace) {
  std::vector<std::string> words;
  const std::string text = fs::exists(trace) ? read_bytes(trace) : "";
  for (std::size_t at = 0, end;
       (end = text.find('\0', at)) != std::string::npos; at = end + 1) {
    words.push_back(text.substr(at, end - at));
  }
  const auto resolved = [](const std::string& path) {
    return fs::weakly_canonical(path).string();
  };
  std::vector<Request> requests;
  for (std::size_t i = 0; i < words.size();) {
    const bool rename = words[i] == "rename";
    if (i + (rename ? 2 : 1) >= words.size()) {
      ADD_FAILURE() << "the trace ends inside a request";
      break;
    }
    requests.push_back({words[i], resolved(words[i + 1]),
                        rename ? resolved(words[i + 2]) : ""});
    i += rename ? 3 : 2;
  }
  return requests;
}

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

// What a power cut at a moment of the trace could leave. A name the trace
// never touches, or a file it never creates, was there before it, durable.
struct PowerCut {
  // Whether a flush of a file system leaves the names in its folders as
  // they may have been before, a folder not flushed itself.
  bool names_by_folder_flush_only = false;
  std::map<std::string, std::size_t> file_at;       // path: index in durable
  std::vector<bool> durable;                        // each file's data
  std::map<std::string, std::size_t> name_changed;  // path: request number
  std::map<std::string, std::size_t> folder_flushed;
  std::size_t at = 0;  // requests replayed
};

void replay(PowerCut& cut, const Request& request) {
  const std::size_t at = ++cut.at;
  if (request.what == "create") {
    cut.file_at[request.path] = cut.durable.size();
    cut.durable.push_back(false);
    cut.name_changed[request.path] = at;
  } else if (request.what == "mkdir") {
    cut.name_changed[request.path] = at;
  } else if (request.what == "syncfs") {
    // What it made durable follows it: "sync" of files, "covered" of
    // folders.
  } else if (request.what == "covered") {
    if (!cut.names_by_folder_flush_only) cut.folder_flushed[request.path] = at;
  } else if (request.what == "sync") {
    cut.folder_flushed[request.path] = at;
    // A file whose making the trace missed, as a kill can cut a request's
    // record off, has its data made durable here all the same.
    const auto file = cut.file_at.find(request.path);
    if (file == cut.file_at.end()) {
      cut.file_at[request.path] = cut.durable.size();
      cut.durable.push_back(true);
    } else {
      cut.durable[file->second] = true;
    }
  } else if (request.what == "rename") {
    const auto file = cut.file_at.find(request.path);
    if (file != cut.file_at.end()) {
      cut.file_at[request.to] = file->second;
      cut.file_at.erase(request.path);
    } else {
      cut.file_at.erase(request.to);  // of unknown data
    }
    cut.name_changed[request.path] = at;
    cut.name_changed[request.to] = at;
  } else if (request.what == "remove") {
    cut.file_at.erase(request.path);
    cut.name_changed[request.path] = at;
  } else {
    ADD_FAILURE() << "unknown request in the trace: " << request.what;
  }
}

bool name_durable(const PowerCut& cut, const std::string& path) {
  const auto changed = cut.name_changed.find(path);
  if (changed == cut.name_changed.end()) return true;
  const auto flushed = cut.folder_flushed.find(folder_of(path));
  return flushed != cut.folder_flushed.end() &&
         flushed->second > changed->second;
}

// Adds to problems what of the file at path a power cut now could take:
// its data, or its name or that of a folder up to and with top.
void check_file(const PowerCut& cut, const std::string& path,
                const std::string& top, bool with_names,
                std::vector<std::string>& problems) {
  const auto file = cut.file_at.find(path);
  if (file == cut.file_at.end() || !cut.durable[file->second]) {
    problems.push_back("data of " + path);
  }
  if (!with_names) return;
  for (std::string name = path;; name = folder_of(name)) {
    if (!name_durable(cut, name)) problems.push_back("name of " + name);
    if (name == top) break;
    if (name == "/") {
      ADD_FAILURE() << path << " is not below " << top;
      break;
    }
  }
}

// Replays the trace of every run on target, and says what a power cut
// could take of what the last manifest put in place names: when that
// manifest is renamed into place, as it may reach the disk at once, the
// outputs it lists, the sums list and the manifest's own data; at the end,
// after the state folder's flush, the names of all of them too. Names are
// checked up to top, TARGET or a folder the runs made above it. From the
// request numbered named_from on, a file renamed whose data is not yet
// durable is told too: a power cut could leave it empty under its name.
std::vector<std::string> lost_in_a_power_cut(
    const std::string& trace, const std::string& target,
    const std::vector<std::string>& outputs, const std::string& top,
    bool names_by_folder_flush_only, std::size_t named_from) {
  const std::vector<Request> requests = read_trace(trace);
  const std::string state = target + "/.incmigrate";
  const std::string manifest = state + "/manifest.jsonl";
  const std::string sums = state + "/manifest-sha256.txt";
  std::size_t manifest_at = requests.size();
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (requests[i].what == "rename" && requests[i].to == manifest) {
      manifest_at = i;
    }
  }
  std::vector<std::string> problems, at_end;
  if (manifest_at == requests.size()) {
    problems.push_back("no manifest was put in place");
    return problems;
  }
  PowerCut cut;
  cut.names_by_folder_flush_only = names_by_folder_flush_only;
  std::vector<std::string> named_early;
  const auto replay_checked = [&](std::size_t i) {
    const Request& request = requests[i];
    if (i >= named_from && request.what == "rename") {
      const auto file = cut.file_at.find(request.path);
      if (file == cut.file_at.end() || !cut.durable[file->second])
        named_early.push_back(request.to);
    }
    replay(cut, request);
  };
  for (std::size_t i = 0; i < manifest_at; ++i)
    replay_checked(i);
  for (const std::string& output : outputs)
    check_file(cut, target + "/" + output, top, true, problems);
  check_file(cut, sums, top, false, problems);
  check_file(cut, requests[manifest_at].path, top, false, problems);
  for (std::string& problem : problems)
    problem = "when the manifest is renamed, the " + problem;
  for (std::size_t i = manifest_at; i < requests.size(); ++i)
    replay_checked(i);
  for (const std::string& output : outputs)
    check_file(cut, target + "/" + output, top, true, at_end);
  check_file(cut, sums, top, true, at_end);
  check_file(cut, manifest, top, true, at_end);
  for (const std::string& problem : at_end)
    problems.push_back("at the end, the " + problem);
  for (const std::string& path : named_early)
    problems.push_back(path + " named before its data was durable");
  return problems;
}

// The paths the manifest lists an output for.
std::vector<std::string> listed_outputs(const std::string& target) {
  std::vector<std::string> outputs;
  std::istringstream in(read_bytes(target + "/.incmigrate/manifest.jsonl"));
  for (std::string line; std::getline(in, line);) {
    const nlohmann::json object = nlohmann::json::parse(line);
    if (!object.at("sha256").is_null()) {
      outputs.push_back(object.at("path").get<std::string>());
    }
  }
  return outputs;
}

// Files in leaf folders, per_folder in each, in a folder that holds only
// folders, and half as many at the top, each of whose folders a run fills
// and leaves for another.
Tree write_source(const std::string& source, int per_folder = 4) {
  Tree expected;
  const char* const folders[] = {"", "a/b", "a/c", "d", "e/f/g"};
  unsigned n = 0;
  for (const char* folder : folders) {
    const int count = folder[0] == '\0' ? per_folder / 2 : per_folder;
    for (int i = 0; i < count; ++i, ++n) {
      const int version = 1 + static_cast<int>(n % 2);
      const std::string old_file =
          model::old_file_of(version, {n * 7 % 300, 1 + n, 40});
      const std::string relative =
          (folder[0] == '\0' ? "" : std::string(folder) + "/") + "f" +
          std::to_string(i) + ".INC";
      fs::create_directories((fs::path(source) / relative).parent_path());
      write_bytes(fs::path(source) / relative, old_file);
      expected[relative] = model::expected_conversion(old_file, version);
    }
  }
  return expected;
}

// One run of INCMIGRATE on the trial's TARGET: flushed or not, with -j,
// killed at the N-th of a request ("rename:N") or let run to its end;
// with as many open files as it may have, or so few that it flushes each
// output on its own.
struct Step {
  bool sync;
  int jobs;
  std::string kill;
  long long open_files = -1;
};

struct Trial {
  std::string name;
  std::vector<Step> steps;  // the last is let run to its end
  bool below_missing_folders = false;
  bool durable = true;  // whether the last run leaves all durable
};

// So few that a run flushes each output on its own, not in batches
// (migrate/open_files.h).
constexpr long long kFewOpenFiles = 100;

class MigrationDurability : public MigrationTest {
 protected:
  const std::string trace_ = dir_ / "trace";
  const std::string fired_ = dir_ / "fired";
  std::string given_;  // SOURCE as the runs are given it: source_, or an
                       // archive of it
  long long open_files_ = -1;  // for a step that does not say
  // Every trial below, on SOURCE as given; an archive's record is renamed
  // into place too. Whether a run of one job flushes its outputs in
  // batches, by flushes of their file system.
  void trials_hold(const Tree& expected, std::size_t records, bool batched);

  RunResult run(const Step& step, const std::string& target) {
    RunOptions options;
    options.executable = INCMIGRATE_FAULTY_EXECUTABLE;
    options.environment = {"TOVARK_TREE_TRACE=" + trace_,
                           "TOVARK_FAULT_FIRED=" + fired_};
    options.open_files_limit =
        step.open_files != -1 ? step.open_files : open_files_;
    if (!step.kill.empty()) {
      options.environment.push_back("TOVARK_FAULT=kill:" + step.kill);
    }
    std::vector<std::string> arguments = {"--no-progress", "-j",
                                          std::to_string(step.jobs)};
    if (!step.sync) arguments.push_back("--no-sync");
    arguments.push_back(given_.empty() ? source_ : given_);
    arguments.push_back(target);
    fs::remove(fired_);
    return run_incmigrate(arguments, options);
  }
};

TEST_F(MigrationDurability,
       AFlushedRunMakesDurableAllItListsWhateverRanBefore) {
  trials_hold(write_source(source_), 0, false);
}

// The same where each run of one job flushes its outputs in two batches
// of 36 (kept by what few files it may open), each by one flush of the
// file system, and the folders it named them in after the next. Runs of
// more jobs take no batches here, and are tried above.
TEST_F(MigrationDurability, AFlushedRunInBatchesMakesDurableAllItLists) {
  open_files_ = 304;
  trials_hold(write_source(source_, 16), 0, true);
}

// The same of an archive given as SOURCE, whose members take a file's way
// to TARGET: each trial on a zip and on a tar of the same tree.
TEST_F(MigrationDurability, AFlushedRunOfAnArchiveMakesDurableAllItLists) {
  const Tree expected = write_source(source_);
  for (const char* command : {"zip -qr ../a.zip .", "tar -cf ../a.tar ."}) {
    SCOPED_TRACE(command);
    const std::string line = "cd '" + source_ + "' && " + command;
    ASSERT_EQ(std::system(line.c_str()), 0) << command;
    given_ = dir_ / (command[0] == 'z' ? "a.zip" : "a.tar");
    trials_hold(expected, 1, false);
  }
}

void MigrationDurability::trials_hold(const Tree& expected, std::size_t records,
                                      bool batched) {
  // A run of one job left whole, from whose trace the moments are taken:
  // with one job the outputs are renamed in the same order every run.
  const std::string reference = dir_ / "reference";
  fs::remove_all(reference);
  fs::remove(trace_);
  const RunResult whole = run({true, 1, ""}, reference);
  ASSERT_EQ(whole.exit_status, 0) << whole.err;
  std::size_t renames = 0, syncs = 0, mkdirs = 0, file_systems = 0;
  std::vector<std::size_t> switches;  // renames into another folder
  std::string last_folder;
  bool in_file_system_flush = false;  // its "sync" words are no requests
  for (const Request& request : read_trace(trace_)) {
    if (request.what != "sync" && request.what != "covered")
      in_file_system_flush = false;
    if (request.what == "sync" && !in_file_system_flush) ++syncs;
    if (request.what == "mkdir") ++mkdirs;
    if (request.what == "syncfs") {
      ++file_systems;
      ++syncs;
      in_file_system_flush = true;
    }
    if (request.what != "rename") continue;
    ++renames;
    const std::string folder = folder_of(request.to);
    if (renames > 1 && folder != last_folder) switches.push_back(renames);
    last_folder = folder;
  }
  const std::size_t outputs = expected.size();
  // And the sums, the manifest, and an archive's record.
  ASSERT_EQ(renames, outputs + 2 + records);
  ASSERT_GE(switches.size(), 5u);  // into four folders and the state folder
  ASSERT_EQ(mkdirs, 9u);  // seven below TARGET, TARGET, the state folder
  ASSERT_EQ(file_systems > 0, batched) << file_systems;
  const auto at = [](const char* request, std::size_t n) {
    return std::string(request) + ":" + std::to_string(n);
  };

  std::vector<Trial> trials = {
      {"a flushed run", {{true, 1, ""}}},
      {"a flushed run of four jobs", {{true, 4, ""}}},
      {"a run that does not flush", {{false, 1, ""}}, false, false},
      {"a run that does not flush after a killed one",
       {{true, 1, at("rename", switches[0])}, {false, 1, ""}},
       false,
       false},
      {"after a whole run that does not flush",
       {{false, 1, ""}, {true, 1, ""}}},
      {"after two killed runs, flushed and not",
       {{true, 1, at("rename", switches[0])},
        {false, 4, at("rename", 3)},
        {true, 4, ""}}},
      {"below folders it makes", {{true, 1, ""}}, true},
      {"below folders it makes, killed at TARGET's mkdir",
       {{true, 1, at("mkdir", 3)}, {true, 1, ""}},
       true},
      // Outputs flushed each on its own, as batches take too many files.
      {"a flushed run with few open files", {{true, 1, "", kFewOpenFiles}}},
      {"a flushed run of four jobs with few open files",
       {{true, 4, "", kFewOpenFiles}}},
      {"with few open files, after a flushed run killed at " +
           at("rename", outputs / 2),
       {{true, 1, at("rename", outputs / 2), kFewOpenFiles},
        {true, 1, "", kFewOpenFiles}}},
      {"with few open files, after a run that does not flush killed at " +
           at("rename", outputs / 2),
       {{false, 1, at("rename", outputs / 2), kFewOpenFiles},
        {true, 1, "", kFewOpenFiles}}},
  };
  for (const bool sync : {true, false}) {
    const std::string run1 = sync
                                 ? "after a flushed run killed at "
                                 : "after a run that does not flush killed at ";
    // As it first goes to another folder, the one it left not yet flushed.
    for (const std::size_t n : switches) {
      trials.push_back({run1 + at("rename", n) + ", into another folder",
                        {{sync, 1, at("rename", n)}, {true, 1, ""}}});
    }
    for (const std::size_t n : {std::size_t{1}, std::size_t{2}, outputs / 2,
                                outputs, outputs + 1, outputs + 2}) {
      trials.push_back({run1 + at("rename", n),
                        {{sync, 1, at("rename", n)}, {true, 1, ""}}});
    }
    for (const std::size_t n : {std::size_t{1}, std::size_t{2}, std::size_t{3},
                                std::size_t{5}, mkdirs}) {
      trials.push_back(
          {run1 + at("mkdir", n), {{sync, 1, at("mkdir", n)}, {true, 1, ""}}});
    }
    trials.push_back({run1 + at("rename", outputs / 2) + " of four jobs",
                      {{sync, 4, at("rename", outputs / 2)}, {true, 4, ""}}});
  }
  // The walk's flushes and the worker's interleave differently from run to
  // run, so the N-th is not the same moment each time; their number is.
  for (const std::size_t n :
       {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4},
        syncs / 4, syncs / 2, 3 * syncs / 4, syncs - 3, syncs - 2, syncs - 1,
        syncs}) {
    trials.push_back({"after a flushed run killed at " + at("sync", n),
                      {{true, 1, at("sync", n)}, {true, 1, ""}}});
  }
  trials.push_back(
      {"below folders it makes, after a run that does not flush "
       "killed at the state folder's mkdir",
       {{false, 1, at("mkdir", 4)}, {true, 1, ""}},
       true});

  for (const Trial& trial : trials) {
    if (batched && std::any_of(trial.steps.begin(), trial.steps.end(),
                               [](const Step& step) {
                                 return step.jobs != 1 || step.open_files != -1;
                               })) {
      continue;
    }
    SCOPED_TRACE(trial.name);
    const std::string made = dir_ / "made";
    const std::string target =
        trial.below_missing_folders ? made + "/above/target" : target_;
    fs::remove_all(target_);
    fs::remove_all(made);
    fs::remove(trace_);
    for (std::size_t i = 0; i + 1 < trial.steps.size(); ++i) {
      const RunResult earlier = run(trial.steps[i], target);
      if (trial.steps[i].kill.empty()) {
        ASSERT_EQ(earlier.exit_status, 0) << "run " << i + 1 << earlier.err;
        continue;
      }
      ASSERT_TRUE(fs::exists(fired_)) << "run " << i + 1 << " never reached "
                                      << trial.steps[i].kill << earlier.err;
      ASSERT_EQ(earlier.exit_status, -1) << "run " << i + 1;
    }
    const std::size_t requests_before_last = read_trace(trace_).size();
    const RunResult last = run(trial.steps.back(), target);
    ASSERT_EQ(last.exit_status, 0) << last.err;
    ASSERT_EQ(read_tree(target), expected);
    ASSERT_FALSE(holds_temporaries(target));
    const std::vector<std::string> listed = listed_outputs(target);
    std::vector<std::string> sorted = listed, wanted;
    std::sort(sorted.begin(), sorted.end());
    for (const auto& [path, bytes] : expected)
      wanted.push_back(path);
    ASSERT_EQ(sorted, wanted);

    // The folders above TARGET are checked too when a flushed run made
    // them; a run that finds them made cannot tell who made them, and
    // answers for TARGET's name in its parent alone.
    const std::string real_target = fs::canonical(target).string();
    const bool made_above =
        trial.below_missing_folders && trial.steps.front().sync;
    const std::string top =
        made_above ? fs::canonical(made).string() : real_target;
    const std::size_t named_from =
        trial.durable ? requests_before_last : read_trace(trace_).size();
    for (const bool names_by_folder_flush_only : {false, true}) {
      SCOPED_TRACE(names_by_folder_flush_only
                       ? "a flush of a file system makes data last alone"
                       : "a flush of a file system makes names last too");
      const std::vector<std::string> lost =
          lost_in_a_power_cut(trace_, real_target, listed, top,
                              names_by_folder_flush_only, named_from);
      if (trial.durable) {
        std::string shown;
        for (std::size_t i = 0; i < lost.size() && i < 8; ++i)
          shown += "\n  " + lost[i];
        EXPECT_TRUE(lost.empty()) << lost.size() << " lost:" << shown;
      } else {
        // The model can tell: what was never flushed is lost.
        EXPECT_GE(lost.size(), expected.size()) << trial.name;
      }
    }
  }
}

// A flush of a batch that fails, whichever it is: a manifest put in place
// lists only what lasts. Where the flush that failed was to be followed by
// that of the folder the batch before gave names in, those names may not
// last: the run ends without a manifest.
TEST_F(MigrationDurability, AFailedFlushLeavesNoManifestOfWhatMayNotLast) {
  // Two batches of 36 in one folder (migrate/open_files.h).
  Tree expected;
  for (int i = 0; i < 72; ++i) {
    const std::string old_file =
        model::old_file_of(1, {static_cast<std::size_t>(i + 1)});
    const std::string relative = "d/f" + std::to_string(i) + ".INC";
    fs::create_directories(fs::path(source_) / "d");
    write_bytes(fs::path(source_) / relative, old_file);
    expected[relative] = model::expected_conversion(old_file, 1);
  }
  const std::string manifest = target_ + "/.incmigrate/manifest.jsonl";
  const std::string folder_failure = "INCMIGRATE: Unable to flush the folder " +
                                     target_ + "/d: Input/output error\n";
  int names_waiting = 0;
  for (unsigned long n = 1;; ++n) {
    const std::string fault = "error:sync:" + std::to_string(n);
    SCOPED_TRACE(fault);
    fs::remove_all(target_);
    fs::remove(trace_);
    fs::remove(fired_);
    RunOptions options;
    options.executable = INCMIGRATE_FAULTY_EXECUTABLE;
    options.environment = {"TOVARK_TREE_TRACE=" + trace_,
                           "TOVARK_FAULT_FIRED=" + fired_,
                           "TOVARK_FAULT=" + fault};
    options.open_files_limit = 304;
    const RunResult result =
        run_incmigrate({"--no-progress", "-j", "1", source_, target_}, options);
    if (!fs::exists(fired_)) {
      ASSERT_EQ(result.exit_status, 0) << result.err;
      break;
    }
    EXPECT_EQ(result.exit_status, 2) << result.err;
    expect_only_whole_outputs(target_, expected, fault);
    if (result.err.find(folder_failure) != std::string::npos) {
      ++names_waiting;
      EXPECT_FALSE(fs::exists(manifest));
    }
    if (!fs::exists(manifest)) continue;
    const std::string real_target = fs::canonical(target_).string();
    for (const bool names_by_folder_flush_only : {false, true}) {
      const std::vector<std::string> lost =
          lost_in_a_power_cut(trace_, real_target, listed_outputs(target_),
                              real_target, names_by_folder_flush_only, 0);
      EXPECT_TRUE(lost.empty()) << lost.size() << " lost, first "
                                << (lost.empty() ? "" : lost.front());
    }
  }
  EXPECT_GE(names_waiting, 1);
}

// A run after SOURCE changed removes the manifest of the run before, which
// lists what the outputs were: killed at any naming of an output, of one
// job or four, its requests leave no power cut in which that manifest is
// back while an output it lists has changed.
TEST_F(MigrationDurability, AManifestOfWhatOutputsWereNeverComesBack) {
  const Tree expected = write_source(source_);
  const std::string state = target_ + "/.incmigrate";
  for (const int jobs : {1, 4}) {
    for (std::size_t n = 1; n <= expected.size(); ++n) {
      const std::string context = "-j " + std::to_string(jobs) +
                                  ", killed at rename:" + std::to_string(n);
      fs::remove_all(target_);
      fs::remove_all(source_);
      write_source(source_);
      ASSERT_EQ(run({true, jobs, ""}, target_).exit_status, 0) << context;
      // Every source changes, and with it every output: each takes the
      // bytes of the next.
      std::vector<std::string> paths, old_bytes;
      for (const auto& [path, bytes] : expected) {
        paths.push_back(path);
        old_bytes.push_back(read_bytes(fs::path(source_) / path));
      }
      for (std::size_t i = 0; i < paths.size(); ++i) {
        write_bytes(fs::path(source_) / paths[i],
                    old_bytes[(i + 1) % paths.size()]);
      }
      fs::remove(trace_);
      const RunResult killed =
          run({true, jobs, "rename:" + std::to_string(n)}, target_);
      ASSERT_EQ(killed.exit_status, -1) << context << killed.err;
      const std::string real_state = fs::canonical(state).string();
      const std::string manifest = real_state + "/manifest.jsonl";
      for (const bool names_by_folder_flush_only : {false, true}) {
        PowerCut cut;
        cut.names_by_folder_flush_only = names_by_folder_flush_only;
        std::vector<std::string> renamed;
        for (const Request& request : read_trace(trace_)) {
          replay(cut, request);
          if (request.what == "rename" &&
              request.to.compare(0, real_state.size(), real_state) != 0) {
            renamed.push_back(request.to);
          }
        }
        if (name_durable(cut, manifest)) continue;  // its removal holds
        for (const std::string& output : renamed) {
          EXPECT_FALSE(name_durable(cut, output))
              << context << ": the old manifest may be back, and " << output
              << " changed";
        }
      }
    }
  }
}

}  // namespace
