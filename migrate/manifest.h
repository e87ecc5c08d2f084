// What INCMIGRATE records of each file: one JSON object a line, and the
// lines of sha256sum for the outputs, so that `sha256sum -c` checks them.
#ifndef TOVARK_MIGRATE_MANIFEST_H_
#define TOVARK_MIGRATE_MANIFEST_H_

#include <nlohmann/json.hpp>
#include <string>

#include "migrate/migrate_file.h"
#include "scan/verdict_text.h"

const char* action_name(Action action, bool dry_run);

nlohmann::ordered_json manifest_object(const FileJob& job,
                                       const FileOutcome& outcome,
                                       bool dry_run);

// One line of the object, names that are not UTF-8 with their bad bytes
// replaced by U+FFFD, as INCSCAN writes them.
std::string manifest_line(const nlohmann::ordered_json& object);

// The line sha256sum writes for the file at relative_path: a name holding
// a backslash, line feed or carriage return is escaped and the line begins
// with a backslash, as sha256sum -c expects.
std::string sha256sum_line(const std::string& sha256,
                           const std::string& relative_path);

#endif  // TOVARK_MIGRATE_MANIFEST_H_
