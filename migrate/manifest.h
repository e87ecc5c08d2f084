// What INCMIGRATE records of each file: one JSON object a line, and the
// lines of sha256sum for the outputs, so that `sha256sum -c` checks them.
#ifndef TOVARK_MIGRATE_MANIFEST_H_
#define TOVARK_MIGRATE_MANIFEST_H_

#include <nlohmann/json.hpp>
#include <string>

#include "migrate/entry.h"
#include "migrate/shard.h"
#include "scan/verdict_text.h"

const char* action_name(Action action, bool dry_run);

// The object names its file as INCSCAN does (program/names.h): "path" readable,
// and "path_hex" with the exact bytes of a name that is not UTF-8.
nlohmann::ordered_json manifest_object(const FileJob& job,
                                       const FileOutcome& outcome,
                                       bool dry_run);

// One line of the object; bytes of a detail that are not UTF-8 are replaced
// by U+FFFD.
std::string manifest_line(const nlohmann::ordered_json& object);

// The line sha256sum writes for the file at relative_path: a name holding
// a backslash, line feed or carriage return is escaped and the line begins
// with a backslash, as sha256sum -c expects.
std::string sha256sum_line(const std::string& sha256,
                           const std::string& relative_path);

// The exact path below SOURCE of the file a manifest object names; false
// when the object names none. Files are looked up by it, byte for byte, as
// the walk finds them: the readable "path" is the same for names that
// differ only in bytes that are not UTF-8.
bool recorded_path(const nlohmann::json& object, std::string& relative_path);

// The readable "path" a manifest records for relative_path, which other
// names may share.
std::string path_as_recorded(const std::string& relative_path);

#endif  // TOVARK_MIGRATE_MANIFEST_H_
