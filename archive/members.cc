/*
 * Walks the members of an archive and of the archives inside it, depth first, and decides for each
 * whether it is to be read, skipped or refused. MemberWalk holds a stack of levels, one per open
 * archive, and next_walked takes the next member from the top one. The caller may then read the
 * member with read_walked and push it as a level with open_walked, so that the next step goes
 * inside. The bytes given at every level count against one bound, and passing it ends the walk.
 * list_members runs this loop just to collect paths.
 */
#include "archive/members.h"

#include <errno.h>

#include "archive/member_name.h"
#include "platform/transfer.h"
#include "platform/tree.h"
#include "program/program.h"

std::uint64_t member_bound(bool sized, std::uint64_t archive_size,
                           std::uint64_t expansion) {
  constexpr std::uint64_t kMebibyte = 1u << 20, kNone = ~std::uint64_t(0);
  if (!sized) return kNone;
  // An archive of many gigabytes under a high bound: no wrap-around.
  if (expansion != 0 && archive_size > (kNone - kMebibyte) / expansion)
    return kNone;
  // With expansion 10, an archive of 1,000 bytes may give 10,000 + 1,048,576 = 1,058,576 bytes;
  // the added mebibyte leaves room for small archives.
  return expansion * archive_size + kMebibyte;
}

bool parse_expansion(const std::string& text, std::uint64_t& expansion,
                     std::string& problem) {
  if (program::read_count(text, 1, kHighestExpansion, expansion)) return true;
  problem =
      "--expansion takes how many times its archive's size the "
      "members of an archive may give, from 1 to " +
      std::to_string(kHighestExpansion) + ", not " +
      (text.empty() ? std::string("an empty value") : program::shown(text));
  return false;
}

// The order of the tests settles which message a member gets. A folder without data passes first,
// so a refused name is no failure there, and links are skipped before size or encryption is looked
// at. A size over the whole bound fails this member alone; next_walked holds the others against
// what is left. detail stays empty for kFolder and kRead.
MemberFate member_fate(const Member& member, bool named,
                       const std::string& reason, const std::string& shown,
                       std::uint64_t bound, std::uint64_t expansion,
                       std::string& detail) {
  detail.clear();
  if (member.kind == MemberKind::kFolder && !member.folder_with_data) {
    return MemberFate::kFolder;
  }
  if (!named) {
    detail = shown + ": " + reason;
    return MemberFate::kFailed;
  }
  switch (member.kind) {
    case MemberKind::kFolder:
      detail = shown +
               ": the member is named as a folder but holds data; not written";
      return MemberFate::kFailed;
    case MemberKind::kSymbolicLink:
      detail = "symbolic link, not followed";
      return MemberFate::kSkipped;
    case MemberKind::kHardLink:
      detail = "hard link, not created";
      return MemberFate::kSkipped;
    case MemberKind::kOther:
      detail = "not a regular file, not opened";
      return MemberFate::kSkipped;
    case MemberKind::kFile:
      break;
  }
  // A sparse member of a terabyte says so before it is read.
  if (member.has_size && member.size > bound) {
    detail = member_unbounded(shown, expansion);
    return MemberFate::kFailed;
  }
  if (member.encrypted) {
    detail = member_unreadable(shown, "the member is encrypted");
    return MemberFate::kFailed;
  }
  return MemberFate::kRead;
}

std::string member_unreadable(const std::string& shown,
                              const std::string& failure) {
  return "Unable to read " + shown + ": " + failure;
}

std::string member_unbounded(const std::string& shown,
                             std::uint64_t expansion) {
  return shown + " expands more than " + std::to_string(expansion) +
         "-fold its archive; not written";
}

std::string members_unbounded(const std::string& shown,
                              const std::string& archive,
                              std::uint64_t expansion) {
  return shown + ": the members of " + archive + " together expand more than " +
         std::to_string(expansion) +
         "-fold the archive; not written, nor any member after it";
}

std::string member_short(const std::string& shown, std::uint64_t got,
                         std::uint64_t size) {
  return member_unreadable(shown, "the archive holds " + std::to_string(got) +
                                      " of its " + std::to_string(size) +
                                      " bytes");
}

