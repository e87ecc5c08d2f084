// Which --layout rules the outputs in TARGET may have been made under, kept
// in its state folder so that a run with other rules makes again what a
// rule decided before, instead of keeping it as up to date: each shard's
// record (layout-rules.json, or layout-rules-K-of-N.json) is a JSON array
// of the rules, written before a run with other rules writes an output,
// and made this run's own once it ended whole.
#ifndef TOVARK_MIGRATE_RULES_RECORD_H_
#define TOVARK_MIGRATE_RULES_RECORD_H_

#include <string>
#include <vector>

#include "migrate/shard.h"
#include "migrate/state_folder.h"
#include "scan/layout_rules.h"

// What the records of every shard in TARGET hold.
struct RulesRecords {
  // The rules of every record, and then this run's, each once, in order.
  std::vector<std::string> all;
  // Some record holds other rules than this run's: absent, a shard's
  // record is of no rules; one that cannot be read, of every file.
  bool differ = false;
};

// Reads the records of TARGET's state folder, for a run with rules.
RulesRecords read_rules_records(const std::string& target, const Shard& shard,
                                const LayoutRules& rules);

// The rules whose files are made again: none when no record differs, else
// every rule a record or this run holds.
LayoutRules rules_to_redo(const RulesRecords& records);

// Puts texts in place as the shard's record, flushed when sync is set (no
// texts: removes it), and with count 1 removes the records of other counts
// of shards, whose files this run made all of. False, with failure set,
// when that failed.
bool write_rules_record(const StateFolder& state, const Shard& shard,
                        const std::string& temporary_start,
                        const std::vector<std::string>& texts, bool sync,
                        std::string& failure);

#endif  // TOVARK_MIGRATE_RULES_RECORD_H_
