// Walks arbitrary bytes as an archive, as INCSCAN and INCMIGRATE do: every
// member to the end, each regular one read within the walk's bound, one read
// whole opened as an archive to the depth rule. It checks what a user of the
// walk relies on: each path given names a place below TARGET, no path is
// given twice unless the walk says so, a member read gave its header's
// size, and the name rule gives such paths for any name.
#include <archive.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "archive/member_name.h"
#include "archive/members.h"
#include "archive/reader.h"

namespace {

// The bytes all members of one input may give here: a bomb of a few
// bytes would otherwise cost each run seconds. The walk's own bound, of
// all members together, is the one INCMIGRATE takes by default for an
// archive of the input's size.
constexpr std::uint64_t kMostTaken = 8u << 20;

// The names the walk is given for the archive, as INCMIGRATE gives an
// archive named as SOURCE: its members' paths are their own, and a
// compressed single file is named after the archive.
constexpr const char* kShown = "fuzzed.tar.gz";

// Whether libarchive reads the bytes as a cabinet, compressed or not.
// libarchive 3.6.2's cabinet reader dereferences a null pointer on
// malformed folder data within seconds of fuzzing, a fault of its own that
// would stop every run here, where the reader's work runs in the fuzzer's
// process; the programs read each archive in a process of its own, where
// that crash is one failure of its archive. Such inputs are passed over.
bool read_as_cabinet(const unsigned char* bytes, std::size_t size) {
  struct archive* archive = archive_read_new();
  if (archive == nullptr) return false;
  archive_read_support_filter_all(archive);
  archive_read_support_format_cab(archive);
  struct archive_entry* entry = nullptr;
  const bool cabinet =
      archive_read_open_memory(archive, bytes, size) == ARCHIVE_OK &&
      archive_read_next_header(archive, &entry) >= ARCHIVE_WARN;
  archive_read_free(archive);
  return cabinet;
}

void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz_members: %s\n", what);
  std::abort();
}

std::vector<std::string> parts_of(const std::string& path,
                                  const char* separators) {
  std::vector<std::string> parts;
  for (std::size_t at = 0, end; at <= path.size(); at = end + 1) {
    end = path.find_first_of(separators, at);
    if (end == std::string::npos) end = path.size();
    parts.push_back(path.substr(at, end - at));
  }
  return parts;
}