std::string members_of_one_name(const std::string& shown, unsigned count,
                                bool unnamed) {
  return shown + ": " + std::to_string(count) +
         (unnamed ? " members of the archive have no name that can be read; "
                    "none written"
                  : " members of the archive have this name; none written");
}

namespace {

constexpr std::size_t kPiece = 1u << 20;

std::string joined(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

std::string last_part(const std::string& path) {
  const std::size_t slash = path.find_last_of(platform::kPathSeparators);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path of a member, or an archive, as messages give it: the archive
// given, as shown, and what follows it.
std::string given_path(const MemberWalk& walk, const std::string& path) {
  const WalkLevel& top = walk.levels.front();
  // A path begins with top.relative when that is not empty, and that part is swapped for shown:
  // with relative "d/a.zip" and shown "src/d/a.zip", "d/a.zip/x.INC" becomes "src/d/a.zip/x.INC".
  if (!top.relative.empty())
    return top.shown + path.substr(top.relative.size());
  return path.empty() ? top.shown : top.shown + "/" + path;
}

void pop_level(MemberWalk& walk) {
  WalkLevel& level = walk.levels.back();
  // The first level's reader belongs to the caller of start_walk. A nested one is closed before
  // its file, and before pop_back frees the bytes it reads.
  if (walk.levels.size() > 1) close_archive(level.reader);
  if (level.file != platform::kNoFile) platform::close_file(level.file);
  walk.levels.pop_back();
}

void damage(MemberWalk& walk, WalkLevel& level, const std::string& failure,
            bool ends, WalkedMember& walked) {
  level.damaged = true;
  walked.level = walk.levels.size() - 1;
  walked.path = level.relative;
  walked.given = level.shown;
  walked.shown = program::shown(level.shown);
  walked.detail = failure;
  walked.ends = ends;
}

// The member passed the bound: the walk ends with its message. The single
// file of a compressed file passed it alone, and no member follows it.
std::string passed_bound(MemberWalk& walk, const WalkedMember& walked) {
  walk.bounded = true;
  if (walked.level == 0 && walked.member.single)
    return member_unbounded(walked.shown, walk.expansion);
  return members_unbounded(
      walked.shown, program::shown(walk.levels.front().shown), walk.expansion);
}

}  // namespace

void start_walk(MemberWalk& walk, ArchiveReader* reader,
                const std::string& relative, const std::string& shown,
                std::uint64_t bound, std::uint64_t expansion) {
  end_walk(walk);
  walk.seen.clear();
  walk.pending = false;
  walk.bound = bound;
  walk.expansion = expansion;
  walk.given = 0;
  walk.bounded = false;
  WalkLevel top;
  top.reader = reader;
  top.relative = relative;
  top.shown = shown;
  top.name = last_part(relative.empty() ? shown : relative);
  walk.levels.push_back(std::move(top));
}

// Gives one member or one damage report a call. The same walked must be passed each time: when
// damage is found before a member, that member is already in walked.member, and pending makes the
// next call give it.
WalkStep next_walked(MemberWalk& walk, WalkedMember& walked) {
  for (;;) {
    if (walk.bounded) end_walk(walk);
    if (walk.levels.empty()) return WalkStep::kEnd;
    WalkLevel& level = walk.levels.back();
    if (walk.pending) {
      walk.pending = false;
    } else {
      // A finished level is popped one round late, so its damage can be reported while it is still
      // on the stack. Its parent has started, so it goes on with next_member, past the archive
      // just left.
      if (level.finished) {
        pop_level(walk);
        continue;
      }
      std::string failure;
      const MemberStep step =
          level.started ? next_member(level.reader, walked.member, failure)
                        : current_member(level.reader, walked.member, failure);
      level.started = true;
      if (step != MemberStep::kMember) {
        level.finished = true;
        if (step == MemberStep::kFailed && !level.damaged) {
          damage(walk, level, failure, true, walked);
          return WalkStep::kDamage;
        }
        continue;
      }
      // The members before the damage are done, and those libarchive
      // finds after it are read on.
      if (!walked.member.damage_before.empty() && !level.damaged) {
        damage(walk, level, walked.member.damage_before, false, walked);
        walk.pending = true;
        return WalkStep::kDamage;
      }
    }
    const Member& member = walked.member;
    // A piece held back by kSpool belongs to the member before; left waiting, it would be taken
    // for the start of this one.
    walk.bytes.waiting = 0;
    walked.level = walk.levels.size() - 1;
    walked.archive = level.relative;
    walked.named = member_relative(member.name, member.single, level.name,
                                   walked.inner, walked.reason);
    walked.path = joined(level.relative, walked.inner);
    walked.given = given_path(walk, walked.path);
    walked.shown = program::shown(walked.given);
    walked.repeated = walk.seen.count(walked.path) != 0;
    walked.fate = member_fate(member, walked.named, walked.reason, walked.shown,
                              walk.bound, walk.expansion, walked.detail);
    // A member whose header says it would pass the bound is not read.
    if (walked.fate == MemberFate::kRead && !walked.repeated &&
        member.has_size && member.size > walk.bound - walk.given) {
      walked.fate = MemberFate::kFailed;
      walked.detail = passed_bound(walk, walked);
    }
    walked.ends = false;
    // Folders are not entered, so a folder stored twice makes no repeat. A refused or skipped
    // member does take its path.
    if (!walked.repeated && walked.fate != MemberFate::kFolder) {
      walk.seen.insert(walked.path);
    }
    return WalkStep::kMember;
  }
}

void leave_level(MemberWalk& walk) {
  if (!walk.levels.empty()) pop_level(walk);
  walk.pending = false;
}

void end_walk(MemberWalk& walk) {
  while (!walk.levels.empty())
    pop_level(walk);
  walk.pending = false;
}

void pass_walked(MemberWalk& walk, const WalkedMember& walked) {
  // next_walked let it by only within the bound.
  if (walked.member.has_size) walk.given += walked.member.size;
}

BytesStep read_walked(
    MemberWalk& walk, const WalkedMember& walked, Keep keep,
    const std::function<bool(const unsigned char*, std::size_t)>& take) {
  ArchiveReader* reader = walk.levels[walked.level].reader;
  MemberBytes& bytes = walk.bytes;
  if (walk.piece.size() < kPiece) walk.piece.resize(kPiece);
  // Called again after kSpool, with the piece that did not fit waiting.
  const bool again = bytes.waiting > 0;
  if (!again) {
    bytes.held.clear();
    bytes.size = 0;
    bytes.spool = platform::kNoFile;
    bytes.spooled = false;
    bytes.whole = keep != Keep::kPassOn;
  }
  bytes.detail.clear();
  for (;;) {
    // A waiting piece is still in walk.piece and has been through take and the counts, so it only
    // remains to be stored.
    std::size_t got = bytes.waiting;
    bytes.waiting = 0;
    if (got == 0) {
      std::string failure;
      const long count =
          read_member(reader, walk.piece.data(), walk.piece.size(), failure);
      if (count < 0) {
        bytes.detail = member_unreadable(walked.shown, failure);
        return BytesStep::kFailed;
      }
      if (count == 0) break;
      got = static_cast<std::size_t>(count);
      if (!take(walk.piece.data(), got)) return BytesStep::kStopped;
      bytes.size += got;
      // Counted on the bytes that come, since a header may give no size or a wrong one.
      if (got > walk.bound - walk.given) {
        walk.given = walk.bound;
        bytes.detail = passed_bound(walk, walked);
        return BytesStep::kFailed;
      }
      walk.given += got;
    }
    if (!bytes.whole) continue;
    if (!bytes.spooled && bytes.held.size() + got <= kHeldMember) {
      bytes.held.insert(bytes.held.end(), walk.piece.data(),
                        walk.piece.data() + got);
      continue;
    }
    if (!bytes.spooled && bytes.spool == platform::kNoFile) {
      if (keep == Keep::kHoldOrSpool && !again) {
        bytes.waiting = got;
        return BytesStep::kSpool;
      }
      // Reached when spooling was not asked for, or the caller came back without a file. Assigning
      // a new vector gives up the memory, which clear() would keep.
      bytes.whole = false;
      bytes.held = std::vector<unsigned char>();
      continue;
    }
    // The held start of the member goes out once, ahead of the piece that outgrew it, to keep the
    // spool's bytes in order.
    if (!bytes.spooled) {
      if (!platform::write_all(bytes.spool, bytes.held.data(),
                               bytes.held.size())) {
        return BytesStep::kWritten;
      }
      bytes.held.clear();
      bytes.spooled = true;
    }
    if (!platform::write_all(bytes.spool, walk.piece.data(), got)) {
      return BytesStep::kWritten;
    }
  }
  const Member& member = walked.member;
  // A size given by the header must match exactly: 300 bytes of 500 fail. A compressed single file
  // is not held to it.
  if (member.has_size && !member.single && bytes.size != member.size) {
    bytes.detail = member_short(walked.shown, bytes.size, member.size);
    return BytesStep::kFailed;
  }
  return BytesStep::kRead;
}

// Pushes the member just read as a new level: from the held bytes when file is kNoFile, otherwise
// from that file, which this call takes over. It is closed with its level, or here when it does
// not open as an archive.
ArchiveOpen open_walked(MemberWalk& walk, const WalkedMember& walked,
                        platform::FileHandle file, std::string& failure) {
  MemberBytes& bytes = walk.bytes;
  WalkLevel inside;
  inside.relative = walked.path;
  inside.shown = walked.given;
  inside.name = last_part(walked.inner);
  ArchiveOpen opened;
  if (file == platform::kNoFile) {
    // Its bytes are the walk's while libarchive reads them; the next
    // member's go to held.
    inside.bytes.swap(bytes.held);
    opened = open_archive_bytes(inside.reader, inside.bytes.data(),
                                inside.bytes.size(), walked.given, failure);
  } else {
    inside.file = file;
    opened = open_archive(inside.reader, file, walked.given, failure);
  }
  if (opened != ArchiveOpen::kArchive) {
    close_archive(inside.reader);
    if (file != platform::kNoFile) platform::close_file(file);
    // Gives held its bytes back, so the caller can still use a member that is no archive; the
    // reader on them is closed by then.
    bytes.held.swap(inside.bytes);
    return opened;
  }
  walk.levels.push_back(std::move(inside));
  return ArchiveOpen::kArchive;
}

bool list_members(platform::FolderHandle folder, const std::string& name,
                  const std::string& relative, const std::string& shown,
                  const std::function<bool(const std::string&)>& known,
                  std::vector<std::pair<std::string, bool>>& paths,
                  std::string& failure) {
  failure.clear();
  const platform::FileHandle file =
      platform::open_regular_in(folder, name.c_str());
  if (file == platform::kNoFile) {
    failure = program::unable("open", shown, errno);
    return false;
  }
  ArchiveReader* reader = nullptr;
  bool listed =
      open_archive(reader, file, shown, failure) == ArchiveOpen::kArchive;
  if (listed) {
    MemberWalk walk;
    WalkedMember walked;
    start_walk(walk, reader, relative, shown, ~std::uint64_t(0),
               kDefaultExpansion);
    const auto ignored = [](const unsigned char*, std::size_t) { return true; };
    for (;;) {
      const WalkStep step = next_walked(walk, walked);
      if (step == WalkStep::kEnd) break;
      if (step == WalkStep::kDamage) {
        // Only damage that ends the outermost archive fails the list. Damage inside a nested one,
        // or read past, leaves the listing going, and paths keeps what was found before a failure.
        if (walked.level == 0 && walked.ends) {
          listed = false;
          failure = walked.detail;
        }
        continue;
      }
      if (walked.fate == MemberFate::kFolder) continue;
      // Opened by the run, an archive of no files has no line at all.
      std::string unopened;
      // The cheap tests come first, as read_walked uses up the member. One that is known, too
      // large to hold or does not open is listed itself; one that opens is replaced by its
      // members.
      if (walked.fate == MemberFate::kRead && opens_below(walked) &&
          !known(walked.path) &&
          read_walked(walk, walked, Keep::kHold, ignored) == BytesStep::kRead &&
          walk.bytes.whole &&
          open_walked(walk, walked, platform::kNoFile, unopened) ==
              ArchiveOpen::kArchive) {
        continue;
      }
      paths.emplace_back(walked.path, walked.member.kind == MemberKind::kFile);
    }
    end_walk(walk);
  }
  close_archive(reader);
  platform::close_file(file);
  return listed;
}
