#include "migrate/manifest.h"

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
  nlohmann::ordered_json object = {
      {"path", job.relative},
      {"verdict", nullptr},
      {"action", action_name(outcome.action, dry_run)},
      {"source_size", outcome.source_size},
      {"records", nullptr},
      {"output_size", nullptr},
      {"sha256", nullptr},
      {"detail", nullptr},
  };
  if (outcome.scanned) object["verdict"] = verdict_name(outcome.verdict);
  const bool output =
      outcome.has_output || (dry_run && (outcome.action == Action::kConverted ||
                                         outcome.action == Action::kCopied));
  if (output && outcome.action != Action::kFailed) {
    object["records"] = outcome.records;
    object["output_size"] = outcome.output_size;
    if (!outcome.sha256.empty()) object["sha256"] = outcome.sha256;
  }
  if (!outcome.detail.empty()) object["detail"] = outcome.detail;
  return object;
}

std::string manifest_line(const nlohmann::ordered_json& object) {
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
    escaped = true;
  }
  return (escaped ? "\\" : "") + sha256 + "  " + name + "\n";
}
