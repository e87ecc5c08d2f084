/*
 * Keeps the layout rules a shard ran with as a JSON array of texts in TARGET's state folder, and
 * compares those records with the current rules. read_rules_records merges the texts of every
 * shard's record with the current ones and notes whether they differ; rules_to_redo turns that
 * result into parsed rules. write_rules_record replaces the shard's record, so the old ones must
 * be read before it is called. A shard without rules has no record.
 */
#include "migrate/rules_record.h"

#include <errno.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "migrate/names.h"
#include "platform/transfer.h"
#include "platform/tree.h"
#include "program/program.h"

namespace {

// The rules of a record; false when it cannot be read as one.
bool read_record(const std::string& path, std::vector<std::string>& texts) {
  const platform::FileHandle file =
      platform::open_regular_for_reading(path.c_str());
  if (file == platform::kNoFile) return false;
  std::string bytes;
  unsigned char block[4096];
  long count;
  while ((count = platform::safe_read(file, block, sizeof block)) > 0)
    bytes.append(reinterpret_cast<const char*>(block),
                 static_cast<std::size_t>(count));
  platform::close_file(file);
  if (count < 0) return false;
  // Parsing without exceptions gives a discarded value for malformed or empty text, which the
  // array check then turns away.
  const nlohmann::json record = nlohmann::json::parse(bytes, nullptr, false);
  if (!record.is_array()) return false;
  for (const nlohmann::json& text : record) {
    if (!text.is_string()) return false;
    // On a later failure texts keeps what was added so far, so the caller must replace it.
    texts.push_back(text.get<std::string>());
  }
  return true;
}

void add_once(std::vector<std::string>& all, const std::string& text) {
  if (std::find(all.begin(), all.end(), text) == all.end()) all.push_back(text);
}

}  // namespace

RulesRecords read_rules_records(const std::string& target, const Shard& shard,
                                const LayoutRules& rules) {
  RulesRecords records;
  const std::vector<std::string> current = rule_texts(rules);
  const std::string state = path_below(target, kStateFolder);
  bool own = false;
  if (platform::Listing* listing = platform::open_listing(state.c_str())) {
    std::string name;
    while (platform::next_name(listing, name) == platform::ListStep::kName) {
      if (!rules_record(name)) continue;
      own = own || name == rules_record_name(shard);
      std::vector<std::string> texts;
      if (!read_record(path_below(state, name), texts)) {
        texts = {"**=1"};  // of every file
        records.differ = true;
      }
      // The order of the rules counts too. With records [A, B] and [B, C], read in that order, and
      // current rules [B, C], the first sets differ and all becomes A, B, C.
      records.differ = records.differ || texts != current;
      for (const std::string& text : texts)
        add_once(records.all, text);
    }
    platform::close_listing(listing);
  }
  // No record of its own agrees with having no rules, but not with having some.
  records.differ = records.differ || (!own && !current.empty());
  for (const std::string& text : current)
    add_once(records.all, text);
  return records;
}

LayoutRules rules_to_redo(const RulesRecords& records) {
  LayoutRules redo;
  // Once anything differs, the rules of all are returned, those still current included.
  if (!records.differ) return redo;
  for (const std::string& text : records.all) {
    LayoutRule rule;
    std::string problem;
    if (!parse_recorded_rule(text, rule, problem)) {
      parse_layout_rule("**=1", rule, problem);  // of every file
    }
    redo.push_back(rule);
  }
  return redo;
}

bool write_rules_record(const StateFolder& state, const Shard& shard,
                        const std::string& temporary_start,
                        const std::vector<std::string>& texts, bool sync,
                        std::string& failure) {
  const platform::FolderHandle folder = state.folder->handle;
  const std::string name = rules_record_name(shard);
  std::vector<std::string> removed;
  if (texts.empty()) removed.push_back(name);
  // A run that is the only shard also clears the records other shards left. Their names are
  // gathered here and removed only once the new record is in place, so a failed write leaves them.
  if (shard.count == 1) {
    if (platform::Listing* listing = platform::open_listing_of(folder)) {
      std::string other;
      while (platform::next_name(listing, other) == platform::ListStep::kName)
        if (rules_record(other) && other != name) removed.push_back(other);
      platform::close_listing(listing);
    }
  }
  if (!texts.empty()) {
    const std::string temporary = part_temporary(temporary_start, "rules");
    const std::string bytes = nlohmann::json(texts).dump() + "\n";
    const platform::FileHandle file = platform::create_new_file_in(
        folder, temporary.c_str(), platform::Readers::kEveryone);
    bool written = file != platform::kNoFile &&
                   platform::write_all(file, bytes.data(), bytes.size()) &&
                   (!sync || platform::sync_file(file));
    const int error = errno;
    if (file != platform::kNoFile)
      written = platform::close_file(file) && written;
    // The rename puts the record in place whole, so a reader never meets half of one under its
    // name.
    if (!written ||
        !platform::rename_in(folder, temporary.c_str(), name.c_str())) {
      failure = program::unable("write", state.folder->path + "/" + name,
                                written ? errno : error);
      platform::remove_in(folder, temporary.c_str());
      return false;
    }
  }
  for (const std::string& other : removed) {
    // A record already gone is no failure: a shard without rules may never have had one.
    if (!platform::remove_in(folder, other.c_str()) && errno != ENOENT) {
      failure =
          program::unable("remove", state.folder->path + "/" + other, errno);
      return false;
    }
  }
  // Flushed last, so that it covers both the rename and the removals.
  if (sync && !platform::sync_folder(folder)) {
    failure = program::unable("flush the folder", state.folder->path, errno);
    return false;
  }
  return true;
}
