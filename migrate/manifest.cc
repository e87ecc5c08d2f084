/*
 * Turns a job and its outcome into a manifest object, its line of text and the matching checksum
 * line, and gets the path back from a parsed object. Paths go in through put_path and come out
 * through path_from, so writer and reader share one encoding.
 */
#include "migrate/manifest.h"

#include "program/names.h"

// The switch has no default, so a compiler can warn when an Action is added without a name.
const char* action_name(Action action, bool dry_run) {
  switch (action) {
    case Action::kConverted:
      return dry_run ? "would convert" : "converted";
    case Action::kCopied:
      return dry_run ? "would copy" : "copied";
    case Action::kUpToDate:
      return "up to date";
    case Action::kSkipped:
      return "skipped";
    case Action::kStopped:
      return "stopped";
    case Action::kFailed:
      break;
  }
  return "failed";
}

nlohmann::ordered_json manifest_object(const FileJob& job,
                                       const FileOutcome& outcome,
                                       bool dry_run) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  put_path(object, job.relative);
  // The nulls fix the set and order of the keys: an ordered_json keeps first insertion order, and
  // the assignments below only replace values.
  object["verdict"] = nullptr;
  object["action"] = action_name(outcome.action, dry_run);
  object["source_size"] = outcome.source_size;
  object["records"] = nullptr;
  object["output_size"] = nullptr;
  object["sha256"] = nullptr;
  object["detail"] = nullptr;
  if (outcome.scanned) object["verdict"] = verdict_name(outcome.verdict);
  // A dry run leaves has_output false, yet its conversions and copies still report records and
  // size. A failed outcome reports neither, even with has_output set.
  const bool output =
      outcome.has_output || (dry_run && (outcome.action == Action::kConverted ||
                                         outcome.action == Action::kCopied));
  if (output && outcome.action != Action::kFailed) {
    object["records"] = outcome.records;
    object["output_size"] = outcome.output_size;
    if (!outcome.sha256.empty()) object["sha256"] = outcome.sha256;
  }
  if (!outcome.detail.empty()) object["detail"] = outcome.detail;
  // Its bytes fit more than one layout: the rule that settled which.
  if (outcome.decided_by != nullptr) {
    object["layout_rule"] = outcome.decided_by->text;
  }
  // Converted or copied as INC, it also reads as an archive, which
  // --open-as-archive opens instead.
  if (outcome.also_archive) object["also_archive"] = true;
  return object;
}

std::string manifest_line(const nlohmann::ordered_json& object) {
  // An indent of -1 keeps the object on one line, and false leaves UTF-8 unescaped. Without the
  // replace handler, dump throws on bytes that are not UTF-8.
  return object.dump(-1, ' ', false,
                     nlohmann::ordered_json::error_handler_t::replace);
}

std::string sha256sum_line(const std::string& sha256,
                           const std::string& relative_path) {
  std::string name;
  bool escaped = false;
  for (const char c : relative_path) {
    if (c == '\\') {
      name += "\\\\";
    } else if (c == '\n') {
      name += "\\n";
    } else if (c == '\r') {
      name += "\\r";
    } else {
      name += c;
      continue;
    }
    // Reached only after an escape, since ordinary characters continue above.
    escaped = true;
  }
  return (escaped ? "\\" : "") + sha256 + "  " + name + "\n";
}

bool recorded_path(const nlohmann::json& object, std::string& relative_path) {
  return path_from(object, relative_path);
}

std::string path_as_recorded(const std::string& relative_path) {
  // Built through put_path so the result matches a manifest's "path" exactly, replacements
  // included.
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  put_path(object, relative_path);
  return object["path"].get<std::string>();
}
