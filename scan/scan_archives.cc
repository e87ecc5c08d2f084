#include "scan/scan_archives.h"

#include <cstdio>
#include <vector>

#include "archive/member_name.h"
#include "archive/members.h"
#include "archive/reader.h"
#include "platform/transfer.h"
#include "platform/tree.h"
#include "program/names.h"

namespace {

// Held in memory up to this size, to be opened as an archive of its own
// when it is one; a larger member is only scanned, as INCSCAN writes
// nothing.
constexpr std::size_t kHeldMember = 16u << 20;
constexpr std::size_t kPiece = 1u << 20;

std::string joined(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

std::string last_part(const std::string& path) {
  const std::size_t slash = path.find_last_of(platform::kPathSeparators);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void scan_members(ArchiveReader* reader, const std::string& path, int depth,
                  std::uint64_t bound,
                  const std::function<void(const MemberScan&)>& tell);

// Reads the member, then tells it, or its members when it is an archive
// and depth allows.
void scan_member(ArchiveReader* reader, const Member& member, MemberScan& scan,
                 int depth, std::uint64_t bound,
                 const std::function<void(const MemberScan&)>& tell) {
  const std::string shown = shown_name(scan.path);
  std::vector<unsigned char> held, piece(kPiece);
  Scan bytes;
  std::string failure;
  bool whole = depth < kArchiveDepth;
  for (;;) {
    const long count = read_member(reader, piece.data(), kPiece, failure);
    if (count < 0 || bytes.size > bound) {
      scan.failed = true;
      scan.detail = count < 0 ? member_unreadable(shown, failure)
                              : member_unbounded(shown);
      return tell(scan);
    }
    if (count == 0) break;
    const std::size_t got = static_cast<std::size_t>(count);
    scan_bytes(bytes, piece.data(), got);
    if (!whole) continue;
    if (held.size() + got > kHeldMember) {
      whole = false;
      held = std::vector<unsigned char>();
      continue;
    }
    held.insert(held.end(), piece.begin(), piece.begin() + count);
  }
  if (member.has_size && !member.single && bytes.size != member.size) {
    scan.failed = true;
    scan.detail = member_short(shown, bytes.size, member.size);
    return tell(scan);
  }
  if (whole) {
    ArchiveReader* inner = nullptr;
    const ArchiveOpen opened =
        open_archive_bytes(inner, held.data(), held.size(), scan.path, failure);
    if (opened == ArchiveOpen::kArchive) {
      scan_members(inner, scan.path, depth + 1, bound, tell);
    } else if (opened == ArchiveOpen::kFailed) {
      scan.failed = true;
      scan.detail = failure;
      tell(scan);
    }
    close_archive(inner);
    if (opened != ArchiveOpen::kPlain) return;
  }
  scan.scanned = true;
  scan.facts = finish_scan(bytes);
  tell(scan);
}

void tell_damage(const std::string& path, const std::string& failure,
                 const std::function<void(const MemberScan&)>& tell) {
  MemberScan scan;
  scan.path = path;
  scan.failed = true;
  scan.detail = failure;
  tell(scan);
}

void scan_members(ArchiveReader* reader, const std::string& path, int depth,
                  std::uint64_t bound,
                  const std::function<void(const MemberScan&)>& tell) {
  Member member;
  std::string failure;
  MemberStep step = current_member(reader, member, failure);
  bool damaged = false;
  for (; step == MemberStep::kMember;
       step = next_member(reader, member, failure)) {
    if (!member.damage_before.empty() && !damaged) {
      damaged = true;
      tell_damage(path, member.damage_before, tell);
    }
    MemberScan scan;
    std::string inner, reason;
    const bool named = member_relative(member.name, member.single,
                                       last_part(path), inner, reason);
    scan.path = joined(path, inner);
    const MemberFate fate = member_fate(
        member, named, reason, shown_name(scan.path), bound, scan.detail);
    if (fate == MemberFate::kFolder) continue;
    if (fate == MemberFate::kRead) {
      scan_member(reader, member, scan, depth, bound, tell);
      continue;
    }
    scan.failed = fate == MemberFate::kFailed;
    tell(scan);
  }
  if (step == MemberStep::kFailed && !damaged) tell_damage(path, failure, tell);
}

}  // namespace

bool scan_archive(platform::FileHandle file, const std::string& path,
                  const std::function<void(const MemberScan&)>& tell) {
  ArchiveReader* reader = nullptr;
  std::string failure;
  const ArchiveOpen opened = open_archive(reader, file, path, failure);
  if (opened == ArchiveOpen::kPlain) {
    close_archive(reader);
    return false;
  }
  if (opened == ArchiveOpen::kFailed) {
    MemberScan scan;
    scan.path = path;
    scan.failed = true;
    scan.detail = failure;
    tell(scan);
  } else {
    // A member of an archive read from a pipe, of no known size, is not
    // bounded: INCSCAN holds no more than a member's first 16 MiB and
    // writes nothing.
    platform::FileStatus status;
    const bool sized = platform::status_of_file(file, status) &&
                       status.kind == platform::FileKind::kRegular;
    scan_members(reader, path, 1, member_bound(sized, status.size), tell);
  }
  close_archive(reader);
  return true;
}
