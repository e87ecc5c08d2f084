#include "scan/scan_archives.h"

#include <map>
#include <string>
#include <vector>

#include "archive/disk_image.h"
#include "archive/members.h"
#include "archive/reader.h"

namespace {

void tell_failure(const std::string& path, const std::string& detail,
                  const std::function<void(const MemberScan&)>& tell) {
  MemberScan scan;
  scan.path = path;
  scan.failed = true;
  scan.detail = detail;
  tell(scan);
}

// Tells each member the walk gives, in the order stored: a member read
// whole within kHeldMember that is an archive by the members it holds.
void scan_members(ArchiveReader* reader, const std::string& path,
                  std::uint64_t bound, std::uint64_t expansion,
                  const std::function<void(const MemberScan&)>& tell) {
  MemberWalk walk;
  WalkedMember walked;
  const MemberBytes& bytes = walk.bytes;
  Scan scanned;
  const auto take = [&](const unsigned char* piece, std::size_t size) {
    scan_bytes(scanned, piece, size);
    return true;
  };
  struct Repeated {
    unsigned times = 0;
    std::string shown;
    bool unnamed = false;
  };
  std::map<std::string, Repeated> repeated;
  std::vector<std::string> repeated_order;
  start_walk(walk, reader, path, path, bound, expansion);
  for (;;) {
    const WalkStep step = next_walked(walk, walked);
    if (step == WalkStep::kEnd) break;
    if (step == WalkStep::kDamage) {
      tell_failure(walked.path, walked.detail, tell);
      continue;
    }
    if (walked.fate == MemberFate::kFolder) continue;
    // As INCMIGRATE writes none of the members of one name, each name is
    // told once more at the end, with how many.
    if (walked.repeated) {
      auto& count = repeated[walked.path];
      if (count.times == 0) {
        count.times = 1;
        count.shown = walked.shown;
        count.unnamed = !walked.named && walked.inner.empty();
        repeated_order.push_back(walked.path);
      }
      ++count.times;
      continue;
    }
    MemberScan scan;
    scan.path = walked.path;
    if (walked.fate != MemberFate::kRead) {
      scan.failed = walked.fate == MemberFate::kFailed;
      scan.detail = walked.detail;
      tell(scan);
      continue;
    }
    scanned = Scan();
    // INCSCAN writes nothing: a member past kHeldMember is only scanned.
    const Keep keep = opens_below(walked) ? Keep::kHold : Keep::kPassOn;
    if (read_walked(walk, walked, keep, take) != BytesStep::kRead) {
      tell_failure(walked.path, bytes.detail, tell);
      continue;
    }
    // A member that fits a layout is an INC file, whatever else it reads as,
    // unless it bears a disk's marks.
    if (bytes.whole &&
        (verdict_of(finish_scan(scanned)) == Verdict::kNone ||
         disk_image::bears_disk_marks(bytes.held.data(), bytes.held.size()))) {
      std::string failure;
      const ArchiveOpen opened =
          open_walked(walk, walked, platform::kNoFile, failure);
      if (opened == ArchiveOpen::kArchive) continue;
      if (opened == ArchiveOpen::kFailed) {
        tell_failure(walked.path, failure, tell);
        continue;
      }
    }
    scan.scanned = true;
    scan.facts = finish_scan(scanned);
    tell(scan);
  }
  end_walk(walk);
  for (const std::string& name : repeated_order) {
    const Repeated& count = repeated.at(name);
    tell_failure(name,
                 members_of_one_name(count.shown, count.times, count.unnamed),
                 tell);
  }
}

}  // namespace

bool scan_archive(platform::FileHandle file, const std::string& path,
                  std::uint64_t expansion,
                  const std::function<void(const MemberScan&)>& tell,
                  ArchiveFormats formats) {
  ArchiveReader* reader = nullptr;
  std::string failure;
  const ArchiveOpen opened = open_archive(reader, file, path, failure, formats);
  if (opened == ArchiveOpen::kPlain) {
    close_archive(reader);
    return false;
  }
  if (opened == ArchiveOpen::kFailed) {
    tell_failure(path, failure, tell);
  } else {
    // The members of an archive read from a pipe, of no known size, are
    // not bounded: INCSCAN holds no more than a member's first 16 MiB and
    // writes nothing.
    platform::FileStatus status;
    const bool sized = platform::status_of_file(file, status) &&
                       status.kind == platform::FileKind::kRegular;
    scan_members(reader, path, member_bound(sized, status.size, expansion),
                 expansion, tell);
  }
  close_archive(reader);
  return true;
}
