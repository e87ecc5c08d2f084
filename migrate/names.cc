/*
 * Builds the names of a run's own files, such as temporaries, locks, manifests and records, and
 * recognises those names again when they are met in a folder. Temporary names grow by steps: a
 * shard's start, then the run's, the worker's and perhaps a helper's, and last a number or a part
 * and the common ending. Each longer name keeps the shorter start whole, so a test on a shard's
 * start finds whatever any of its runs made. A builder and its recogniser must change together, or
 * files of earlier runs are no longer found.
 */
#include "migrate/names.h"

namespace {

constexpr const char* kTemporaryEnd = ".tmp";
constexpr const char* kRunning = "running-";
constexpr const char* kRulesStart = "layout-rules";
constexpr const char* kRulesEnd = ".json";
constexpr const char* kArchiveStart = "archive-";

bool starts_with(const std::string& name, const std::string& start) {
  // A name shorter than start compares unequal, so it needs no length check.
  return name.compare(0, start.size(), start) == 0;
}

bool ends_with(const std::string& name, const std::string& end) {
  return name.size() >= end.size() &&
         name.compare(name.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

bool reserved_name(const std::string& name) {
  // A prefix test, not equality, so it also covers the temporaries, whose names begin with the
  // same text.
  return starts_with(name, kStateFolder);
}

bool reserved_in_path(const std::string& path) {
  std::size_t at = 0;
  for (;;) {
    const std::size_t slash = path.find('/', at);
    // For the last part slash is npos, and substr cuts the huge count at the path's end.
    if (reserved_name(path.substr(at, slash - at))) return true;
    if (slash == std::string::npos) return false;
    at = slash + 1;
  }
}

std::string shard_temporary_start(const Shard& shard) {
  // The closing dot keeps one shard's start from matching another's whose tag merely begins alike,
  // as 1-of-1 and 1-of-16 do.
  return std::string(kStateFolder) + "-" + shard_tag(shard) + ".";
}

bool temporary_name(const std::string& name, const std::string& start) {
  const std::string end = kTemporaryEnd;
  const std::string begin = start.empty() ? std::string(kStateFolder) : start;
  // Strictly longer: something must stand between start and ending. An empty start accepts the
  // temporaries of every shard.
  return name.size() > begin.size() + end.size() && starts_with(name, begin) &&
         ends_with(name, end);
}

std::string run_temporary_start(const Shard& shard,
                                const std::string& host_and_process) {
  return shard_temporary_start(shard) + host_and_process;
}

std::string worker_temporary_start(const std::string& run_start,
                                   unsigned worker) {
  return run_start + "." + std::to_string(worker);
}

std::string helper_temporary_start(const std::string& worker_start,
                                   std::size_t helper) {
  // The "h" keeps helper 2 of worker 3 (".3h2") apart from worker 32 (".32").
  return worker_start + "h" + std::to_string(helper);
}

std::string numbered_temporary(const std::string& start, std::uint64_t number) {
  return start + "." + std::to_string(number) + kTemporaryEnd;
}

std::string part_temporary(const std::string& run_start, const char* part) {
  return run_start + "." + part + kTemporaryEnd;
}

std::string lock_name(const Shard& shard) {
  return "lock-" + shard_tag(shard);
}

std::string running_name(const Shard& shard) {
  return kRunning + shard_tag(shard);
}

bool running_marker(const std::string& name) {
  return starts_with(name, kRunning);
}

std::string probe_start(const Shard& shard) {
  return "probe-" + shard_tag(shard) + "-";
}

std::string manifest_name(const Shard& shard) {
  return shard.count == 1 ? "manifest.jsonl"
                          : "manifest-" + shard_tag(shard) + ".jsonl";
}

std::string sums_name(const Shard& shard) {
  return shard.count == 1 ? "manifest-sha256.txt"
                          : "manifest-sha256-" + shard_tag(shard) + ".txt";
}

bool manifest_part_of(const std::string& name, Shard& shard) {
  if (name == "manifest.jsonl") {
    shard = Shard();
    return true;
  }
  const std::string start = "manifest-", end = ".jsonl";
  if (name.size() <= start.size() + end.size() || !starts_with(name, start) ||
      !ends_with(name, end)) {
    return false;
  }
  std::string tag =
      name.substr(start.size(), name.size() - start.size() - end.size());
  const std::size_t of = tag.find("-of-");
  if (of == std::string::npos) return false;
  tag.replace(of, 4, "/");
  // Turns "1-of-4" into "1/4" to parse it, then spells the tag anew: a name this program would
  // write differently is refused. On false, shard may already have been changed.
  return parse_shard(tag.c_str(), shard) &&
         shard_tag(shard) + ".jsonl" == name.substr(start.size());
}

std::string rules_record_name(const Shard& shard) {
  return std::string(kRulesStart) +
         (shard.count == 1 ? "" : "-" + shard_tag(shard)) + kRulesEnd;
}

bool rules_record(const std::string& name) {
  const std::string start = kRulesStart, end = kRulesEnd;
  // Equal length is allowed here, as a single shard's record has nothing between start and end.
  return name.size() >= start.size() + end.size() && starts_with(name, start) &&
         ends_with(name, end);
}

std::string archive_record_name(const std::string& path_sha256) {
  return kArchiveStart + path_sha256 + ".json";
}

bool archive_record(const std::string& name) {
  return starts_with(name, kArchiveStart);
}

std::string path_below(const std::string& folder, const std::string& relative) {
  return relative.empty() ? folder : folder + "/" + relative;
}