bool has_drive_letter(const std::string& path) {
  const char first = path.size() >= 2 && path[1] == ':' ? path[0] : '\0';
  return (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
}

// A path a member may be written at below TARGET: relative, each part
// between '/' a name of its own (not empty, ".", ".."), none that climbs
// where '\\' parts folders too, no NUL that would end it early.
bool names_a_place(const std::string& path) {
  if (path.empty() || path[0] == '/' || path[0] == '\\') return false;
  if (path.find('\0') != std::string::npos || has_drive_letter(path)) {
    return false;
  }
  for (const std::string& part : parts_of(path, "/")) {
    if (part.empty() || part == "." || part == "..") return false;
  }
  for (const std::string& part : parts_of(path, "/\\")) {
    if (part == "..") return false;
  }
  return true;
}

// The name rule on one name: a path it gives names a place and is what
// the name's parts at '/' say, less the empty ones and "."; it refuses a
// name only for what member_name.h says, of the name or of those parts;
// and a path it gave is taken as itself again.
void check_name_rule(const std::string& name) {
  std::string joined;
  for (const std::string& part : parts_of(name, "/")) {
    if (part.empty() || part == ".") continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  std::string relative, reason;
  if (!member_path(name, relative, reason)) {
    require(!reason.empty(), "a name is refused without a reason");
    bool climbs = false;
    for (const std::string& part : parts_of(name, "/\\"))
      climbs = climbs || part == "..";
    require(name.empty() || name[0] == '/' || name[0] == '\\' ||
                has_drive_letter(name) || climbs || joined.empty() ||
                joined[0] == '\\' || has_drive_letter(joined) ||
                name.find('\0') != std::string::npos,
            "a name is refused for no cause the rule gives");
    return;
  }
  require(names_a_place(relative), "the name rule gives a path of no place");
  require(relative == joined, "the name rule's path is not the name's parts");
  std::string again;
  require(member_path(relative, again, reason) && again == relative,
          "a path the name rule gave is not taken as itself");
}

// What the walk has said so far, to hold what it says next against.
struct Said {
  std::set<std::string> paths;      // of members other than folders
  std::set<std::string> damaged;    // archives whose damage was said
  std::vector<std::string> opened;  // the archive of each level below 0
  std::uint64_t taken = 0;          // bytes all members gave
  std::uint64_t read = 0;           // by the members read to their end
  bool bounded = false;             // a member passed the walk's bound
};

void check_member(const MemberWalk& walk, const WalkedMember& walked,
                  Said& said) {
  const Member& member = walked.member;
  require(!said.bounded, "a member is given after one passed the bound");
  said.bounded = walk.bounded;
  require(walked.level + 1 == walk.levels.size(),
          "a member is not of the archive opened last");
  require(walked.level < static_cast<std::size_t>(kArchiveDepth),
          "a member is deeper than the depth rule");
  require(walked.level <= said.opened.size(),
          "a member is of an archive never opened");
  said.opened.resize(walked.level);
  const std::string archive =
      walked.level == 0 ? std::string() : said.opened.back();
  require(walked.archive == archive, "a member names another archive");
  require(walked.path ==
              (archive.empty() ? walked.inner : archive + "/" + walked.inner),
          "a member's path is not its archive's and its own");
  check_name_rule(member.name);
  check_name_rule(member.stored);
  if (!walked.named) {
    // A folder is made only as the members below it need it.
    require(!walked.reason.empty() && (walked.fate == MemberFate::kFailed ||
                                       walked.fate == MemberFate::kFolder),
            "a member refused by its name is not said to fail");
    return;
  }
  require(names_a_place(walked.path), "a member's path names no place");
  require(!member.single || walked.inner.find('/') == std::string::npos,
          "a single file's name is not one part");
  require(walked.fate != MemberFate::kRead || member.kind == MemberKind::kFile,
          "a member other than a regular file is to be read");
  require(
      walked.fate != MemberFate::kFolder || member.kind == MemberKind::kFolder,
      "a member other than a folder is taken for one");
  if (walked.fate == MemberFate::kFolder) return;
  const bool given_before = said.paths.count(walked.path) != 0;
  require(given_before == walked.repeated,
          given_before ? "a path is given twice without a word"
                       : "a path given once is said to be repeated");
  said.paths.insert(walked.path);
}

// Reads the member's bytes as INCSCAN does, held when it may be opened;
// false once the input has given all it may. Every member read whole is
// opened, where INCSCAN and INCMIGRATE open only those that fit no INC
// layout: what the walk promises holds for any member it opens.
bool read_member_bytes(MemberWalk& walk, const WalkedMember& walked,
                       Said& said) {
  std::uint64_t passed = 0;
  const auto take = [&](const unsigned char*, std::size_t size) {
    passed += size;
    said.taken += size;
    return said.taken <= kMostTaken;
  };
  const Keep keep = opens_below(walked) ? Keep::kHold : Keep::kPassOn;
  const BytesStep step = read_walked(walk, walked, keep, take);
  if (step == BytesStep::kStopped) return false;
  const MemberBytes& bytes = walk.bytes;
  require(step == BytesStep::kRead || step == BytesStep::kFailed,
          "a member held in memory is spooled");
  said.bounded = walk.bounded;
  if (step == BytesStep::kFailed) {
    require(!bytes.detail.empty(), "a member's reading fails without words");
    return true;
  }
  const Member& member = walked.member;
  said.read += bytes.size;
  require(said.read <= walk.bound,
          "the members read gave more than the walk's bound");
  require(bytes.size == passed, "a member's size is not what it passed on");
  require(!member.has_size || member.single || bytes.size == member.size,
          "a member read gave other than its header's size");
  require(!bytes.whole || bytes.held.size() == bytes.size,
          "a member held whole is not all of its bytes");
  if (!bytes.whole || !opens_below(walked)) return true;
  if (read_as_cabinet(bytes.held.data(), bytes.held.size())) return true;
  std::string failure;
  const ArchiveOpen opened =
      open_walked(walk, walked, platform::kNoFile, failure);
  require(opened != ArchiveOpen::kFailed || !failure.empty(),
          "an archive among the members fails without words");
  if (opened == ArchiveOpen::kArchive) {
    require(walk.levels.size() == walked.level + 2,
            "an archive opened is not the next level");
    said.opened.push_back(walked.path);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input,
                                      std::size_t size) {
  // The rule holds for a name of any bytes, not only those the readers give.
  check_name_rule(std::string(reinterpret_cast<const char*>(input),
                              size < 4096 ? size : 4096));

  if (read_as_cabinet(input, size)) return 0;
  ArchiveReader* reader = nullptr;
  std::string failure;
  const ArchiveOpen opened =
      open_archive_bytes(reader, input, size, kShown, failure);
  require(opened != ArchiveOpen::kFailed || !failure.empty(),
          "an archive fails to open without words");
  if (opened != ArchiveOpen::kArchive) {
    close_archive(reader);
    return 0;
  }
  MemberWalk walk;
  WalkedMember walked;
  Said said;
  start_walk(walk, reader, "", kShown,
             member_bound(true, size, kDefaultExpansion), kDefaultExpansion);
  for (;;) {
    const WalkStep step = next_walked(walk, walked);
    if (step == WalkStep::kEnd) break;
    if (step == WalkStep::kDamage) {
      require(!walked.detail.empty(), "damage is said without words");
      require(said.damaged.insert(walked.path).second,
              "an archive's damage is said twice");
      continue;
    }
    check_member(walk, walked, said);
    if (walked.fate != MemberFate::kRead || walked.repeated) continue;
    if (!read_member_bytes(walk, walked, said)) break;
  }
  end_walk(walk);
  close_archive(reader);
  return 0;
}
